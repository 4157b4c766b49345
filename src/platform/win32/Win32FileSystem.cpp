// Files and folders for the setup.
//
// Every operation that reports failure as false leaves the thread's
// last-error code describing that failure: the logic turns it into the
// message it shows. Cleanup calls after a failure (CloseHandle, FindClose,
// a check whether something exists) may change that code, so the code is
// taken right after the failing call and put back before returning.

#include "platform/win32/Win32Platform.h"

#include "platform/win32/Pieces.h"

#include <shellapi.h>

#include <process.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace corvalt {
namespace {

// Sets the code and returns false, so a failing path can end in one statement: `return
// Fail(code);`. Inside Win32FileFollower the member of the same name hides this one.
bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A path that names no folder that can be created: a drive ("C:", "C:\"),
// the root of the current drive ("\") or a network share ("\\server\share").
bool IsRoot(const std::wstring& path) {
  if (path.empty()) return true;
  if (path.size() == 2 && IsDriveLetter(path[0]) && path[1] == L':') return true;
  if (path.size() == 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  if (path.size() == 1 && IsSeparator(path[0])) return true;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\server" or "\\server\share", with at most a closing separator
    size_t parts = 0;
    size_t i = 2;
    while (i < path.size()) {
      // When no separator is left, find_first_of gives npos; min turns that into the path's
      // length, so i moves past the end and the loop stops. Empty stretches between separators are
      // not counted. "\\server\share\" yields "server" (i = 2, next = 8) and "share" (i = 9, next
      // = 14): two parts, a root. "\\server\share\setup" yields three and is an ordinary folder.
      const size_t next = std::min(path.find_first_of(L"\\/", i), path.size());
      if (next > i) ++parts;
      i = next + 1;
    }
    return parts <= 2;
  }
  return false;
}

bool IsDirectoryW(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the missing parents first, by recursion from the end of the path. For "C:\a\b" the
// parent "C:\a" is handled before it; the parent of that is "C:\", a root, so the recursion ends
// there and the two folders are made from the outside in. Parents already made stay when a later
// step fails.
bool ForceDirectoriesW(const std::wstring& dir) {
  if (IsDirectoryW(dir)) return true;
  const size_t cut = dir.find_last_of(L"\\/");
  // A cut at 0 means the last separator is the leading one, as in "\temp": the parent is the root
  // of the current drive and needs no creating. With no separator at all the name is relative to
  // the current folder.
  if (cut != std::wstring::npos && cut > 0) {
    std::wstring parent = dir.substr(0, cut);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';  // "C:" alone would mean the current folder there
    if (parent != dir && !IsRoot(parent) && !ForceDirectoriesW(parent)) return false;
  }
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return true;
  // Taken before IsDirectoryW runs, because its query may replace the code that CreateDirectoryW
  // left.
  const DWORD error = ::GetLastError();
  // Someone else may have created it in between; a file of that name is a failure.
  if (error == ERROR_ALREADY_EXISTS && IsDirectoryW(dir)) return true;
  return Fail(error);
}

// Closes the handle without disturbing the last-error code of a failure before it.
void CloseQuietly(HANDLE handle) {
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  ::SetLastError(error);
}

// Closes the handle when the reading ends, also by an exception.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { ::CloseHandle(handle); }
};

// Writes the bytes in pieces of at most 1 MiB, since WriteFile takes a 32-bit count and may write
// less than asked. 2.5 MiB go out as 1048576, 1048576 and 524288 bytes. Empty input succeeds
// without a call. On false the last-error code is set and a part may already be in the file.
bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return false;
    // A successful call that wrote nothing would leave `done` where it is and repeat the loop
    // forever, so it counts as a write fault.
    if (written == 0) return Fail(ERROR_WRITE_FAULT);
    done += written;
  }
  return true;
}

// Opens (or creates) the file and writes the bytes; the handle is closed on every path.
bool WriteToFile(const std::string& path, const std::string& bytes, DWORD access, DWORD disposition) {
  const std::wstring wpath = ToWide(path);
  HANDLE file = ::CreateFileW(wpath.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (!WriteAll(file, bytes)) {
    CloseQuietly(file);
    return false;
  }
  if (!::CloseHandle(file)) return false;  // a delayed write error shows here
  return true;
}

// A file of CreateFileWriter: the handle is closed by Close or, silently, by
// the destructor.
class Win32FileWriter final : public IFileWriter {
 public:
  // Takes over an open handle. From here on Close or the destructor closes it, so the caller must
  // not.
  explicit Win32FileWriter(HANDLE file) : file_(file) {}
  ~Win32FileWriter() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  Win32FileWriter(const Win32FileWriter&) = delete;
  Win32FileWriter& operator=(const Win32FileWriter&) = delete;

  // Throws on failure instead of returning false, also when called after Close. Since the data
  // goes out in pieces, an exception can leave part of it written.
  void Write(const char* data, size_t size) override {
    if (file_ == INVALID_HANDLE_VALUE) ThrowWin32Error(ERROR_INVALID_HANDLE);
    size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
      DWORD written = 0;
      if (!::WriteFile(file_, data + done, chunk, &written, nullptr)) ThrowWin32Error(::GetLastError());
      if (written == 0) ThrowWin32Error(ERROR_WRITE_FAULT);
      done += written;
    }
  }

  // Flushes and closes, and reports failures of both by an exception, which the destructor cannot
  // do. Callers that need to know the data arrived must call it before dropping the writer. A
  // second call does nothing.
  void Close() override {
    if (file_ == INVALID_HANDLE_VALUE) return;
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;  // closed below whatever happens
    if (!::FlushFileBuffers(file)) {
      // Kept before CloseHandle, which may overwrite the code of the failed flush.
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      ThrowWin32Error(error);
    }
    if (!::CloseHandle(file)) ThrowWin32Error(::GetLastError());
  }

 private:
  HANDLE file_;
};

// A file read as it grows, on a thread of its own (see IFileFollower). The
// caller and the thread share the lengths through interlocked reads and
// writes and two auto-reset events: `more_` wakes the thread (a new length,
// or the end), `stepped_` the caller (a piece handed on, or a failure).
class Win32FileFollower final : public IFileFollower {
 public:
  // Takes over the file handle, which the destructor closes. Both events start unsignalled and
  // reset themselves after releasing one wait. A failed CreateEventW shows up as null and is
  // checked in Start, not here.
  Win32FileFollower(HANDLE file, std::function<void(const char*, size_t)> sink)
      : file_(file),
        sink_(std::move(sink)),
        more_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        stepped_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Win32FileFollower(const Win32FileFollower&) = delete;
  Win32FileFollower& operator=(const Win32FileFollower&) = delete;
  // Asks the thread to stop, wakes it and waits for it before closing anything it uses. Pieces not
  // yet handed on are dropped, but a sink call in progress is waited for without limit, so the
  // sink must not destroy the follower or wait for the thread that does.
  ~Win32FileFollower() override {
    if (thread_ != nullptr) {
      ::InterlockedExchange(&stop_, 1);
      ::SetEvent(more_);
      ::WaitForSingleObject(thread_, INFINITE);
      ::CloseHandle(thread_);
    }
    if (more_ != nullptr) ::CloseHandle(more_);
    if (stepped_ != nullptr) ::CloseHandle(stepped_);
    ::CloseHandle(file_);
  }

  // False (last error set) when no thread could be made.
  bool Start() {
    if (more_ == nullptr || stepped_ == nullptr) return false;
    // The thread gets the bare pointer to this object and uses its members at once, so it starts
    // after construction is complete and the object must stay where it is. To be called once: a
    // second call would overwrite `thread_` and leave the first thread unwaited for.
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, Run, this, 0, nullptr);
    if (thread == 0) return false;
    thread_ = reinterpret_cast<HANDLE>(thread);
    return true;
  }
  // Tells the thread that the file is now readable up to this length, counted from its start. A
  // smaller or equal length changes nothing, so the target does not shrink. The length is stored
  // before the event is set, so the woken thread finds it. Reading and storing are two steps,
  // which relies on one caller at a time.
  void Reach(int64_t length) override {
    if (length > Load(reach_)) ::InterlockedExchange64(&reach_, length);
    ::SetEvent(more_);
  }
  // Waits until the sink has taken everything up to the length reached at the time of the call;
  // false means the time ran out, and it may be called again. With 0 milliseconds it just checks.
  // A failure is thrown here, on the caller's thread, and again on later calls because `failed_`
  // is not cleared.
  bool Finished(uint32_t milliseconds) override {
    const int64_t target = Load(reach_);
    const DWORD start = ::GetTickCount();
    for (;;) {
      if (::InterlockedCompareExchange(&failed_, 0, 0) != 0) {
        // Tested first because a sink exception is stored with the code 0, which says nothing by
        // itself.
        if (sinkError_) std::rethrow_exception(sinkError_);
        ThrowWin32Error(error_);
      }
      if (Load(handed_) >= target) return true;
      // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
      // 0x00000010 it gives 0x20, or 32 ms.
      const DWORD elapsed = ::GetTickCount() - start;
      if (elapsed >= milliseconds) return false;
      ::WaitForSingleObject(stepped_, milliseconds - elapsed);
    }
  }

 private:
  // Exchanging 0 for 0 leaves the value unchanged and returns it, which makes an atomic 64-bit
  // read in a 32-bit process too, where a plain read could combine halves of two values.
  static int64_t Load(volatile LONG64& value) { return ::InterlockedCompareExchange64(&value, 0, 0); }

  // The thread's loop: read up to the announced length, pass the piece to the sink, then raise
  // `handed_` and wake the caller. Raising it after the sink returns is what lets Finished promise
  // that the data was processed. The stop flag is checked before each piece, and a failure ends
  // the thread.
  static unsigned __stdcall Run(void* parameter) {
    auto* self = static_cast<Win32FileFollower*>(parameter);
    for (;;) {
      if (::InterlockedCompareExchange(&self->stop_, 0, 0) != 0) break;
      const int64_t handed = Load(self->handed_);
      const int64_t reach = Load(self->reach_);
      // Nothing new to read. A Reach or stop arriving between these checks and the wait is not
      // lost: the event stays signalled until a wait takes it. After waking, all conditions are
      // checked afresh.
      if (handed >= reach) {
        ::WaitForSingleObject(self->more_, INFINITE);
        continue;
      }
      // Limited to the announced length, so bytes the writer has not vouched for are left alone,
      // and to the size of one piece.
      const DWORD want = static_cast<DWORD>(std::min<int64_t>(reach - handed, static_cast<int64_t>(Piece::kSize)));
      DWORD got = 0;
      if (!::ReadFile(self->file_, self->piece_.data(), want, &got, nullptr)) {
        self->Fail(::GetLastError());
        break;
      }
      if (got == 0) {  // the file is shorter than it was said to be
        self->Fail(ERROR_HANDLE_EOF);
        break;
      }
      try {
        self->sink_(self->piece_.data(), got);
      } catch (...) {
        // An exception leaving a thread function would end the whole process, so it is kept here
        // for Finished to throw again.
        self->sinkError_ = std::current_exception();
        self->Fail(0);
        break;
      }
      ::InterlockedExchange64(&self->handed_, handed + got);
      ::SetEvent(self->stepped_);
    }
    return 0;
  }
  // Written before `failed_` is set, read by the caller only after it saw it set.
  void Fail(DWORD error) {
    error_ = error;
    ::InterlockedExchange(&failed_, 1);
    ::SetEvent(stepped_);
  }

  HANDLE file_;
  std::function<void(const char*, size_t)> sink_;
  HANDLE more_;
  HANDLE stepped_;
  HANDLE thread_ = nullptr;
  Piece piece_;
  // `reach_` is written by the caller and `handed_` by the thread. The thread has work while
  // `handed_` is below `reach_`.
  volatile LONG64 reach_ = 0;
  volatile LONG64 handed_ = 0;
  volatile LONG stop_ = 0;
  volatile LONG failed_ = 0;
  DWORD error_ = 0;
  std::exception_ptr sinkError_;
};

// Adds two zeros to the path, one to end the name and one to end the list, as ShellDelete needs.
std::wstring WithDoubleZero(const std::wstring& path) {
  std::wstring list = path;
  list.push_back(L'\0');
  list.push_back(L'\0');
  return list;
}

}  // namespace

// True for whatever exists and is not a folder. A path whose attributes cannot be read, for
// example for lack of rights, also gives false.
bool Win32FileSystem::FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32FileSystem::DirectoryExists(const std::string& path) { return IsDirectoryW(ToWide(path)); }

// Succeeds when the folder already exists. The path is tidied here because the recursion cuts at
// the last separator: "C:\a\" would otherwise give "C:\a" as its own parent step.
bool Win32FileSystem::ForceDirectories(const std::string& path) {
  std::wstring dir = ToWide(path);
  // Closing separators are dropped, except the one of a drive root ("C:\").
  while (dir.size() > 1 && IsSeparator(dir.back()) && !(dir.size() == 3 && dir[1] == L':')) dir.pop_back();
  if (dir.empty()) return Fail(ERROR_INVALID_NAME);
  return ForceDirectoriesW(dir);
}

bool Win32FileSystem::DeleteFile(const std::string& path) { return ::DeleteFileW(ToWide(path).c_str()) != FALSE; }

bool Win32FileSystem::CopyFile(const std::string& source, const std::string& target) {
  const std::wstring from = ToWide(source);
  const std::wstring to = ToWide(target);
  return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;  // FALSE: an existing target is overwritten
}

// Returns the raw bytes without any conversion and throws on failure. Sharing for writing lets it
// read a file, such as a log, that another handle is still writing.
std::string Win32FileSystem::ReadFile(const std::string& path) {
  const std::wstring wpath = ToWide(path);
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
  const HandleCloser closer{file};

  std::string content;
  LARGE_INTEGER size;
  // The size serves just to reserve memory; if it cannot be had, the loop below still reads
  // everything.
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) content.reserve(static_cast<size_t>(size.QuadPart));
  // Read to the end rather than trusting the size: another writer may append meanwhile.
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      ThrowWin32Error(::GetLastError());
    }
    if (got == 0) break;
    content.append(chunk.data(), got);
  }
  return content;
}

bool Win32FileSystem::AppendFile(const std::string& path, const std::string& bytes) {
  // With FILE_APPEND_DATA alone every write lands at the current end of the file.
  return WriteToFile(path, bytes, FILE_APPEND_DATA, OPEN_ALWAYS);
}

// CREATE_ALWAYS empties an existing file before the first byte is written, so the old content is
// gone even if the writing then fails.
bool Win32FileSystem::WriteFile(const std::string& path, const std::string& bytes) {
  return WriteToFile(path, bytes, GENERIC_WRITE, CREATE_ALWAYS);
}

// Returns the shell's own result, 0 for success; other values are not last-error codes and must
// not be turned into messages as such. Without FOF_ALLOWUNDO nothing is asked to go to the recycle
// bin. The shell accepts wildcards in the last part of the path.
int Win32FileSystem::ShellDelete(const std::string& path) {
  // pFrom is a list of names, each ending in a zero, closed by one more zero.
  const std::wstring from = WithDoubleZero(ToWide(path));
  SHFILEOPSTRUCTW operation;
  ZeroMemory(&operation, sizeof(operation));
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  // Points into `from`, which therefore has to live until the operation returns.
  operation.pFrom = from.c_str();
  operation.pTo = nullptr;
  operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT;
  return ::SHFileOperationW(&operation);
}

// Lists one level, without going into subfolders. A failure also returns a list, empty or cut
// short, so a caller that must tell the cases apart looks at the last-error code:
// ERROR_NO_MORE_FILES means the listing was complete. An empty folder name lists the current
// folder.
std::vector<DirEntry> Win32FileSystem::ListDirectory(const std::string& folder) {
  std::wstring pattern = ToWide(folder);
  if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += L'\\';
  pattern += L'*';

  std::vector<DirEntry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while loop `continue` goes to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    DirEntry entry;
    entry.name = FromWide(name);
    entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Junctions and other reparse points count as links too. Such an entry can be a folder at the
    // same time, so code that walks a tree should look at isLink before going in.
    entry.isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();  // ERROR_NO_MORE_FILES at the normal end
  ::FindClose(search);
  ::SetLastError(error);
  return entries;
}

// Gives the bytes available to the current user, which a disk quota can make less than the free
// space of the drive. -1 means failure, so 0 stays a real answer.
int64_t Win32FileSystem::FreeBytes(const std::string& folder) {
  const std::wstring wfolder = ToWide(folder);
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  ULARGE_INTEGER free;
  if (!::GetDiskFreeSpaceExW(wfolder.c_str(), &available, &total, &free)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

DriveType Win32FileSystem::GetDriveType(const std::string& root) {
  switch (::GetDriveTypeW(ToWide(root).c_str())) {
    case DRIVE_NO_ROOT_DIR:
      return DriveType::NoRootDir;
    case DRIVE_REMOVABLE:
      return DriveType::Removable;
    case DRIVE_FIXED:
      return DriveType::Fixed;
    case DRIVE_REMOTE:
      return DriveType::Remote;
    case DRIVE_CDROM:
      return DriveType::CdRom;
    case DRIVE_RAMDISK:
      return DriveType::RamDisk;
    // Covers DRIVE_UNKNOWN and values not listed above.
    default:
      return DriveType::Unknown;
  }
}

// Reads the numeric version from the file's version resource. No resource, an unreadable file and
// a damaged block all give nullopt. `ms` and `ls` each pack two 16-bit numbers, the higher one
// first: ms = 0x00020005 is 2.5.
std::optional<FixedFileVersion> Win32FileSystem::GetFileVersion(const std::string& path) {
  const std::wstring wpath = ToWide(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(wpath.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> block(size);  // freed on every way out
  if (!::GetFileVersionInfoW(wpath.c_str(), 0, size, block.data())) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  // The value points into `block` and is not a copy, so the fields are taken out before the block
  // goes. The length check keeps the structure from being read past its end.
  if (!::VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  if (info->dwSignature != 0xFEEF04BD) return std::nullopt;
  FixedFileVersion version;
  version.ms = info->dwFileVersionMS;
  version.ls = info->dwFileVersionLS;
  return version;
}

// Creates the file or empties an existing one. Throws on failure instead of returning null. Others
// may read it while the writer is open.
std::unique_ptr<IFileWriter> Win32FileSystem::CreateFileWriter(const std::string& path) {
  const std::wstring wpath = ToWide(path);
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
  return std::make_unique<Win32FileWriter>(file);
}

// Continues an existing file; unlike AppendFile it does not create a missing one but throws.
std::unique_ptr<IFileWriter> Win32FileSystem::AppendFileWriter(const std::string& path) {
  const std::wstring wpath = ToWide(path);
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The handle has plain write access, so writing would start at offset 0 and overwrite the
  // content. Moving to the end once is enough because no other handle can be opened for writing
  // while this one is.
  if (!::SetFilePointerEx(file, zero, nullptr, FILE_END)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ThrowWin32Error(error);
  }
  return std::make_unique<Win32FileWriter>(file);
}

// Passes the whole file to the sink piece by piece, so memory use does not grow with its size.
// Writers are kept out while it runs, and it fails if one already has the file open. The sink's
// pointer is valid during the call alone, as the buffer is reused. An exception from the sink ends
// the reading and closes the file.
void Win32FileSystem::ReadFilePieces(const std::string& path,
                                     const std::function<void(const char* data, size_t size)>& sink) {
  const std::wstring wpath = ToWide(path);
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
  const HandleCloser closer{file};
  Piece piece;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, piece.data(), static_cast<DWORD>(Piece::kSize), &got, nullptr)) {
      ThrowWin32Error(::GetLastError());
    }
    if (got == 0) break;
    sink(piece.data(), got);
  }
}

// Starts a thread that calls the sink with what Reach announces. The sink runs on that thread, not
// the caller's, so whatever it shares with the caller needs care until Finished returns true or
// the follower is gone. The file must already exist, even if still empty.
std::unique_ptr<IFileFollower> Win32FileSystem::FollowFile(const std::string& path,
                                                           std::function<void(const char* data, size_t size)> sink) {
  const std::wstring wpath = ToWide(path);
  // Shared for writing: the file's writer has it open, or opens it next.
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
  std::unique_ptr<Win32FileFollower> follower;
  try {
    // Until the object exists nobody owns the handle, so the catch closes it. Once constructed,
    // the follower closes it itself, also when Start fails below.
    follower = std::make_unique<Win32FileFollower>(file, std::move(sink));
  } catch (...) {
    ::CloseHandle(file);
    throw;
  }
  if (!follower->Start()) ThrowWin32Error(::GetLastError());
  return follower;
}

// Returns up to maxBytes from the offset, fewer when the file ends first and none when the offset
// lies at or beyond the end. With offset 90 and maxBytes 20, a file of 100 bytes gives 10. A
// negative offset makes the positioning fail and throws.
std::string Win32FileSystem::ReadFileRange(const std::string& path, int64_t offset, size_t maxBytes) {
  const std::wstring wpath = ToWide(path);
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
  const HandleCloser closer{file};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) ThrowWin32Error(::GetLastError());
  std::string content(maxBytes, '\0');
  size_t used = 0;
  while (used < maxBytes) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(maxBytes - used, 1u << 20));
    if (!::ReadFile(file, &content[used], want, &got, nullptr)) ThrowWin32Error(::GetLastError());
    // End of the file: the resize below cuts off the zeros that were not filled.
    if (got == 0) break;
    used += got;
  }
  content.resize(used);
  return content;
}

// Asks by name without opening the file, so it also works where opening is refused because someone
// holds it. A folder is reported as a file not found.
std::optional<int64_t> Win32FileSystem::FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  // The size comes as two 32-bit halves: high 1 and low 5 make 4294967301. Widening before the
  // shift matters, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Replaces an existing target. On one volume this is a rename; across volumes Windows copies the
// file and then deletes the source, which takes longer and can fail partway.
bool Win32FileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  const std::wstring wfrom = ToWide(from);
  const std::wstring wto = ToWide(to);
  // COPY_ALLOWED: the target may lie on another drive than the source.
  return ::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

// Works for folders too. nullopt means that the attributes could not be read.
std::optional<int64_t> Win32FileSystem::GetModifiedTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return FileTimeToUnixTime(data.ftLastWriteTime);
}

// Changes the last write time and leaves the creation and access times as they are. Opening with
// FILE_WRITE_ATTRIBUTES and full sharing avoids most conflicts with programs that have the file
// open. A time that FILETIME cannot take is refused before anything is opened.
bool Win32FileSystem::SetModifiedTime(const std::string& path, int64_t unixTime) {
  FILETIME written;
  if (!UnixTimeToFileTime(unixTime, &written)) return Fail(ERROR_INVALID_PARAMETER);
  const std::wstring wpath = ToWide(path);
  // BACKUP_SEMANTICS lets the same call set the time of a folder.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = ::CreateFileW(wpath.c_str(), FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (!::SetFileTime(file, nullptr, nullptr, &written)) {
    CloseQuietly(file);
    return false;
  }
  return ::CloseHandle(file) != FALSE;
}

}  // namespace corvalt

namespace corvalt {

std::string Win32FileSystem::ReadIniString(const std::string& file, const std::string& section,
                                           const std::string& key) {
  // Long values are cut at the buffer's size, as the profile functions do.
  std::wstring buf(4096, L'\0');
  // Returns the characters copied without the closing zero, at most 4095 here. A missing file,
  // section or key gives the default, an empty string, so these cases look the same as an empty
  // value.
  const DWORD len = ::GetPrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), L"", &buf[0],
                                               static_cast<DWORD>(buf.size()), ToWide(file).c_str());
  return FromWide(buf.data(), len);
}

}  // namespace corvalt


// ------------------------------------------------------------ held files and private folders
#include <aclapi.h>

#include "services/TextRules.h"

namespace corvalt {
namespace {

// Keeps a file from being changed for as long as the object lives: the hold is the open handle
// itself, shared for reading alone. Destroying the object releases the file.
class Win32HeldFile final : public IHeldFile {
 public:
  Win32HeldFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32HeldFile() override { ::CloseHandle(handle_); }
  // Starts at the beginning each time, so the file can be read repeatedly, for instance once to
  // check it and once to copy it. The same handle is used throughout, so every pass sees the same
  // file.
  void ReadPieces(const std::function<void(const char* data, size_t size)>& sink) override {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN))
      throw PlatformError("Cannot read file \"" + path_ + "\".", ::GetLastError());
    std::vector<char> piece(1 << 20);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(handle_, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr))
        throw PlatformError("Cannot read file \"" + path_ + "\".", ::GetLastError());
      if (got == 0) return;
      sink(piece.data(), got);
    }
  }

 private:
  HANDLE handle_;
  std::string path_;
};

// Rights that change a folder or what is in it.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr DWORD kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// Files and subfolders created inside take over the entries, so the protection reaches the whole
// tree below the folder.
constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Builds a SID under the NT authority from one or two numbers; `count` says how many of them are
// used. Null means failure. The result must be released with FreeSid, which the destructor of
// PrivateFolderSecurity does.
PSID NewSid(DWORD first, DWORD second, BYTE count) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!::AllocateAndInitializeSid(&nt, count, first, second, 0, 0, 0, 0, 0, 0, &sid)) return nullptr;
  return sid;
}

}  // namespace

// Builds the descriptor for a private folder: full access for Administrators and SYSTEM, reading
// and running for Users, nothing inherited from above. The descriptor holds pointers to `acl_` and
// `administrators_`, not copies, so both must stay in place while it is used.
PrivateFolderSecurity::PrivateFolderSecurity()
    : administrators_(NewSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2)),
      system_(NewSid(SECURITY_LOCAL_SYSTEM_RID, 0, 1)),
      users_(NewSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 2)) {
  if (!administrators_ || !system_ || !users_) return;
  // ACCESS_ALLOWED_ACE already contains the first DWORD of its SID, so that is taken off before
  // the full SID lengths are added. Here: 8 + 3 * (12 - 4) + 16 + 12 + 16 = 76 bytes. Too small a
  // size would make one of the AddAccessAllowedAceEx calls fail.
  const DWORD aclSize = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                        ::GetLengthSid(administrators_) + ::GetLengthSid(system_) + ::GetLengthSid(users_);
  acl_.resize(aclSize);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  // The && chain stops at the first failure, so `ok_` becomes true just when every step worked.
  // The list has to be initialised before entries go in, and the descriptor before its list,
  // control bits and owner are set.
  ok_ = ::InitializeAcl(acl, aclSize, ACL_REVISION) &&
        ::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, FILE_ALL_ACCESS, administrators_) &&
        ::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, FILE_ALL_ACCESS, system_) &&
        ::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, kReadAndRun, users_) &&
        ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
        ::SetSecurityDescriptorOwner(&descriptor_, administrators_, FALSE);
}

PrivateFolderSecurity::~PrivateFolderSecurity() {
  for (PSID sid : {administrators_, system_, users_})
    if (sid) ::FreeSid(sid);
}

// With a null owner Windows gives a new folder the default owner of the caller's token. The access
// list stays as built.
void PrivateFolderSecurity::WithoutOwner() { ::SetSecurityDescriptorOwner(&descriptor_, nullptr, FALSE); }

// Judges a descriptor by what it allows, not by equality with the one built here: fewer or
// additional entries pass as long as nobody but Administrators and SYSTEM gets a changing right.
// What cannot be read or is of an unknown kind counts as not private.
bool PrivateFolderSecurity::IsPrivate(PSECURITY_DESCRIPTOR descriptor) const {
  if (!ok_ || !descriptor) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorControl(descriptor, &control, &revision))
    return false;
  // Owned by Administrators or SYSTEM; a list of its own (a missing list
  // would let everyone do everything), nothing inherited from above.
  if (!owner || !(::EqualSid(owner, administrators_) || ::EqualSid(owner, system_))) return false;
  if (!present || !dacl || !(control & SE_DACL_PROTECTED)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // a refusal gives nobody anything
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // The SID lies inside the entry, beginning at SidStart, so it is not freed separately.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, administrators_) || ::EqualSid(sid, system_)) continue;
    // One changing bit is enough to refuse: an entry for Users with kReadAndRun passes, the same
    // entry with FILE_APPEND_DATA added does not.
    if ((allowed->Mask & kChangingRights) != 0) return false;  // anyone else: reading and running at most
  }
  return true;
}

namespace {

// Whether the folder as it lies has the private folder's owner and list.
bool FolderIsPrivate(const std::wstring& folder, const PrivateFolderSecurity& security) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // Evaluated before LocalFree, because the owner and list that IsPrivate examines lie inside this
  // memory.
  const bool ok = security.IsPrivate(descriptor);
  ::LocalFree(descriptor);
  return ok;
}

// Hands the descriptor to CreateDirectoryW, so the folder has its restricted list from the moment
// it exists. Creating it first and restricting it afterwards would leave a time in which others
// could put files there. May drop the owner from `security`, so the object is changed for later
// uses.
bool MakeWithPrivateAccess(const std::wstring& folder, PrivateFolderSecurity& security) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.Descriptor(), FALSE};
  if (::CreateDirectoryW(folder.c_str(), &attributes)) return true;
  if (::GetLastError() != ERROR_INVALID_OWNER) return false;
  // A token that may not name Administrators as owner: its own default owner.
  security.WithoutOwner();
  return ::CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
}

}  // namespace

// Fails if someone already has the file open for writing, since that access conflicts with the
// sharing asked for here. The file stays held until the returned object is destroyed. Failure
// throws with the path and the system's text.
std::unique_ptr<IHeldFile> Win32FileSystem::HoldFile(const std::string& path) {
  // Others may read (and so run) it; nobody may write, rename or delete it.
  HANDLE handle = ::CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    throw PlatformError("Cannot open file \"" + path + "\". " + Win32ErrorText(code), code);
  }
  return std::make_unique<Win32HeldFile>(handle, path);
}

// True when the folder was made private now or already was. An existing folder is checked but not
// altered, and one that does not pass gives ERROR_ALREADY_EXISTS.
bool Win32FileSystem::MakePrivateFolder(const std::string& folder) {
  PrivateFolderSecurity security;
  if (!security.Ok()) return false;
  std::wstring wide = ToWide(folder);
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // For a link the attributes describe the link itself, so a junction to a private folder is not
    // accepted in its place.
    const bool folderItself = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folderItself && FolderIsPrivate(wide, security)) return true;
    // Not ours (another owner, another access list, a link): left as it
    // is; the caller decides what to do with it.
    return Fail(ERROR_ALREADY_EXISTS);
  }
  // Missing parents are made as ordinary folders with inherited access; just the last folder gets
  // the private list.
  const std::string parent = ExtractFileDir(FromWide(wide));
  if (!parent.empty() && parent != FromWide(wide) && !DirectoryExists(parent) && !ForceDirectories(parent))
    return false;
  // If someone creates the folder after the check above, CreateDirectoryW fails with
  // ERROR_ALREADY_EXISTS, so a folder made by others is not taken for a private one.
  return MakeWithPrivateAccess(wide, security);
}

// Copies the content and the modified time of an ordinary file and refuses links, folders and
// files with several names. The checks use the handle that is then read, so the file checked is
// the file copied even if the name is changed meanwhile.
bool Win32FileSystem::CopyPlainFile(const std::string& source, const std::string& target) {
  // The name itself, never what a link names; nobody writes it meanwhile.
  HANDLE in = ::CreateFileW(ToWide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  const HandleCloser closeIn{in};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(in, &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(ERROR_CANT_ACCESS_FILE);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  // More than one hard link means the same content is reachable under another name as well; such a
  // file is refused.
  if (info.nNumberOfLinks != 1) return Fail(ERROR_TOO_MANY_LINKS);
  const std::wstring to = ToWide(target);
  // Opened without sharing, so nobody can read a half-written copy. An existing target is emptied.
  // If source and target are the same file, this open fails on the source's sharing mode and the
  // content stays intact.
  HANDLE out = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  // Common end for failures after the target was opened. It saves the code first, then closes
  // before deleting, as the handle shares nothing and the deletion would fail while it is open.
  auto failed = [&]() {
    const DWORD error = ::GetLastError();
    ::CloseHandle(out);
    ::DeleteFileW(to.c_str());
    return Fail(error);
  };
  std::vector<char> piece(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) return failed();
    if (got == 0) break;
    DWORD done = 0;
    while (done < got) {
      DWORD written = 0;
      if (!::WriteFile(out, piece.data() + done, got - done, &written, nullptr)) return failed();
      if (written == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return failed();
      }
      done += written;
    }
  }
  ::SetFileTime(out, nullptr, nullptr, &info.ftLastWriteTime);
  // A write error can surface as late as the closing, so the copy is then removed as well.
  // `failed` is not used here because it would close the handle a second time.
  if (!::CloseHandle(out)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(to.c_str());
    return Fail(error);
  }
  return true;
}

}  // namespace corvalt

// What a path names on disk: its identity (volume serial and file index)
// and where it leads (ResolvePath). Windows Vista and later say it through
// GetFinalPathNameByHandleW, looked up at run time; Windows XP has no such
// function, and the path is walked by hand there: drive letters through
// QueryDosDeviceW, each step's long name and reparse point through
// FindFirstFileW, links read with FSCTL_GET_REPARSE_POINT.

#include "platform/win32/Win32Platform.h"

#include <winioctl.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace corvalt {
namespace {

// Not in the headers for _WIN32_WINNT 0x0501.
constexpr DWORD kFileNameNormalized = 0x0;
constexpr DWORD kVolumeNameDos = 0x0;
constexpr DWORD kErrorCantResolveFilename = 1921;
constexpr DWORD kTagMountPoint = 0xA0000003;
constexpr DWORD kTagSymlink = 0xA000000C;
constexpr ULONG kSymlinkFlagRelative = 1;
// Windows gives up after this many links on one path, and so does the walk.
constexpr int kMaxLinks = 63;

// REPARSE_DATA_BUFFER's two link forms (declared here: mingw-w64 keeps it in ntdef.h).
struct LinkReparseData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
  // A symbolic link has a ULONG of flags here; a mount point does not.
};

// A handle closed when it goes, keeping the last-error code of a failure before it.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle_);
      ::SetLastError(error);
    }
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

Handle OpenForQuery(const std::wstring& path, DWORD extraFlags = 0) {
  return Handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr));
}

std::nullopt_t NoneWith(DWORD error) {
  ::SetLastError(error);
  return std::nullopt;
}

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
wchar_t UpperLetter(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool StartsNoCase(const std::wstring& text, const wchar_t* start) {
  const size_t n = std::char_traits<wchar_t>::length(start);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (::towupper(text[i]) != ::towupper(start[i])) return false;
  return true;
}

// A full path split into its root ("C:\" or "\\server\share\") and its steps.
struct Parts {
  std::wstring root;
  std::vector<std::wstring> steps;
  bool unc() const { return root.size() > 2 && root[0] == L'\\' && root[1] == L'\\'; }
  std::wstring Plain(size_t count) const {
    std::wstring text = root;
    for (size_t i = 0; i < count && i < steps.size(); ++i) text += (i ? L"\\" : L"") + steps[i];
    return text;
  }
  std::wstring Plain() const { return Plain(steps.size()); }
  // The "\\?\" form, which Windows takes literally: names as they are.
  std::wstring Literal(size_t count) const {
    const std::wstring plain = Plain(count);
    return unc() ? L"\\\\?\\UNC\\" + plain.substr(2) : L"\\\\?\\" + plain;
  }
};

std::vector<std::wstring> SplitSteps(const std::wstring& text) {
  std::vector<std::wstring> steps;
  size_t i = 0;
  while (i <= text.size()) {
    const size_t next = std::min(text.find(L'\\', i), text.size());
    if (next > i) steps.push_back(text.substr(i, next - i));
    i = next + 1;
  }
  return steps;
}

// A plain or "\\?\" / "\\.\" full path after GetFullPathNameW, as Parts.
std::optional<Parts> SplitFull(std::wstring full) {
  if (StartsNoCase(full, L"\\\\?\\UNC\\") || StartsNoCase(full, L"\\\\.\\UNC\\")) {
    full = L"\\\\" + full.substr(8);
  } else if ((StartsNoCase(full, L"\\\\?\\") || StartsNoCase(full, L"\\\\.\\")) && full.size() >= 6 &&
             IsLetter(full[4]) && full[5] == L':') {
    full = full.substr(4);
  }
  Parts parts;
  if (full.size() >= 2 && IsLetter(full[0]) && full[1] == L':') {
    parts.root = std::wstring(1, UpperLetter(full[0])) + L":\\";
    parts.steps = SplitSteps(full.substr(2));
    return parts;
  }
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
    std::vector<std::wstring> pieces = SplitSteps(full.substr(2));
    if (pieces.size() < 2) return std::nullopt;
    parts.root = L"\\\\" + pieces[0] + L"\\" + pieces[1] + L"\\";
    parts.steps.assign(pieces.begin() + 2, pieces.end());
    return parts;
  }
  return std::nullopt;
}

// The text made a full path by GetFullPathNameW; only texts that are full
// paths already ("C:\...", "\\server\share", "\\?\...", "\\.\...").
std::optional<Parts> Normalise(const std::wstring& text) {
  const bool driveFull = text.size() >= 3 && IsLetter(text[0]) && text[1] == L':' && IsSep(text[2]);
  const bool doubleSep = text.size() >= 2 && IsSep(text[0]) && IsSep(text[1]);
  if (!driveFull && !doubleSep) {
    ::SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  if (StartsNoCase(text, L"\\\\?\\")) {
    // Taken literally, as Windows does (Wine would normalise it): a doubled
    // separator, "." or ".." names nothing.
    const std::wstring rest = text.substr(4);
    if (rest.find(L"\\\\") != std::wstring::npos) return NoneWith(ERROR_INVALID_NAME);
    for (const std::wstring& step : SplitSteps(rest))
      if (step == L"." || step == L"..") return NoneWith(ERROR_INVALID_NAME);
    std::optional<Parts> parts = SplitFull(text);
    if (!parts) ::SetLastError(ERROR_INVALID_NAME);
    return parts;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return std::nullopt;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  std::optional<Parts> parts = SplitFull(full);
  if (!parts) ::SetLastError(ERROR_INVALID_NAME);
  return parts;
}

// \\localhost\C$, \\127.0.0.1\C$ and \\<this computer>\C$ are the drives of this PC.
void AdminShareToDrive(Parts& parts) {
  if (!parts.unc()) return;
  std::vector<std::wstring> pieces = SplitSteps(parts.root.substr(2));
  if (pieces.size() != 2 || pieces[1].size() != 2 || !IsLetter(pieces[1][0]) || pieces[1][1] != L'$') return;
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  const DWORD kept = ::GetLastError();
  const bool named = ::GetComputerNameW(name, &size) != FALSE;
  ::SetLastError(kept);
  const std::wstring& server = pieces[0];
  const bool here = ::lstrcmpiW(server.c_str(), L"localhost") == 0 || server == L"127.0.0.1" ||
                    (named && ::lstrcmpiW(server.c_str(), name) == 0);
  if (here) parts.root = std::wstring(1, UpperLetter(pieces[1][0])) + L":\\";
}

std::string Joined(const Parts& parts, const std::vector<std::wstring>& tail) {
  std::wstring text = parts.Plain();
  for (const std::wstring& step : tail) text += (text.back() == L'\\' ? L"" : L"\\") + step;
  return FromWide(text);
}

// A plain or literal path Windows gave back (a link's target, a final name), as Parts.
std::optional<Parts> FromSystemPath(const std::wstring& text) {
  std::wstring path = text;
  if (StartsNoCase(path, L"\\??\\")) path = L"\\\\?\\" + path.substr(4);
  return SplitFull(path);
}

using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

GetFinalPathNameByHandleWFn FinalPathFunction() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetFinalPathNameByHandleWFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
}

bool MissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

std::optional<Parts> DriveTarget(const Parts& parts);

std::optional<std::string> ResolveWithFinalName(Parts parts, GetFinalPathNameByHandleWFn finalName, int depth) {
  AdminShareToDrive(parts);
  // A substituted drive letter is read as its target first (Wine cannot open one).
  for (int substitutions = 0; substitutions < kMaxLinks; ++substitutions) {
    std::optional<Parts> target = DriveTarget(parts);
    if (!target) break;
    parts = *target;
    AdminShareToDrive(parts);
  }
  // The longest part that exists: open it, then ask where the handle leads.
  size_t existing = parts.steps.size();
  for (;;) {
    Handle handle = OpenForQuery(parts.Literal(existing));
    if (handle.valid()) {
      std::wstring buffer(MAX_PATH, L'\0');
      for (;;) {
        const DWORD n = finalName(handle.get(), &buffer[0], static_cast<DWORD>(buffer.size()),
                                  kFileNameNormalized | kVolumeNameDos);
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
          buffer.resize(n);
          break;
        }
        buffer.resize(n + 1);
      }
      std::optional<Parts> final = FromSystemPath(buffer);
      if (!final) {
        ::SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
      }
      const std::vector<std::wstring> tail(parts.steps.begin() + static_cast<std::ptrdiff_t>(existing),
                                           parts.steps.end());
      Parts before = *final;
      AdminShareToDrive(*final);
      if (final->root != before.root && depth < 4) {  // a link led to a share of this PC
        final->steps.insert(final->steps.end(), tail.begin(), tail.end());
        return ResolveWithFinalName(*final, finalName, depth + 1);
      }
      return Joined(*final, tail);
    }
    if (existing == 0 || !MissingError(::GetLastError())) return std::nullopt;
    --existing;
  }
}

// What a drive letter stands for: itself, a subst target, or a network share.
std::optional<Parts> DriveTarget(const Parts& parts) {
  if (parts.unc()) return std::nullopt;
  const std::wstring drive = parts.root.substr(0, 2);
  std::wstring target(1024, L'\0');
  const DWORD kept = ::GetLastError();
  const DWORD n = ::QueryDosDeviceW(drive.c_str(), &target[0], static_cast<DWORD>(target.size()));
  ::SetLastError(kept);
  if (n == 0) return std::nullopt;
  target.resize(std::char_traits<wchar_t>::length(target.c_str()));
  if (StartsNoCase(target, L"\\??\\")) {  // subst: "\??\C:\Windows" or "\??\UNC\srv\share"
    std::optional<Parts> substituted = FromSystemPath(target);
    if (!substituted) return std::nullopt;
    substituted->steps.insert(substituted->steps.end(), parts.steps.begin(), parts.steps.end());
    return substituted;
  }
  // A network drive: "\Device\LanmanRedirector\;Z:0000...\server\share" (also behind "\Device\Mup\").
  const size_t mark = target.find(L";" + drive.substr(0, 1));
  if (StartsNoCase(target, L"\\Device\\") && mark != std::wstring::npos) {
    const size_t server = target.find(L'\\', mark);
    if (server == std::wstring::npos) return std::nullopt;
    std::optional<Parts> share = SplitFull(L"\\" + target.substr(server));
    if (!share) return std::nullopt;
    share->steps.insert(share->steps.end(), parts.steps.begin(), parts.steps.end());
    return share;
  }
  return std::nullopt;
}

// A link's target as Parts: absolute, or relative to the folder holding it.
std::optional<Parts> ReadLink(const Parts& folder, const std::wstring& linkPath, bool* isLink) {
  *isLink = true;  // until its data says otherwise
  Handle link = OpenForQuery(linkPath, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!link.valid()) return std::nullopt;
  std::vector<char> buffer(16 * 1024);
  DWORD got = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr))
    return std::nullopt;
  LinkReparseData head;
  if (got < sizeof(head)) return NoneWith(ERROR_INVALID_DATA);
  std::copy(buffer.data(), buffer.data() + sizeof(head), reinterpret_cast<char*>(&head));
  if (head.tag != kTagSymlink && head.tag != kTagMountPoint) {
    *isLink = false;
    return std::nullopt;
  }
  size_t pathBuffer = sizeof(head);
  ULONG flags = 0;
  if (head.tag == kTagSymlink) {
    std::copy(buffer.data() + sizeof(head), buffer.data() + sizeof(head) + sizeof(flags),
              reinterpret_cast<char*>(&flags));
    pathBuffer += sizeof(flags);
  }
  const size_t start = pathBuffer + head.substituteOffset;
  if (start + head.substituteLength > got) return NoneWith(ERROR_INVALID_DATA);
  std::wstring target(head.substituteLength / sizeof(wchar_t), L'\0');
  std::copy(buffer.data() + start, buffer.data() + start + head.substituteLength, reinterpret_cast<char*>(&target[0]));
  if (StartsNoCase(target, L"\\??\\Volume{")) return Parts{};  // a volume's own root: no drive path
  if (head.tag == kTagSymlink && (flags & kSymlinkFlagRelative)) {
    // Relative to the link's folder, read by the full-path rules.
    return Normalise(folder.Plain() + (folder.Plain().back() == L'\\' ? L"" : L"\\") + target);
  }
  return FromSystemPath(target);
}

}  // namespace

std::optional<std::string> ResolvePathByWalking(const std::string& path) {
  std::optional<Parts> parts = Normalise(ToWide(path));
  if (!parts) return std::nullopt;
  int links = 0;
  for (;;) {
    AdminShareToDrive(*parts);
    if (std::optional<Parts> target = DriveTarget(*parts)) {
      if (++links > kMaxLinks) return NoneWith(kErrorCantResolveFilename);
      parts = target;
      continue;
    }
    // The root must be there.
    const DWORD rootAttributes = ::GetFileAttributesW(parts->Literal(0).c_str());
    if (rootAttributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    Parts done{parts->root, {}};
    bool restarted = false;
    for (size_t i = 0; i < parts->steps.size(); ++i) {
      const std::wstring& step = parts->steps[i];
      if (step.find_first_of(L"*?") != std::wstring::npos) return NoneWith(ERROR_INVALID_NAME);
      done.steps.push_back(step);
      WIN32_FIND_DATAW found;
      HANDLE search = ::FindFirstFileW(done.Literal(done.steps.size()).c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        if (!MissingError(::GetLastError())) return std::nullopt;
        // The rest is missing: appended as normalised.
        done.steps.pop_back();
        const std::vector<std::wstring> tail(parts->steps.begin() + static_cast<std::ptrdiff_t>(i),
                                             parts->steps.end());
        return Joined(done, tail);
      }
      ::FindClose(search);
      // Without wildcards FindFirstFileW should match the name or its short
      // name only (Wine also matches "windows." to "windows").
      if (::lstrcmpiW(found.cFileName, step.c_str()) != 0 && ::lstrcmpiW(found.cAlternateFileName, step.c_str()) != 0) {
        done.steps.pop_back();
        const std::vector<std::wstring> tail(parts->steps.begin() + static_cast<std::ptrdiff_t>(i),
                                             parts->steps.end());
        return Joined(done, tail);
      }
      done.steps.back() = found.cFileName;  // the long name, as on disk
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      // A reparse point: a junction or symbolic link is followed, any other
      // kind (deduplicated or cloud files) is an ordinary entry. One whose
      // data cannot be read cannot be resolved.
      Parts folder{done.root, std::vector<std::wstring>(done.steps.begin(), done.steps.end() - 1)};
      bool isLink = false;
      std::optional<Parts> target = ReadLink(folder, done.Literal(done.steps.size()), &isLink);
      if (!isLink) continue;
      if (!target) return std::nullopt;
      // A mount point of a volume without a drive letter stays a folder of this path.
      if (target->root.empty()) continue;
      if (++links > kMaxLinks) return NoneWith(kErrorCantResolveFilename);
      target->steps.insert(target->steps.end(), parts->steps.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           parts->steps.end());
      parts = target;
      restarted = true;
      break;
    }
    if (!restarted) return Joined(done, {});
  }
}

std::optional<FileIdentity> Win32FileSystem::Identity(const std::string& path) {
  // An administrative share of this PC is its drive, also when the server
  // service that would answer for it is stopped.
  std::wstring wide = ToWide(path);
  const DWORD kept = ::GetLastError();
  if (std::optional<Parts> parts = Normalise(wide); parts && parts->unc()) {
    AdminShareToDrive(*parts);
    if (!parts->unc()) wide = parts->Literal(parts->steps.size());
  }
  ::SetLastError(kept);
  Handle file = OpenForQuery(wide);
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<std::string> Win32FileSystem::ResolvePath(const std::string& path) {
  const GetFinalPathNameByHandleWFn finalName = FinalPathFunction();
  if (finalName == nullptr) return ResolvePathByWalking(path);  // Windows XP
  std::optional<Parts> parts = Normalise(ToWide(path));
  if (!parts) return std::nullopt;
  return ResolveWithFinalName(*parts, finalName, 0);
}

}  // namespace corvalt

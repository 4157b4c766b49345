#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <atomic>
#include <cctype>
#include <fstream>
#include <random>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"
#include "services/IniText.h"
#include "services/TextRules.h"
#include "services/TextFile.h"

namespace fs = std::filesystem;

namespace corvalt::sim {
namespace {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool ValidDrivePath(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

fs::path MakeTempRoot() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path p = fs::temp_directory_path() /
               ("corvalt-sim-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(p);
  return p;
}

}  // namespace

SimFileSystem::SimFileSystem(SimSystem& system) : system_(system), root_(MakeTempRoot()) { AddDrive('C'); }

SimFileSystem::~SimFileSystem() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string SimFileSystem::Key(const std::string& path) {
  std::string k = LowerCase(path);
  for (char& c : k)
    if (c == '/') c = '\\';
  // Windows reads a doubled separator inside a path as one.
  for (size_t pos = k.find("\\\\", 1); pos != std::string::npos; pos = k.find("\\\\", pos)) k.erase(pos, 1);
  while (k.size() > 3 && k.back() == '\\') k.pop_back();
  return k;
}

void SimFileSystem::AddDrive(char letter, DriveType type, int64_t freeBytes) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  drives_[letter] = Drive{type, freeBytes};
  fs::create_directories(root_ / std::string(1, letter));
}

void SimFileSystem::SetFreeBytes(char letter, int64_t freeBytes) {
  drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))].freeBytes = freeBytes;
}

bool SimFileSystem::DriveExists(const std::string& path) const {
  return ValidDrivePath(path) && drives_.count(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
}

fs::path SimFileSystem::HostPath(const std::string& windowsPath) {
  if (!ValidDrivePath(windowsPath)) return root_ / "invalid" / "path";
  fs::path p = root_ / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(windowsPath[0]))));
  std::vector<std::string> parts = SplitPath(windowsPath.substr(2));
  for (const std::string& part : parts) {
    fs::path next = p / part;
    std::error_code ec;
    if (!fs::exists(next, ec) && fs::is_directory(p, ec)) {
      // Windows names ignore letter case: find an entry that matches that way.
      const std::string want = LowerCase(part);
      for (const auto& entry : fs::directory_iterator(p, ec)) {
        if (LowerCase(entry.path().filename().string()) == want) {
          next = entry.path();
          break;
        }
      }
    }
    p = next;
  }
  return p;
}

bool SimFileSystem::Fail(uint32_t code) {
  system_.SetLastError(code);
  return false;
}

// GetFileAttributesW's error for a name that is not there: 2 when its folder
// exists, 3 when the folder (or the drive) is missing.
bool SimFileSystem::NotFound(const std::string& path) {
  std::error_code ec;
  const std::string folder = ExtractFileDir(path);
  const bool folderThere = DriveExists(path) && (folder.size() <= 3 || fs::is_directory(HostPath(folder), ec));
  return Fail(folderThere ? kErrorFileNotFound : kErrorPathNotFound);
}

// The existence checks set the last-error code when the answer is no, as
// GetFileAttributesW does; a yes leaves it alone.
bool SimFileSystem::FileExists(const std::string& path) {
  std::error_code ec;
  if (DriveExists(path) && fs::is_regular_file(HostPath(path), ec)) return true;
  return NotFound(path);
}

bool SimFileSystem::DirectoryExists(const std::string& path) {
  std::error_code ec;
  if (DriveExists(path) && fs::is_directory(HostPath(path), ec)) return true;
  return NotFound(path);
}

// CREATE_ALWAYS and OPEN_ALWAYS succeed with ERROR_ALREADY_EXISTS when the
// file was there, and 0 when they created it.
void SimFileSystem::SetOpenAlwaysError(bool existed) { system_.SetLastError(existed ? kErrorAlreadyExists : 0); }

bool SimFileSystem::ForceDirectories(const std::string& path) {
  if (!DriveExists(path)) return Fail(kErrorPathNotFound);
  for (const std::string& part : SplitPath(path.substr(2)))
    if (part.find_first_of("<>:\"|?*") != std::string::npos) return Fail(123);  // ERROR_INVALID_NAME
  std::error_code ec;
  fs::path host = HostPath(path);
  if (fs::is_directory(host, ec)) return true;
  fs::create_directories(host, ec);
  if (ec) return Fail(fs::exists(host) ? kErrorAlreadyExists : kErrorAccessDenied);
  return true;
}

bool SimFileSystem::DeleteFile(const std::string& path) {
  if (!FileExists(path)) return Fail(kErrorFileNotFound);
  if (locked_.count(Key(path))) return Fail(kErrorSharingViolation);
  std::error_code ec;
  fs::remove(HostPath(path), ec);
  return ec ? Fail(kErrorAccessDenied) : true;
}

bool SimFileSystem::CopyFile(const std::string& source, const std::string& target) {
  if (!FileExists(source)) return Fail(kErrorFileNotFound);
  if (locked_.count(Key(target))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(target))) return Fail(kErrorPathNotFound);
  if (readOnlyFolders_.count(Key(ExtractFileDir(target)))) return Fail(kErrorAccessDenied);
  std::error_code ec;
  fs::copy_file(HostPath(source), HostPath(target), fs::copy_options::overwrite_existing, ec);
  return ec ? Fail(kErrorAccessDenied) : true;
}

std::string SimFileSystem::ReadFile(const std::string& path) {
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", kErrorFileNotFound);
  if (unreadable_.count(Key(path)))
    throw PlatformError("Cannot open file \"" + path + "\". 다른 프로세스가 파일을 사용 중입니다.",
                        kErrorSharingViolation);
  std::ifstream in(HostPath(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  bytesRead += static_cast<int64_t>(ss.str().size());
  return ss.str();
}

bool SimFileSystem::AppendFile(const std::string& path, const std::string& bytes) {
  if (locked_.count(Key(path))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(path))) return Fail(kErrorPathNotFound);
  const bool existed = FileExists(path);
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::app);
  out << bytes;
  if (!out.good()) return Fail(kErrorAccessDenied);
  SetOpenAlwaysError(existed);
  return true;
}

bool SimFileSystem::WriteFile(const std::string& path, const std::string& bytes) {
  if (locked_.count(Key(path))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(path))) return Fail(kErrorPathNotFound);
  if (readOnlyFolders_.count(Key(ExtractFileDir(path)))) return Fail(kErrorAccessDenied);
  const bool existed = FileExists(path);
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) return Fail(kErrorAccessDenied);
  SetOpenAlwaysError(existed);
  return true;
}

namespace {
// The shell's delete of older Windows (XP) walks into a linked folder and
// empties its target before it removes the link; the simulated shell does
// the same, so that a removal that leaves links to it shows the damage.
void RemoveThroughLinks(const fs::path& host, std::error_code& ec) {
  if (fs::is_directory(host, ec)) {
    for (const auto& entry : fs::directory_iterator(host, ec)) RemoveThroughLinks(entry.path(), ec);
  }
  fs::remove(host, ec);
}
}  // namespace

int SimFileSystem::ShellDelete(const std::string& path) {
  constexpr int kDeFileNotFound = 0x7C;  // what the shell answers for a missing item
  if (!DriveExists(path)) return kDeFileNotFound;
  std::error_code ec;
  if (EndsWith(path, "\\*.*") || EndsWith(path, "\\*")) {
    const std::string folder = ExtractFileDir(path);
    if (!DirectoryExists(folder)) return kDeFileNotFound;
    for (const auto& entry : ListDirectory(folder))
      if (locked_.count(Key(folder + "\\" + entry.name))) return kErrorSharingViolation;
    for (const auto& entry : fs::directory_iterator(HostPath(folder), ec)) RemoveThroughLinks(entry.path(), ec);
    return ec ? static_cast<int>(kErrorAccessDenied) : 0;
  }
  fs::path host = HostPath(path);
  if (!fs::exists(host, ec)) return kDeFileNotFound;
  const std::string key = Key(path);
  for (const std::string& l : locked_)
    if (l == key || StartsWith(l, key + "\\")) return kErrorSharingViolation;
  RemoveThroughLinks(host, ec);
  return ec ? static_cast<int>(kErrorAccessDenied) : 0;
}

std::vector<DirEntry> SimFileSystem::ListDirectory(const std::string& folder) {
  std::vector<DirEntry> out;
  if (!DirectoryExists(folder)) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(HostPath(folder), ec))
    out.push_back(DirEntry{entry.path().filename().string(), entry.is_directory(), entry.is_symlink()});
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

int64_t SimFileSystem::FreeBytes(const std::string& root) {
  if (!DriveExists(root)) return -1;
  return drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])))].freeBytes;
}

DriveType SimFileSystem::GetDriveType(const std::string& root) {
  if (!DriveExists(root)) return DriveType::NoRootDir;
  return drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])))].type;
}

std::optional<FixedFileVersion> SimFileSystem::GetFileVersion(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  auto it = versions_.find(Key(path));
  if (it == versions_.end()) return std::nullopt;
  return it->second;
}

void SimFileSystem::Put(const std::string& path, const std::string& bytes) {
  const uint32_t kept = system_.lastError;  // a test's own set-up, not a call of the program
  const std::string folder = ExtractFileDir(path);
  ForceDirectories(folder);
  system_.lastError = kept;
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string SimFileSystem::Get(const std::string& path) {
  std::ifstream in(HostPath(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace corvalt::sim

namespace corvalt::sim {

std::string SimFileSystem::ReadIniString(const std::string& file, const std::string& section, const std::string& key) {
  if (!FileExists(file) || unreadable_.count(Key(file))) return {};
  const std::string bytes = Get(file);
  // The profile functions read a UTF-16 file as such, any other in the ANSI code page.
  const std::string text =
      EncodingOf(bytes) == TextEncoding::Utf16Le ? DecodeText(system_, bytes) : system_.FromAnsi(bytes);
  return IniValue(text, section, key).value_or("");
}

}  // namespace corvalt::sim

namespace corvalt::sim {
namespace {

class SimFileWriter : public IFileWriter {
 public:
  SimFileWriter(std::filesystem::path host, int64_t* freeBytes, bool append = false)
      : host_(std::move(host)), freeBytes_(freeBytes) {
    out_.open(host_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out_) throw PlatformError("Cannot create file", kErrorAccessDenied);
  }
  void Write(const char* data, size_t size) override {
    if (freeBytes_ && *freeBytes_ >= 0 && static_cast<int64_t>(size) > *freeBytes_)
      throw PlatformError("디스크 공간이 부족합니다.", 112);
    out_.write(data, static_cast<std::streamsize>(size));
    out_.flush();  // written bytes are in the file at once, as WriteFile leaves them
    if (!out_) throw PlatformError("Write error", 29);
    if (freeBytes_ && *freeBytes_ >= 0) *freeBytes_ -= static_cast<int64_t>(size);
  }
  void Close() override {
    out_.close();
    if (out_.fail()) throw PlatformError("Write error", 29);
  }

 private:
  std::filesystem::path host_;
  int64_t* freeBytes_;
  std::ofstream out_;
};

// A follower on a thread of its own, as the real one: the sink runs beside
// the caller, so logic that touched the sink's state too early would race.
class SimFileFollower : public IFileFollower {
 public:
  SimFileFollower(const std::filesystem::path& host, std::function<void(const char*, size_t)> sink)
      : in_(host, std::ios::binary), sink_(std::move(sink)) {
    if (!in_) throw PlatformError("Cannot open file", kErrorSharingViolation);
    thread_ = std::thread([this] { Run(); });
  }
  ~SimFileFollower() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Reach(int64_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reach_ = std::max(reach_, length);
    }
    changed_.notify_all();
  }
  bool Finished(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const int64_t target = reach_;
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return failed_ || handed_ >= target; });
    if (error_) std::rethrow_exception(error_);
    if (failed_) throw PlatformError("The file ends before " + std::to_string(target) + " bytes", 38);
    return handed_ >= target;
  }

 private:
  void Run() {
    std::vector<char> piece(1 << 20);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || handed_ < reach_; });
      if (stop_) return;
      const int64_t want = std::min<int64_t>(reach_ - handed_, static_cast<int64_t>(piece.size()));
      lock.unlock();
      in_.clear();
      in_.seekg(handed_);
      in_.read(piece.data(), static_cast<std::streamsize>(want));
      const std::streamsize got = std::max<std::streamsize>(in_.gcount(), 0);
      try {
        if (got > 0) sink_(piece.data(), static_cast<size_t>(got));
      } catch (...) {
        lock.lock();
        error_ = std::current_exception();
        failed_ = true;
        changed_.notify_all();
        return;
      }
      lock.lock();
      handed_ += got;
      if (got == 0) failed_ = true;  // the file is shorter than it was said to be
      changed_.notify_all();
      if (failed_) return;
    }
  }

  std::ifstream in_;
  std::function<void(const char*, size_t)> sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t reach_ = 0;
  int64_t handed_ = 0;  // read by the caller under the lock
  bool stop_ = false;
  bool failed_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IFileFollower> SimFileSystem::FollowFile(const std::string& path,
                                                         std::function<void(const char* data, size_t size)> sink) {
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.lastError);
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  return std::make_unique<SimFileFollower>(HostPath(path), std::move(sink));
}

std::unique_ptr<IFileWriter> SimFileSystem::CreateFileWriter(const std::string& path) {
  if (locked_.count(Key(path))) throw PlatformError("Sharing violation", kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(path)))
    throw PlatformError("지정된 경로를 찾을 수 없습니다.", kErrorPathNotFound);
  auto drive = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  const bool existed = FileExists(path);
  auto writer =
      std::make_unique<SimFileWriter>(HostPath(path), drive == drives_.end() ? nullptr : &drive->second.freeBytes);
  SetOpenAlwaysError(existed);
  return writer;
}

std::unique_ptr<IFileWriter> SimFileSystem::AppendFileWriter(const std::string& path) {
  if (!FileExists(path)) throw PlatformError("지정된 파일을 찾을 수 없습니다.", system_.lastError);
  if (locked_.count(Key(path))) throw PlatformError("Sharing violation", kErrorSharingViolation);
  auto drive = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  return std::make_unique<SimFileWriter>(HostPath(path), drive == drives_.end() ? nullptr : &drive->second.freeBytes,
                                         true);
}

void SimFileSystem::ReadFilePieces(const std::string& path,
                                   const std::function<void(const char* data, size_t size)>& sink) {
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.lastError);
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  std::ifstream in(HostPath(path), std::ios::binary);
  std::vector<char> piece(1 << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      bytesRead += got;
      sink(piece.data(), static_cast<size_t>(got));
    }
  }
  if (in.bad()) throw PlatformError("Cannot read file \"" + path + "\".", 30);  // ERROR_READ_FAULT
}

std::string SimFileSystem::ReadFileRange(const std::string& path, int64_t offset, size_t maxBytes) {
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.lastError);
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  std::ifstream in(HostPath(path), std::ios::binary);
  in.seekg(offset);
  std::string content(maxBytes, '\0');
  in.read(&content[0], static_cast<std::streamsize>(maxBytes));
  content.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return content;
}

std::optional<int64_t> SimFileSystem::FileSize(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(HostPath(path), ec);
  if (ec) {
    Fail(kErrorAccessDenied);
    return std::nullopt;
  }
  return static_cast<int64_t>(size);
}

bool SimFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  if (!FileExists(from)) return Fail(kErrorFileNotFound);
  if (locked_.count(Key(to)) || locked_.count(Key(from))) return Fail(kErrorAccessDenied);
  std::error_code ec;
  std::filesystem::rename(HostPath(from), HostPath(to), ec);
  return ec ? Fail(kErrorAccessDenied) : true;
}

std::optional<int64_t> SimFileSystem::GetModifiedTime(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  struct stat st {};
  if (::stat(HostPath(path).c_str(), &st) != 0) {
    Fail(kErrorAccessDenied);
    return std::nullopt;
  }
  return static_cast<int64_t>(st.st_mtime);
}

bool SimFileSystem::SetModifiedTime(const std::string& path, int64_t unixTime) {
  if (!FileExists(path)) return Fail(kErrorFileNotFound);
  struct timespec times[2] = {{static_cast<time_t>(unixTime), 0}, {static_cast<time_t>(unixTime), 0}};
  return ::utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0) == 0 ? true : Fail(kErrorAccessDenied);
}

}  // namespace corvalt::sim

namespace corvalt::sim {
// Placeholder until path resolution lands.
std::optional<FileIdentity> SimFileSystem::Identity(const std::string&) { return std::nullopt; }
std::optional<std::string> SimFileSystem::ResolvePath(const std::string&) { return std::nullopt; }
}  // namespace corvalt::sim

// Downloads from the update server.
//
// Each file streams to "<name>.part" in the download folder while its SHA-256
// is computed; only a complete transfer whose length matches the announced
// one, and whose sum matches the server's SHA256SUMS, is renamed to its final
// name. The list counts only with a good signature (SHA256SUMS.sig, see
// Signature.h); a folder without a list is accepted only where the setting
// says so. Memory use stays flat whatever the file size.
// A broken transfer of a file that the list names keeps its part: the next
// attempt, or the next run, asks for the rest (Range, guarded by If-Range
// with the ETag or Last-Modified) and continues on a 206 that agrees with
// what was asked; any other reply drops the part and the attempt asks for the
// whole file. Without a sum to prove the splice, a broken transfer starts
// over. The sum is taken of the part as it lies on the disk, read on a thread
// of its own as it grows: the kept bytes are hashed while the rest arrives,
// and a transfer is not held up by its hash.
// Where the list also gives the file's length, that length rules: a probe or
// a reply that announces another is refused before a byte is written, a body
// that runs past it is stopped at the first byte beyond and never written,
// and the download folder's volume must have room for the bytes still to
// come before anything is asked for.
// A close of the window (the user's "취소" or the close box) ends the request
// under way at once: the progress handler, which runs the window's messages
// while bytes come and while the client waits, raises once the window has
// begun to close, and both clients end a request whose handler raises. The
// call then returns as for a close after the GET: nothing lands under the
// file's name, no last-error code is set, and a part that was written is
// kept or dropped as for a broken transfer.
#include <limits>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/LastError.h"
#include "services/Manifest.h"
#include "services/Sha256.h"
#include "services/Signature.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

constexpr uint32_t kConnectTimeout = kDownloadConnectTimeoutMs;
constexpr uint32_t kProbeReadTimeout = 1000;
constexpr uint32_t kFetchReadTimeout = kDownloadReadTimeoutMs;
constexpr int kAttempts = 3;
constexpr uint32_t kErrorUnexpectedNetwork = 59;
constexpr const char* kPartSuffix = ".part";
constexpr const char* kSelfUpdatePrefix = "Update_";
constexpr size_t kManifestLimit = kMaxSignedList;
// While the last bytes of a part are hashed, the window gets its messages this often.
constexpr uint32_t kHashWaitMs = 100;
// A signature is 64 bytes; a larger answer (an error page) is not one.
constexpr size_t kSignatureLimit = 1024;
// A part's identity is a few lines; a larger file is not one.
constexpr int64_t kIdentityLimit = 4096;
// Room kept free beyond the bytes a transfer still brings: the part's last
// cluster and its identity's (clusters of up to 2 MiB on large NTFS
// volumes), and the log lines written meanwhile.
constexpr int64_t kDiskMargin = 4 * 1024 * 1024;

// Names Windows keeps for devices, whatever extension follows ("NUL.txt",
// "com1.bin"): a file of that name would be the device. The ports count
// from 0 to 9 and also take the superscript digits ¹ ² ³ ("COM¹").
bool IsDeviceName(const std::string& name) {
  std::string base = UpperCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kNames)
    if (base == device) return true;
  if (!StartsWith(base, "COM") && !StartsWith(base, "LPT")) return false;
  const std::string number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "¹" ||
         number == "²" || number == "³";
}

// An entry whose file stays inside the download folder and the URL inside
// the base folder: no part is "." or "..", the local name holds no separator
// or drive and names no device.
bool SafeEntry(const std::string& entry, const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t slash = entry.find('/', start);
    const std::string part = entry.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos && !IsDeviceName(name);
}

// Raises, naming the folder and the sizes, unless the volume that holds the
// download folder has room for `toCome` more bytes and kDiskMargin beside.
void CheckRoom(IFileSystem& fs, const std::string& name, const std::string& folder, int64_t toCome) {
  const int64_t free = fs.FreeBytes(folder);
  const int64_t needed = toCome + kDiskMargin;
  if (free >= needed) return;
  auto bytes = [](int64_t n) { return FormatThousands(static_cast<double>(n)) + "바이트"; };
  if (free < 0) throw PlatformError(name + ": " + folder + "의 남은 공간을 알 수 없어 받지 않습니다");
  const std::string drive = folder.size() >= 2 && folder[1] == ':' ? UpperCase(folder.substr(0, 1)) + ":드라이브 " : "";
  throw PlatformError(name + ": " + drive + "용량이 부족합니다 (" + folder + "에 받을 " + bytes(toCome) + "와 여유 " +
                      bytes(kDiskMargin) + "가 필요하나 남은 공간은 " + bytes(free) + ")");
}

// File times are kept as DOS date and time: local time in two-second steps,
// from 1980 to 2107. nullopt when the time cannot be stored that way.
std::optional<int64_t> DosTime(ISystem& system, int64_t unixTime) {
  LocalTime local = system.UtcToLocal(unixTime);
  if (local.year < 1980 || local.year > 2107) return std::nullopt;
  local.second -= local.second % 2;
  local.millisecond = 0;
  return system.LocalToUtc(local);
}

// The server's time as compared with a local file's: in DOS steps; a time
// after 2107 is later than any file, one before 1980 (or none) earlier.
int64_t ComparableServerTime(ISystem& system, const std::optional<int64_t>& serverTime) {
  if (!serverTime) return std::numeric_limits<int64_t>::min();
  if (const std::optional<int64_t> dos = DosTime(system, *serverTime)) return *dos;
  return system.UtcToLocal(*serverTime).year > 2107 ? std::numeric_limits<int64_t>::max()
                                                    : std::numeric_limits<int64_t>::min();
}

// Raised out of a request's progress handler once the window has begun to
// close. It is no std::exception, so that no handler of failed transfers
// takes it for one (and tries again); HTTPDownload ends on it.
struct DownloadCancelled {};

// The progress handler of a download's requests: HTTPWork, then the end of
// the request once the window has begun to close.
void WorkOrCancel(TSetupMainForm& form, int64_t workCount) {
  form.HTTPWork(workCount);
  if (form.Closing()) throw DownloadCancelled();
}

// The window's download state: cancel button, close box and progress bar,
// put back on every way out while keeping the last-error code of the call.
class DownloadState {
 public:
  explicit DownloadState(TSetupMainForm& form) : form_(form) {
    form_.CloseButton.SetEnabled(true);
    form_.CloseButton.SetCaption("취소");
    form_.SetSystemMenu(true);
    form_.ProgressBar.SetVisible(true);
  }
  ~DownloadState() {
    LastErrorKeeper keeper(form_.platform().system);
    form_.CloseButton.SetEnabled(false);
    form_.CloseButton.SetCaption("닫기");
    form_.SetSystemMenu(false);
    form_.ProgressBar.SetVisible(false);
  }

 private:
  TSetupMainForm& form_;
};

// The part of a file being fetched ("<name>.part") and its identity
// ("<name>.part.id": the server's validator, the length and the URL). A part
// is removed when the call leaves it behind unless a broken transfer kept it
// for resuming; the clean-up never changes the last-error code.
class PartFile {
 public:
  PartFile(IFileSystem& files, ISystem& system, std::string path)
      : files_(files), system_(system), path_(std::move(path)), idPath_(path_ + ".id") {}
  ~PartFile() {
    if (!keep_) Discard();
  }
  const std::string& Path() const { return path_; }

  // Raises, touching nothing, when a folder stands where the part or its
  // identity goes: neither could be written, and the kept part stays.
  void CheckWay() {
    for (const std::string* path : {&path_, &idPath_}) {
      if (files_.DirectoryExists(*path)) throw PlatformError(*path + ": 같은 이름의 폴더가 있어 받을 수 없습니다");
    }
  }
  // Bytes of an earlier transfer of this very file that may be continued; 0
  // when there are none, or when they belong to another file. An identity
  // that is no small text (too large, unreadable) goes with its part.
  int64_t Continuable(const std::string& identity, int64_t length) {
    LastErrorKeeper keeper(system_);
    keep_ = false;
    if (identity.empty() || !files_.FileExists(idPath_) || !files_.FileExists(path_)) return 0;
    std::string text;
    const std::optional<int64_t> size = files_.FileSize(idPath_);
    try {
      if (size && *size <= kIdentityLimit) text = files_.ReadFile(idPath_);
    } catch (const PlatformError&) {
      text.clear();
    }
    if (text.empty() || text.size() > kIdentityLimit) {
      Discard();
      return 0;
    }
    if (text != identity) return 0;
    const int64_t kept = files_.FileSize(path_).value_or(0);
    return kept > 0 && kept < length ? kept : 0;
  }
  // A new part: its identity first, so that a part on disk is never of an unknown file.
  std::unique_ptr<IFileWriter> Start(const std::string& identity) {
    keep_ = false;
    {
      LastErrorKeeper keeper(system_);
      files_.DeleteFile(idPath_);
    }
    std::unique_ptr<IFileWriter> writer = files_.CreateFileWriter(path_);
    if (!identity.empty() && !files_.WriteFile(idPath_, identity))
      throw PlatformError(idPath_ + ": " + system_.SystemErrorText(system_.GetLastError()), system_.GetLastError());
    return writer;
  }
  void KeepForResume() { keep_ = true; }
  // The part became the file.
  void Landed() {
    keep_ = true;
    LastErrorKeeper keeper(system_);
    files_.DeleteFile(idPath_);
  }
  void Discard() {
    keep_ = false;
    LastErrorKeeper keeper(system_);
    files_.DeleteFile(path_);
    files_.DeleteFile(idPath_);
  }

 private:
  IFileSystem& files_;
  ISystem& system_;
  std::string path_;
  std::string idPath_;
  bool keep_ = false;
};

}  // namespace

std::string TSetupMainForm::CommonBaseUrl() const {
  const std::string& host = settings_.UpdateServerHost;
  return "http://" + host + (Contains(host, ":") ? "" : ":84") + "/FTP/Update/Common/Setup/";
}

std::string TSetupMainForm::ProductBaseUrl() const {
  const std::string& host = settings_.UpdateServerHost;
  return "http://" + host + (Contains(host, ":") ? "" : ":84") + "/FTP/Update/" + kProductKind + "/Setup/";
}

void TSetupMainForm::HTTPWork(int64_t workCount) {
  ProgressBar.SetPosition(static_cast<int>(static_cast<uint32_t>(workCount & 0xFFFFFFFF)));
  platform_.desktop.ProcessMessages();
}

std::string TSetupMainForm::FetchSmall(const std::string& url, const char* name, size_t limit) {
  std::string text;
  platform_.http.Get(
      url, kConnectTimeout, kFetchReadTimeout,
      [&](const char* data, size_t size) {
        if (text.size() + size > limit) throw PlatformError(std::string(name) + " 크기 초과 (최대 " + std::to_string(limit) + "바이트)");
        text.append(data, size);
      },
      [this](int64_t) {
        platform_.desktop.ProcessMessages();
        if (Closing()) throw DownloadCancelled();
      });
  return text;
}

// A folder's list counts when one of its signatures is by a trusted key, it
// is sha256sum output with a serial and an expiry, it has not expired by the
// PC's clock (UTC), and its serial is not below the highest this PC accepted
// for the folder (remembered in HKLM). The first list accepted for a folder
// serves the whole run, so every file of the run is checked against the same
// list.
const std::optional<Manifest>& TSetupMainForm::FolderList(const std::string& base) {
  if (auto it = folderLists_.find(base); it != folderLists_.end()) return it->second;
  listsAsked_.insert(base);
  ISystem& sys = platform_.system;
  const std::string folderPath = UrlPath(base);
  const std::string kept = KeptListFolder(base);
  std::string text;
  std::string signature;
  bool fromKept = false;
  try {
    text = FetchSmall(base + kManifestName, kManifestName, kManifestLimit);
  } catch (const HttpError& e) {
    if (e.Status() == 0 && !kept.empty() && platform_.files.FileExists(kept + kManifestName)) {
      // No server: the copy kept beside the packages, checked as the
      // server's would be.
      WriteLog("HTTPDownload", e.what(), true);
      WriteLog("HTTPDownload", "서버에 닿지 않아 보관된 목록을 확인합니다: " + kept + kManifestName, false);
      text = ReadKeptList(kept + kManifestName, kManifestLimit);
      if (!platform_.files.FileExists(kept + kSignatureName))
        throw PlatformError(kept + kSignatureName + " 없음: 서명 없는 목록은 믿지 않습니다");
      signature = ReadKeptList(kept + kSignatureName, kSignatureLimit);
      fromKept = true;
    } else {
      if (e.Status() != 404) throw;  // unknown: this attempt cannot be checked
      if (!settings_.AcceptServerWithoutLists)
        throw PlatformError("서버에 " + std::string(kManifestName) + " 없음: 서명된 목록 없이는 받지 않습니다");
      return folderLists_[base];  // none: files unchecked, as the test setting says
    }
  }
  if (!fromKept) {
    try {
      signature = FetchSmall(base + kSignatureName, kSignatureName, kSignatureLimit);
    } catch (const HttpError& e) {
      if (e.Status() != 404) throw;
      throw PlatformError("서버에 " + std::string(kSignatureName) + " 없음: 서명 없는 목록은 믿지 않습니다");
    }
  }
  const SignatureCheck check = CheckListSignature(folderPath, text, signature, settings_.SigningKeys);
  if (check.unknownKeys) listsOfUnknownKeys_.insert(base);
  else listsOfUnknownKeys_.erase(base);
  if (!check.good) throw PlatformError(std::string(kManifestName) + " 서명 검증 실패: " + check.why);
  std::string problem;
  std::optional<Manifest> manifest = Manifest::Parse(text, &problem);
  if (!manifest) throw PlatformError(std::string(kManifestName) + " 형식 오류 (" + problem + ")");
  // Freshness: a list without serial or expiry is refused.
  if (!manifest->Serial())
    throw PlatformError(std::string(kManifestName) + "에 일련번호(# serial:) 없음: 받지 않습니다");
  if (!manifest->Expires())
    throw PlatformError(std::string(kManifestName) + "에 유효 기한(# expires:) 없음: 받지 않습니다");
  // Every file's length: a list that leaves one open bounds nothing the
  // server sends for it.
  for (const std::string& path : manifest->Paths())
    if (!manifest->LengthOf(path))
      throw PlatformError(std::string(kManifestName) + "에 " + path +
                          "의 크기(# size:) 없음: 크기를 밝히지 않은 목록은 받지 않습니다");
  const int64_t now = sys.LocalToUtc(sys.Now());
  if (now >= *manifest->Expires())
    throw PlatformError(std::string(kManifestName) + " 유효 기한 지남 (" + FormatUtcTime(*manifest->Expires()) +
                        ", 지금 " + FormatUtcTime(now) + "): 오래된 목록은 받지 않습니다");
  if (*manifest->Expires() - now > kMaxListLifetimeSeconds)
    throw PlatformError(std::string(kManifestName) + " 유효 기한이 너무 멉니다 (" + FormatUtcTime(*manifest->Expires()) +
                        ", 지금 " + FormatUtcTime(now) + ", 최대 " + std::to_string(kMaxListLifetimeSeconds / 86400) +
                        "일): 받지 않습니다");
  const uint64_t serial = *manifest->Serial();
  // The highest serial this PC accepted for the folder, exactly as this
  // program writes it. A memory that cannot be read or holds anything else
  // refuses every list of the folder until an administrator clears the
  // value: a lower serial must never take its place.
  const std::string memory = std::string("HKLM\\") + kListSerialsKey + "\\" + folderPath;
  uint64_t remembered = 0;
  sys.SetLastError(0);
  if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default)) {
    std::optional<std::string> value;
    try {
      value = key->ReadString(folderPath);
    } catch (const PlatformError& e) {
      throw PlatformError(memory + ": 기억된 일련번호를 읽을 수 없어 목록을 받지 않습니다 (" + e.what() +
                          "); 관리자가 값을 지워야 합니다");
    }
    if (value) {
      if (value->empty() || value->size() > 18 || value->find_first_not_of("0123456789") != std::string::npos ||
          ((*value)[0] == '0' && value->size() > 1))
        throw PlatformError(memory + ": 기억된 값이 일련번호가 아니어서 목록을 받지 않습니다; 관리자가 값을 지워야 합니다");
      remembered = std::stoull(*value);
    }
  } else if (sys.GetLastError() != kErrorFileNotFound) {
    throw PlatformError(memory + ": 기억된 일련번호를 읽을 수 없어 목록을 받지 않습니다 (" + LastSystemMessage() + ")");
  }
  if (serial < remembered)
    throw PlatformError(std::string(kManifestName) + " 일련번호 " + std::to_string(serial) + "이(가) 이 PC가 받은 " +
                        std::to_string(remembered) + "보다 낮음: 오래된 목록은 받지 않습니다");
  if (serial > remembered) {
    try {
      platform_.registry.CreateKey(RegRoot::LocalMachine, kListSerialsKey, RegView::Default)
          ->WriteString(folderPath, std::to_string(serial));
    } catch (const PlatformError& e) {
      WriteLog("HTTPDownload", std::string(kListSerialsKey) + ": " + e.what(), true);
    }
  }
  if (!fromKept) KeepList(kept, text, signature);
  return folderLists_[base] = std::move(manifest);
}

// Where this PC keeps a folder's list and signature: under "lists" in the
// working folder, along the folder's address ("/FTP/Update/Sauna/Setup/" ->
// lists\FTP\Update\Sauna\Setup\). Empty for an address whose steps are
// not plain names.
std::string TSetupMainForm::KeptListFolder(const std::string& base) const {
  if (SourceFolder.empty()) return {};
  std::string folder = IncludeBackslash(SourceFolder) + kKeptListsFolder + "\\";
  std::string step;
  const std::string path = UrlPath(base);
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') {
      step += path[i];
      continue;
    }
    if (step.empty()) continue;
    if (step == "." || step == ".." ||
        step.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
            std::string::npos)
      return {};
    folder += step + "\\";
    step.clear();
  }
  return folder;
}

std::string TSetupMainForm::ReadKeptList(const std::string& path, size_t limit) {
  const std::optional<int64_t> size = platform_.files.FileSize(path);
  if (!size || *size < 0 || static_cast<uint64_t>(*size) > limit)
    throw PlatformError(path + " 크기 초과 (최대 " + std::to_string(limit) + "바이트)");
  return platform_.files.ReadFile(path);
}

// The list and signature just accepted from the server, kept in the working
// folder for the rest of this run (the folder goes when the program ends):
// should the server stop answering later in the run, what lies in the
// working folder is still checked against them, and a medium made by this
// run carries them. A failure is logged: the run goes on with the server.
void TSetupMainForm::KeepList(const std::string& folder, const std::string& text, const std::string& signature) {
  if (folder.empty()) return;
  IFileSystem& fs = platform_.files;
  try {
    if (!fs.ForceDirectories(folder) || !fs.WriteFile(folder + kManifestName, text) ||
        !fs.WriteFile(folder + kSignatureName, signature))
      WriteLog("HTTPDownload", folder + ": 목록을 보관하지 못했습니다", true);
  } catch (const PlatformError& e) {
    WriteLog("HTTPDownload", folder + ": " + e.what(), true);
  }
}

bool TSetupMainForm::CheckFolderList(const std::string& tag, const std::string& baseUrl) {
  if (folderLists_.count(baseUrl) != 0) return true;
  if (listsAsked_.count(baseUrl) != 0) return false;
  try {
    FolderList(baseUrl);
    return true;
  } catch (const std::exception& e) {
    WriteLog(tag, e.what(), true);
    return false;
  } catch (const DownloadCancelled&) {
    return false;  // the window is closing
  }
}

bool TSetupMainForm::DownloadFile(const std::string& tag, const std::string& displayName, const std::string& entry,
                                  bool onlyIfNewer, const std::string& baseUrl, const std::string& folder) {
  THTTPResult results;
  HTTPDownload(tag, displayName, {entry}, onlyIfNewer, baseUrl, folder, results);
  return results.size() == 1 && results[0];
}

// The medium's package copied in pieces (as ReadFilePieces hands them) into
// "<name>.part", the bar showing the bytes copied and the window running its
// messages after each piece; only a whole copy, of the length the medium's
// file had when the copy began, gets the package's name (with the medium's
// time stamp, as a plain copy keeps it). A close of the window ends the copy
// at the next piece and the part goes: nothing lies under the name.
bool TSetupMainForm::CopyFromMedium(const std::string& logTag, const std::string& name, const std::string& target) {
  IFileSystem& fs = platform_.files;
  ISystem& sys = platform_.system;
  const std::string source = mediumFolder_ + name;
  ShowProgress(logTag, name + " 설치 매체에서 복사 중...");
  PartFile part(fs, sys, target + kPartSuffix);
  try {
    const std::optional<int64_t> length = fs.FileSize(source);
    if (!length) throw PlatformError(source + ": " + LastSystemMessage(), sys.GetLastError());
    ProgressBar.SetMax(static_cast<int>(std::min<int64_t>(*length, std::numeric_limits<int>::max())));
    ProgressBar.SetPosition(0);
    part.CheckWay();
    CheckRoom(fs, name, IncludeBackslash(ExtractFileDir(target)), *length);
    int64_t copied = 0;
    {
      std::unique_ptr<IFileWriter> writer = part.Start("");
      fs.ReadFilePieces(source, [&](const char* data, size_t size) {
        writer->Write(data, size);
        copied += static_cast<int64_t>(size);
        WorkOrCancel(*this, copied);
      });
      writer->Close();
    }
    if (copied != *length)
      throw PlatformError(source + ": 복사하는 동안 크기가 바뀌었습니다 (" + std::to_string(*length) + " -> " +
                          std::to_string(copied) + ")");
    if (const std::optional<int64_t> time = fs.GetModifiedTime(source)) fs.SetModifiedTime(part.Path(), *time);
    if (!fs.ReplaceFile(part.Path(), target))
      throw PlatformError(target + ": " + LastSystemMessage(), sys.GetLastError());
    part.Landed();
    return true;
  } catch (const DownloadCancelled&) {
    return false;  // the window is closing: the part goes with `part`
  } catch (const std::exception& e) {
    WriteLog(logTag, e.what(), true);
    return false;
  }
}

void TSetupMainForm::HTTPDownload(const std::string& tag, const std::string& displayName,
                                  const std::vector<std::string>& entries, bool onlyIfNewer,
                                  const std::string& baseUrl, const std::string& folder, THTTPResult& results) {
  ISystem& sys = platform_.system;
  IFileSystem& fs = platform_.files;
  IHttpClient& http = platform_.http;
  const std::string logTag = tag + "-HTTPDownload";

  std::vector<std::string> names;
  for (const std::string& e : entries) names.push_back(LocalEntryName(e));

  const std::string downloadFolder = IncludeBackslash(folder.empty() ? SourceFolder : folder);
  if (!MakeFolder(tag, downloadFolder, "")) return;

  const std::string selfPath = sys.ModuleFileName();
  const std::string selfName = LowerCase(ExtractFileName(selfPath));
  results.assign(entries.size(), false);
  std::vector<bool> safe(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    safe[i] = SafeEntry(entries[i], names[i]);
    if (!safe[i]) {
      WriteLog(logTag, "허용되지 않는 파일 이름: " + entries[i], true);
      continue;
    }
    results[i] = LowerCase(names[i]) == selfName || fs.FileExists(downloadFolder + names[i]);
  }

  // Fail closed: however the call ends (a list that did not count, a failed
  // attempt, a close of the window), a file is in place only when this call
  // vouched for it: it landed from a checked transfer, or it lay there and
  // the signed list names it with its sum (or, with the test setting, the
  // folder has no list). Once the window has begun to close, nothing is.
  std::vector<bool> vouched(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) vouched[i] = safe[i] && LowerCase(names[i]) == selfName;
  struct FailClosed {
    TSetupMainForm& form;
    THTTPResult& results;
    const std::vector<bool>& vouched;
    ~FailClosed() {
      const bool closing = form.Closing();
      for (size_t i = 0; i < results.size() && i < vouched.size(); ++i)
        if (closing || !vouched[i]) results[i] = false;
    }
  } failClosed{*this, results, vouched};

  DownloadState state(*this);
  // A file the worker is fetching ahead: its end is awaited, and what it
  // put in place is then a present file like any other, checked below.
  for (size_t i = 0; fetchAhead_.Started() && i < entries.size(); ++i) {
    if (!safe[i] || LowerCase(names[i]) == selfName) continue;
    WaitFetchAhead(logTag, downloadFolder + names[i], names[i]);
    if (Closing()) return;  // the window closed: no request after that
    if (!results[i]) results[i] = fs.FileExists(downloadFolder + names[i]);
  }
  // A package the medium brought is copied here first, and then checked
  // like any file already in the folder. The window answers meanwhile; once
  // it closes, no other copy begins.
  for (size_t i = 0; i < entries.size() && !mediumFolder_.empty(); ++i) {
    if (!safe[i] || results[i] || !fs.FileExists(mediumFolder_ + names[i])) continue;
    if (Closing()) return;
    results[i] = CopyFromMedium(logTag, names[i], downloadFolder + names[i]);
  }
  http.SetSpeedFloor(HttpSpeedFloor{settings_.MinTransferSpeed, settings_.MinTransferWindow * 1000});
  const std::string base = baseUrl.empty() ? ProductBaseUrl() : baseUrl;
  const IHttpClient::Progress work = [this](int64_t n) { WorkOrCancel(*this, n); };

  // The server's list of sums and its signature, fetched before the first
  // transfer of the call (once a run for each folder). A list that cannot be
  // read or trusted would leave every file unchecked: the attempt fails.
  const std::optional<Manifest>* manifestSlot = nullptr;
  auto loadManifest = [&] {
    if (manifestSlot == nullptr) manifestSlot = &FolderList(base);
  };

  // A file present in the download folder from an earlier run, a medium or
  // anyone who could write into it counts as in place only when the signed
  // list names it with its sum, whatever its time stamp. Only a server
  // accepted without lists leaves the time stamps to decide, as before lists
  // existed.
  enum class Present { Listed, Differs, Unchecked, NoLists };
  auto checkPresent = [&](size_t j) {
    try {
      loadManifest();
    } catch (const std::exception& e) {
      WriteLog(logTag, e.what(), true);
      return Present::Unchecked;
    }
    if (!*manifestSlot) return Present::NoLists;
    const std::optional<std::string> listed = (*manifestSlot)->SumOf(entries[j]);
    if (!listed) return Present::Differs;
    const std::string present = downloadFolder + names[j];
    std::string sum;
    try {
      Sha256 hash;
      fs.ReadFilePieces(present, [&hash](const char* data, size_t size) { hash.Update(data, size); });
      sum = hash.HexDigest();
    } catch (const PlatformError& e) {
      WriteLog(logTag, e.what(), true);
      return Present::Differs;
    }
    if (sum != *listed) return Present::Differs;
    RememberCheckedSum(present, sum);
    return Present::Listed;
  };
  // No answer from the server for entry `from`: it and the entries after it
  // keep only what the signed list (the server's, or the copy kept on this
  // PC) vouches for.
  auto keepOnlyListed = [&](size_t from) {
    LastErrorKeeper keeper(sys);
    for (size_t j = from; j < entries.size(); ++j) {
      if (!safe[j] || !results[j] || LowerCase(names[j]) == selfName) continue;
      Present present = Present::Unchecked;
      try {
        present = checkPresent(j);
      } catch (const DownloadCancelled&) {
        // The window is closing: nothing more is checked, so nothing more counts.
        for (size_t k = j; k < entries.size(); ++k)
          if (LowerCase(names[k]) != selfName) results[k] = false;
        return;
      }
      if (present == Present::NoLists) {  // the test setting's server: as before lists
        vouched[j] = true;
        continue;
      }
      if (present == Present::Listed) {
        vouched[j] = true;
        WriteLog(logTag, names[j] + ": 서버 없이 서명된 목록으로 확인된 파일을 씁니다", false);
      } else {
        results[j] = false;
        WriteLog(logTag, names[j] + ": 폴더에 있지만 서명된 목록으로 확인되지 않아 쓰지 않습니다", true);
      }
    }
  };

  for (size_t i = 0; i < entries.size(); ++i) {
    if (!safe[i]) continue;
    if (Closing()) return;  // the window closed: no request after that
    const std::string url = base + entries[i];

    // Probe: length and the server's time.
    std::optional<int64_t> serverTime;
    int64_t announced = 0;
    HttpHeadReply probe;
    for (int attempt = 1;; ++attempt) {
      int status = 0;
      try {
        const HttpHeadReply reply = http.Head(url, kConnectTimeout, kProbeReadTimeout, work);
        status = reply.status;
        if (!reply.contentLength || *reply.contentLength < 0) throw PlatformError("Content-Length 없음: " + url);
        ProgressBar.SetMax(static_cast<int>(std::min<int64_t>(*reply.contentLength, std::numeric_limits<int>::max())));
        ProgressBar.SetPosition(0);
        serverTime = reply.lastModified;
        announced = *reply.contentLength;
        probe = reply;
        break;
      } catch (const DownloadCancelled&) {
        return;  // the window is closing: the probe ended at once
      } catch (const std::exception& e) {
        if (const auto* he = dynamic_cast<const HttpError*>(&e)) status = he->Status();
        WriteLog(logTag, e.what(), true);
        if (Closing()) return;  // the window closed while the probe failed: no retry
        if (status == 404) {
          keepOnlyListed(i);
          sys.SetLastError(kErrorFileNotFound);
          return;
        }
        if (attempt == kAttempts) {
          keepOnlyListed(i);
          sys.SetLastError(kErrorUnexpectedNetwork);
          return;
        }
      }
    }

    // A present file the list vouches for stays without a transfer where
    // "only if newer" asks; one that does not match is fetched.
    const bool isSelf = LowerCase(names[i]) == selfName;
    bool timeDecides = isSelf;
    if (results[i] && !isSelf) {
      Present present;
      try {
        present = checkPresent(i);
      } catch (const DownloadCancelled&) {
        return;  // the window is closing
      }
      switch (present) {
        case Present::Listed:
          vouched[i] = true;
          if (onlyIfNewer) continue;
          break;
        case Present::Differs:
          results[i] = false;
          WriteLog(logTag, names[i] + ": 폴더에 있는 파일이 서명된 목록과 다릅니다, 다시 받습니다", true);
          break;
        case Present::Unchecked:
          break;  // not in place unless a transfer below lands; its attempts report why
        case Present::NoLists:
          vouched[i] = true;
          timeDecides = onlyIfNewer;
          break;
      }
    }

    // Only if newer, where the time stamps decide: a present file not older
    // than the server's stays.
    bool selfUpdate = false;
    if (onlyIfNewer && results[i] && timeDecides) {
      std::optional<int64_t> localTime;
      if (isSelf) {
        selfUpdate = true;
        localTime = fs.GetModifiedTime(selfPath);
      } else {
        localTime = fs.GetModifiedTime(downloadFolder + names[i]);
      }
      // Both sides in the two-second steps in which saved times are kept.
      const std::optional<int64_t> local = localTime ? DosTime(sys, *localTime) : std::nullopt;
      const int64_t earliest = std::numeric_limits<int64_t>::min();
      if (ComparableServerTime(sys, serverTime) <= local.value_or(localTime.value_or(earliest))) continue;
    }

    // Fetch. A broken transfer keeps its part for the next attempt (or run)
    // only when the list of sums names the file, since only the sum proves
    // that kept bytes and new ones make the file: the rest is asked for with
    // Range and If-Range, and only a 206 that agrees in every point continues
    // it; its identity file names the file it belongs to. Without a sum a
    // broken transfer starts over.
    const std::string target = downloadFolder + (selfUpdate ? kSelfUpdatePrefix : "") + names[i];
    const std::string validator = !probe.etag.empty() ? probe.etag : serverTime ? probe.lastModifiedText : "";
    const std::string identity =
        validator.empty() ? "" : validator + "\n" + std::to_string(announced) + "\n" + url + "\n";
    PartFile part(fs, sys, target + kPartSuffix);
    for (int attempt = 1;; ++attempt) {
      ShowProgress(logTag, (displayName.empty() ? names[i] : displayName) + " 다운로드 중...");
      std::unique_ptr<IFileWriter> writer;
      bool badContent = false;  // the part holds what is not the file: not to be continued
      bool resumable = false;   // the list names the file
      bool opened = false;      // this attempt wrote to the part
      // A part this attempt did not touch stays as it was (also one a
      // folder stands beside); one it wrote stays only to be continued,
      // and goes to the disk now, as its identity says it holds those bytes.
      auto leavePart = [&] {
        const bool keep = !badContent && (resumable || !opened);
        if (keep && writer) {
          try {
            writer->Close();
          } catch (const PlatformError&) {
            // Not on the disk: the next attempt's length check or the sum finds what is missing.
          }
        }
        writer.reset();
        if (keep) part.KeepForResume();
        else part.Discard();
      };
      try {
        loadManifest();
        const std::optional<Manifest>& manifest = *manifestSlot;
        const std::optional<std::string> expected = manifest ? manifest->SumOf(entries[i]) : std::nullopt;
        // A signed list speaks for the whole folder: what it does not name was not published.
        if (manifest && !expected)
          throw PlatformError(names[i] + ": 서명된 " + std::string(kManifestName) + "에 없는 파일, 받지 않습니다");
        // The signed length, where the list gives one, is the file's: the
        // probe is not believed over it.
        const std::optional<int64_t> signedLength = expected ? manifest->LengthOf(entries[i]) : std::nullopt;
        if (signedLength && *signedLength != announced)
          throw PlatformError(names[i] + ": 서버가 알린 크기(" + std::to_string(announced) + ")가 서명된 목록의 크기(" +
                              std::to_string(*signedLength) + ")와 다릅니다, 받지 않습니다");
        resumable = expected.has_value() && !identity.empty();
        part.CheckWay();
        int64_t kept = resumable ? part.Continuable(identity, announced) : 0;
        // Room for what is still to come: a part started over frees the kept bytes it replaces.
        CheckRoom(fs, names[i], downloadFolder, announced - kept);
        HttpRange range;
        Sha256 hash;
        int64_t written = 0;
        // The part's bytes as they lie on the disk go to the hash on a thread
        // of their own; `hash` is the thread's until hashing->Finished says done.
        std::unique_ptr<IFileFollower> hashing;
        auto follow = [&] {
          hashing.reset();
          hash.Reset();
          try {
            hashing = fs.FollowFile(part.Path(), [&hash](const char* data, size_t size) { hash.Update(data, size); });
          } catch (const PlatformError&) {
            badContent = true;  // a part that cannot be read cannot be proved
            throw;
          }
        };
        // The kept part is hashed while its rest is asked for.
        if (kept > 0) {
          follow();
          hashing->Reach(kept);
        }
        // Before the first byte: the kept part continued on a 206, or a new
        // part (with its identity where it may be continued).
        auto open = [&] {
          opened = true;
          if (kept > 0 && range.partial) {
            WriteLog(logTag, names[i] + ": " + std::to_string(kept) + "바이트부터 이어 받기", false);
            if (fs.FileSize(part.Path()).value_or(-1) != kept) {
              badContent = true;
              throw PlatformError(part.Path() + ": 이어 받을 부분의 크기가 바뀌었습니다");
            }
            writer = fs.AppendFileWriter(part.Path());
            written = kept;
          } else {
            hashing.reset();
            writer = part.Start(resumable ? identity : "");
            follow();
          }
        };
        HttpGetReply reply;
        for (;;) {
          range = HttpRange();
          range.from = kept;
          range.validator = validator;
          range.length = announced;
          try {
            reply = http.Get(
                url, kConnectTimeout, kFetchReadTimeout,
                [&](const char* data, size_t size) {
                  if (!opened) open();
                  // Bytes past the signed length are not the file: not one
                  // of them is written, and the transfer ends here.
                  if (signedLength && written + static_cast<int64_t>(size) > *signedLength) {
                    badContent = true;
                    throw PlatformError(names[i] + ": 받은 크기가 서명된 목록의 크기(" +
                                        std::to_string(*signedLength) + ")를 넘습니다");
                  }
                  writer->Write(data, size);
                  written += static_cast<int64_t>(size);
                  hashing->Reach(written);
                },
                [&](int64_t bytes) { WorkOrCancel(*this, (range.partial ? kept : 0) + bytes); },
                kept > 0 ? &range : nullptr, signedLength.value_or(-1));
            break;
          } catch (const HttpError& e) {
            // Any reply but a 206 that continues the part (a 206 that does
            // not agree, a 416, an error status, a 200): the part goes and
            // this attempt asks for the whole file, once.
            if (kept == 0 || opened || e.Status() == 0 || range.partial) throw;
            WriteLog(logTag, names[i] + ": 이어 받기 거부 (" + e.what() + "), 처음부터 받기", true);
            hashing.reset();
            part.Discard();
            kept = 0;
          }
        }
        if (!opened) open();
        writer->Close();
        writer.reset();
        if (Tag == 1) return;  // the window is closing: this file is not kept (the part goes)
        // A body cut where the client cannot tell (chunked, or ended by closing)
        // stays to be continued; another body than the probe announced (an
        // error page, a longer file) does not.
        if (written != announced) {
          badContent = written > announced || reply.contentLength.has_value();
          throw PlatformError(names[i] + ": 받은 크기(" + std::to_string(written) + ")가 알린 크기(" +
                              std::to_string(announced) + ")와 다릅니다");
        }
        // The rest of the hash, then the part must be exactly the bytes hashed.
        try {
          while (!hashing->Finished(kHashWaitMs)) {
            HTTPWork(written);
            if (Tag == 1) return;  // the window is closing
          }
        } catch (const PlatformError&) {
          badContent = true;
          throw;
        }
        hashing.reset();
        if (fs.FileSize(part.Path()).value_or(-1) != announced) {
          badContent = true;
          throw PlatformError(part.Path() + ": 받은 뒤 크기가 바뀌었습니다");
        }
        const std::string sum = hash.HexDigest();
        if (expected && *expected != sum) {
          badContent = true;
          throw PlatformError(names[i] + " 파일 검증 실패: SHA-256 " + sum + ", 목록 " + *expected);
        }
        if (!expected)
          WriteLog(logTag,
                   "경고: " + names[i] + ": 서버에 " + std::string(kManifestName) +
                       " 없음, 설정에 따라 검증 없이 사용",
                   true);
        if (!fs.ReplaceFile(part.Path(), target))
          throw PlatformError(target + ": " + LastSystemMessage(), sys.GetLastError());
        part.Landed();
        if (expected) RememberCheckedSum(target, *expected);
        else ForgetCheckedSum(target);
        vouched[i] = true;
        if (displayName != SQLDBFileLabel.Caption() && serverTime) {
          if (auto dos = DosTime(sys, *serverTime)) fs.SetModifiedTime(target, *dos);
        }
        results[i] = true;
        break;
      } catch (const DownloadCancelled&) {
        // The window is closing: the transfer ended where it was, and the
        // part goes or stays as after a broken transfer. No retry, no code.
        leavePart();
        return;
      } catch (const std::exception& e) {
        // 416: the server has no bytes after the kept ones; the part is no use.
        if (const auto* he = dynamic_cast<const HttpError*>(&e); he != nullptr && he->Status() == 416)
          badContent = true;
        leavePart();
        WriteLog(logTag, e.what(), true);
        if (Tag == 1) return;  // cancelled while a failing transfer ended: no retry
        if (attempt == kAttempts) {
          sys.SetLastError(kErrorUnexpectedNetwork);
          return;
        }
      }
    }
  }
}

}  // namespace corvalt

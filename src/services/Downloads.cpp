// Downloads from the update server.
//
// Each file streams to "<name>.part" in the download folder while its SHA-256
// is computed; only a complete transfer whose length matches the announced
// one, and whose sum matches the server's SHA256SUMS where that lists it, is
// renamed to its final name. Memory use stays flat whatever the file size.
#include <limits>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/LastError.h"
#include "services/Manifest.h"
#include "services/Sha256.h"

namespace corvalt {
namespace {

constexpr uint32_t kConnectTimeout = 1000;
constexpr uint32_t kProbeReadTimeout = 1000;
constexpr uint32_t kFetchReadTimeout = 600000;
constexpr int kAttempts = 3;
constexpr uint32_t kErrorUnexpectedNetwork = 59;
constexpr const char* kPartSuffix = ".part";
constexpr const char* kSelfUpdatePrefix = "Update_";
constexpr size_t kManifestLimit = 4 * 1024 * 1024;

// The local name of an entry: the entry itself, or what follows its first "/".
std::string LocalName(const std::string& entry) {
  const size_t slash = entry.find('/');
  return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

// Names Windows keeps for devices, whatever extension follows ("NUL.txt",
// "com1.bin"): a file of that name would be the device.
bool IsDeviceName(const std::string& name) {
  std::string base = UpperCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kNames)
    if (base == device) return true;
  return base.size() == 4 && (StartsWith(base, "COM") || StartsWith(base, "LPT")) && base[3] >= '1' && base[3] <= '9';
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

// Removes a partial file unless the transfer completed and was kept.
class PartFile {
 public:
  PartFile(IFileSystem& files, ISystem& system, std::string path)
      : files_(files), system_(system), path_(std::move(path)) {}
  ~PartFile() {
    if (kept_) return;
    // After an abort the caller reads the code set for it, not this clean-up's.
    LastErrorKeeper keeper(system_);
    files_.DeleteFile(path_);
  }
  const std::string& Path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  IFileSystem& files_;
  ISystem& system_;
  std::string path_;
  bool kept_ = false;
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

bool TSetupMainForm::DownloadFile(const std::string& tag, const std::string& displayName, const std::string& entry,
                                  bool onlyIfNewer, const std::string& baseUrl, const std::string& folder) {
  THTTPResult results;
  HTTPDownload(tag, displayName, {entry}, onlyIfNewer, baseUrl, folder, results);
  return results.size() == 1 && results[0];
}

void TSetupMainForm::HTTPDownload(const std::string& tag, const std::string& displayName,
                                  const std::vector<std::string>& entries, bool onlyIfNewer,
                                  const std::string& baseUrl, const std::string& folder, THTTPResult& results) {
  ISystem& sys = platform_.system;
  IFileSystem& fs = platform_.files;
  IHttpClient& http = platform_.http;
  const std::string logTag = tag + "-HTTPDownload";

  std::vector<std::string> names;
  for (const std::string& e : entries) names.push_back(LocalName(e));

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

  DownloadState state(*this);
  const std::string base = baseUrl.empty() ? ProductBaseUrl() : baseUrl;
  const IHttpClient::Progress work = [this](int64_t n) { HTTPWork(n); };

  // The server's list of sums, fetched before the first transfer of the call.
  bool manifestLoaded = false;
  std::optional<Manifest> manifest;
  auto loadManifest = [&] {
    if (manifestLoaded) return;
    std::string text;
    try {
      http.Get(
          base + kManifestName, kConnectTimeout, kFetchReadTimeout,
          [&](const char* data, size_t size) {
            if (text.size() + size > kManifestLimit) throw PlatformError(std::string(kManifestName) + " too large");
            text.append(data, size);
          },
          [this](int64_t) { platform_.desktop.ProcessMessages(); });
      // A list that cannot be read would leave every file unchecked: the attempt fails.
      std::string problem;
      manifest = Manifest::Parse(text, &problem);
      if (!manifest) throw PlatformError(std::string(kManifestName) + " 형식 오류 (" + problem + ")");
    } catch (const HttpError& e) {
      if (e.Status() != 404) throw;  // unknown: this attempt cannot be checked
      manifest.reset();
    }
    manifestLoaded = true;
  };

  for (size_t i = 0; i < entries.size(); ++i) {
    if (!safe[i]) continue;
    const std::string url = base + entries[i];

    // Probe: length, free space and the server's time.
    std::optional<int64_t> serverTime;
    int64_t announced = 0;
    for (int attempt = 1;; ++attempt) {
      int status = 0;
      try {
        const HttpHeadReply reply = http.Head(url, kConnectTimeout, kProbeReadTimeout, work);
        status = reply.status;
        if (!reply.contentLength || *reply.contentLength < 0) throw PlatformError("Content-Length 없음: " + url);
        ProgressBar.SetMax(static_cast<int>(std::min<int64_t>(*reply.contentLength, std::numeric_limits<int>::max())));
        CheckDiskSpace(downloadFolder, *reply.contentLength);
        ProgressBar.SetPosition(0);
        serverTime = reply.lastModified;
        announced = *reply.contentLength;
        break;
      } catch (const std::exception& e) {
        if (const auto* he = dynamic_cast<const HttpError*>(&e)) status = he->Status();
        WriteLog(logTag, e.what(), true);
        if (status == 404) {
          sys.SetLastError(kErrorFileNotFound);
          return;
        }
        if (attempt == kAttempts) {
          sys.SetLastError(kErrorUnexpectedNetwork);
          return;
        }
      }
    }

    // Only if newer: a present file not older than the server's stays.
    bool selfUpdate = false;
    if (onlyIfNewer && results[i]) {
      std::optional<int64_t> localTime;
      if (LowerCase(names[i]) == selfName) {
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

    // Fetch.
    const std::string target = downloadFolder + (selfUpdate ? kSelfUpdatePrefix : "") + names[i];
    for (int attempt = 1;; ++attempt) {
      ShowProgress(logTag, (displayName.empty() ? names[i] : displayName) + " 다운로드 중...");
      PartFile part(fs, sys, target + kPartSuffix);
      try {
        loadManifest();
        Sha256 hash;
        std::unique_ptr<IFileWriter> writer = fs.CreateFileWriter(part.Path());
        const HttpGetReply reply = http.Get(
            url, kConnectTimeout, kFetchReadTimeout,
            [&](const char* data, size_t size) {
              writer->Write(data, size);
              hash.Update(data, size);
            },
            work);
        writer->Close();
        writer.reset();
        if (Tag == 1) return;  // the window is closing: this file is not kept
        // A body cut where the client cannot tell (chunked, or ended by closing)
        // or another body than the probe announced (an error page) is no file.
        for (const int64_t length : {announced, reply.contentLength.value_or(announced)}) {
          if (reply.received != length)
            throw PlatformError(names[i] + ": 받은 크기(" + std::to_string(reply.received) + ")가 알린 크기(" +
                                std::to_string(length) + ")와 다릅니다");
        }
        const std::string sum = hash.HexDigest();
        const std::optional<std::string> expected = manifest ? manifest->SumOf(entries[i]) : std::nullopt;
        if (expected && *expected != sum)
          throw PlatformError(names[i] + " 파일 검증 실패: SHA-256 " + sum + ", 목록 " + *expected);
        if (!expected)
          WriteLog(logTag,
                   names[i] + (manifest ? ": " + std::string(kManifestName) + "에 없는 파일, 검증 없이 사용"
                                        : ": 서버에 " + std::string(kManifestName) + " 없음, 검증 없이 사용"),
                   false);
        if (!fs.ReplaceFile(part.Path(), target))
          throw PlatformError(target + ": " + LastSystemMessage(), sys.GetLastError());
        part.Keep();
        if (displayName != SQLDBFileLabel.Caption() && serverTime) {
          if (auto dos = DosTime(sys, *serverTime)) fs.SetModifiedTime(target, *dos);
        }
        results[i] = true;
        break;
      } catch (const std::exception& e) {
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

#include "services/FetchAhead.h"

#include "platform/Unicode.h"
#include "services/Sha256.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

// How often WaitFor looks at a job's state.
constexpr uint32_t kWaitStepMs = 10;

// Raised out of the client's progress once cancelled; no std::exception.
struct AheadCancelled {};

}  // namespace

TFetchAhead::TFetchAhead() = default;

TFetchAhead::~TFetchAhead() { Stop(); }

bool TFetchAhead::Started() const { return worker_ != nullptr; }

bool TFetchAhead::Start(std::unique_ptr<IHttpClient> client, IFileSystem& files, std::vector<TAheadJob> jobs) {
  if (!client || jobs.empty() || worker_) return false;
  {
    WorkerLock::Held lock(lock_);
    jobs_.clear();
    for (TAheadJob& job : jobs) {
      Job j;
      j.key = LowerCase(job.target);
      j.job = std::move(job);
      jobs_.push_back(std::move(j));
    }
    current_ = SIZE_MAX;
    currentBytes_ = 0;
  }
  client_ = std::move(client);
  files_ = &files;
  cancel_ = false;
  try {
    worker_ = std::make_unique<Worker>([this] { Run(); });
    return true;
  } catch (const PlatformError&) {
    // No thread: every step fetches its own files.
  }
  WorkerLock::Held lock(lock_);
  for (Job& j : jobs_) j.state = TAheadState::Failed;
  client_.reset();
  return false;
}

std::optional<TAheadState> TFetchAhead::StateOf(const std::string& target) const {
  const std::string key = LowerCase(target);
  WorkerLock::Held lock(lock_);
  for (const Job& j : jobs_)
    if (j.key == key) return j.state;
  return std::nullopt;
}

bool TFetchAhead::WaitFor(const std::string& target, uint32_t milliseconds) const {
  for (uint32_t waited = 0;; waited += kWaitStepMs) {
    const std::optional<TAheadState> state = StateOf(target);
    if (!state || *state == TAheadState::Done || *state == TAheadState::Failed) return true;
    if (waited >= milliseconds) return false;
    Worker::Nap(kWaitStepMs);
  }
}

std::string TFetchAhead::Current(int64_t* bytes, int64_t* length) const {
  WorkerLock::Held lock(lock_);
  if (current_ >= jobs_.size()) return {};
  if (bytes) *bytes = currentBytes_;
  if (length) *length = jobs_[current_].job.length;
  return ExtractFileName(jobs_[current_].job.target);
}

void TFetchAhead::Cancel() { cancel_ = true; }

void TFetchAhead::Stop() {
  Cancel();
  worker_.reset();  // waits for the work to end
  client_.reset();
}

std::vector<TAheadLogLine> TFetchAhead::TakeLog() {
  WorkerLock::Held lock(lock_);
  std::vector<TAheadLogLine> lines;
  lines.swap(log_);
  return lines;
}

void TFetchAhead::Log(const std::string& line, bool error) {
  WorkerLock::Held lock(lock_);
  log_.push_back({line, error});
}

void TFetchAhead::Run() {
  for (size_t i = 0;; ++i) {
    TAheadJob job;
    {
      WorkerLock::Held lock(lock_);
      if (i >= jobs_.size()) break;
      if (cancel_) {
        // Nothing more starts; whoever waits for these stops waiting.
        for (size_t k = i; k < jobs_.size(); ++k) jobs_[k].state = TAheadState::Failed;
        break;
      }
      jobs_[i].state = TAheadState::Running;
      current_ = i;
      currentBytes_ = 0;
      job = jobs_[i].job;
    }
    int64_t received = 0;
    bool noReply = false;
    const bool ok = Fetch(job, received, noReply);
    {
      WorkerLock::Held lock(lock_);
      jobs_[i].state = ok ? TAheadState::Done : TAheadState::Failed;
      current_ = SIZE_MAX;
      // A server that does not answer at all (no line, the host out of
      // reach) would keep every later job, and the step waiting for it, to
      // its connect time-out: the rest is left to the steps, which then use
      // what the working folder or a medium holds.
      if (noReply) {
        for (size_t k = i + 1; k < jobs_.size(); ++k) jobs_[k].state = TAheadState::Failed;
        log_.push_back({ExtractFileName(job.target) + ": 서버가 답하지 않아 다음 파일들은 미리 받지 않습니다", true});
        break;
      }
    }
  }
}

bool TFetchAhead::Fetch(const TAheadJob& job, int64_t& received, bool& noReply) {
  IFileSystem& fs = *files_;
  const std::string name = ExtractFileName(job.target);
  const std::string temp = job.target + kTempSuffix;
  auto dropTemp = [&] {
    try {
      fs.DeleteFile(temp);
    } catch (...) {
    }
  };
  try {
    if (fs.FileExists(job.target)) {
      Log(name + ": 이미 있어 미리 받지 않습니다");
      return false;
    }
    Log(name + ": 미리 받기 시작 (" + job.url + ")");
    dropTemp();
    std::unique_ptr<IFileWriter> writer = fs.CreateFileWriter(temp);
    Sha256 hash;
    client_->Get(
        job.url, kDownloadConnectTimeoutMs, kDownloadReadTimeoutMs,
        [&](const char* data, size_t size) {
          // Bytes past the signed length are not the file: none is written.
          if (received + static_cast<int64_t>(size) > job.length)
            throw PlatformError("받은 크기가 서명된 목록의 크기(" + std::to_string(job.length) + ")를 넘습니다");
          writer->Write(data, size);
          hash.Update(data, size);
          received += static_cast<int64_t>(size);
          WorkerLock::Held lock(lock_);
          currentBytes_ = received;
        },
        [this](int64_t) {
          if (cancel_) throw AheadCancelled();
        },
        nullptr, job.length);
    writer->Close();
    writer.reset();
    if (cancel_) throw AheadCancelled();
    if (received != job.length)
      throw PlatformError("받은 크기(" + std::to_string(received) + ")가 서명된 목록의 크기(" +
                          std::to_string(job.length) + ")와 다릅니다");
    const std::string sum = hash.HexDigest();
    if (sum != job.sum) throw PlatformError("SHA-256 " + sum + ", 목록 " + job.sum + ": 쓰지 않습니다");
    // Someone else's file under the name meanwhile stays as it is.
    if (fs.FileExists(job.target)) throw PlatformError("그사이 같은 이름의 파일이 생겨 두지 않습니다");
    if (!fs.ReplaceFile(temp, job.target)) throw PlatformError(job.target + ": 이름을 바꿀 수 없습니다");
    Log(name + ": 미리 받음 (" + std::to_string(received) + "바이트)");
    return true;
  } catch (const AheadCancelled&) {
    dropTemp();
    Log(name + ": 미리 받기 취소");
  } catch (const std::exception& e) {
    dropTemp();
    const auto* http = dynamic_cast<const HttpError*>(&e);
    noReply = http != nullptr && http->Status() == 0;
    Log(name + ": 미리 받지 못함, 설치 단계에서 받습니다 (" + e.what() + ")", true);
  } catch (...) {
    dropTemp();
    Log(name + ": 미리 받지 못함, 설치 단계에서 받습니다", true);
  }
  return false;
}

}  // namespace corvalt

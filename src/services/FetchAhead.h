// Fetching the run's next packages while the current installer runs.
//
// One worker thread takes its jobs in the order they were queued: each GETs
// one file of the update server with a client of its own into
// "<target>.ahead" beside its target in the working folder, hashing the
// bytes as they are written, and renames it to the target only when its
// length and SHA-256 are those of the folder's signed list (given with the
// job: the window's thread reads the list, the worker never touches the
// window, the registry or the lists). Anything else, a failure or a cancel,
// leaves no temporary file and nothing under the target's name; the step
// then fetches the file itself, as without the worker. Whatever the worker
// put in place is only a file present in the folder: the step's download
// checks it against the signed list like any other before it counts.
//
// No resume, no identity files: a transfer that breaks is given up.
// Cancel ends the transfer under way within a second (the client's progress
// runs at least every quarter second and raises once cancelled); Stop
// cancels and joins. The worker's log lines wait in a queue for the
// window's thread (TakeLog).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Worker.h"

namespace corvalt {

// The time-outs of a file's transfer, the step's and the worker's alike:
// connecting, and the longest wait for the next bytes of a body.
inline constexpr uint32_t kDownloadConnectTimeoutMs = 1000;
inline constexpr uint32_t kDownloadReadTimeoutMs = 600000;

struct TAheadJob {
  std::string url;      // the file on the server
  std::string target;   // its full local path
  std::string sum;      // the signed list's SHA-256 (lower-case hex)
  int64_t length = 0;   // the signed list's length
};

enum class TAheadState { Pending, Running, Done, Failed };

struct TAheadLogLine {
  std::string text;  // begins with the file's name
  bool error = false;
};

class TFetchAhead {
 public:
  static constexpr const char* kTempSuffix = ".ahead";

  TFetchAhead();
  TFetchAhead(const TFetchAhead&) = delete;
  TFetchAhead& operator=(const TFetchAhead&) = delete;
  ~TFetchAhead();

  // Starts the worker on `jobs` with `client` (used by the worker alone)
  // and `files` (whose operations must be safe from another thread). False,
  // starting nothing, without a client or jobs, or while a worker runs.
  bool Start(std::unique_ptr<IHttpClient> client, IFileSystem& files, std::vector<TAheadJob> jobs);
  // The state of the job for a local path (letter case ignored); nullopt
  // when none was queued for it.
  std::optional<TAheadState> StateOf(const std::string& target) const;
  // Waits up to `milliseconds` for the job of `target` to end; true once it
  // has ended (or when there is none).
  bool WaitFor(const std::string& target, uint32_t milliseconds) const;
  // The file being fetched now and its bytes so far; empty when none.
  std::string Current(int64_t* bytes = nullptr, int64_t* length = nullptr) const;
  // The transfer under way ends within a second; no further job starts.
  void Cancel();
  // Cancel, then wait for the worker to end. Safe to call at any time.
  void Stop();
  bool Started() const;
  // The worker's log lines since the last call, oldest first; each names its file.
  std::vector<TAheadLogLine> TakeLog();

 private:
  struct Job {
    TAheadJob job;
    std::string key;  // lower-cased target
    TAheadState state = TAheadState::Pending;
  };
  void Run();
  // One file: true once it lies under its target's name with the listed length and sum.
  // `noReply`: the server gave no reply at all (HttpError status 0).
  bool Fetch(const TAheadJob& job, int64_t& received, bool& noReply);
  void Log(const std::string& line, bool error = false);

  // The lock of what both threads use, and the worker (the Windows build's
  // runtime has no std::thread).
  mutable WorkerLock lock_;
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<IHttpClient> client_;
  IFileSystem* files_ = nullptr;
  std::vector<Job> jobs_;
  std::vector<TAheadLogLine> log_;
  size_t current_ = SIZE_MAX;   // index of the running job
  int64_t currentBytes_ = 0;
  std::atomic<bool> cancel_{false};
};

}  // namespace corvalt

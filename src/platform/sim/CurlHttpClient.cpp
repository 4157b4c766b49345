#include "platform/sim/CurlHttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace corvalt::sim {

namespace {

using Clock = std::chrono::steady_clock;

// How often `progress` runs while no data arrives.
constexpr auto kIdleProgressInterval = std::chrono::milliseconds(250);
// Bigger than libcurl's 16 KiB default: fewer calls into the sink for large files.
constexpr long kReceiveBufferSize = 256 * 1024;

void InitLibcurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

}  // namespace

struct CurlHttpClient::Transfer {
  CURL* easy = nullptr;
  const Sink* sink = nullptr;  // null for HEAD
  const Progress* progress = nullptr;
  int64_t received = 0;
  std::chrono::milliseconds readTimeout{0};
  bool connected = false;
  bool timedOut = false;
  Clock::time_point lastData = Clock::now();
  std::string statusLine;   // of the last reply, as the server sent it
  bool statusChecked = false;
  std::exception_ptr failure;  // thrown by the sink or by progress
  Clock::time_point lastProgress = Clock::now();

  bool ReportProgress() {
    lastProgress = Clock::now();
    if (progress == nullptr || !*progress) return true;
    try {
      (*progress)(received);
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  }

  // Runs once a connection is up and the request about to go out (also after a redirect).
  static int OnConnected(void* user, char*, char*, int, int) {
    auto& self = *static_cast<Transfer*>(user);
    self.connected = true;
    self.lastData = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    self.lastData = Clock::now();
    const size_t length = size * count;
    std::string line(data, length);
    if (line.compare(0, 5, "HTTP/") == 0) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      self.statusLine = line;
    }
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    self.lastData = Clock::now();
    const size_t length = size * count;
    if (!self.statusChecked) {
      // The body of an error reply is not the file: stop before it reaches the sink.
      long status = 0;
      curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 400) return 0;
      self.statusChecked = true;
    }
    if (self.sink == nullptr) return length;
    try {
      if (*self.sink) (*self.sink)(data, length);
    } catch (...) {
      self.failure = std::current_exception();
      return 0;  // anything but `length` makes libcurl abort with a write error
    }
    self.received += static_cast<int64_t>(length);
    return self.ReportProgress() ? length : 0;
  }

  static int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& self = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (self.connected && self.readTimeout.count() > 0 && now - self.lastData >= self.readTimeout) {
      self.timedOut = true;
      return 1;
    }
    if (now - self.lastProgress < kIdleProgressInterval) return 0;
    return self.ReportProgress() ? 0 : 1;
  }
};

CurlHttpClient::CurlHttpClient() {
  InitLibcurlOnce();
  easy_ = curl_easy_init();
  if (easy_ == nullptr) throw PlatformError("libcurl could not create a transfer handle");
}

CurlHttpClient::~CurlHttpClient() { curl_easy_cleanup(Easy(easy_)); }

void CurlHttpClient::Prepare(Transfer& transfer, const std::string& url, uint32_t connectTimeoutMs,
                             uint32_t readTimeoutMs) {
  CURL* easy = Easy(easy_);
  // A reset keeps the handle's connection cache, so the next request to the
  // same server can reuse the connection.
  curl_easy_reset(easy);
  transfer.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
  // The read time-out is watched by OnTick: libcurl's low-speed check averages
  // over the last seconds, so it notices a stall after a burst of data only late.
  transfer.readTimeout = std::chrono::milliseconds(readTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnTick);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

int CurlHttpClient::Perform(Transfer& transfer) {
  CURL* easy = Easy(easy_);
  const CURLcode result = curl_easy_perform(easy);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    throw HttpError(transfer.statusLine.empty() ? "HTTP status " + std::to_string(status) : transfer.statusLine,
                    static_cast<int>(status));
  }
  if (transfer.timedOut) throw HttpError(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), static_cast<int>(status));
  if (result != CURLE_OK) throw HttpError(curl_easy_strerror(result), static_cast<int>(status));
  return static_cast<int>(status);
}

HttpHeadReply CurlHttpClient::Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                   const Progress& progress) {
  Transfer transfer;
  transfer.progress = &progress;
  Prepare(transfer, url, connectTimeoutMs, readTimeoutMs);
  CURL* easy = Easy(easy_);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);

  HttpHeadReply reply;
  reply.status = Perform(transfer);
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    reply.contentLength = length;
  }
  curl_off_t modified = -1;
  if (curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &modified) == CURLE_OK && modified != -1) {
    reply.lastModified = modified;
  }
  return reply;
}

HttpGetReply CurlHttpClient::Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                 const Sink& sink, const Progress& progress) {
  Transfer transfer;
  transfer.sink = &sink;
  transfer.progress = &progress;
  Prepare(transfer, url, connectTimeoutMs, readTimeoutMs);
  CURL* easy = Easy(easy_);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);

  HttpGetReply reply;
  reply.status = Perform(transfer);
  reply.received = transfer.received;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    reply.contentLength = length;
  }
  // libcurl reports a short body itself; this also catches anything it lets through.
  if (reply.contentLength && *reply.contentLength != reply.received) {
    throw HttpError("Received " + std::to_string(reply.received) + " of " + std::to_string(*reply.contentLength) +
                        " announced bytes",
                    reply.status);
  }
  return reply;
}

}  // namespace corvalt::sim

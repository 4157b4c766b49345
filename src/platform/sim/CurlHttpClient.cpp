#include "platform/sim/CurlHttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

namespace corvalt::sim {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for the sockets lasts at most: the read time-out and the
// idle progress are checked between waits.
constexpr int kPollMs = 100;
// How often `progress` runs while no data arrives.
constexpr auto kIdleProgressInterval = std::chrono::milliseconds(250);
// Bigger than libcurl's 16 KiB default: fewer calls into the sink for large files.
constexpr long kReceiveBufferSize = 256 * 1024;

void InitLibcurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct CurlHttpClient::Transfer {
  CURL* easy = nullptr;
  const Sink* sink = nullptr;  // null for HEAD
  const Progress* progress = nullptr;
  std::chrono::milliseconds readTimeout{0};
  int64_t received = 0;
  std::string statusLine;  // of the last reply, as the server sent it
  bool statusChecked = false;
  bool connected = false;
  Clock::time_point lastData = Clock::now();
  Clock::time_point lastProgress = Clock::now();
  std::exception_ptr failure;  // thrown by the sink or by progress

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

  bool SilentTooLong() const {
    return connected && readTimeout.count() > 0 && Clock::now() - lastData >= readTimeout;
  }

  // Runs once a connection is up and the request about to go out (again after a redirect).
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
};

CurlHttpClient::CurlHttpClient() {
  InitLibcurlOnce();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    throw PlatformError("libcurl could not create its transfer handles");
  }
}

CurlHttpClient::~CurlHttpClient() {
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

void CurlHttpClient::Prepare(Transfer& transfer, const std::string& url, uint32_t connectTimeoutMs,
                             uint32_t readTimeoutMs) {
  CURL* easy = easy_;
  // The connections stay with the multi handle, so a reset keeps them for reuse.
  curl_easy_reset(easy);
  transfer.easy = easy;
  transfer.readTimeout = std::chrono::milliseconds(readTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

int CurlHttpClient::Perform(Transfer& transfer) {
  // The transfer runs here rather than in curl_easy_perform so that the read
  // time-out means silence: libcurl's low-speed check averages over the last
  // seconds and notices a stall after a burst of data only late.
  curl_multi_add_handle(multi_, easy_);
  CURLcode result = CURLE_OK;
  CURLMcode multiResult = CURLM_OK;
  bool done = false, timedOut = false;
  for (;;) {
    int running = 0;
    multiResult = curl_multi_perform(multi_, &running);
    if (multiResult != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || transfer.failure) break;
    if (transfer.SilentTooLong()) {
      timedOut = true;
      break;
    }
    if (Clock::now() - transfer.lastProgress >= kIdleProgressInterval && !transfer.ReportProgress()) break;
    multiResult = curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    if (multiResult != CURLM_OK) break;
  }
  // Taking the handle out in the middle of a transfer ends it and drops its connection.
  curl_multi_remove_handle(multi_, easy_);

  if (transfer.failure) std::rethrow_exception(transfer.failure);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    throw HttpError(transfer.statusLine.empty() ? "HTTP status " + std::to_string(status) : transfer.statusLine,
                    static_cast<int>(status));
  }
  if (multiResult != CURLM_OK) throw HttpError(curl_multi_strerror(multiResult), static_cast<int>(status));
  if (timedOut) throw HttpError(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), static_cast<int>(status));
  if (result != CURLE_OK) throw HttpError(curl_easy_strerror(result), static_cast<int>(status));
  return static_cast<int>(status);
}

HttpHeadReply CurlHttpClient::Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                   const Progress& progress) {
  Transfer transfer;
  transfer.progress = &progress;
  Prepare(transfer, url, connectTimeoutMs, readTimeoutMs);
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy_, CURLOPT_FILETIME, 1L);

  HttpHeadReply reply;
  reply.status = Perform(transfer);
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    reply.contentLength = length;
  }
  curl_off_t modified = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_FILETIME_T, &modified) == CURLE_OK && modified != -1) {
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
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);

  HttpGetReply reply;
  reply.status = Perform(transfer);
  reply.received = transfer.received;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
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

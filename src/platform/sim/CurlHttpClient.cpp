#include "platform/sim/CurlHttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <exception>
#include <map>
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

std::unique_ptr<IHttpClient> CurlHttpClient::NewClient() const {
  auto client = std::make_unique<CurlHttpClient>();
  client->SetSpeedFloor(speedFloor_);
  return client;
}

struct CurlHttpClient::Transfer {
  CURL* easy = nullptr;
  const Sink* sink = nullptr;  // null for HEAD
  const Progress* progress = nullptr;
  std::chrono::milliseconds readTimeout{0};
  int64_t received = 0;
  HttpSpeedWatch speed{HttpSpeedFloor{}};
  std::string slow;  // why the body was given up as too slow
  std::string statusLine;  // of the last reply, as the server sent it
  std::map<std::string, std::string> headers;  // of the last reply, by lower-cased name
  HttpRange* range = nullptr;  // the rest of a file asked for
  int64_t fileLength = -1;     // the file's length as the caller knows it; -1: unknown
  bool statusChecked = false;
  bool statusRefused = false;  // the reply is not the file: its body was refused
  std::string refusal;         // why
  std::string overrun;         // why the body was given up as longer than the file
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
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
      self.statusLine = line;
      self.headers.clear();  // a new reply (after a redirect or a 100 Continue)
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t first = colon + 1;
      while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
      size_t last = line.size();
      while (last > first && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
      self.headers[name] = line.substr(first, last - first);
    }
    return length;
  }

  std::string Header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
  }

  // Why the final reply does not deliver the file; empty when it does: a 200,
  // or a 206 that continues the file asked for, and for a body no
  // Content-Encoding and no Content-Length that contradicts the file's
  // length. Sets the range's `partial` to what the server sends.
  std::string Refusal(long status) {
    if (range != nullptr) range->partial = false;
    if (status != 200 && (status != 206 || range == nullptr))
      return statusLine.empty() ? "HTTP status " + std::to_string(status) : statusLine;
    if (status == 206) {
      const std::string problem =
          PartialReplyProblem(*range, Header("content-range"), Header("etag"), Header("last-modified"));
      if (!problem.empty()) return problem;
    }
    if (sink != nullptr) {
      const std::string problem = ContentEncodingProblem(Header("content-encoding"));
      if (!problem.empty()) return problem;
      const std::string length =
          ContentLengthProblem(fileLength, status == 206 ? range->from : 0, Header("content-length"));
      if (!length.empty()) return length;
    }
    if (status == 206) range->partial = true;
    return std::string();
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    self.lastData = Clock::now();
    const size_t length = size * count;
    if (!self.statusChecked) {
      // The body of any other reply is not the file: stop before it reaches the sink.
      long status = 0;
      curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &status);
      self.refusal = self.Refusal(status);
      if (!self.refusal.empty()) {
        self.statusRefused = true;
        return 0;
      }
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
    const int64_t from = self.range != nullptr && self.range->partial ? self.range->from : 0;
    self.overrun = BodyOverrunProblem(self.fileLength, from, self.received);
    if (!self.overrun.empty()) return 0;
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
  transfer.speed = HttpSpeedWatch(speedFloor_);
  const std::string escaped = EscapeUrlPath(url);
  curl_easy_setopt(easy, CURLOPT_URL, escaped.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kHttpMaxRedirects));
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
    // A body slower than the floor: given up, whatever still trickles in.
    if (transfer.sink != nullptr) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
      transfer.slow = transfer.speed.Check(transfer.received, static_cast<uint32_t>(now.count()));
      if (!transfer.slow.empty()) break;
    }
    multiResult = curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    if (multiResult != CURLM_OK) break;
  }
  // Taking the handle out in the middle of a transfer ends it and drops its connection.
  curl_multi_remove_handle(multi_, easy_);

  if (transfer.failure) std::rethrow_exception(transfer.failure);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_TOO_MANY_REDIRECTS) throw HttpError(curl_easy_strerror(result), static_cast<int>(status));
  if (status != 0 && !transfer.statusRefused) transfer.refusal = transfer.Refusal(status);
  if (status != 0 && !transfer.refusal.empty()) throw HttpError(transfer.refusal, static_cast<int>(status));
  if (!transfer.overrun.empty()) throw HttpError(transfer.overrun, static_cast<int>(status));
  if (multiResult != CURLM_OK) throw HttpError(curl_multi_strerror(multiResult), static_cast<int>(status));
  if (timedOut) throw HttpError(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), static_cast<int>(status));
  if (!transfer.slow.empty()) throw HttpError(transfer.slow, static_cast<int>(status));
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
  reply.lastModifiedText = transfer.Header("last-modified");
  const std::string etag = transfer.Header("etag");
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') reply.etag = etag;  // W/"..." is weak
  return reply;
}

HttpGetReply CurlHttpClient::Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                 const Sink& sink, const Progress& progress, HttpRange* range,
                                 int64_t fileLength) {
  Transfer transfer;
  transfer.sink = &sink;
  transfer.progress = &progress;
  transfer.range = range;
  transfer.fileLength = fileLength;
  Prepare(transfer, url, connectTimeoutMs, readTimeoutMs);
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  // The list lives until the transfer has ended.
  struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
  } headers;
  const std::string from = range != nullptr ? std::to_string(range->from) + "-" : std::string();
  if (range != nullptr) {
    range->partial = false;
    curl_easy_setopt(easy_, CURLOPT_RANGE, from.c_str());
    if (!range->validator.empty()) {
      headers.list = curl_slist_append(headers.list, ("If-Range: " + range->validator).c_str());
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.list);
    }
  }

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

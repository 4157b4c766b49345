#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace corvalt::testing {

namespace {

constexpr int kRequestWaitMs = 5000;   // a client that sends nothing is dropped after this
constexpr int kSendWaitMs = 10000;     // a client that reads nothing is dropped after this
// Checked before each read, so a request head can pass it by one read of up to 4096 bytes before
// the client is dropped.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// The most of a body that goes out in one piece, and so also the largest chunk of a chunked reply.
constexpr size_t kChunk = 64 * 1024;

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Leaves -1 behind, so closing twice does nothing. The destructor needs that, as Answer may have
// closed the listener already.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// 127.0.0.1 at `port`, or with the port left to the system when it is 0;
// returns the socket and sets its port. SO_REUSEADDR, so that the port can be
// listened on again while connections the server closed wait out TIME_WAIT.
int BindLoopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Taken before close, which may change errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// ------------------------------------------------------------------ routes
TestRoute TestRoute::File(std::string content, std::optional<int64_t> modified) {
  TestRoute route;
  route.body = std::move(content);
  route.lastModified = modified;
  return route;
}

// Holds only the size: Answer computes the bytes while sending, so a huge file costs no memory
// here.
TestRoute TestRoute::Generated(int64_t size, std::optional<int64_t> modified) {
  TestRoute route;
  route.generatedSize = size;
  route.lastModified = modified;
  return route;
}

TestRoute TestRoute::Redirect(std::string target) {
  TestRoute route;
  route.status = 302;
  route.location = std::move(target);
  route.body = "<html><body>Moved</body></html>";
  return route;
}

TestRoute TestRoute::Status(int status) {
  TestRoute route;
  route.status = status;
  // These two statuses carry no body, so they announce no length either.
  if (status == 204 || status == 304) {
    route.sendContentLength = false;
  } else {
    route.body = "<html><body>" + std::to_string(status) + " " + Reason(status) + "</body></html>";
  }
  return route;
}

// ------------------------------------------------------------------ helpers
char TestHttpServer::GeneratedByte(int64_t index) {
  // A mix of the index, so that a shifted or repeated piece shows.
  uint64_t x = static_cast<uint64_t>(index) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  // The multiplications carry changes upwards, so the top byte is the one that the index's low
  // bits have affected most.
  return static_cast<char>(x >> 56);
}

// The same bytes that the server sends for a Generated route of this size, for comparing with what
// a client received. Here they are all held in memory.
std::string TestHttpServer::GeneratedBody(int64_t size) {
  std::string body(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) body[static_cast<size_t>(i)] = GeneratedByte(i);
  return body;
}

// Uses its own English names, since HTTP dates must not follow the locale. 1700000000 gives "Tue,
// 14 Nov 2023 22:13:20 GMT", 29 characters.
std::string TestHttpServer::HttpDate(int64_t unixTime) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t time = static_cast<time_t>(unixTime);
  tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

uint16_t TestHttpServer::UnusedPort() {
  uint16_t port = 0;
  int fd = BindLoopback(port);
  ::close(fd);  // bound but never listening, and now closed: a connect is refused
  return port;
}

// ------------------------------------------------------------------ server
TestHttpServer::TestHttpServer() {
  listener_ = BindLoopback(port_);
  int pipeFds[2], listenFds[2];
  if (::listen(listener_, 16) != 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string error = std::strerror(errno);
    // No destructor runs when a constructor throws, so each failure here closes by hand what was
    // opened before it.
    CloseFd(listener_);
    throw std::runtime_error("test server: " + error);
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  if (::pipe2(listenFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string error = std::strerror(errno);
    CloseFd(listener_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
    throw std::runtime_error("test server: " + error);
  }
  listenRead_ = listenFds[0];
  listenWrite_ = listenFds[1];
  // Started last, because Serve uses the listener and both pipes from its first step.
  thread_ = std::thread([this] { Serve(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  if (::write(wakeWrite_, "x", 1) < 0) {
    // The pipe is non-blocking and empty, so this cannot fail in practice; the
    // thread would still end at its next time-out.
  }
  // The descriptors are closed only after the thread has ended, since it polls them until then.
  // The wake byte is never read out, so it ends every later wait too, not just the current one.
  thread_.join();
  CloseFd(listener_);
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
  CloseFd(listenRead_);
  CloseFd(listenWrite_);
}

// Opens the same port again after a route's refuseAfterGets closed it; does nothing while the port
// is still open.
void TestHttpServer::Listen() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listener_ >= 0) return;
  // A copy, because BindLoopback writes to its argument, and Url reads port_ without the lock.
  uint16_t port = port_;
  const int fd = BindLoopback(port);
  if (::listen(fd, 16) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("listen 127.0.0.1:" + std::to_string(port_) + ": " + error);
  }
  // Set only once listen has succeeded, so after a failure the server still counts as not
  // listening and Listen can be called again.
  listener_ = fd;
  // Connections queue from here on; the thread takes the new socket up.
  if (::write(listenWrite_, "l", 1) < 0) {
    // Non-blocking and nearly empty: a full pipe already wakes the thread.
  }
}

bool TestHttpServer::Listening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listener_ >= 0;
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Serves the path for any method without a route of its own. Replaces an earlier route together
// with its remaining counters; a reply already under way keeps the copy it took.
void TestHttpServer::Route(const std::string& path, TestRoute route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

// The key is "GET /a" rather than "/a", and Answer looks for that form first.
void TestHttpServer::Route(const std::string& method, const std::string& path, TestRoute route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[method + " " + path] = std::move(route);
}

std::vector<TestRequest> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Looks every 5 ms, with the lock free in between so that Answer can record its outcome. With no
// request recorded yet it returns true at once, so a test must first know that its request has
// arrived.
bool TestHttpServer::WaitUntilAnswered(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::all_of(requests_.begin(), requests_.end(), [](const TestRequest& r) { return r.answered; }))
        return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// False on a time-out, a failed poll or a stop; a stop wins even when `fd` is ready as well. An
// interrupted poll starts again with the full time-out.
bool TestHttpServer::WaitFor(int fd, short events, int timeoutMs) const {
  pollfd fds[2] = {{fd, events, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    if (stopping_) return false;
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    return fds[0].revents != 0;  // also on an error or hang-up: the next call reports it
  }
}

// True only when the whole time has passed; false when the server stops or the client goes away,
// and the callers then give up the reply. The end is fixed beforehand, so an interrupted poll
// waits only for the remainder.
bool TestHttpServer::Sleep(std::chrono::milliseconds duration, int client) const {
  if (duration.count() <= 0) return !stopping_;
  // POLLRDHUP: the client closed its end, having given up on the reply.
  pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {client, POLLRDHUP, 0}};
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (stopping_) return false;
    // Rounded down to whole milliseconds: with 0.6 ms left this is 0 and the wait is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return false;
  }
}

// Sends everything or returns false. The time limit starts afresh at each wait, so it bounds one
// stall, not the whole transfer. MSG_NOSIGNAL turns a write to a closed connection into an error
// instead of a SIGPIPE that would end the test process.
bool TestHttpServer::SendAll(int client, const char* data, size_t size) const {
  while (size > 0) {
    const ssize_t sent = ::send(client, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!WaitFor(client, POLLOUT, kSendWaitMs)) return false;
    } else {
      return false;  // the client went away
    }
  }
  return true;
}

// Clients are served strictly in turn: while one reply is delayed or trickles, the next connection
// waits in the listen queue.
void TestHttpServer::Serve() {
  for (;;) {
    int listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener = listener_;  // only this thread closes it
    }
    // While nothing listens (-1, which poll leaves out) only a stop or a new listener wakes the thread.
    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {listenRead_, POLLIN, 0}, {listener, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (stopping_ || ready < 0 || fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      char drained[16];
      while (::read(listenRead_, drained, sizeof drained) > 0) {
      }
      // The bytes only say that listener_ has changed. Back to the top to read it, as this poll
      // still watched the old value.
      continue;
    }
    if (fds[2].revents == 0) continue;
    int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) continue;
    bool reset = false;
    try {
      reset = Answer(client);
    } catch (...) {
      // A failed answer is just a dropped connection to the client.
    }
    if (reset) {
      // Closed with data unread and no lingering: the kernel sends RST, no FIN.
      const linger abort{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
      ::shutdown(client, SHUT_WR);
    }
    CloseFd(client);
  }
}

// Returns true only when Serve is to reset the connection. Every other end, be it whole, cut or
// given up, is false, with the details left in the request's record. A request that is incomplete
// or has no proper first line is not recorded.
bool TestHttpServer::Answer(int client) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (request.size() > kMaxRequestBytes || !WaitFor(client, POLLIN, kRequestWaitMs)) return false;
    char buffer[4096];
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    request.append(buffer, static_cast<size_t>(got));
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  const size_t space1 = line.find(' ');
  if (space1 == std::string::npos) return false;
  const size_t space2 = line.find(' ', space1 + 1);
  if (space2 == std::string::npos) return false;
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4: "/a".
  TestRequest received{line.substr(0, space1), line.substr(space1 + 1, space2 - space1 - 1), {}};
  for (size_t at = request.find("\r\n") + 2; at < request.size();) {
    const size_t end = request.find("\r\n", at);
    // The empty line ends the headers; anything after it, such as the start of a request body, is
    // ignored.
    if (end == std::string::npos || end == at) break;
    const std::string header = request.substr(at, end - at);
    at = end + 2;
    const size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::string name = header.substr(0, colon);
    // Header names are case-insensitive, so they are stored in lower case, the form in which they
    // are looked up below. Of a repeated header the last value stays.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t first = colon + 1;
    while (first < header.size() && header[first] == ' ') ++first;
    received.headers[name] = header.substr(first);
  }

  // A copy, so that the reply goes out without the lock and can be altered for this request alone.
  // Counters that must last until the next request are changed in the stored route instead.
  TestRoute route;
  // What became of the reply, recorded on every way out.
  struct Outcome {
    Outcome(TestHttpServer& server, size_t index) : server(server), index(index) {}
    // A copy's destructor would record an outcome of its own.
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    TestHttpServer& server;
    size_t index;
    int64_t sent = 0;
    bool whole = false;
    ~Outcome() {
      std::lock_guard<std::mutex> lock(server.mutex_);
      TestRequest& request = server.requests_[index];
      request.answered = true;
      request.bodySent = sent;
      request.bodyWhole = whole;
    }
  };
  // Declared before the locked block on purpose: on the return inside that block the lock is
  // released first, and only then does this destructor take the same mutex. Inside the block,
  // after the lock, it would deadlock.
  std::optional<Outcome> outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(received);
    outcome.emplace(*this, requests_.size() - 1);
    // A route for this method wins over one for the path alone.
    auto found = routes_.find(received.method + " " + received.path);
    if (found == routes_.end()) found = routes_.find(received.path);
    route = found != routes_.end() ? found->second : TestRoute::Status(404);
    // A GET that asks for a range, to be reset: recorded, then no reply at all.
    if (found != routes_.end() && received.method == "GET" && !received.Header("range").empty() &&
        route.resetRangeRequests > 0) {
      // Counted down in the stored route: with 2, the first two range requests are reset and the
      // third is answered.
      --found->second.resetRangeRequests;
      requests_.back().reset = true;
      return true;
    }
    if (found != routes_.end() && received.method == "GET" && route.cutAfter && route.cutCount >= 0) {
      // The copy holds the count from before this request. With cutCount 1 the first GET is cut
      // and leaves 0 behind; the second finds 0 and gets the whole body. A negative count cuts
      // every time.
      if (route.cutCount == 0) route.cutAfter.reset();
      else --found->second.cutCount;
    }
    // The port closes before a byte of this reply goes out, so the client's
    // next connection finds nothing listening and is refused.
    if (found != routes_.end() && received.method == "GET" && route.refuseAfterGets > 0 &&
        --found->second.refuseAfterGets == 0)
      CloseFd(listener_);  // this thread's copy was used for this connection's accept only
  }
  if (!Sleep(route.delay, client)) return false;
  if (route.sendBuffer) ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &*route.sendBuffer, sizeof(int));

  // The size of the file itself, which the range is measured against; bodySize below is that of
  // the body finally chosen.
  const int64_t size = route.generatedSize ? *route.generatedSize : static_cast<int64_t>(route.body.size());
  const std::string lastModified =
      route.lastModifiedText ? *route.lastModifiedText : route.lastModified ? HttpDate(*route.lastModified) : "";

  // A Range request ("bytes=N-") that the file answers with its rest.
  int64_t from = 0;
  int status = route.status;
  const std::string range = received.Header("range");
  // Only the open form is taken as a range: "bytes=100-" has 10 characters, and the 3 from
  // position 6 are "100". More than 7 characters means at least one digit. Other forms, such as
  // "bytes=0-99", get the whole file with status 200.
  if (route.acceptRanges && status == 200 && range.rfind("bytes=", 0) == 0 && !range.empty() &&
      range.back() == '-' && range.size() > 7) {
    const std::string digits = range.substr(6, range.size() - 7);
    // At most 17 digits, which stoll can convert without overflow.
    const bool number = digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 18;
    const std::string ifRange = received.Header("if-range");
    // If-Range is compared as exact text with the ETag or the date. When neither matches, the
    // client's part belongs to another version of the file, so it gets the whole file instead of
    // the rest.
    const bool same = ifRange.empty() || route.ignoreIfRange || (route.etag && ifRange == *route.etag) ||
                      (!lastModified.empty() && ifRange == lastModified);
    if (route.rangeStatus) {
      status = *route.rangeStatus;
      route.body = "<html><body>" + std::to_string(status) + "</body></html>";
      // Dropped along with chunking, so that the short page set above is what gets measured and
      // sent.
      route.generatedSize.reset();
      route.sendContentLength = true;
      route.chunked = false;
    } else if (number && same && std::stoll(digits) < size) {
      // A start at or beyond the end does not come here: it gets the whole file with status 200.
      from = std::stoll(digits);
      status = 206;
    }
  }
  const int64_t bodySize = route.generatedSize ? *route.generatedSize : static_cast<int64_t>(route.body.size());

  const bool hasBody = status != 204 && status != 304;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  head += "Content-Type: application/octet-stream\r\n";
  if (route.chunked && hasBody) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (route.contentLength) {
    head += "Content-Length: " + std::to_string(*route.contentLength) + "\r\n";
  } else if (route.sendContentLength) {
    // For a 1000-byte file asked from 100 on this says 900, and the Content-Range below says
    // "bytes 100-999/1000". A length set by the route is sent as it stands, even if the body
    // differs.
    head += "Content-Length: " + std::to_string(bodySize - from) + "\r\n";
  }
  if (status == 206) {
    head += "Content-Range: " +
            route.contentRange.value_or("bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                        std::to_string(size)) +
            "\r\n";
  }
  if (route.contentEncoding) head += "Content-Encoding: " + *route.contentEncoding + "\r\n";
  if (route.acceptRanges) head += "Accept-Ranges: bytes\r\n";
  // A partial reply can claim another date or ETag than the full one, as if the file had changed
  // between the two requests.
  const std::string sentModified = status == 206 && route.partialLastModified ? *route.partialLastModified : lastModified;
  if (!sentModified.empty()) head += "Last-Modified: " + sentModified + "\r\n";
  const std::optional<std::string> sentEtag = status == 206 && route.partialEtag ? route.partialEtag : route.etag;
  if (sentEtag) head += "ETag: " + *sentEtag + "\r\n";
  if (route.location) head += "Location: " + *route.location + "\r\n";
  // True to what happens: Answer handles one request and Serve then closes the connection.
  head += "Connection: close\r\n";
  for (int n = 0; n < route.fillerLines; ++n) head += "X-Filler: " + std::to_string(n) + "\r\n";
  head += "\r\n";
  if (route.headLineEvery.count() > 0) {
    for (size_t at = 0; at < head.size();) {
      // Each header line ends in CRLF, so this always finds one; the last piece is the empty line
      // alone.
      const size_t end = head.find("\r\n", at) + 2;
      if (!Sleep(route.headLineEvery, client) || !SendAll(client, head.data() + at, end - at)) return false;
      at = end;
    }
  } else if (!SendAll(client, head.data(), head.size())) {
    return false;
  }
  if (received.method == "HEAD" || !hasBody) {
    // Nothing more is due after the headers, so the reply counts as whole with 0 body bytes sent.
    outcome->whole = true;
    return false;
  }

  // A position in the file, not a count of bytes sent: for 1000 bytes from 100 on with a cut at
  // 400, 300 bytes go out. The headers have already announced 900, so the client sees the body
  // break off.
  const int64_t end = route.cutAfter ? std::min(*route.cutAfter, bodySize) : bodySize;
  std::string chunk;
  for (int64_t sent = from; sent < end;) {
    if (route.pauseAfter && sent == *route.pauseAfter && !Sleep(route.pauseFor, client)) return false;
    int64_t stop = std::min<int64_t>(end, sent + static_cast<int64_t>(kChunk));
    // Shortens the piece so that `sent` lands exactly on the pause. With a pause at 100000, pieces
    // end at 65536 and 100000, and the pause comes before the next one. A range that starts beyond
    // that point has no pause.
    if (route.pauseAfter && sent < *route.pauseAfter) stop = std::min(stop, *route.pauseAfter);
    // A trickle: from `trickleAfter` on, `trickleBytes` at a time, each after `trickleEvery`.
    if (route.trickleAfter && sent >= *route.trickleAfter) {
      if (!Sleep(route.trickleEvery, client)) return false;
      stop = std::min(stop, sent + route.trickleBytes);
    } else if (route.trickleAfter) {
      // Stops the last full-speed piece where the trickle begins.
      stop = std::min(stop, *route.trickleAfter);
    }
    if (route.generatedSize) {
      chunk.resize(static_cast<size_t>(stop - sent));
      // Indexed by the position in the file, so a range holds the same bytes as that part of the
      // whole.
      for (int64_t i = sent; i < stop; ++i) chunk[static_cast<size_t>(i - sent)] = GeneratedByte(i);
    } else {
      chunk.assign(route.body, static_cast<size_t>(sent), static_cast<size_t>(stop - sent));
    }
    if (route.chunked) {
      char size16[32];
      // The length in hexadecimal, taken before the framing is added: a full piece of 65536 bytes
      // starts with "10000".
      std::snprintf(size16, sizeof size16, "%zx\r\n", chunk.size());
      chunk.insert(0, size16);
      chunk += "\r\n";
    }
    if (!SendAll(client, chunk.data(), chunk.size())) return false;
    // Counts body bytes without the chunk framing, and only for pieces handed over completely; the
    // client may have read fewer.
    outcome->sent += stop - sent;
    sent = stop;
  }
  // The last chunk, only for a body that was not cut.
  if (route.chunked && end == size && !SendAll(client, "0\r\n\r\n", 5)) return false;
  // Means that the body was sent to its end, not that all of the file went out: a range from 100
  // of 1000 bytes records 900 sent and is whole.
  outcome->whole = end == bodySize;
  return false;
}

}  // namespace corvalt::testing

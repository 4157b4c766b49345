// A small HTTP/1.1 server on 127.0.0.1 for the tests of the download code:
// every path answers as scripted by its TestRoute. One thread serves the
// connections one after the other, each with a single request
// ("Connection: close"). Paths without a route get a 404.
//
// It misbehaves on request the way real servers and proxies do: bodies cut
// short, chunked bodies, bodies ended by closing, redirects (also in a
// loop), 3xx without Location, 204 and 304 without a body, a HEAD that
// disagrees with the GET; and it answers Range requests guarded by If-Range
// as nginx does, or ignores Range as servers without support do, or answers
// it wrongly as a careless server or proxy does. A request can also fail at
// the connection level before any byte of its reply, as on a flaky line: a
// connection reset (RST) once the request has arrived, or connections
// refused by a port nothing listens on any more (until Listen()).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvalt::testing {

struct TestRoute {
  int status = 200;
  std::string body;
  // When set, the body is this many bytes of GeneratedByte(0), GeneratedByte(1), ...
  // made while sending, never held whole: `body` is ignored.
  std::optional<int64_t> generatedSize;
  bool sendContentLength = true;
  // Last-Modified as Unix time, sent as an IMF-fixdate; absent when unset.
  std::optional<int64_t> lastModified;
  // Sent as the Last-Modified text exactly (for unreadable dates); wins over lastModified.
  std::optional<std::string> lastModifiedText;
  // Sent as Location (a path of this server or a whole URL).
  std::optional<std::string> location;
  // Wait before anything of the reply is sent.
  std::chrono::milliseconds delay{0};
  // The head goes out a line at a time, each after this wait, with
  // `fillerLines` lines "X-Filler: <n>" before its end: a server slow to
  // answer whose every line still comes well within a read time-out.
  std::chrono::milliseconds headLineEvery{0};
  int fillerLines = 0;
  // After this many body bytes: wait `pauseFor`, then go on.
  std::optional<int64_t> pauseAfter;
  std::chrono::milliseconds pauseFor{0};
  // After this many body bytes: the rest `trickleBytes` at a time, each
  // after a wait of `trickleEvery` (a server or link that barely moves).
  std::optional<int64_t> trickleAfter;
  int64_t trickleBytes = 1;
  std::chrono::milliseconds trickleEvery{0};
  // After this many body bytes: close the connection (the full length stays
  // announced; a chunked body ends without its last chunk).
  std::optional<int64_t> cutAfter;
  // How many GETs are cut: -1 every one; N the next N, the later ones are whole.
  int cutCount = -1;
  // How many of the next GETs that ask for a range (a Range header) are
  // reset: the request is read whole and recorded, then the connection ends
  // with a TCP reset (RST) before any byte of the reply, as when a server, a
  // proxy or the line drops a connection mid-request. The client sees the
  // connection reset, no status. Other requests are answered as usual.
  int resetRangeRequests = 0;
  // The server stops listening when the N-th GET of this route from now
  // arrives (0: never): that GET is still answered (cut, when so set), but
  // the listening socket closes before a byte of its reply goes out, so the
  // client cannot connect again in between, and every connection that
  // follows is refused (RST to the SYN, ECONNREFUSED), as by a server that
  // went down, until TestHttpServer::Listen().
  int refuseAfterGets = 0;
  // Sends the body in chunks (Transfer-Encoding: chunked) without Content-Length.
  bool chunked = false;
  // Sent as Content-Length instead of the body's true length (a server or
  // proxy that lies); the body goes out as it is, and the connection closes.
  std::optional<int64_t> contentLength;
  // Sent as ETag (with its quotes, e.g. "\"5f1-3e8\"").
  std::optional<std::string> etag;
  // Answers "Range: bytes=N-" with 206 and the rest of the body, unless an
  // If-Range names neither the ETag nor the Last-Modified text sent: then 200
  // and the whole body. Without it a Range is ignored (200, whole body).
  bool acceptRanges = false;
  // Misbehaviours of a server or proxy on Range requests (with acceptRanges):
  // a 206 whatever If-Range names; the ETag or Last-Modified text a 206
  // carries instead of the file's; the Content-Range text of a 206 instead
  // of the true one; another status for every Range request.
  bool ignoreIfRange = false;
  std::optional<std::string> partialEtag;
  std::optional<std::string> partialLastModified;
  std::optional<std::string> contentRange;
  std::optional<int> rangeStatus;
  // Sent as Content-Encoding (the body is sent as it is).
  std::optional<std::string> contentEncoding;
  // The connection's send buffer (SO_SNDBUF) when set, so that what the
  // server got out (TestRequest::bodySent) is close to what the client read.
  std::optional<int> sendBuffer;

  // A file with the given content and modification time.
  static TestRoute File(std::string content, std::optional<int64_t> modified = std::nullopt);
  // A file of `size` generated bytes.
  static TestRoute Generated(int64_t size, std::optional<int64_t> modified = std::nullopt);
  // A 302 to `target`.
  static TestRoute Redirect(std::string target);
  // A reply with that status and a short HTML body; 204 and 304 carry no
  // body and no Content-Length, as servers send them.
  static TestRoute Status(int status);
};

struct TestRequest {
  std::string method;  // "GET", "HEAD"
  std::string path;    // as in the request line, with any query
  std::map<std::string, std::string> headers;  // by lower-cased name
  // Set once the server is done with the request: the body bytes it got
  // into the connection, and whether that was the whole body (false when
  // the client hung up first, or for a body cut on purpose).
  bool answered = false;
  int64_t bodySent = 0;
  bool bodyWhole = false;
  // The connection was reset without a reply (TestRoute::resetRangeRequests).
  bool reset = false;
  std::string Header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
  }
};

class TestHttpServer {
 public:
  // Listens on 127.0.0.1 at a free port; raises std::runtime_error when it cannot.
  TestHttpServer();
  // Stops serving (also in the middle of a delay or a body) and joins the thread.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;
  // Sets (or replaces) the reply for a path; may be called while serving.
  void Route(const std::string& path, TestRoute route);
  // The reply for one method ("HEAD", "GET") only; wins over Route's.
  void Route(const std::string& method, const std::string& path, TestRoute route);
  // The requests received so far, in order.
  std::vector<TestRequest> Requests() const;
  // Listens again, on the same port, after a route made the server stop
  // (TestRoute::refuseAfterGets); nothing when it listens. Raises
  // std::runtime_error when the port cannot be had.
  void Listen();
  // Whether the server listens (connections are accepted, not refused).
  bool Listening() const;
  // Waits until the server is done with every request received so far
  // (it may still be sending when the client has finished); false when
  // `limit` passed first.
  bool WaitUntilAnswered(std::chrono::milliseconds limit) const;

  // Byte `index` of a generated body, and a whole generated body for small checks.
  static char GeneratedByte(int64_t index);
  static std::string GeneratedBody(int64_t size);
  // The IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of a Unix time.
  static std::string HttpDate(int64_t unixTime);
  // A port of 127.0.0.1 with nothing listening on it: connections are refused.
  static uint16_t UnusedPort();

 private:
  void Serve();
  // Answers one request; true when the connection is to be reset instead of closed.
  bool Answer(int client);
  // Waits until `fd` is ready for `events` or the server stops; false when it stops or time runs out.
  bool WaitFor(int fd, short events, int timeoutMs) const;
  // Waits for `duration` unless the server stops or the client hangs up first; false then.
  bool Sleep(std::chrono::milliseconds duration, int client) const;
  bool SendAll(int client, const char* data, size_t size) const;

  int listener_ = -1;  // -1 while connections are refused; under mutex_, closed only by the server thread
  int wakeRead_ = -1, wakeWrite_ = -1;  // a pipe that wakes the thread to stop
  int listenRead_ = -1, listenWrite_ = -1;  // a pipe that wakes the thread for a new listener
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, TestRoute> routes_;
  std::vector<TestRequest> requests_;
  std::thread thread_;
};

}  // namespace corvalt::testing

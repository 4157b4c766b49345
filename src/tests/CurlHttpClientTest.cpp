// The libcurl client against the local test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/CurlHttpClient.h"
#include "tests/support/TestHttpServer.h"

namespace corvalt::testing {
namespace {

using namespace std::chrono_literals;

// Both limits are far above what an exchange with the local server takes. Tests about time-outs
// pass their own limits instead.
constexpr uint32_t kConnectMs = 5000;
constexpr uint32_t kReadMs = 5000;
constexpr int64_t kModified = 1765432100;  // 2025-12-11 05:48:20 UTC

// What the callbacks of these tests throw. It has no base class, so a catch of HttpError cannot
// take it, and the id tells the thrower: 1 or 3 for a sink, 2 for a progress callback.
struct Marker {
  int id;
};

// GoogleTest builds a new fixture for each test, so routes, the request log and a changed speed
// floor do not carry over to the next one.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  // What one successful GET delivered. The body is the sink's pieces joined in order, pieces
  // counts the sink's calls, and progress keeps each reported value so that a test can check their
  // order.
  struct Fetched {
    HttpGetReply reply;
    std::string body;
    int pieces = 0;
    std::vector<int64_t> progress;
  };

  // The callbacks write into a local by reference, which holds because they are needed only while
  // Get runs. When Get raises, the bytes gathered so far are lost with that local, so tests that
  // check what the sink saw before a failure call client.Get themselves.
  Fetched Fetch(const std::string& path, uint32_t readMs = kReadMs) {
    Fetched fetched;
    fetched.reply = client.Get(
        server.Url(path), kConnectMs, readMs,
        [&](const char* data, size_t size) {
          // Appended by size, because the data is raw bytes that may hold zeros and has no
          // terminator.
          fetched.body.append(data, size);
          ++fetched.pieces;
        },
        [&](int64_t soFar) { fetched.progress.push_back(soFar); });
    return fetched;
  }

  HttpHeadReply Head(const std::string& path, uint32_t readMs = kReadMs) {
    return client.Head(server.Url(path), kConnectMs, readMs, [](int64_t) {});
  }

  // Declared before the client, so the client is destroyed first, while the server still exists.
  TestHttpServer server;
  sim::CurlHttpClient client;
};

// A header that is missing or unreadable must leave its field empty without failing the request:
// the garbage date still comes back as status 200 with length 3.
TEST_F(CurlHttpClientTest, HeadReportsStatusLengthAndModifiedTime) {
  TestRoute garbageDate = TestRoute::File("abc");
  garbageDate.lastModifiedText = "last tuesday, around noon";
  TestRoute noLength = TestRoute::File("abcdef", kModified);
  noLength.sendContentLength = false;
  const struct {
    const char* path;
    TestRoute route;
    // nullopt expects the value to be absent, which is not the same as 0: an unknown length must
    // not look like an empty file.
    std::optional<int64_t> length, modified;
  } cases[] = {
      {"/dated.exe", TestRoute::File("0123456789", kModified), 10, kModified},
      {"/undated.exe", TestRoute::File("0123"), 4, std::nullopt},
      {"/garbage-date.exe", garbageDate, 3, std::nullopt},
      {"/no-length.exe", noLength, std::nullopt, kModified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.Route(c.path, c.route);
    const HttpHeadReply reply = Head(c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentLength, c.length);
    EXPECT_EQ(reply.lastModified, c.modified);
    // A client that fetched the headers with a GET would meet the expectations above and fail only
    // here.
    EXPECT_EQ(server.Requests().back().method, "HEAD");
  }
}

// HEAD and GET must report the same error for the same reply: the status as a number and the
// status line as the text.
TEST_F(CurlHttpClientTest, ErrorStatusRaisesWithTheStatusLineAndKeepsTheErrorPageFromTheSink) {
  server.Route("/missing.exe", TestRoute::Status(404));
  server.Route("/broken.exe", TestRoute::Status(500));
  const struct {
    const char* path;
    int status;
    const char* message;
  } cases[] = {{"/missing.exe", 404, "HTTP/1.1 404 Not Found"}, {"/broken.exe", 500, "HTTP/1.1 500 Internal Server Error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Head(c.path);
      // ADD_FAILURE records the failure and goes on, so the GET and the remaining cases still run.
      ADD_FAILURE() << "HEAD did not raise";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_STREQ(e.what(), c.message);
    }
    // Set by the sink if it is called at all, since even one piece of an error page would end up
    // in the caller's file.
    bool sinkCalled = false;
    try {
      client.Get(server.Url(c.path), kConnectMs, kReadMs, [&](const char*, size_t) { sinkCalled = true; }, {});
      ADD_FAILURE() << "GET did not raise";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(sinkCalled);
  }
}

TEST_F(CurlHttpClientTest, RefusedConnectionRaisesStatusZeroWithoutWaitingForTheTimeOut) {
  // The test needs a port on which nothing listens: there the system refuses the connection at
  // once instead of leaving it to time out.
  const std::string url = "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/Setup.exe";
  const auto start = std::chrono::steady_clock::now();
  try {
    // Both limits are 60 seconds, so the 10 seconds allowed below for the two requests together
    // can only be met if the refusal itself ends them.
    client.Head(url, 60000, 60000, {});
    ADD_FAILURE() << "HEAD did not raise";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.Status(), 0);
    // This is libcurl's own wording, compared in full, so a library that words the error
    // differently fails here.
    EXPECT_STREQ(e.what(), "Couldn't connect to server");
  }
  EXPECT_THROW(client.Get(url, 60000, 60000, [](const char*, size_t) {}, {}), HttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(CurlHttpClientTest, RedirectIsFollowedByHeadAndGet) {
  server.Route("/old/Setup.exe", TestRoute::Redirect("/new/Setup.exe"));
  server.Route("/new/Setup.exe", TestRoute::File("new setup", kModified));

  const HttpHeadReply head = Head("/old/Setup.exe");
  EXPECT_EQ(head.status, 200);
  // The length of "new setup", so the reply describes the target and not the redirect.
  EXPECT_EQ(head.contentLength, 9);
  EXPECT_EQ(head.lastModified, kModified);
  EXPECT_EQ(Fetch("/old/Setup.exe").body, "new setup");  // without the redirect's own page

  std::vector<std::string> seen;
  for (const TestRequest& r : server.Requests()) seen.push_back(r.method + " " + r.path);
  // Each call starts at the old address again: the target found by the HEAD is not reused by the
  // GET.
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /old/Setup.exe", "HEAD /new/Setup.exe", "GET /old/Setup.exe",
                                            "GET /new/Setup.exe"}));
}

TEST_F(CurlHttpClientTest, GetStreamsTheBodyInPiecesWithProgressUpToItsSize) {
  // 3145728 + 7 = 3145735 bytes, no multiple of a power-of-two buffer, so a client that dropped a
  // last partial piece would be caught.
  const int64_t size = (3 << 20) + 7;
  server.Route("/big.exe", TestRoute::Generated(size));

  const Fetched fetched = Fetch("/big.exe");
  EXPECT_EQ(fetched.reply.status, 200);
  EXPECT_EQ(fetched.reply.contentLength, size);
  EXPECT_EQ(fetched.reply.received, size);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of 3 MB on a mismatch.
  EXPECT_TRUE(fetched.body == TestHttpServer::GeneratedBody(size)) << "body differs";
  // More than one call shows that the body is handed on as it arrives and not collected first.
  EXPECT_GT(fetched.pieces, 1);
  ASSERT_FALSE(fetched.progress.empty());
  EXPECT_EQ(fetched.progress.back(), size);
  // is_sorted accepts repeated values: progress may report the same count twice but must not go
  // back.
  EXPECT_TRUE(std::is_sorted(fetched.progress.begin(), fetched.progress.end()));
}

TEST_F(CurlHttpClientTest, GetWithoutContentLengthReadsToTheEnd) {
  TestRoute route = TestRoute::File("a body without a length");
  // Without the header only the end of the reply marks the end of the body, so contentLength stays
  // empty while received still counts the 23 bytes.
  route.sendContentLength = false;
  server.Route("/stream.ini", route);

  const Fetched fetched = Fetch("/stream.ini");
  EXPECT_EQ(fetched.reply.contentLength, std::nullopt);
  EXPECT_EQ(fetched.reply.received, 23);
  EXPECT_EQ(fetched.body, "a body without a length");
}

TEST_F(CurlHttpClientTest, BodyCutShortOfItsLengthRaises) {
  TestRoute route = TestRoute::Generated(1 << 20);
  // The header announces 1048576 bytes and the server stops after 100000, so the client has to
  // notice the gap rather than take the closed connection as the end.
  route.cutAfter = 100000;
  server.Route("/cut.exe", route);

  try {
    Fetch("/cut.exe");
    ADD_FAILURE() << "GET did not raise";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.Status(), 200);  // a reply came, only its body is short
  }
}

// The read limit applies both to the wait for the reply and to a gap inside the body. The server
// is silent for 2 seconds each time, against a limit of 300 ms.
TEST_F(CurlHttpClientTest, SilenceLongerThanTheReadTimeOutRaises) {
  TestRoute late = TestRoute::File("late");
  late.delay = 2s;
  TestRoute stalling = TestRoute::Generated(100000);
  // The first 1000 bytes go out before the pause, so the status line has already arrived when the
  // time-out strikes.
  stalling.pauseAfter = 1000;
  stalling.pauseFor = 2s;
  server.Route("/late", late);
  server.Route("/stalling", stalling);
  const struct {
    const char* name;
    bool head;
    const char* path;
    // 0 means that no reply came before the time-out. Once the headers are in, the error carries
    // their status, so a 200 in an HttpError does not mean success.
    int status;
  } cases[] = {
      {"HEAD, no reply", true, "/late", 0},
      {"GET, no reply", false, "/late", 0},
      {"GET, body stops", false, "/stalling", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.head) {
        Head(c.path, 300);
      } else {
        Fetch(c.path, 300);
      }
      ADD_FAILURE() << "did not raise";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.Status(), c.status);
    }
  }
}

// What arrives must still be the callback's own Marker with its id. An HttpError for the aborted
// transfer would pass the catch below and fail the test.
TEST_F(CurlHttpClientTest, ThrowingCallbackAbortsAndItsExceptionReachesTheCaller) {
  server.Route("/big.exe", TestRoute::Generated(16 << 20));
  TestRoute late = TestRoute::File("late");
  // Keeps the HEAD waiting for 2 seconds, within the read limit of 5. A HEAD has no sink, so only
  // its progress callback can throw.
  late.delay = 2s;
  server.Route("/late.exe", late);
  enum class Thrower { Sink, Progress, HeadProgress };
  const struct {
    const char* name;
    Thrower thrower;
  } cases[] = {{"sink", Thrower::Sink}, {"progress", Thrower::Progress}, {"HEAD progress", Thrower::HeadProgress}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pieces = 0;
    const auto sink = [&](const char*, size_t) {
      ++pieces;
      if (c.thrower == Thrower::Sink) throw Marker{1};
    };
    // Stays quiet in the sink case, so that a Marker with id 1 can come only from the sink.
    const auto progress = [&](int64_t) {
      if (c.thrower != Thrower::Sink) throw Marker{2};
    };
    try {
      if (c.thrower == Thrower::HeadProgress) {
        client.Head(server.Url("/late.exe"), kConnectMs, kReadMs, progress);
      } else {
        client.Get(server.Url("/big.exe"), kConnectMs, kReadMs, sink, progress);
      }
      ADD_FAILURE() << "did not raise";
    } catch (const Marker& m) {
      EXPECT_EQ(m.id, c.thrower == Thrower::Sink ? 1 : 2);
    }
    // 1 is allowed as well as 0, because in the progress case a piece may reach the sink before
    // progress is first called.
    EXPECT_LE(pieces, 1);  // nothing more reached the sink after the throw
  }
  // The client is fine for the next request.
  server.Route("/small.ini", TestRoute::File("[Version]"));
  // The same client object is used again, so an exception or an abort left over from the cases
  // above would show here.
  EXPECT_EQ(Fetch("/small.ini").body, "[Version]");
}

}  // namespace
}  // namespace corvalt::testing

namespace corvalt::testing {
namespace {

// Told the file's length, the client refuses a reply whose Content-Length
// says another before the sink sees a byte, and a body without a length
// that runs on goes to the sink only up to the piece that crosses the end:
// then the client raises (or the sink first), and the connection is dropped
// at once, long before the body would end.
TEST_F(CurlHttpClientTest, AKnownFileLengthRefusesOtherLengthsAndStopsABodyThatRunsOn) {
  // 64 MiB, the 67108864 in the expected message. It is large enough that reading it to the end is
  // plainly told from stopping early.
  constexpr int64_t kOffered = 64 * 1024 * 1024;
  TestRoute runsOn = TestRoute::Generated(kOffered);
  runsOn.chunked = true;
  // A small send buffer limits what the server can push ahead of a client that no longer reads,
  // which the 1 MiB bound on bodySent below relies on.
  runsOn.sendBuffer = 64 * 1024;
  TestRoute saysMore = TestRoute::Generated(kOffered);
  saysMore.sendBuffer = 64 * 1024;
  TestRoute saysLess = TestRoute::Generated(10);
  // The header says 9 while the file is known to have 10 bytes: a reply that is too short is
  // refused as well as one that is too long.
  saysLess.contentLength = 9;
  TestRoute chunked = TestRoute::Generated(10);
  chunked.chunked = true;
  TestRoute rest = TestRoute::Generated(20);
  rest.acceptRanges = true;
  rest.etag = "\"r1\"";
  TestRoute restSaysMore = rest;
  // From byte 10 of 20 there are 10 bytes left, so a header of 11 does not fit the rest even
  // though it is below the file's length.
  restSaysMore.contentLength = 11;
  enum class Sink { Keeps, Throws };
  const struct {
    const char* path;
    TestRoute route;
    int64_t from;  // asked for from here on (a Range request) when not 0
    Sink sink;
    // Compared as a part of the message, so it leaves out what varies, such as how many bytes had
    // arrived at the overrun.
    std::string error;  // empty: the body arrives whole
    bool sinkSeesBytes;
  } cases[] = {
      {"/exact", TestRoute::Generated(10), 0, Sink::Keeps, "", true},
      {"/exact-chunked", chunked, 0, Sink::Keeps, "", true},
      {"/rest", rest, 10, Sink::Keeps, "", true},
      {"/says-more", saysMore, 0, Sink::Keeps, "응답의 Content-Length(67108864)가 파일의 크기(10)와 다릅니다", false},
      {"/says-less", saysLess, 0, Sink::Keeps, "응답의 Content-Length(9)가 파일의 크기(10)와 다릅니다", false},
      {"/rest-says-more", restSaysMore, 10, Sink::Keeps,
       "응답의 Content-Length(11)가 10바이트부터 남은 크기(10, 파일 20)와 다릅니다", false},
      {"/runs-on", runsOn, 0, Sink::Keeps, "본문이 파일의 크기(10)를 넘습니다", true},
      {"/runs-on-sink-throws", runsOn, 0, Sink::Throws, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.Route(c.path, c.route);
    // A whole file has 10 bytes; a range starts at byte 10 of 20. Either way exactly 10 bytes are
    // due.
    const int64_t fileLength = c.from == 0 ? 10 : 20;
    std::string body;
    bool thrown = false;
    std::string error;
    HttpRange range;
    range.from = c.from;
    range.length = fileLength;
    range.validator = "\"r1\"";
    try {
      // The range is passed only when the case asks for a rest, while the file's length goes along
      // each time, since the checks under test depend on it.
      client.Get(
          server.Url(c.path), kConnectMs, kReadMs,
          [&](const char* data, size_t size) {
            body.append(data, size);
            // The piece that crosses the end is handed over before the client raises its own
            // error, so this exception is the one that must come out.
            if (c.sink == Sink::Throws && body.size() > 10) throw Marker{3};
          },
          {}, c.from > 0 ? &range : nullptr, fileLength);
    } catch (const HttpError& e) {
      error = e.what();
      // A refused length keeps the status of the reply: 206 for the range request, 200 for a whole
      // body.
      EXPECT_EQ(e.Status(), c.from > 0 ? 206 : 200);
    } catch (const Marker&) {
      thrown = true;
    }
    // Checked first, because this case also has an empty error text and would otherwise be taken
    // for a body that arrived whole.
    if (c.sink == Sink::Throws) {
      EXPECT_TRUE(thrown);
    } else if (c.error.empty()) {
      EXPECT_EQ(error, "");
      // For the range the sink gets only bytes 10 to 19, so the expected body is cut at the same
      // offset.
      EXPECT_EQ(body, TestHttpServer::GeneratedBody(fileLength).substr(static_cast<size_t>(c.from)));
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(!body.empty(), c.sinkSeesBytes);
    EXPECT_LT(body.size(), 1024u * 1024u);
    // The server notes how much it sent only as it finishes a request, so its record is read after
    // this wait. ASSERT leaves the test if the wait fails, as the figures below would mean
    // nothing.
    ASSERT_TRUE(server.WaitUntilAnswered(10s));
    const TestRequest last = server.Requests().back();
    // Picks the three cases that offer 64 MiB; the small bodies may well be sent whole before the
    // client refuses them.
    if (c.route.generatedSize == kOffered) {
      EXPECT_FALSE(last.bodyWhole);
      EXPECT_LT(last.bodySent, 1024 * 1024) << "the body was read on";
    }
  }
  // The client is fine for the next request.
  server.Route("/small.ini", TestRoute::File("[Version]"));
  EXPECT_EQ(Fetch("/small.ini").body, "[Version]");
}

// The rule both clients share: a 206 continues the file only when its range,
// its total and its validator are those asked for.
TEST(PartialReplyRule, EveryPointOfA206MustAgree) {
  // The end in a Content-Range is inclusive, so the one range that fits is 30000-99999/100000, its
  // end being 100000 - 1.
  HttpRange byEtag;
  byEtag.from = 30000;
  byEtag.validator = "\"v1\"";
  byEtag.length = 100000;
  // Only the validator differs from byEtag. A date is compared with Last-Modified, so the ETag of
  // such a reply does not matter.
  HttpRange byDate = byEtag;
  byDate.validator = "Wed, 23 Jul 2025 05:05:09 GMT";
  const std::string date = byDate.validator;
  const struct {
    const HttpRange* range;
    const char* contentRange;
    // Spaces around a value are ignored. A weak tag (W/) does not match the strong one asked for,
    // and an absent header counts as no match.
    std::string etag, lastModified;
    bool taken;
  } cases[] = {
      {&byEtag, "bytes 30000-99999/100000", "\"v1\"", date, true},
      {&byEtag, " bytes 30000-99999/100000 ", " \"v1\"", "", true},
      {&byDate, "bytes 30000-99999/100000", "\"any\"", date, true},
      {&byEtag, "bytes 30000-99999/120000", "\"v1\"", date, false},  // another total
      {&byEtag, "bytes 30000-119999/120000", "\"v1\"", date, false},
      {&byEtag, "bytes 30001-99999/100000", "\"v1\"", date, false},  // another start
      {&byEtag, "bytes 0-99999/100000", "\"v1\"", date, false},
      {&byEtag, "bytes 30000-89999/100000", "\"v1\"", date, false},  // another end
      {&byEtag, "bytes 30000-99999/*", "\"v1\"", date, false},
      {&byEtag, "bytes 30000-/100000", "\"v1\"", date, false},
      {&byEtag, "30000-99999/100000", "\"v1\"", date, false},
      {&byEtag, "", "\"v1\"", date, false},
      {&byEtag, "bytes 30000-99999/100000", "\"v2\"", date, false},  // If-Range ignored
      {&byEtag, "bytes 30000-99999/100000", "W/\"v1\"", date, false},
      {&byEtag, "bytes 30000-99999/100000", "", date, false},
      {&byDate, "bytes 30000-99999/100000", "", "Wed, 23 Jul 2025 04:05:09 GMT", false},
      {&byDate, "bytes 30000-99999/100000", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.contentRange) + " | " + c.etag + " | " + c.lastModified);
    // The rule functions return the problem as text, and an empty text means that the reply is
    // accepted.
    EXPECT_EQ(PartialReplyProblem(*c.range, c.contentRange, c.etag, c.lastModified).empty(), c.taken);
  }
  // The range fits, yet it is refused: without a validator nothing shows that these bytes belong
  // to the same file as those already held.
  HttpRange unguarded = byEtag;
  unguarded.validator.clear();
  EXPECT_FALSE(PartialReplyProblem(unguarded, "bytes 30000-99999/100000", "", "").empty());
  // Without a known length the total must at least be the end's.
  HttpRange unknownLength = byEtag;
  // -1 stands for an unknown length. The total is then compared with the range's end: 99999 + 1 =
  // 100000 is accepted, while an end of 89999 leaves 10000 bytes missing.
  unknownLength.length = -1;
  EXPECT_TRUE(PartialReplyProblem(unknownLength, "bytes 30000-99999/100000", "\"v1\"", "").empty());
  EXPECT_FALSE(PartialReplyProblem(unknownLength, "bytes 30000-89999/100000", "\"v1\"", "").empty());

  // No header and "identity", in whatever case, both mean plain bytes. Under an encoding, offsets
  // and lengths would no longer count the file's own bytes.
  EXPECT_TRUE(ContentEncodingProblem("").empty());
  EXPECT_TRUE(ContentEncodingProblem(" Identity ").empty());
  EXPECT_FALSE(ContentEncodingProblem("gzip").empty());
  EXPECT_FALSE(ContentEncodingProblem("br").empty());
}

// The libcurl client applies it before a byte reaches the sink.
TEST_F(CurlHttpClientTest, AWrong206OrAnEncodedBodyNeverReachesTheSink) {
  const std::string body = TestHttpServer::GeneratedBody(50000);
  TestRoute file = TestRoute::File(body, kModified);
  file.etag = "\"v1\"";
  file.acceptRanges = true;
  TestRoute otherEtag = file;
  otherEtag.ignoreIfRange = true;
  // The file's tag is still "v1", but the 206 names "v2", so the client must compare the reply's
  // own tag and not rely on the server having honoured If-Range.
  otherEtag.partialEtag = "\"v2\"";
  TestRoute otherTotal = file;
  // Start and end are right for a file of 50000 bytes; only the total of 60000 gives the other
  // file away.
  otherTotal.contentRange = "bytes 20000-49999/60000";
  TestRoute encoded = file;
  encoded.contentEncoding = "gzip";
  server.Route("/good", file);
  server.Route("/other-etag", otherEtag);
  server.Route("/other-total", otherTotal);
  server.Route("/encoded", encoded);
  const struct {
    const char* path;
    int status;  // 0: taken
  } cases[] = {{"/good", 0}, {"/other-etag", 206}, {"/other-total", 206}, {"/encoded", 206}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Built anew for each case because the client writes its result into it: a partial left at
    // true by "/good" would spoil the cases after it.
    HttpRange range;
    range.from = 20000;
    range.validator = "\"v1\"";
    range.length = 50000;
    std::string got;
    int status = 0;
    try {
      client.Get(server.Url(c.path), kConnectMs, kReadMs, [&](const char* d, size_t n) { got.append(d, n); },
                 nullptr, &range);
    } catch (const HttpError& e) {
      status = e.Status();
    }
    EXPECT_EQ(status, c.status);
    // partial becomes true only for an accepted 206, so a caller may append to its file only when
    // it is set.
    EXPECT_EQ(range.partial, c.status == 0);
    EXPECT_EQ(got, c.status == 0 ? body.substr(20000) : "");
    // The validator has to go out as If-Range, which lets a server send the whole file when it has
    // changed.
    EXPECT_EQ(server.Requests().back().Header("if-range"), "\"v1\"");
  }
  // A whole body with an encoding is refused as well; the HEAD is not a body.
  std::string got;
  // Stays 0 if nothing is raised, so an encoded body that was accepted fails the check for 200.
  int status = 0;
  try {
    client.Get(server.Url("/encoded"), kConnectMs, kReadMs, [&](const char* d, size_t n) { got.append(d, n); },
               nullptr);
  } catch (const HttpError& e) {
    status = e.Status();
  }
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Head("/encoded").status, 200);
}

}  // namespace
}  // namespace corvalt::testing

namespace corvalt::testing {
namespace {

// A body that keeps trickling (one byte every 50 ms, so the read time-out
// never ends it) fails once a whole window passed below the floor.
TEST_F(CurlHttpClientTest, BodySlowerThanTheFloorFailsTheTransfer) {
  // At one byte per 50 ms the remaining 98000 bytes would take 4900 seconds, so only the floor can
  // end this transfer in time.
  TestRoute slow = TestRoute::Generated(100000, kModified);
  slow.trickleAfter = 2000;
  slow.trickleEvery = std::chrono::milliseconds(50);
  server.Route("/slow.bin", slow);
  client.SetSpeedFloor(HttpSpeedFloor{1000, 400});  // 400 bytes per 400 ms
  const auto start = std::chrono::steady_clock::now();
  try {
    Fetch("/slow.bin");
    // FAIL, unlike ADD_FAILURE, leaves the test at once.
    FAIL() << "a trickling body was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.Status(), 200);
    EXPECT_NE(std::string(e.what()).find("전송 속도가 너무 느립니다"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("최소 초당 1000바이트, 400 ms마다"), std::string::npos) << e.what();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // The first window holds the 2000 quick bytes; the second is too slow.
  // (The client's clock is libcurl's, a little coarser than this one.)
  EXPECT_GE(took, std::chrono::milliseconds(300));
  // Two windows take about 800 ms. The bound also lies below the read limit of 5 seconds, so that
  // limit cannot be what ended the transfer.
  EXPECT_LT(took, std::chrono::milliseconds(3000));

  // A body above the floor arrives whole; with the floor off, so does a trickle.
  TestRoute steady = TestRoute::Generated(3000, kModified);
  // No quick start here: 30 pieces of 100 bytes take about 1.5 seconds and bring some 800 bytes
  // per window, twice the 400 required.
  steady.trickleAfter = 0;
  steady.trickleBytes = 100;
  steady.trickleEvery = std::chrono::milliseconds(50);  // 2000 bytes/s, above the floor
  server.Route("/steady.bin", steady);
  EXPECT_EQ(Fetch("/steady.bin").body.size(), 3000u);
  // A default-built floor switches the check off.
  client.SetSpeedFloor(HttpSpeedFloor{});
  TestRoute short_slow = TestRoute::Generated(2030, kModified);
  short_slow.trickleAfter = 2000;
  // The last 30 bytes take about 900 ms, which spans two of the former windows with some 13 bytes
  // each: the old floor would have failed this.
  short_slow.trickleEvery = std::chrono::milliseconds(30);
  server.Route("/short-slow.bin", short_slow);
  EXPECT_EQ(Fetch("/short-slow.bin").body.size(), 2030u);
}

// The rules of a known file length both clients share.
TEST(FileLengthRules, AReplyMustBeTheFileOrItsRestAndNoMore) {
  // The header is judged as raw text. The value with twenty nines does not fit into 64 bits and
  // must be refused rather than wrap, and for a rest from byte 10 of 20 the whole file's length is
  // wrong too.
  const struct {
    int64_t fileLength, from;
    const char* contentLength;
    bool taken;
  } lengths[] = {
      {-1, 0, "12345", true},  // the length unknown: anything goes
      {10, 0, "10", true},     {10, 0, " 10 ", true},  {10, 0, "", true},  // no header: the caller counts
      {10, 0, "11", false},    {10, 0, "9", false},     {10, 0, "0", false},
      {10, 0, "ten", false},   {10, 0, "-10", false},   {10, 0, "99999999999999999999", false},
      {20, 10, "10", true},    {20, 10, "20", false},   {20, 10, "11", false},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(std::to_string(c.fileLength) + " from " + std::to_string(c.from) + ": \"" + c.contentLength + "\"");
    EXPECT_EQ(ContentLengthProblem(c.fileLength, c.from, c.contentLength).empty(), c.taken);
  }
  // A value that is no number is quoted as it came, whereas a readable one appears as a bare
  // number.
  EXPECT_EQ(ContentLengthProblem(10, 0, "ten"), "응답의 Content-Length(\"ten\")가 파일의 크기(10)와 다릅니다");

  EXPECT_EQ(BodyOverrunProblem(-1, 0, 1 << 30), "");
  EXPECT_EQ(BodyOverrunProblem(10, 0, 10), "");
  // 10 + 10 = 20 reaches the end exactly and is accepted; one byte more, as in the last check,
  // goes past it.
  EXPECT_EQ(BodyOverrunProblem(20, 10, 10), "");
  EXPECT_EQ(BodyOverrunProblem(10, 0, 11), "본문이 파일의 크기(10)를 넘습니다: 0바이트부터 11바이트 받음");
  EXPECT_NE(BodyOverrunProblem(20, 10, 11), "");
}

TEST(HttpSpeedWatch, WindowAfterWindowFromTheFirstByte) {
  HttpSpeedWatch off(HttpSpeedFloor{});
  EXPECT_EQ(off.Check(1, 0), "");
  EXPECT_EQ(off.Check(1, 1000000), "");

  // Check takes the running total and a time in milliseconds. The total at the first byte is the
  // base line, so the window that starts with 10 bytes needs 1010 at its end, and the next one
  // 2010.
  HttpSpeedWatch watch(HttpSpeedFloor{1000, 1000});
  EXPECT_EQ(watch.Check(0, 0), "");        // nothing yet: no window runs
  EXPECT_EQ(watch.Check(0, 50000), "");
  EXPECT_EQ(watch.Check(10, 50000), "");   // the first byte starts it
  EXPECT_EQ(watch.Check(500, 50999), "");  // within the window
  EXPECT_EQ(watch.Check(1010, 51000), ""); // 1000 bytes in 1000 ms: kept pace, next window
  EXPECT_NE(watch.Check(2009, 52000), ""); // 999 bytes: too slow

  // Across a wrap of the millisecond clock.
  HttpSpeedWatch wrap(HttpSpeedFloor{1000, 1000});
  // The difference has to be taken in unsigned 32-bit arithmetic, where the step past zero still
  // gives the elapsed time.
  EXPECT_EQ(wrap.Check(1, 0xFFFFFF00u), "");
  EXPECT_EQ(wrap.Check(2, 0x00000010u), "");  // 272 ms later
  EXPECT_NE(wrap.Check(3, 0x00000400u), "");  // 1280 ms later, 2 bytes

  // Started before the first byte (a client that sees bytes only once a read
  // completes): a window without a byte fails as well.
  HttpSpeedWatch started(HttpSpeedFloor{1000, 1000});
  // Opens the window at 7000 with nothing received. It is full at exactly 8000, and one
  // millisecond earlier nothing is reported yet.
  started.Start(0, 7000);
  EXPECT_EQ(started.Check(0, 7999), "");
  EXPECT_EQ(started.Check(0, 8000),
            "전송 속도가 너무 느립니다: 1000 ms 동안 0바이트 (최소 초당 1000바이트, 1000 ms마다)");
  HttpSpeedWatch keptPace(HttpSpeedFloor{1000, 1000});
  keptPace.Start(0, 7000);
  // After a window that kept pace the count starts again from 1000, so 1999 is only 999 more and
  // fails.
  EXPECT_EQ(keptPace.Check(1000, 8000), "");
  EXPECT_NE(keptPace.Check(1999, 9000), "");
  HttpSpeedWatch startedOff(HttpSpeedFloor{});
  // Start must not bring a watch to life whose floor is off.
  startedOff.Start(0, 0);
  EXPECT_EQ(startedOff.Check(0, 1000000), "");
}

}  // namespace
}  // namespace corvalt::testing

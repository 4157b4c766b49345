// An update server for tests of transfers on more than one thread: the
// files (and their signed lists) of a FakeHttp catalogue, served to any
// number of clients at once (NewClient makes more), each request recorded
// with the client that made it. A GET of a held file waits, running the
// client's progress every 20 ms as the real clients do while a reply is
// awaited, until the test releases it; a progress that raises ends it (the
// cancelled GETs are recorded). A hold never lasts more than 10 s: then the
// GET fails and `holdTimeouts` counts it, so a test whose release never
// comes fails instead of hanging. Bodies go out in pieces of 64 KiB, with
// progress after each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeHttp.h"

namespace corvalt::testing {

class HeldServer {
 public:
  struct Request {
    std::string what;  // "HEAD url" / "GET url"
    bool ahead;        // by a client that NewClient made
  };

  // The files, set up before any client asks.
  FakeHttp catalogue;
  // Bodies that clients made by NewClient get instead of the catalogue's.
  std::map<std::string, std::string> aheadBodies;
  // GETs of these get no reply at all (the connection fails: status 0).
  std::set<std::string> silent;

  void Hold(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(url);
  }
  void Release(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(url);
    changed_.notify_all();
  }
  // Waits up to `ms` for a GET of `url` to be served in full.
  bool WaitServed(const std::string& url, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return served_.count(url) != 0; });
  }
  // Waits up to `ms` for a GET of `url` to be waiting on its hold.
  bool WaitHeldRequest(const std::string& url, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return waiting_.count(url) != 0; });
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The GETs of one kind of client, in order.
  std::vector<std::string> Gets(bool ahead) {
    std::vector<std::string> urls;
    for (const Request& r : Requests())
      if (r.ahead == ahead && r.what.rfind("GET ", 0) == 0) urls.push_back(r.what.substr(4));
    return urls;
  }
  // The same without the folders' lists and signatures.
  std::vector<std::string> Files(bool ahead) {
    std::vector<std::string> urls;
    for (const std::string& url : Gets(ahead)) {
      const size_t slash = url.rfind('/');
      const std::string name = url.substr(slash + 1);
      const bool list = name == "SHA256SUMS" || name == "SHA256SUMS.sig";
      if (!list) urls.push_back(url);
    }
    return urls;
  }
  bool Served(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_.count(url) != 0;
  }
  std::vector<std::string> Cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }
  int HoldTimeouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holdTimeouts_;
  }

  HttpHeadReply Head(const std::string& url, bool ahead) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({"HEAD " + url, ahead});
    return catalogue.Head(url, 0, 0, nullptr);
  }

  HttpGetReply Get(const std::string& url, bool ahead, const IHttpClient::Sink& sink,
                   const IHttpClient::Progress& progress, HttpRange* range, int64_t fileLength) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({"GET " + url, ahead});
      if (silent.count(url) != 0) throw HttpError("connection refused: " + url, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_.count(url) == 0) break;
        waiting_.insert(url);
        changed_.notify_all();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
          ++holdTimeouts_;
          throw HttpError("held for too long", 0);
        }
      }
      try {
        if (progress) progress(0);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_.push_back(url);
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string body;
    HttpGetReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reply = catalogue.Get(url, 0, 0, [&](const char* data, size_t size) { body.append(data, size); }, nullptr, range,
                            fileLength);
      if (auto other = aheadBodies.find(url); ahead && other != aheadBodies.end()) {
        body = other->second;
        const std::string wrong = ContentLengthProblem(fileLength, 0, std::to_string(body.size()));
        if (!wrong.empty()) throw HttpError(wrong, 200);
        reply.contentLength = static_cast<int64_t>(body.size());
        reply.received = static_cast<int64_t>(body.size());
      }
    }
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < body.size(); at += kPiece) {
      sink(body.data() + at, std::min(kPiece, body.size() - at));
      if (progress) progress(static_cast<int64_t>(std::min(at + kPiece, body.size())));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    served_.insert(url);
    changed_.notify_all();
    return reply;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_, waiting_, served_;
  std::vector<Request> requests_;
  std::vector<std::string> cancelled_;
  int holdTimeouts_ = 0;
};

// One client of the server; NewClient makes another, marked as ahead.
class HeldClient : public IHttpClient {
 public:
  explicit HeldClient(HeldServer& server, bool ahead = false) : server_(server), ahead_(ahead) {}
  HttpHeadReply Head(const std::string& url, uint32_t, uint32_t, const Progress&) override {
    return server_.Head(url, ahead_);
  }
  HttpGetReply Get(const std::string& url, uint32_t, uint32_t, const Sink& sink, const Progress& progress,
                   HttpRange* range, int64_t fileLength) override {
    return server_.Get(url, ahead_, sink, progress, range, fileLength);
  }
  std::unique_ptr<IHttpClient> NewClient() const override { return std::make_unique<HeldClient>(server_, true); }

 private:
  HeldServer& server_;
  bool ahead_;
};

}  // namespace corvalt::testing

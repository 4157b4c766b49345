// An in-memory update server for tests of the logic that only needs files
// to arrive (the download service itself is tested against real servers).
#pragma once

#include <map>
#include <string>

#include "platform/Platform.h"

namespace corvalt::testing {

class FakeHttp : public IHttpClient {
 public:
  struct File {
    std::string body;
    int64_t lastModified = 1700000000;
  };
  std::map<std::string, File> files;  // by full URL

  HttpHeadReply Head(const std::string& url, uint32_t, uint32_t, const Progress&) override {
    const File& f = Find(url);
    HttpHeadReply r;
    r.status = 200;
    r.contentLength = static_cast<int64_t>(f.body.size());
    r.lastModified = f.lastModified;
    return r;
  }
  // Ranges are not served: a range request gets the whole file, as from a
  // server without Range support.
  HttpGetReply Get(const std::string& url, uint32_t, uint32_t, const Sink& sink, const Progress& progress,
                   HttpRange* range) override {
    const File& f = Find(url);
    if (range != nullptr) range->partial = false;
    sink(f.body.data(), f.body.size());
    if (progress) progress(static_cast<int64_t>(f.body.size()));
    HttpGetReply r;
    r.status = 200;
    r.contentLength = static_cast<int64_t>(f.body.size());
    r.received = r.contentLength.value();
    return r;
  }

 private:
  const File& Find(const std::string& url) {
    auto it = files.find(url);
    if (it == files.end()) throw HttpError("HTTP/1.1 404 Not Found", 404);
    return it->second;
  }
};

}  // namespace corvalt::testing

// A client breaking the GET of a file at half of its length (the list of
// sums passes whole), for the benchmarks of a resumed transfer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace corvalt {

class BreakingAtHalf : public IHttpClient {
 public:
  explicit BreakingAtHalf(IHttpClient& real) : real_(real) {}
  HttpHeadReply Head(const std::string& url, uint32_t c, uint32_t r, const Progress& p) override {
    HttpHeadReply reply = real_.Head(url, c, r, p);
    if (reply.contentLength) half_ = *reply.contentLength / 2;
    return reply;
  }
  HttpGetReply Get(const std::string& url, uint32_t c, uint32_t r, const Sink& sink, const Progress& p,
                   HttpRange* range, int64_t fileLength) override {
    if (url.find("SHA256SUMS") != std::string::npos) return real_.Get(url, c, r, sink, p, range, fileLength);
    // The next attempts find the link still down, as after a real break:
    // nothing is asked for, so no request is left to wind down beside the
    // timed call that follows.
    if (range != nullptr) throw HttpError("link down", 0);
    int64_t at = 0;
    return real_.Get(
        url, c, r,
        [&](const char* data, size_t size) {
          const int64_t allowed = std::min<int64_t>(static_cast<int64_t>(size), half_ - at);
          if (allowed > 0) sink(data, static_cast<size_t>(allowed));
          at += std::max<int64_t>(allowed, 0);
          if (at >= half_) throw HttpError("broken at half", 200);
        },
        p, range, fileLength);
  }

 private:
  IHttpClient& real_;
  int64_t half_ = 0;
};

}  // namespace corvalt

// An in-memory update server for tests of the logic that only needs files
// to arrive (the download service itself is tested against real servers).
// Served signed: a folder's SHA256SUMS, unless a test puts its own, lists
// every file of the folder with its size, as the maker's script writes it
// (with serial 1 and the tests' expiry, kTestListExpiry), and SHA256SUMS.sig, unless put,
// signs the list with the TEST-ONLY key. A GET told the file's length
// refuses a body of another length before the sink sees it, as the real
// clients refuse such a Content-Length.
#pragma once

#include <map>
#include <string>

#include "platform/Platform.h"
#include "services/Sha256.h"
#include "tests/support/TestSigning.h"

namespace corvalt::testing {

class FakeHttp : public IHttpClient {
 public:
  struct File {
    std::string body;
    int64_t lastModified = 1700000000;
  };
  std::map<std::string, File> files;  // by full URL
  bool signLists = true;              // false: only what `files` holds is served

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
                   HttpRange* range, int64_t fileLength) override {
    const File& f = Find(url);
    if (range != nullptr) range->partial = false;
    const std::string wrong = ContentLengthProblem(fileLength, 0, std::to_string(f.body.size()));
    if (!wrong.empty()) throw HttpError(wrong, 200);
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
    if (it != files.end()) return it->second;
    const std::string list = "/SHA256SUMS", sig = "/SHA256SUMS.sig";
    auto endsWith = [&](const std::string& tail) {
      return url.size() >= tail.size() && url.compare(url.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (signLists && (endsWith(list) || endsWith(sig))) {
      const std::string folder = url.substr(0, url.rfind('/') + 1);
      std::string text;
      if (auto given = files.find(folder + "SHA256SUMS"); given != files.end()) {
        text = given->second.body;
      } else {
        for (const auto& [other, file] : files)
          if (other.compare(0, folder.size(), folder) == 0 && other != folder + "SHA256SUMS.sig")
            text += Sha256Hex(file.body) + "  " + other.substr(folder.size()) + "\n# size: " +
                    std::to_string(file.body.size()) + " " + other.substr(folder.size()) + "\n";
        text = Fresh(text);
      }
      made_ = {endsWith(list) ? text : SignList(UrlPath(folder), text), 1700000000};
      return made_;
    }
    throw HttpError("HTTP/1.1 404 Not Found", 404);
  }
  File made_;
};

}  // namespace corvalt::testing

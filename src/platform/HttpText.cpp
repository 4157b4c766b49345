// Text rules of HTTP that both clients share.
#include "platform/Platform.h"

namespace corvalt {

namespace {

std::string Trimmed(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  return text.substr(first, last - first);
}

// A decimal number of at most 18 digits; -1 otherwise.
int64_t Decimal(const std::string& digits) {
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so the loop needs no overflow
  // check. Signs are refused too, which keeps -1 free to mean failure.
  if (digits.empty() || digits.size() > 18) return -1;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void HttpSpeedWatch::Start(int64_t bytes, uint32_t nowMs) {
  started_ = true;
  windowStart_ = nowMs;
  bytesAtStart_ = bytes;
}

// Judges the body only when a window has run out; calls in between return empty and change
// nothing. The caller must pass the running total of bytes, not the size of the last piece.
std::string HttpSpeedWatch::Check(int64_t bytes, uint32_t nowMs) {
  if (floor_.bytesPerSecond == 0 || floor_.windowMs == 0) return std::string();
  if (!started_) {  // unless started, the first byte starts the first window
    if (bytes > 0) Start(bytes, nowMs);
    return std::string();
  }
  const uint32_t elapsed = nowMs - windowStart_;  // unsigned: right across a wrap of the clock
  if (elapsed < floor_.windowMs) return std::string();
  const int64_t got = bytes - bytesAtStart_;
  // Widened before multiplying, since 200000 bytes per second over 30000 ms is 6e9, beyond 32
  // bits. The need is that of one nominal window even if the call comes late: at 1000 bytes per
  // second and 30000 ms it is 30000 bytes, also after 45000 ms.
  const int64_t needed = static_cast<int64_t>(floor_.bytesPerSecond) * floor_.windowMs / 1000;
  if (got < needed) {
    return "전송 속도가 너무 느립니다: " + std::to_string(elapsed) + " ms 동안 " + std::to_string(got) +
           "바이트 (최소 초당 " + std::to_string(floor_.bytesPerSecond) + "바이트, " +
           std::to_string(floor_.windowMs) + " ms마다)";
  }
  // The next window counts from this call and carries no surplus over, so a fast start cannot hide
  // a later stall.
  windowStart_ = nowMs;
  bytesAtStart_ = bytes;
  return std::string();
}

std::string EscapeUrlPath(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(url.size());
  for (unsigned char c : url) {
    // "%" is not escaped, so an escaped URL passes unchanged; "?" and "#" pass as well. The
    // character 설 goes out as %EC%84%A4. The unsigned type keeps the index c >> 4 within 0 to 15.
    if (c <= 0x20 || c >= 0x7F) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

// The checks run from the range to the validator, and the first mismatch gives the reason. For a
// file of 1000 bytes asked for from byte 100, only "bytes 100-999/1000" passes the range part.
std::string PartialReplyProblem(const HttpRange& range, const std::string& contentRange, const std::string& etag,
                                const std::string& lastModified) {
  const std::string asked = " (asked for bytes " + std::to_string(range.from) + "- of " +
                            (range.length >= 0 ? std::to_string(range.length) : std::string("?")) + ")";
  // "bytes <first>-<last>/<total>"
  const std::string text = Trimmed(contentRange);
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  int64_t first = -1, last = -1, total = -1;
  if (text.compare(0, 6, "bytes ") == 0 && dash != std::string::npos && slash != std::string::npos && dash < slash) {
    first = Decimal(text.substr(6, dash - 6));
    last = Decimal(text.substr(dash + 1, slash - dash - 1));
    total = Decimal(text.substr(slash + 1));
  }
  if (first < 0 || last < 0 || total < 0) return "206 with Content-Range \"" + text + "\"" + asked;
  if (first != range.from) return "206 starts at byte " + std::to_string(first) + asked;
  // With no known length, the reply's own total has to equal last + 1, so a range that stops
  // before the end of the file is still refused.
  if (total != (range.length >= 0 ? range.length : last + 1))
    return "206 of a file of " + std::to_string(total) + " bytes" + asked;
  if (last != total - 1) return "206 ends at byte " + std::to_string(last) + asked;
  // The validator the request was guarded with must come back: a server or a
  // proxy that ignored If-Range may be sending another version of the file.
  if (range.validator.empty()) return "206 to a request without If-Range";
  // An ETag starts with a quote and a Last-Modified date does not, so the first character tells
  // which header must match. The comparison is exact text, so the same date written differently is
  // refused.
  const bool byEtag = range.validator.front() == '"';
  const std::string returned = Trimmed(byEtag ? etag : lastModified);
  if (returned != range.validator)
    return std::string("206 with ") + (byEtag ? "ETag" : "Last-Modified") + " \"" + returned + "\", If-Range was \"" +
           range.validator + "\"";
  return std::string();
}

std::string ContentEncodingProblem(const std::string& contentEncoding) {
  const std::string coding = Trimmed(contentEncoding);
  if (coding.empty()) return std::string();
  std::string lower;
  // Lowers ASCII letters only, independent of the locale, because coding names ignore case.
  for (char c : coding) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "identity") return std::string();
  return "Content-Encoding \"" + coding + "\" that was not asked for";
}

std::string ContentLengthProblem(int64_t fileLength, int64_t from, const std::string& contentLength) {
  const std::string text = Trimmed(contentLength);
  if (fileLength < 0 || text.empty()) return std::string();
  // For a file of 1000 bytes asked for from byte 400, the body must announce 600. With from at 0,
  // it must announce the whole file.
  const int64_t expected = fileLength - from;
  const int64_t value = Decimal(text);
  if (value == expected) return std::string();
  // Text that is no number is quoted as it came, since its value is only the -1 of Decimal.
  const std::string said = value < 0 ? "\"" + text + "\"" : std::to_string(value);
  if (from == 0)
    return "응답의 Content-Length(" + said + ")가 파일의 크기(" + std::to_string(fileLength) + ")와 다릅니다";
  return "응답의 Content-Length(" + said + ")가 " + std::to_string(from) + "바이트부터 남은 크기(" +
         std::to_string(expected) + ", 파일 " + std::to_string(fileLength) + ")와 다릅니다";
}

std::string BodyOverrunProblem(int64_t fileLength, int64_t from, int64_t received) {
  // Reports only an excess: with 1000 bytes in the file and from at 400, 600 received bytes pass
  // and 601 do not. A body that is too short also gives an empty text here.
  if (fileLength < 0 || from + received <= fileLength) return std::string();
  return "본문이 파일의 크기(" + std::to_string(fileLength) + ")를 넘습니다: " + std::to_string(from) + "바이트부터 " +
         std::to_string(received) + "바이트 받음";
}

}  // namespace corvalt

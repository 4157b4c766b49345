/*
 * Turns the text of a checksum list into lookup tables for a file's sum and length. Parse goes
 * line by line and gives up at the first line it cannot accept, so a caller gets a whole list or
 * none. Paths are reduced to the same normalised key when stored and when looked up, which lets
 * different spellings meet. UTC times are checked and converted here, with the day count left to
 * CivilTime.
 */
#include "services/Manifest.h"

#include "platform/CivilTime.h"

#include <cstdio>

#include "platform/Unicode.h"

namespace corvalt {
namespace {

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The file a path names as Windows takes it: "\\" and "/" alike, "." steps
// left out, trailing dots and blanks of each step dropped, letter case
// ignored. Two lines with the same key name the same file.
std::string NormalisePath(const std::string& path) {
  std::string key;
  std::string step;
  auto flush = [&] {
    // An untrimmed "." matters: emptied, it would slip past the next test and add a stray
    // separator. ".." stays in the key and is not resolved. "./Bin/Setup.exe." becomes
    // "bin/setup.exe".
    if (step != "." && step != "..")
      while (!step.empty() && (step.back() == '.' || step.back() == ' ')) step.pop_back();
    if (step != ".") {
      if (!key.empty()) key += '/';
      key += step;
    }
    step.clear();
  };
  for (char c : path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      step += c;
    }
  }
  flush();
  return LowerCase(key);
}

// The path of an escaped line ("\" first): "\\" is a backslash, "\n" a line break.
std::optional<std::string> Unescape(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') {
      out += path[i];
      continue;
    }
    if (++i == path.size()) return std::nullopt;
    if (path[i] == '\\') {
      out += '\\';
    } else if (path[i] == 'n') {
      out += '\n';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Why the line is no sha256sum line; empty when it is one (its sum and path handed back).
std::string ReadLine(std::string line, std::string& sum, std::string& path) {
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.erase(0, 1);
  // 64 digits, two separator characters and at least one of the name make 67, so path.back() below
  // has a character to read.
  if (line.size() < 67) return "too short";
  sum = line.substr(0, 64);
  if (!IsHex64(sum)) return "no SHA-256 in hexadecimal";
  if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return "no blank after the sum";
  path = line.substr(66);
  // Unsigned, because as negative signed chars the bytes from 0x80 up would count as control
  // characters. The test sees the escaped form, so a line break can enter a name through an escape
  // alone.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return "control character in the name";
  if (path.back() == ' ') return "blank at the end of the name";
  if (escaped) {
    const std::optional<std::string> plain = Unescape(path);
    if (!plain) return "bad escape in the name";
    path = *plain;
  }
  return {};
}

// Keeps out signs and leading blanks, which the std::sto functions would accept.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

constexpr const char* kSerialLine = "# serial:";
constexpr const char* kExpiresLine = "# expires:";
constexpr const char* kSizeLine = "# size:";

}  // namespace

std::optional<int64_t> ParseUtcTime(const std::string& text) {
  // 2027-03-15T00:00:00Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  auto number = [&](size_t at, size_t length) -> std::optional<int> {
    const std::string part = text.substr(at, length);
    if (!AllDigits(part)) return std::nullopt;
    return std::stoi(part);
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
             minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  // February 29 passes in 2028 and 2000, but not in 2100, which 400 does not divide.
  if (*day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
         *minute * 60 + *second;
}

std::string FormatUtcTime(int64_t unixTime) {
  // Rounds down, where plain division would round towards zero and leave negative seconds. For -1
  // the day is -((1 + 86399) / 86400) = -1 and secs is 86399, so the time reads 23:59:59.
  const int64_t days = unixTime >= 0 ? unixTime / 86400 : -((-unixTime + 86399) / 86400);
  const int64_t secs = unixTime - days * 86400;
  const CivilDate date = CivilFromDays(days);
  char out[96];
  std::snprintf(out, sizeof(out), "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return out;
}

std::optional<Manifest> Manifest::Parse(const std::string& text, std::string* problem) {
  Manifest m;
  std::map<std::string, int> sizeLines;  // path -> its size line's number
  size_t pos = 0;
  for (int number = 1; pos < text.size(); ++number) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each failure inside the loop leaves through here; the number counts from 1 and includes
    // blank and comment lines.
    auto refuse = [&](const std::string& why) {
      if (problem != nullptr) *problem = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (StartsWith(line, kSerialLine)) {
      const std::string value = line.substr(std::string(kSerialLine).size());
      // The value still holds its leading blank, so 19 characters mean 18 digits, which fit in 64
      // bits.
      if (value.size() < 2 || value[0] != ' ' || !AllDigits(value.substr(1)) || value.size() > 19)
        return refuse("bad serial");
      if (m.serial_) return refuse("a second serial");
      m.serial_ = std::stoull(value.substr(1));
      continue;
    }
    if (StartsWith(line, kExpiresLine)) {
      const std::string value = line.substr(std::string(kExpiresLine).size());
      const std::optional<int64_t> time = value.empty() || value[0] != ' ' ? std::nullopt : ParseUtcTime(value.substr(1));
      if (!time) return refuse("bad expiry (YYYY-MM-DDThh:mm:ssZ)");
      if (m.expires_) return refuse("a second expiry");
      m.expires_ = time;
      continue;
    }
    if (StartsWith(line, kSizeLine)) {
      const std::string value = line.substr(std::string(kSizeLine).size());
      // The search starts after the leading blank, and the path may hold blanks itself: " 1024
      // bin/a b.exe" gives blank 5, bytes "1024" and path "bin/a b.exe".
      const size_t blank = value.find(' ', 1);
      const std::string bytes = blank == std::string::npos ? "" : value.substr(1, blank - 1);
      const std::string path = blank == std::string::npos ? "" : value.substr(blank + 1);
      if (value.empty() || value[0] != ' ' || !AllDigits(bytes) || bytes.size() > 18 || path.empty())
        return refuse("bad size line (# size: <bytes> <path>)");
      // emplace leaves an existing entry alone and reports it, so a repeated size is refused even
      // when both agree.
      if (!m.lengths_.emplace(NormalisePath(path), std::stoll(bytes)).second) return refuse("a second size for " + path);
      // A size line may come before its sum line, so whether the file has a sum is settled after
      // the loop.
      sizeLines[NormalisePath(path)] = number;
      continue;
    }
    // Has to follow the three tests above, whose lines also start with "#" and would be skipped as
    // comments.
    if (line.empty() || line[0] == '#') continue;
    std::string sum, path;
    const std::string why = ReadLine(line, sum, path);
    if (!why.empty()) return refuse(why);
    const std::string key = NormalisePath(path);
    // One spelling a file: another line for the same file (letter case,
    // "./", "\\" for "/", trailing dots) would leave which sum counts to chance.
    if (m.sums_.count(key) != 0) return refuse("a second line for the same file: " + path);
    m.paths_.push_back(path);
    m.sums_[key] = LowerCase(sum);
  }
  // A length for a file the list does not vouch for is no part of a list.
  for (const auto& [path, line] : sizeLines)
    if (m.sums_.count(path) == 0) {
      // The map runs in path order, so with several such sizes the line named is not necessarily
      // the lowest.
      if (problem != nullptr) *problem = "line " + std::to_string(line) + ": a size for a file without a sum";
      return std::nullopt;
    }
  return m;
}

std::optional<int64_t> Manifest::LengthOf(const std::string& entry) const {
  // The raw entry would miss keys whenever it holds capitals or backslashes, since Parse stored
  // normalised ones.
  auto it = lengths_.find(NormalisePath(entry));
  if (it == lengths_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Manifest::SumOf(const std::string& entry) const {
  auto it = sums_.find(NormalisePath(entry));
  if (it == sums_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvalt

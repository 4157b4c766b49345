/*
 * Parses numbers and versions, takes paths apart and formats text for fixed columns and thousands.
 * The functions keep no state, and bad input gives a plain result (0, false or an empty text)
 * instead of an exception of their own. HasDotStep cuts a path into steps and lets IsDotStep judge
 * each one.
 */
#include "services/TextRules.h"

#include <cmath>
#include <limits>

#include "platform/Unicode.h"

namespace corvalt {

std::string IncludeBackslash(const std::string& path) {
  if (path.empty() || path.back() == '\\') return path;
  return path + "\\";
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileDir(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int StrToIntSafe(const std::string& text) {
  // The sign is one of the 9 characters: "-12345678" is read, "-123456789" gives 0.
  if (text.empty() || Utf16Length(text) > 9) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 0;
  long value = 0;  // at most 9 digits: always inside the 32-bit range
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<int>(negative ? -value : value);
}

bool ParseVersion(const std::string& text, TVersionNumber& version) {
  version = TVersionNumber{};
  std::string t = Trim(text.empty() ? std::string("0") : text);
  // Fixed point with four decimals, as the currency type of the framework.
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  int64_t whole = 0;
  int wholeDigits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    // Leading zeros count too. With 14 digits at most, whole * 10000 stays inside 64 bits.
    if (++wholeDigits > 14) return false;  // beyond the fixed-point range
    whole = whole * 10 + (t[i] - '0');
  }
  int64_t frac = 0;  // in 1/10000
  int fracDigits = 0;
  bool roundUp = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (fracDigits < 4) {
        frac = frac * 10 + (t[i] - '0');
      } else if (fracDigits == 4) {
        // The fifth decimal alone decides: 4.99995 gives 9999 and a round-up, so scaled is 50000
        // and the version (5, 0).
        roundUp = t[i] >= '5';
      }
      ++fracDigits;
    }
  }
  if (i != t.size() || wholeDigits + fracDigits == 0) return false;
  // Fills up to four decimals: "4.5" has frac 5, which becomes 5000 and later Minor 50.
  for (int d = fracDigits; d < 4; ++d) frac *= 10;
  int64_t scaled = whole * 10000 + frac + (roundUp ? 1 : 0);
  if (negative) scaled = -scaled;
  // Major := the number rounded down; Minor := the first two decimals.
  int64_t major = scaled >= 0 ? scaled / 10000 : -((-scaled + 9999) / 10000);
  if (major > std::numeric_limits<int>::max() || major < std::numeric_limits<int>::min()) return false;
  // For -1.25, scaled is -12500 and major -2, which leaves 7500 here and a Minor of 75.
  int64_t rest = scaled - major * 10000;  // 0..9999
  version.Major = static_cast<int>(major);
  version.Minor = static_cast<int>(rest / 100);
  return true;
}

std::string PadOrCut(const std::string& text, size_t width) {
  std::string cut = Utf16Left(text, width);
  size_t len = Utf16Length(cut);
  if (len < width) cut.append(width - len, ' ');
  return cut;
}

std::string FormatThousands(double value) {
  auto rounded = static_cast<long long>(std::llround(value));
  bool negative = rounded < 0;
  std::string digits = std::to_string(negative ? -rounded : rounded);
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int k = 0; k < n; ++k) {
    // A comma goes in where the digits left are a multiple of 3: 1234567 gets one with 6 left and
    // one with 3 left, giving 1,234,567.
    if (k > 0 && (n - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return negative ? "-" + out : out;
}

bool IsDotStep(const std::string& step) {
  // A leading or doubled separator makes an empty step, which is harmless to the path.
  if (step.empty()) return false;
  for (char c : step)
    if (c != '.' && c != ' ') return false;
  return true;
}

bool HasDotStep(const std::string& path) {
  std::string step;
  // The added "\" ends the last step, so that "D:\A\.." is caught as well.
  for (char c : path + "\\") {
    if (c == '\\' || c == '/') {
      if (IsDotStep(step)) return true;
      step.clear();
    } else {
      step += c;
    }
  }
  return false;
}

}  // namespace corvalt

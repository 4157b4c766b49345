// The rules by which the setup turns texts into numbers and paths into
// folder texts.
#pragma once

#include <cstdint>
#include <string>

namespace corvalt {

// A version as major and a two-digit minor: 4.5 is (4, 50), 4.05 is (4, 5).
struct TVersionNumber {
  int Major = 0;
  int Minor = 0;
  bool operator==(const TVersionNumber& o) const { return Major == o.Major && Minor == o.Minor; }
};

// Appends "\" unless the path is empty or ends in one.
std::string IncludeBackslash(const std::string& path);

// "." and "..", and the steps Windows trims to them ("...", ". .").
bool IsDotStep(const std::string& step);
// Whether a step of the path (split at "\" and "/") is one of those.
bool HasDotStep(const std::string& path);

// The part after the last "\" (the whole path without one).
std::string ExtractFileName(const std::string& path);
// The part before the last "\" (empty without one).
std::string ExtractFileDir(const std::string& path);

// 0 for an empty text, a text of more than 9 characters or a non-integer.
int StrToIntSafe(const std::string& text);

// Reads a decimal number with up to four decimals (more are rounded); the
// first two decimals become Minor. False and (0, 0) when it is no number.
bool ParseVersion(const std::string& text, TVersionNumber& version);

// Format("%-40.40s"): exactly `width` UTF-16 units, padded with blanks or cut.
std::string PadOrCut(const std::string& text, size_t width);

// FormatFloat(",0") of a non-negative value: rounded, with thousands separators.
std::string FormatThousands(double value);

}  // namespace corvalt

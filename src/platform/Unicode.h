// Text handling shared by the logic and both platforms.
//
// The logic keeps every text as UTF-8 in std::string; the Win32 edge converts
// to UTF-16. Where Windows counts characters (column widths, buffer limits),
// we count UTF-16 code units too, so results match what Windows would do.
#pragma once

#include <cstdint>
#include <string>

namespace corvalt {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Number of UTF-16 code units the text occupies.
size_t Utf16Length(const std::string& text);

// The first `count` UTF-16 code units of the text (never splits a surrogate
// pair: a pair that would be cut is dropped whole).
std::string Utf16Left(const std::string& text, size_t count);

// Letter case folding as Windows paths need it: ASCII and the Latin-1 and
// full-width Latin letters; other scripts (Hangul among them) have no case.
std::string LowerCase(const std::string& text);
std::string UpperCase(const std::string& text);

bool StartsWith(const std::string& text, const std::string& prefix);
bool EndsWith(const std::string& text, const std::string& suffix);
bool Contains(const std::string& text, const std::string& part);
std::string Trim(const std::string& text);

}  // namespace corvalt

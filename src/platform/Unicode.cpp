/*
 * Converts text between UTF-8 and UTF-16 and measures, cuts, folds and trims UTF-8 strings.
 * Everything that must see whole characters steps through the bytes with DecodeUtf8, which moves
 * the caller's index forward, so those loops have no increment of their own. Case folding decodes,
 * maps and re-encodes each code point, while the prefix, suffix, search and trim helpers work on
 * plain bytes. No state is kept between calls.
 */
#include "platform/Unicode.h"

#include <vector>

namespace corvalt {
namespace {

// Decodes one code point; malformed bytes become U+FFFD, one byte at a time.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of the byte k places on, or -1 when the text ends there or the byte
  // is no continuation byte.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    char32_t cp = ((b0 & 0x1Fu) << 6) | static_cast<unsigned>(c1);
    // A negative c1 has already gone into cp, so it must be ruled out here. The lower bound
    // refuses overlong forms: C0 80 would give 0, and becomes two U+FFFD instead.
    if (c1 >= 0 && cp >= 0x80) {
      i += 2;
      return cp;
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      char32_t cp = ((b0 & 0x0Fu) << 12) | (static_cast<unsigned>(c1) << 6) | static_cast<unsigned>(c2);
      if (cp >= 0x800) {
        i += 3;
        return cp;
      }
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      char32_t cp = ((b0 & 0x07u) << 18) | (static_cast<unsigned>(c1) << 12) |
                    (static_cast<unsigned>(c2) << 6) | static_cast<unsigned>(c3);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  i += 1;
  return 0xFFFD;
}

void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t FoldLower(char32_t c) {
  // U+00D7, the multiplication sign, lies among the capitals but has no lower case.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // full-width A-Z
  return c;
}

char32_t FoldUpper(char32_t c) {
  // U+00DF and U+00FF stay as they are, since their capitals lie outside Latin-1.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

template <typename F>
std::string MapCodePoints(const std::string& text, F f) {
  std::string out;
  // Folding keeps the encoded length, so only malformed bytes, each replaced by the three bytes of
  // U+FFFD, can outgrow this.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) EncodeUtf8(f(DecodeUtf8(text, i)), out);
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  // One unit needs at most three bytes, and a surrogate pair needs four for its two units.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner cannot be encoded.
      c = 0xFFFD;
    }
    EncodeUtf8(c, out);
  }
  return out;
}

size_t Utf16Length(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) n += DecodeUtf8(text, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Utf16Left(const std::string& text, size_t count) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    size_t next = i;
    size_t w = DecodeUtf8(text, next) >= 0x10000 ? 2 : 1;
    // With "a" followed by U+1F600 and a count of 2, the pair would make 3 units, so only "a" is
    // returned.
    if (units + w > count) break;
    units += w;
    i = next;
  }
  return text.substr(0, i);
}

std::string LowerCase(const std::string& text) { return MapCodePoints(text, FoldLower); }
std::string UpperCase(const std::string& text) { return MapCodePoints(text, FoldUpper); }

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first because the subtraction would otherwise wrap round.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Trim(const std::string& text) {
  // Delphi's Trim drops every character up to and including the blank.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  // Bytes of multi-byte characters compare above the blank as unsigned values and so stay; a text
  // of blanks alone gives an empty string.
  return text.substr(b, e - b);
}

}  // namespace corvalt

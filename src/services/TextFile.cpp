/*
 * Turns file bytes into UTF-8 and back, the byte-order mark choosing the conversion. DecodeText
 * finds the mark through EncodingOf, cuts it off by MarkLength and converts the rest; TextLines
 * splits that result. EncodeText goes the other way but adds no mark, so a caller that wants one
 * must write it first. ANSI conversion is left to the ISystem passed in.
 */
#include "services/TextFile.h"

#include "platform/Unicode.h"
#include "services/IniText.h"

namespace corvalt {

TextEncoding EncodingOf(const std::string& bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return TextEncoding::Utf8;
  if (StartsWith(bytes, "\xFF\xFE")) return TextEncoding::Utf16Le;
  if (StartsWith(bytes, "\xFE\xFF")) return TextEncoding::Utf16Be;
  return TextEncoding::Ansi;
}

size_t MarkLength(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return 3;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      return 2;
    case TextEncoding::Ansi:
      break;
  }
  return 0;
}

std::string EncodeText(ISystem& system, TextEncoding encoding, const std::string& text) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return text;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      std::string out;
      for (char16_t u : Utf8ToUtf16(text)) {
        // U+D55C becomes 5C D5 in little endian and D5 5C in big endian.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += encoding == TextEncoding::Utf16Le ? lo : hi;
        out += encoding == TextEncoding::Utf16Le ? hi : lo;
      }
      return out;
    }
    case TextEncoding::Ansi:
      break;
  }
  return system.ToAnsi(text);
}

std::string PublishedText(ISystem& system, const std::string& bytes) {
  if (EncodingOf(bytes) != TextEncoding::Ansi) return DecodeText(system, bytes);
  // DecodeText would convert these unmarked bytes from ANSI even when they are UTF-8.
  return LooksLikeUtf8(bytes) ? bytes : system.FromAnsi(bytes);
}

std::string DecodeText(ISystem& system, const std::string& bytes) {
  const TextEncoding encoding = EncodingOf(bytes);
  const std::string body = bytes.substr(MarkLength(encoding));
  switch (encoding) {
    case TextEncoding::Utf8:
      return body;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      std::u16string units;
      // An odd last byte has no partner and is dropped.
      for (size_t i = 0; i + 1 < body.size(); i += 2) {
        const auto a = static_cast<unsigned char>(body[i]), b = static_cast<unsigned char>(body[i + 1]);
        units += static_cast<char16_t>(encoding == TextEncoding::Utf16Le ? (a | (b << 8)) : ((a << 8) | b));
      }
      return Utf16ToUtf8(units);
    }
    case TextEncoding::Ansi:
      break;
  }
  return system.FromAnsi(body);
}

std::vector<std::string> TextLines(ISystem& system, const std::string& bytes) {
  const std::string text = DecodeText(system, bytes);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    // CR LF is one line end, so "a\r\n\r\nb" gives "a", "" and "b". A line end that closes the
    // text adds no empty line after it.
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace corvalt

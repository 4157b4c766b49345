/*
 * Reads and edits INI text held in a string. IniValue scans the text directly, while the other INI
 * functions first cut it into a table of line offsets, in which a section is a range of indexes.
 * Edits join slices of the old text around the new line, so comments and other sections come
 * through byte for byte. A separate check judges from the bytes whether text is UTF-8.
 */
#include "services/IniText.h"

#include "platform/Unicode.h"

namespace corvalt {

std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key) {
  const std::string wantSection = LowerCase(Trim(section));
  const std::string wantKey = LowerCase(Trim(key));
  bool inSection = false;
  size_t pos = 0;
  // CR and LF each end a line here, so a CR LF pair yields an extra empty line, skipped below. The
  // scan runs on past the section's end: a later section of the same name is searched when the
  // first lacks the key.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      inSection = close != std::string::npos && LowerCase(Trim(line.substr(1, close - 1))) == wantSection;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || LowerCase(Trim(line.substr(0, eq))) != wantKey) continue;
    std::string value = Trim(line.substr(eq + 1));
    // The size check keeps a lone quote from matching itself as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

namespace {

struct IniLine {
  size_t begin, end;  // the line without its break
  size_t next;        // where the next line begins
};

// The entries tile the text: each next is the following begin, so slices at these offsets join
// without loss. For "a\r\nb" they are {0,1,3} and {3,4,4}; next equal to end marks a last line
// without a break.
std::vector<IniLine> SplitLines(const std::string& text) {
  std::vector<IniLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

// The section a line opens ("" for none), and the key a line names.
std::optional<std::string> SectionOf(const std::string& line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  const size_t close = line.find(']');
  return LowerCase(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
}

// Expects a trimmed line. "=x" gives an empty name, which the callers drop. Letter case is kept
// because IniSectionKeys hands the name out.
std::optional<std::string> KeyOf(const std::string& line) {
  if (line.empty() || line[0] == ';' || line[0] == '[') return std::nullopt;
  return Trim(line.substr(0, line.find('=')));
}

// Lines [first, last) of the first section of that name; nullopt when missing.
std::optional<std::pair<size_t, size_t>> SectionRange(const std::string& text, const std::vector<IniLine>& lines,
                                                      const std::string& section) {
  const std::string want = LowerCase(Trim(section));
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(Trim(text.substr(lines[i].begin, lines[i].end - lines[i].begin)));
    if (!name || *name != want) continue;
    // Any header ends the range. The section's own header sits at first - 1, which IniWithValue
    // relies on.
    size_t last = i + 1;
    while (last < lines.size() && !SectionOf(Trim(text.substr(lines[last].begin, lines[last].end - lines[last].begin))))
      ++last;
    return std::make_pair(i + 1, last);
  }
  return std::nullopt;
}

std::optional<size_t> KeyLine(const std::string& text, const std::vector<IniLine>& lines,
                              std::pair<size_t, size_t> range, const std::string& key) {
  const std::string want = LowerCase(Trim(key));
  for (size_t i = range.first; i < range.second; ++i) {
    const auto name = KeyOf(Trim(text.substr(lines[i].begin, lines[i].end - lines[i].begin)));
    if (name && !name->empty() && LowerCase(*name) == want) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> IniSectionKeys(const std::string& text, const std::string& section) {
  std::vector<std::string> keys;
  const std::vector<IniLine> lines = SplitLines(text);
  const auto range = SectionRange(text, lines, section);
  if (!range) return keys;
  for (size_t i = range->first; i < range->second; ++i) {
    const auto name = KeyOf(Trim(text.substr(lines[i].begin, lines[i].end - lines[i].begin)));
    if (name && !name->empty()) keys.push_back(*name);
  }
  return keys;
}

std::vector<std::string> IniSectionNames(const std::string& text) {
  std::vector<std::string> names;
  for (const IniLine& line : SplitLines(text)) {
    const std::string trimmed = Trim(text.substr(line.begin, line.end - line.begin));
    // SectionOf lower-cases, so it serves as the test alone; the name is cut again to keep its
    // spelling.
    if (!SectionOf(trimmed)) continue;
    const size_t close = trimmed.find(']');
    names.push_back(Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
  }
  return names;
}

std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value) {
  const std::string line = key + "=" + value + "\r\n";
  const std::vector<IniLine> lines = SplitLines(text);
  const auto range = SectionRange(text, lines, section);
  if (!range) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
    return out + "[" + section + "]\r\n" + line;
  }
  // The slices leave out the old line together with its break, since the new line brings its own
  // CR LF.
  if (const auto at = KeyLine(text, lines, *range, key))
    return text.substr(0, lines[*at].begin) + line + text.substr(lines[*at].next);
  // After the last non-empty line of the section (or right after its header).
  size_t after = range->first - 1;
  // Blank lines before the next section stay behind the new key: in "[a]\r\nx=1\r\n\r\n[b]" a new
  // y goes directly after x=1.
  for (size_t i = range->first; i < range->second; ++i)
    if (!Trim(text.substr(lines[i].begin, lines[i].end - lines[i].begin)).empty()) after = i;
  std::string head = text.substr(0, lines[after].next);
  if (lines[after].next == lines[after].end) head += "\r\n";  // the last line had no break
  return head + line + text.substr(lines[after].next);
}

std::string IniWithoutKey(const std::string& text, const std::string& section, const std::string& key) {
  const std::vector<IniLine> lines = SplitLines(text);
  const auto range = SectionRange(text, lines, section);
  if (!range) return text;
  const auto at = KeyLine(text, lines, *range, key);
  if (!at) return text;
  return text.substr(0, lines[*at].begin) + text.substr(lines[*at].next);
}

bool LooksLikeUtf8(const std::string& bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return true;
  bool multibyte = false;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length; continuation bytes, 0xC0, 0xC1 and anything above
    // 0xF4 get 0. In "caf\xE9" the last byte asks for three bytes where one is left, so the text
    // is refused before a read past its end.
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > bytes.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    if (len > 1) multibyte = true;
    i += len;
  }
  // Pure ASCII and empty input give false: they show nothing about the encoding.
  return multibyte;
}

}  // namespace corvalt

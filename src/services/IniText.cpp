#include "services/IniText.h"

#include <algorithm>

#include "platform/Unicode.h"

namespace corvalt {

std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key) {
  const std::string wantSection = LowerCase(Trim(section));
  const std::string wantKey = LowerCase(Trim(key));
  bool inSection = false;
  size_t pos = 0;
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
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

namespace {

// Walks the lines of the first section named `section`; the visitor gets the
// key name (blanks dropped) and the line's span in the text, and returns true
// to stop.
template <typename Visit>
void ForEachKey(const std::string& text, const std::string& section, Visit visit) {
  const std::string wantSection = LowerCase(Trim(section));
  bool inSection = false, seen = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    const std::string line = Trim(text.substr(pos, end - pos));
    const size_t lineStart = pos;
    pos = next == end ? end + 1 : next;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (seen) return;  // only the first matching section counts
      const size_t close = line.find(']');
      inSection = close != std::string::npos && LowerCase(Trim(line.substr(1, close - 1))) == wantSection;
      seen = inSection;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    const std::string name = Trim(eq == std::string::npos ? line : line.substr(0, eq));
    if (visit(name, lineStart, std::min(next, text.size()))) return;
  }
}

}  // namespace

std::vector<std::string> IniKeys(const std::string& text, const std::string& section) {
  std::vector<std::string> keys;
  ForEachKey(text, section, [&](const std::string& name, size_t, size_t) {
    keys.push_back(name);
    return false;
  });
  return keys;
}

std::string IniWithoutKey(const std::string& text, const std::string& section, const std::string& key) {
  const std::string wantKey = LowerCase(Trim(key));
  std::string out = text;
  ForEachKey(text, section, [&](const std::string& name, size_t from, size_t to) {
    if (LowerCase(name) != wantKey) return false;
    out = text.substr(0, from) + text.substr(to);
    return true;
  });
  return out;
}

bool LooksLikeUtf8(const std::string& bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return true;
  bool multibyte = false;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > bytes.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    if (len > 1) multibyte = true;
    i += len;
  }
  return multibyte;
}

}  // namespace corvalt

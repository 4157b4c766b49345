#include "services/IniText.h"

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

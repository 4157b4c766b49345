#include "services/Manifest.h"

#include "platform/Unicode.h"

namespace corvalt {
namespace {

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string NormalisePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  while (StartsWith(path, "./")) path.erase(0, 2);
  return LowerCase(path);
}

}  // namespace

Manifest Manifest::Parse(const std::string& text) {
  Manifest m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.size() < 67) continue;
    const std::string sum = line.substr(0, 64);
    if (!IsHex64(sum) || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    m.sums_[NormalisePath(line.substr(66))] = LowerCase(sum);
  }
  return m;
}

std::optional<std::string> Manifest::SumOf(const std::string& entry) const {
  auto it = sums_.find(NormalisePath(entry));
  if (it == sums_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvalt

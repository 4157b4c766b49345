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
  if (line.size() < 67) return "too short";
  sum = line.substr(0, 64);
  if (!IsHex64(sum)) return "no SHA-256 in hexadecimal";
  if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return "no blank after the sum";
  path = line.substr(66);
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

}  // namespace

std::optional<Manifest> Manifest::Parse(const std::string& text, std::string* problem) {
  Manifest m;
  size_t pos = 0;
  for (int number = 1; pos < text.size(); ++number) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string sum, path;
    const std::string why = ReadLine(line, sum, path);
    if (!why.empty()) {
      if (problem != nullptr) *problem = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
    m.sums_[NormalisePath(path)] = LowerCase(sum);
  }
  return m;
}

std::optional<std::string> Manifest::SumOf(const std::string& entry) const {
  auto it = sums_.find(NormalisePath(entry));
  if (it == sums_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvalt

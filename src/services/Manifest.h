// The update server's list of SHA-256 sums: a file named "SHA256SUMS" in
// each of its folders, in the format that `sha256sum` writes:
//   <64 hex digits><blank><blank or *><path below that folder, "/" separators>
// (a line starting with "\" carries a path with "\\" and "\n" escaped).
// Blank lines and lines starting with "#" are ignored; any other line that
// is not of that form makes the whole list unreadable.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace corvalt {

inline constexpr const char* kManifestName = "SHA256SUMS";

class Manifest {
 public:
  // nullopt when the text is not sha256sum output; `problem` then names the
  // first line that is not ("line 3: ...").
  static std::optional<Manifest> Parse(const std::string& text, std::string* problem = nullptr);
  // The expected sum of an entry (letter case of the path ignored, as the
  // server's file system does); nullopt when the list does not name it.
  std::optional<std::string> SumOf(const std::string& entry) const;
  size_t Size() const { return sums_.size(); }

 private:
  std::map<std::string, std::string> sums_;  // lower-cased path -> lower-case hex
};

}  // namespace corvalt

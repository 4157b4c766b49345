// The update server's list of SHA-256 sums: a file named "SHA256SUMS" in
// each of its folders, in the format that `sha256sum` writes:
//   <64 hex digits><blank><blank or *><path below that folder, "/" separators>
// (a line starting with "\" carries a path with "\\" and "\n" escaped).
// Blank lines and lines starting with "#" are ignored by `sha256sum -c`; any
// other line that is not of that form makes the whole list unreadable.
// Three kinds of "#" line carry facts about the list (others are comments):
//   # serial: <1 to 18 digits>          the list's serial, higher for a newer list
//   # expires: <YYYY-MM-DDThh:mm:ssZ>   when the list stops counting (UTC)
//   # size: <bytes> <path>               a file's length (one line a file)
// Each of the first two at most once; a size line for a path the list has no
// sum for, a second size line for a path, a second sum line for a file
// (two paths Windows takes for the same file: letter case, "./", "\" for
// "/", trailing dots or blanks), or any malformed line of these kinds makes
// the list unreadable. Whether a list without serial or expiry
// counts is the caller's decision (the downloads refuse it).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvalt {

inline constexpr const char* kManifestName = "SHA256SUMS";
// The furthest ahead of the PC's clock a list's expiry may lie: expiry is
// what bounds how long a signed list can be replayed to a PC that has not
// seen a newer one.
inline constexpr int64_t kMaxListLifetimeSeconds = 400 * 86400;
// The folder of the working folder that keeps each server folder's list and
// signature, along the folder's address.
inline constexpr const char* kKeptListsFolder = "lists";

// The name in the download folder of a list's entry: the entry itself, or
// what follows its first "/".
inline std::string LocalEntryName(const std::string& entry) {
  const size_t slash = entry.find('/');
  return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

class Manifest {
 public:
  // nullopt when the text is not sha256sum output; `problem` then names the
  // first line that is not ("line 3: ...").
  static std::optional<Manifest> Parse(const std::string& text, std::string* problem = nullptr);
  // The expected sum of an entry (letter case of the path ignored, as the
  // server's file system does); nullopt when the list does not name it.
  std::optional<std::string> SumOf(const std::string& entry) const;
  // The length a size line gives for an entry (letter case ignored); nullopt
  // when no size line names it.
  std::optional<int64_t> LengthOf(const std::string& entry) const;
  size_t Size() const { return sums_.size(); }
  // The paths the list names, as written and in the list's order (each once,
  // whatever its letter case).
  const std::vector<std::string>& Paths() const { return paths_; }
  // The serial line's number; nullopt when the list has none.
  std::optional<uint64_t> Serial() const { return serial_; }
  // The expiry line's time in Unix seconds (UTC); nullopt when the list has none.
  std::optional<int64_t> Expires() const { return expires_; }

 private:
  std::map<std::string, std::string> sums_;  // lower-cased path -> lower-case hex
  std::vector<std::string> paths_;
  std::map<std::string, int64_t> lengths_;   // lower-cased path -> bytes
  std::optional<uint64_t> serial_;
  std::optional<int64_t> expires_;
};

// "YYYY-MM-DDThh:mm:ssZ" as Unix seconds; nullopt for any other text or an
// impossible date or time.
std::optional<int64_t> ParseUtcTime(const std::string& text);
// Unix seconds as "YYYY-MM-DDThh:mm:ssZ".
std::string FormatUtcTime(int64_t unixTime);

}  // namespace corvalt

/*
 * Gives the program a Windows file system kept in a temporary folder of the Linux host. A Windows
 * path is parsed into a drive or share plus steps, led through substituted drives, mapped drives
 * and shares, and matched step by step to a host path, ignoring letter case. Failures come back as
 * the last-error code held by SimSystem or as a PlatformError. Sharing rules rest on tables keyed
 * by the resolved path, in which locks, holds and open writers make a file busy. One recursive
 * mutex guards these tables, since the methods call each other and writers and holds update them
 * too.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <atomic>
#include <cctype>
#include <fstream>
#include <random>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"
#include "services/IniText.h"
#include "services/TextRules.h"
#include "services/TextFile.h"

namespace fs = std::filesystem;

namespace corvalt::sim {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The cast matters for the bytes of non-ASCII text: isalpha and toupper are undefined for a
// negative char.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Pieces between separators; `keepEmpty` keeps the empty pieces of doubled separators.
std::vector<std::string> Split(const std::string& text, bool keepEmpty, bool slashToo) {
  // For "a", two separators and "b", keeping empty pieces gives "a", "" and "b", and dropping them
  // gives "a" and "b". With keepEmpty, a closing separator adds an empty last piece, and an empty
  // text gives one empty piece.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '\\' || (slashToo && c == '/')) {
      if (keepEmpty || !cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (keepEmpty || !cur.empty()) parts.push_back(cur);
  return parts;
}

// GetFullPathNameW's treatment of the steps below a root: separators in
// runs count once, "." steps drop, ".." steps remove the step before (never
// the root), a step ending in "." loses one dot (a step of dots only is a
// name), and when the text does
// not end in a separator the last step loses its trailing dots and blanks.
std::vector<std::string> NormaliseSteps(const std::string& rest) {
  // For "\Temp\.\x\..\log. " the pieces are "Temp", ".", "x", ".." and "log. ". The last one is
  // trimmed to "log", "." is dropped and ".." takes "x" away, which leaves "Temp" and "log".
  std::vector<std::string> pieces = Split(rest, false, true);
  const bool endsInSeparator = !rest.empty() && IsSeparator(rest.back());
  // "." and ".." are kept from the trimming, which would reduce them to nothing before the loop
  // below can act on them.
  if (!endsInSeparator && !pieces.empty() && pieces.back() != "." && pieces.back() != "..") {
    std::string& last = pieces.back();
    while (!last.empty() && (last.back() == '.' || last.back() == ' ')) last.pop_back();
    if (last.empty()) pieces.pop_back();
  }
  std::vector<std::string> steps;
  for (std::string& piece : pieces) {
    if (piece == ".") continue;
    if (piece == "..") {
      // A ".." with nothing before it is dropped, so a path cannot climb above its drive or share.
      if (!steps.empty()) steps.pop_back();
      continue;
    }
    // Takes one dot off: a middle step "a.." becomes "a.", while "..." has no other character and
    // stays as it is. The piece is not empty here, because Split dropped empty pieces and the
    // trimming removes a last one it emptied.
    if (piece.back() == '.' && piece.find_first_not_of('.') != std::string::npos) piece.pop_back();
    steps.push_back(piece);
  }
  return steps;
}

bool StartsWithNoCase(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && LowerCase(text.substr(0, start.size())) == LowerCase(start);
}

// "X:" followed by nothing or a separator.
bool IsDriveRoot(const std::string& text, bool separatorsBoth) {
  // A drive-relative text such as "C:foo" fails, because the third character has to be a
  // separator.
  return text.size() >= 2 && IsLetter(text[0]) && text[1] == ':' &&
         (text.size() == 2 || text[2] == '\\' || (separatorsBoth && text[2] == '/'));
}

// The random number keeps processes apart that run at the same time, and the counter keeps apart
// several file systems made within one process.
fs::path MakeTempRoot() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path p = fs::temp_directory_path() /
               ("corvalt-sim-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(p);
  return p;
}

}  // namespace

// root_ has to exist before the body runs, because AddDrive creates the folder of the drive below
// it.
SimFileSystem::SimFileSystem(SimSystem& system) : system_(system), root_(MakeTempRoot()) { AddDrive('C'); }

SimFileSystem::~SimFileSystem() {
  // The form with an error code does not throw when an entry cannot be removed, as an exception
  // leaving a destructor would end the process.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Files are told apart by where their texts lead, as Windows tells them
// apart: a lock on "C:\\A\\f" holds for "\\\\?\\C:\\a\\F" too.
std::string SimFileSystem::Key(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Working out a key is bookkeeping, not a call of the program, so the last-error code that
  // ResolvePath may set is put back.
  const uint32_t kept = system_.GetLastError();
  const std::optional<std::string> resolved = ResolvePath(path);
  system_.SetLastError(kept);
  if (resolved) return LowerCase(*resolved);
  // A path that cannot be resolved still gets a usable key: its own text in lower case with
  // backslashes. The tables can then be asked about any path without a separate error case.
  std::string k = LowerCase(path);
  for (char& c : k)
    if (c == '/') c = '\\';
  return k;
}

std::string SimFileSystem::WinPath::Text() const {
  // The root carries its own backslash, so no steps give "C:\" and the steps "a" and "b" give
  // "C:\a\b". ParseFull can read the result again, which Subst and MapDrive rely on when they
  // store it.
  std::string text = unc ? "\\\\" + server + "\\" + share + "\\" : std::string(1, drive) + ":\\";
  for (size_t i = 0; i < steps.size(); ++i) text += (i ? "\\" : "") + steps[i];
  return text;
}

// Reads a text in one of four forms: literal "\\?\", device "\\.\", UNC, or a drive letter. No
// host file is looked at; the result says what the text means, not whether it exists. A relative
// path gives nothing, and a bare "C:" counts as the root if bareDriveIsRoot says so, since Windows
// otherwise reads it as the current folder of that drive.
std::optional<SimFileSystem::WinPath> SimFileSystem::ParseFull(const std::string& text, bool bareDriveIsRoot) {
  WinPath out;
  if (text.rfind("\\\\?\\", 0) == 0) {
    // Taken literally: no separators merged, no "." or ".." read, nothing trimmed.
    std::string rest = text.substr(4);
    // In the literal form a share is written with "UNC" in front: "\\?\UNC\srv\pub\a" gives server
    // "srv", share "pub" and the step "a".
    if (StartsWithNoCase(rest, "UNC\\")) {
      out.unc = true;
      rest = rest.substr(4);
    } else if (IsDriveRoot(rest, false)) {
      out.drive = Upper(rest[0]);
      // Skips the letter, the colon and the separator: "C:\a" leaves "a", while "C:" and "C:\"
      // leave nothing.
      rest = rest.size() > 3 ? rest.substr(3) : std::string();
    } else {
      return std::nullopt;
    }
    std::vector<std::string> pieces = Split(rest, true, false);
    // Empty pieces are kept by this Split so that doubled separators can be refused below. The one
    // that stems from a closing separator, or from an empty rest, is legitimate and is taken off
    // first.
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();  // one closing separator
    // In this form such pieces would be literal names, so the path is refused instead of being
    // normalised.
    for (const std::string& piece : pieces)
      if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    if (out.unc) {
      if (pieces.size() < 2) return std::nullopt;
      out.server = pieces[0];
      out.share = pieces[1];
      pieces.erase(pieces.begin(), pieces.begin() + 2);
    }
    out.steps = pieces;
    return out;
  }
  std::string rest;
  if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && (text[2] == '.' || text[2] == '?') &&
      IsSeparator(text[3])) {
    // "\\\\.\\": a device path, normalised below "\\\\.\\" itself, so that
    // "\\\\.\\C:\\..\\Windows" names the device "Windows". A drive or UNC device only.
    std::vector<std::string> steps = NormaliseSteps(text.substr(4));
    // The device spelling of a share: "\\.\UNC\srv\pub\a" has the steps "UNC", "srv", "pub" and
    // "a", so at least three are needed, and those after the third are the path within the share.
    if (steps.size() >= 3 && LowerCase(steps[0]) == "unc") {
      out.unc = true;
      out.server = steps[1];
      out.share = steps[2];
      out.steps.assign(steps.begin() + 3, steps.end());
      return out;
    }
    // The first step has to be exactly a letter and a colon; other device names are refused.
    if (steps.empty() || steps[0].size() != 2 || !IsDriveRoot(steps[0], true)) return std::nullopt;
    out.drive = Upper(steps[0][0]);
    out.steps.assign(steps.begin() + 1, steps.end());
    return out;
  } else if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    std::vector<std::string> pieces = Split(text.substr(2), true, true);
    // Server and share are taken from the text before ".." is worked out, so that no ".." can
    // remove them. Empty pieces are kept so that a missing server or share is noticed.
    if (pieces.size() < 2 || pieces[0].empty() || pieces[1].empty()) return std::nullopt;
    out.unc = true;
    out.server = pieces[0];
    out.share = pieces[1];
    // Cuts behind the share's name: in "\\srv\pub\a" that is 2 + 3 + 1 + 3 = 9, which leaves "\a".
    // For a share without a path the cut falls at the end of the text and there are no steps.
    out.steps = NormaliseSteps(text.substr(2 + pieces[0].size() + 1 + pieces[1].size()));
    return out;
  } else {
    rest = text;
  }
  if (!IsDriveRoot(rest, true) || (rest.size() == 2 && !bareDriveIsRoot)) return std::nullopt;
  out.drive = Upper(rest[0]);
  out.steps = NormaliseSteps(rest.substr(2));
  return out;
}

namespace {
void Append(SimFileSystem::WinPath& base, const std::vector<std::string>& steps) {
  base.steps.insert(base.steps.end(), steps.begin(), steps.end());
}
}  // namespace

std::optional<SimFileSystem::WinPath> SimFileSystem::Locate(const WinPath& path, int depth) const {
  // Substituted drives, mapped drives and shares can lead to one another, even in a circle such as
  // X: to Y: and back to X:. The limit ends such a chain, and the path then counts as leading
  // nowhere.
  if (depth > 8) return std::nullopt;
  if (!path.unc) {
    std::optional<WinPath> target;
    // A substituted letter goes before a mapped one, and both hide a real drive of the same
    // letter. The steps of the path are appended to the target, which is then located in turn:
    // with X: standing for "C:\a", "X:\b" becomes "C:\a\b".
    if (auto s = substs_.find(path.drive); s != substs_.end()) target = ParseFull(s->second);
    else if (auto m = mapped_.find(path.drive); m != mapped_.end()) target = ParseFull(m->second);
    else return drives_.count(path.drive) ? std::optional<WinPath>(path) : std::nullopt;
    if (!target) return std::nullopt;
    Append(*target, path.steps);
    return Locate(*target, depth + 1);
  }
  auto share = shares_.find(LowerCase("\\\\" + path.server + "\\" + path.share));
  if (share != shares_.end()) {
    // A share without a folder has storage of its own, so the search ends here. Server and share
    // are replaced by the spelling given to AddShare, so different spellings give the same located
    // path.
    if (share->second.folder.empty()) {
      WinPath own = path;
      std::vector<std::string> names = Split(share->second.name, false, false);
      own.server = names[0];
      own.share = names[1];
      return own;
    }
    std::optional<WinPath> target = ParseFull(share->second.folder);
    if (!target) return std::nullopt;
    Append(*target, path.steps);
    return Locate(*target, depth + 1);
  }
  // The administrative shares of this PC: \\localhost\C$ is C:\.
  const std::string server = LowerCase(path.server);
  const bool thisPc = server == "localhost" || server == "127.0.0.1" || server == LowerCase(system_.computerName);
  // Reached after the shares that were added, so an added share of this name goes first. The
  // letter must be a real drive, and the result is not led through substitutions again.
  if (thisPc && path.share.size() == 2 && path.share[1] == '$' && drives_.count(Upper(path.share[0]))) {
    WinPath local;
    local.drive = Upper(path.share[0]);
    local.steps = path.steps;
    return local;
  }
  return std::nullopt;
}

std::optional<SimFileSystem::WinPath> SimFileSystem::Locate(const std::string& text) const {
  for (const auto& volume : volumeNames_) {
    const std::string& name = volume.first;
    // The name must be followed by a backslash or the end, otherwise a longer name that merely
    // begins with it would match. The names are stored in lower case by AddVolumeName, so one side
    // of the comparison is enough to convert.
    if (text.size() >= name.size() && LowerCase(text.substr(0, name.size())) == name &&
        (text.size() == name.size() || text[name.size()] == '\\')) {
      // The volume's name is swapped for its drive in the literal form: if it stands for C, the
      // name followed by "\a" becomes "\\?\C:\a", and the name alone becomes the root "\\?\C:\".
      // The steps are therefore not normalised.
      std::optional<WinPath> path = ParseFull("\\\\?\\" + std::string(1, volume.second) + ":\\" +
                                              (text.size() > name.size() + 1 ? text.substr(name.size() + 1) : ""), true);
      return path ? Locate(*path) : std::nullopt;
    }
  }
  std::optional<WinPath> path = ParseFull(text, true);
  return path ? Locate(*path) : std::nullopt;
}

// Expects a path that came out of Locate. Such a path names a real drive or a share with its own
// storage; for a share that is not in the table, at() would throw.
fs::path SimFileSystem::HostRoot(const WinPath& located) const {
  if (!located.unc) return root_ / std::string(1, located.drive);
  return shares_.at(LowerCase("\\\\" + located.server + "\\" + located.share)).host;
}

std::optional<fs::path> SimFileSystem::FindEntry(const fs::path& folder, const std::string& step) const {
  std::error_code ec;
  // The exact spelling is tried first, which decides between host entries that differ in letter
  // case alone. symlink_status looks at the link itself, so a link whose target is gone is still
  // found as an entry.
  if (fs::exists(fs::symlink_status(folder / step, ec))) return folder / step;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  // Windows names ignore letter case: find an entry that matches that way.
  const std::string want = LowerCase(step);
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (LowerCase(entry.path().filename().string()) == want) return entry.path();
  // Short names come last, so a real entry of that name goes before an alias. They are kept per
  // canonical folder, which makes them hold when the folder is reached through a link, and the
  // entry behind the alias must still be there.
  auto names = shortNames_.find(fs::canonical(folder, ec).string());
  if (names != shortNames_.end()) {
    auto name = names->second.find(want);
    if (name != names->second.end() && fs::exists(fs::symlink_status(folder / name->second, ec)))
      return folder / name->second;
  }
  return std::nullopt;
}

void SimFileSystem::Subst(char letter, const std::string& target) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const std::optional<WinPath> path = ParseFull(target);
  if (!path) throw std::invalid_argument("subst target is no full path: " + target);
  // Stored as normalised text and followed anew by Locate at each use. The target need not exist
  // yet, and a later change to a drive or share it passes through takes effect.
  substs_[Upper(letter)] = path->Text();
}

void SimFileSystem::MapDrive(char letter, const std::string& share) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const std::optional<WinPath> path = ParseFull(share);
  if (!path || !path->unc) throw std::invalid_argument("no share: " + share);
  // Steps below the share are kept, so a letter can stand for a folder inside a share. Whether the
  // share is known shows when the drive is used.
  mapped_[Upper(letter)] = path->Text();
}

void SimFileSystem::AddShare(const std::string& share, const std::string& folder) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const std::optional<WinPath> path = ParseFull(share);
  if (!path || !path->unc || !path->steps.empty()) throw std::invalid_argument("no share: " + share);
  // The host folder stays empty for a share backed by a Windows folder, because Locate goes on to
  // that folder and HostRoot is not asked about the share.
  Share added{"\\\\" + path->server + "\\" + path->share, folder, {}};
  if (folder.empty()) {
    // Named by the number of shares at that moment, "shares/0" for the first, so the server's name
    // need not be a valid host name. The single-letter folders of the drives beside it cannot
    // clash with "shares".
    added.host = root_ / "shares" / std::to_string(shares_.size());
    fs::create_directories(added.host);
  } else if (!ParseFull(folder)) {
    throw std::invalid_argument("share folder is no full path: " + folder);
  }
  shares_[LowerCase(added.name)] = added;
}

void SimFileSystem::AddVolumeName(const std::string& name, char drive) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  volumeNames_[LowerCase(name)] = Upper(drive);
}

void SimFileSystem::SetShortName(const std::string& path, const std::string& shortName) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const fs::path host = HostPath(path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(host, ec))) throw std::invalid_argument("no such entry: " + path);
  // The table is keyed by the canonical parent folder, the same form in which FindEntry asks for
  // it, and by the lower-cased alias. This needs the entry to exist, hence the check above.
  shortNames_[fs::canonical(host.parent_path()).string()][LowerCase(shortName)] = host.filename().string();
}

void SimFileSystem::AddDrive(char letter, DriveType type, int64_t freeBytes) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Adding a letter again replaces its type and free space, while the files already in its host
  // folder stay.
  drives_[letter] = Drive{type, freeBytes};
  fs::create_directories(root_ / std::string(1, letter));
}

void SimFileSystem::SetFreeBytes(char letter, int64_t freeBytes) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))].freeBytes = freeBytes;
}

// Whether the path's root leads somewhere: a drive, or a share.
bool SimFileSystem::DriveExists(const std::string& path) const { return Locate(path).has_value(); }

// Gives null for a path that leads to a share or nowhere. The pointer goes into drives_, and the
// writers keep the address of freeBytes behind it, so an entry must stay in place while a writer
// is open.
SimFileSystem::Drive* SimFileSystem::DriveOf(const std::string& path) {
  const std::optional<WinPath> located = Locate(path);
  if (!located || located->unc) return nullptr;
  auto drive = drives_.find(located->drive);
  return drive == drives_.end() ? nullptr : &drive->second;
}

fs::path SimFileSystem::HostPath(const std::string& windowsPath) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const std::optional<WinPath> located = Locate(windowsPath);
  // A path that leads nowhere gets a place below the temporary root instead of an error, so a
  // caller that opens it fails there and touches nothing else on the host.
  if (!located) return root_ / "invalid" / "path";
  fs::path p = HostRoot(*located);
  // An entry that exists is taken in the host's spelling. A step that is not found is added as
  // written, so a new file or folder gets the caller's spelling.
  for (const std::string& step : located->steps) p = FindEntry(p, step).value_or(p / step);
  return p;
}

// Returns false so that a method can set the code and give its answer in one statement.
bool SimFileSystem::Fail(uint32_t code) {
  system_.SetLastError(code);
  return false;
}

// GetFileAttributesW's error for a name that is not there: 2 when its folder
// exists, 3 when the folder (or the drive) is missing.
bool SimFileSystem::NotFound(const std::string& path) {
  std::optional<WinPath> located = Locate(path);
  if (!located) return Fail(kErrorPathNotFound);
  // Drops the last step and looks for the folder that would hold it. For "C:\a\f" the code is 2 if
  // "a" is a folder and 3 if it is not; a root has no step to drop and is judged itself.
  if (!located->steps.empty()) located->steps.pop_back();
  std::error_code ec;
  fs::path folder = HostRoot(*located);
  for (const std::string& step : located->steps) folder = FindEntry(folder, step).value_or(folder / step);
  return Fail(fs::is_directory(folder, ec) ? kErrorFileNotFound : kErrorPathNotFound);
}

// The existence checks set the last-error code when the answer is no, as
// GetFileAttributesW does; a yes leaves it alone.
bool SimFileSystem::FileExists(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::error_code ec;
  // Links are followed, so a link to a file counts as a file. A folder of that name is a no, with
  // the code for a missing file, as its parent is there.
  if (DriveExists(path) && fs::is_regular_file(HostPath(path), ec)) return true;
  return NotFound(path);
}

bool SimFileSystem::DirectoryExists(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::error_code ec;
  if (DriveExists(path) && fs::is_directory(HostPath(path), ec)) return true;
  return NotFound(path);
}

// CREATE_ALWAYS and OPEN_ALWAYS succeed with ERROR_ALREADY_EXISTS when the
// file was there, and 0 when they created it.
void SimFileSystem::SetOpenAlwaysError(bool existed) { system_.SetLastError(existed ? kErrorAlreadyExists : 0); }

bool SimFileSystem::ForceDirectories(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const std::optional<WinPath> located = Locate(path);
  if (!located) return Fail(kErrorPathNotFound);
  // The host would accept these characters, so they are refused here, before any part of the path
  // is created.
  for (const std::string& part : located->steps)
    if (part.find_first_of("<>:\"|?*") != std::string::npos) return Fail(123);  // ERROR_INVALID_NAME
  std::error_code ec;
  fs::path host = HostPath(path);
  if (fs::is_directory(host, ec)) return true;
  fs::create_directories(host, ec);
  // If something stands at the path although it is no folder, such as a file, the code says so;
  // other failures count as denied access.
  if (ec) return Fail(fs::exists(host) ? kErrorAlreadyExists : kErrorAccessDenied);
  return true;
}

bool SimFileSystem::DeleteFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) return Fail(kErrorFileNotFound);
  // The key is that of the resolved path, so a lock set through another spelling, a substituted
  // drive or a link also stops the delete.
  if (Busy(Key(path))) return Fail(kErrorSharingViolation);
  std::error_code ec;
  fs::remove(HostPath(path), ec);
  return ec ? Fail(kErrorAccessDenied) : true;
}

bool SimFileSystem::CopyFile(const std::string& source, const std::string& target) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(source)) return Fail(kErrorFileNotFound);
  // The order of the checks decides which code is reported when several apply: a busy target goes
  // before a missing folder, and a read-only folder comes last. Whether the source is busy is not
  // asked.
  if (Busy(Key(target))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(target))) return Fail(kErrorPathNotFound);
  if (readOnlyFolders_.count(Key(ExtractFileDir(target)))) return Fail(kErrorAccessDenied);
  std::error_code ec;
  fs::copy_file(HostPath(source), HostPath(target), fs::copy_options::overwrite_existing, ec);
  return ec ? Fail(kErrorAccessDenied) : true;
}

std::string SimFileSystem::ReadFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", kErrorFileNotFound);
  // Raised for files marked unreadable, which stand for a file another process holds. Locks and
  // open writers are not consulted by this method.
  if (unreadable_.count(Key(path)))
    throw PlatformError("Cannot open file \"" + path + "\". 다른 프로세스가 파일을 사용 중입니다.",
                        kErrorSharingViolation);
  std::ifstream in(HostPath(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // ReadFilePieces, held files and CopyPlainFile add to the same counter; Get and ReadFileRange do
  // not.
  bytesRead += static_cast<int64_t>(ss.str().size());
  return ss.str();
}

bool SimFileSystem::AppendFile(const std::string& path, const std::string& bytes) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (Busy(Key(path))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(path))) return Fail(kErrorPathNotFound);
  // Must be asked before the stream is opened, because opening creates the file. A no also sets an
  // error code, which SetOpenAlwaysError replaces once the write has succeeded.
  const bool existed = FileExists(path);
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::app);
  out << bytes;
  if (!out.good()) return Fail(kErrorAccessDenied);
  SetOpenAlwaysError(existed);
  return true;
}

bool SimFileSystem::WriteFile(const std::string& path, const std::string& bytes) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (Busy(Key(path))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(path))) return Fail(kErrorPathNotFound);
  // Read-only folders are a table of keys, not permissions on the host, so the refusal does not
  // depend on the user the process runs as.
  if (readOnlyFolders_.count(Key(ExtractFileDir(path)))) return Fail(kErrorAccessDenied);
  const bool existed = FileExists(path);
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) return Fail(kErrorAccessDenied);
  SetOpenAlwaysError(existed);
  return true;
}

namespace {
// The shell's delete of older Windows (XP) walks into a linked folder and
// empties its target before it removes the link; the simulated shell does
// the same, so that a removal that leaves links to it shows the damage.
void RemoveThroughLinks(const fs::path& host, std::error_code& ec) {
  // is_directory follows a link, and that is what leads the recursion into the linked folder. The
  // contents have to go first because fs::remove takes a folder only when it is empty; of a link
  // it removes the link itself.
  if (fs::is_directory(host, ec)) {
    for (const auto& entry : fs::directory_iterator(host, ec)) RemoveThroughLinks(entry.path(), ec);
  }
  fs::remove(host, ec);
}
}  // namespace

int SimFileSystem::ShellDelete(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  constexpr int kDeFileNotFound = 0x7C;  // what the shell answers for a missing item
  if (!DriveExists(path)) return kDeFileNotFound;
  std::error_code ec;
  // A pattern at the end empties the folder and leaves the folder itself in place. The answers of
  // this method are the shell's own return codes, with 0 for success.
  if (EndsWith(path, "\\*.*") || EndsWith(path, "\\*")) {
    const std::string folder = ExtractFileDir(path);
    if (!DirectoryExists(folder)) return kDeFileNotFound;
    // The entries are checked before the first is removed, so a busy one among them stops the
    // delete while the folder still has its contents.
    for (const auto& entry : ListDirectory(folder))
      if (Busy(Key(folder + "\\" + entry.name))) return kErrorSharingViolation;
    for (const auto& entry : fs::directory_iterator(HostPath(folder), ec)) RemoveThroughLinks(entry.path(), ec);
    return ec ? static_cast<int>(kErrorAccessDenied) : 0;
  }
  fs::path host = HostPath(path);
  if (!fs::exists(host, ec)) return kDeFileNotFound;
  const std::string key = Key(path);
  // The backslash behind the key keeps neighbours apart: deleting "c:\a" is stopped by a lock on
  // "c:\a\f" but not by one on "c:\ab".
  for (const std::string& l : locked_)
    if (l == key || StartsWith(l, key + "\\")) return kErrorSharingViolation;
  for (const auto& h : held_)
    if (h.first == key || StartsWith(h.first, key + "\\")) return kErrorSharingViolation;
  RemoveThroughLinks(host, ec);
  return ec ? static_cast<int>(kErrorAccessDenied) : 0;
}

std::vector<DirEntry> SimFileSystem::ListDirectory(const std::string& folder) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::vector<DirEntry> out;
  if (!DirectoryExists(folder)) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(HostPath(folder), ec))
    out.push_back(DirEntry{entry.path().filename().string(), entry.is_directory(), entry.is_symlink()});
  // The host lists entries in no particular order, so they are sorted by name to give the same
  // result on each run.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // Called after the list is complete, so a change the callback makes to the folder is not in the
  // result. The mutex is held, but being recursive it lets the callback use this file system on
  // the same thread.
  if (afterListing) afterListing(folder);
  return out;
}

int64_t SimFileSystem::FreeBytes(const std::string& folder) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // As GetDiskFreeSpaceExW: the folder must be there (a root of a drive that is, is).
  if (!DriveExists(folder) || !DirectoryExists(folder)) return -1;
  // The number belongs to the drive the path finally leads to, so a substituted letter shares it
  // with the drive behind it. A failure is -1, which cannot be mistaken for a full disk with 0
  // bytes.
  const Drive* drive = DriveOf(folder);
  return drive ? drive->freeBytes : int64_t(100) << 30;  // a share's own storage: plenty
}

DriveType SimFileSystem::GetDriveType(const std::string& root) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!DriveExists(root)) return DriveType::NoRootDir;
  const std::optional<WinPath> path = ParseFull(root, true);
  // Judged by the letter as written, not by where it leads: a mapped drive is remote even if its
  // share is a folder on a drive of this PC.
  if (path->unc || mapped_.count(path->drive)) return DriveType::Remote;
  const Drive* drive = DriveOf(root);
  return drive ? drive->type : DriveType::Remote;
}

std::optional<FixedFileVersion> SimFileSystem::GetFileVersion(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) return std::nullopt;
  // Looked up by the resolved path in a table; the contents of the file are not examined. A file
  // without an entry is treated as one that carries no version.
  auto it = versions_.find(Key(path));
  if (it == versions_.end()) return std::nullopt;
  return it->second;
}

void SimFileSystem::Put(const std::string& path, const std::string& bytes) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Another program cannot write a file the setup holds either.
  if (held_.count(Key(path))) throw PlatformError("Sharing violation: " + path, kErrorSharingViolation);
  const uint32_t kept = system_.GetLastError();  // a test's own set-up, not a call of the program
  const std::string folder = ExtractFileDir(path);
  // Missing folders are made on the way. Locks and read-only folders are not asked, so a file can
  // be placed where the program itself would be refused.
  ForceDirectories(folder);
  system_.SetLastError(kept);
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file gives an empty text, without an exception and without touching the last-error
// code.
std::string SimFileSystem::Get(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::ifstream in(HostPath(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace corvalt::sim

namespace corvalt::sim {

std::string SimFileSystem::ReadIniString(const std::string& file, const std::string& section, const std::string& key) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // A file that is missing or cannot be read gives the same empty text as a missing key, so the
  // caller cannot tell these cases apart.
  if (!FileExists(file) || unreadable_.count(Key(file))) return {};
  const std::string bytes = Get(file);
  // The profile functions read a UTF-16 file as such, any other in the ANSI code page.
  const std::string text =
      EncodingOf(bytes) == TextEncoding::Utf16Le ? DecodeText(system_, bytes) : system_.FromAnsi(bytes);
  return IniValue(text, section, key).value_or("");
}

}  // namespace corvalt::sim

namespace corvalt::sim {
namespace {

// An open writer shares the file for reading only, as the real one's handle
// (FILE_SHARE_READ): until Close or its end the file cannot be deleted,
// replaced, written by another, held or read by ReadFilePieces.
class SimFileWriter : public IFileWriter {
 public:
  // freeBytes is null for a file on a share, where space is not counted, and a negative amount
  // switches the check off as well. longest points to the entry that keeps the greatest length
  // reached under this key, across all its writers.
  SimFileWriter(std::recursive_mutex& mutex, std::filesystem::path host, int64_t* freeBytes, int64_t* longest,
                std::map<std::string, int>& writing, std::string key, bool append = false)
      : mutex_(mutex), host_(std::move(host)), freeBytes_(freeBytes), longest_(longest), writing_(writing),
        key_(std::move(key)) {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    out_.open(host_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out_) throw PlatformError("Cannot create file", kErrorAccessDenied);
    std::error_code ec;
    if (append) length_ = static_cast<int64_t>(std::filesystem::file_size(host_, ec));
    if (ec) length_ = 0;
    // Counted after the file has been opened: a constructor that throws gets no destructor call,
    // so a count made earlier would leave the file busy for good.
    ++writing_[key_];
    open_ = true;
  }
  ~SimFileWriter() override { LetGo(); }
  void Write(const char* data, size_t size) override {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A piece that does not fit is refused as a whole. With 10 bytes free, a piece of 6 leaves 4,
    // and a second piece of 6 raises the error with nothing of it written and the 4 still free.
    if (freeBytes_ && *freeBytes_ >= 0 && static_cast<int64_t>(size) > *freeBytes_)
      throw PlatformError("디스크 공간이 부족합니다.", 112);
    out_.write(data, static_cast<std::streamsize>(size));
    out_.flush();  // written bytes are in the file at once, as WriteFile leaves them
    if (!out_) throw PlatformError("Write error", 29);
    if (freeBytes_ && *freeBytes_ >= 0) *freeBytes_ -= static_cast<int64_t>(size);
    length_ += static_cast<int64_t>(size);
    *longest_ = std::max(*longest_, length_);
  }
  // Gives up the claim first and then reports a failed close, so the file is not left busy by the
  // error. The destructor afterwards finds open_ false and does nothing more.
  void Close() override {
    LetGo();
    out_.close();
    if (out_.fail()) throw PlatformError("Write error", 29);
  }

 private:
  void LetGo() {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!open_) return;
    open_ = false;
    // The entry is erased at zero because Busy asks whether the key is present, not what its count
    // is.
    if (--writing_[key_] == 0) writing_.erase(key_);
  }
  std::recursive_mutex& mutex_;  // the file system's: the counters are shared
  std::filesystem::path host_;
  int64_t* freeBytes_;
  int64_t* longest_;
  std::map<std::string, int>& writing_;
  std::string key_;
  bool open_ = false;
  int64_t length_ = 0;
  std::ofstream out_;
};

// A follower on a thread of its own, as the real one: the sink runs beside
// the caller, so logic that touched the sink's state too early would race.
class SimFileFollower : public IFileFollower {
 public:
  // The thread is started last, after the stream and the sink are in place and the file is known
  // to be open; if opening fails, no thread has to be joined.
  SimFileFollower(const std::filesystem::path& host, std::function<void(const char*, size_t)> sink)
      : in_(host, std::ios::binary), sink_(std::move(sink)) {
    if (!in_) throw PlatformError("Cannot open file", kErrorSharingViolation);
    thread_ = std::thread([this] { Run(); });
  }
  // Stops after the piece in hand and does not deliver the rest up to reach_. The join waits for a
  // running sink, so after destruction the sink is not called any more.
  ~SimFileFollower() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Announces how many bytes of the file may be handed on. The greatest value counts, so a late
  // smaller one takes nothing back. The file must already hold these bytes: a read that finds none
  // marks the follower as failed.
  void Reach(int64_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reach_ = std::max(reach_, length);
    }
    changed_.notify_all();
  }
  bool Finished(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The goal is fixed on entry, so a Reach made during the wait does not prolong it. False means
    // that the time ran out first.
    const int64_t target = reach_;
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return failed_ || handed_ >= target; });
    // An exception from the sink happened on the follower's thread and is raised here, on the
    // caller's. It is kept, so later calls raise it again.
    if (error_) std::rethrow_exception(error_);
    if (failed_) throw PlatformError("The file ends before " + std::to_string(target) + " bytes", 38);
    return handed_ >= target;
  }

 private:
  void Run() {
    std::vector<char> piece(1 << 20);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || handed_ < reach_; });
      if (stop_) return;
      // At most one buffer of 1 MiB at a time: with 2.5 MiB outstanding the sink gets 1, 1 and 0.5
      // MiB.
      const int64_t want = std::min<int64_t>(reach_ - handed_, static_cast<int64_t>(piece.size()));
      // Reading and the sink run without the lock, so Reach and Finished are not held up by a slow
      // sink.
      lock.unlock();
      // A read that met the end of the file leaves the stream in a failed state, in which seekg
      // does nothing. Since the file can grow between two rounds, the state is cleared each time.
      in_.clear();
      in_.seekg(handed_);
      in_.read(piece.data(), static_cast<std::streamsize>(want));
      const std::streamsize got = std::max<std::streamsize>(in_.gcount(), 0);
      try {
        if (got > 0) sink_(piece.data(), static_cast<size_t>(got));
      } catch (...) {
        lock.lock();
        error_ = std::current_exception();
        failed_ = true;
        changed_.notify_all();
        return;
      }
      lock.lock();
      // Advanced after the sink has returned, so when Finished answers true the sink is done with
      // these bytes.
      handed_ += got;
      if (got == 0) failed_ = true;  // the file is shorter than it was said to be
      changed_.notify_all();
      if (failed_) return;
    }
  }

  std::ifstream in_;
  std::function<void(const char*, size_t)> sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t reach_ = 0;
  int64_t handed_ = 0;  // read by the caller under the lock
  bool stop_ = false;
  bool failed_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IFileFollower> SimFileSystem::FollowFile(const std::string& path,
                                                         std::function<void(const char* data, size_t size)> sink) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // The code is the one FileExists has just set, so a missing folder and a missing file are told
  // apart.
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.GetLastError());
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  // writing_ is not asked, so a file whose writer is still open can be followed while it grows.
  return std::make_unique<SimFileFollower>(HostPath(path), std::move(sink));
}

std::unique_ptr<IFileWriter> SimFileSystem::CreateFileWriter(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (Busy(Key(path))) throw PlatformError("Sharing violation", kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(path)))
    throw PlatformError("지정된 경로를 찾을 수 없습니다.", kErrorPathNotFound);
  Drive* drive = DriveOf(path);
  // Asked before the writer is made, because its constructor creates or empties the file.
  const bool existed = FileExists(path);
  auto writer = std::make_unique<SimFileWriter>(mutex_, HostPath(path), drive ? &drive->freeBytes : nullptr,
                                               &longest_[Key(path)], writing_, Key(path));
  SetOpenAlwaysError(existed);
  return writer;
}

std::unique_ptr<IFileWriter> SimFileSystem::AppendFileWriter(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // The file has to exist already, whereas AppendFile creates a missing one.
  if (!FileExists(path)) throw PlatformError("지정된 파일을 찾을 수 없습니다.", system_.GetLastError());
  if (Busy(Key(path))) throw PlatformError("Sharing violation", kErrorSharingViolation);
  Drive* drive = DriveOf(path);
  return std::make_unique<SimFileWriter>(mutex_, HostPath(path), drive ? &drive->freeBytes : nullptr,
                                         &longest_[Key(path)], writing_, Key(path), true);
}

void SimFileSystem::ReadFilePieces(const std::string& path,
                                   const std::function<void(const char* data, size_t size)>& sink) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.GetLastError());
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  // Opened sharing reading only: a file open for writing refuses it, and
  // while it is read nobody may write, replace or delete it.
  const std::string key = Key(path);
  // Other holds are no obstacle, as they too read only; a lock or an open writer is.
  if (writing_.count(key) || locked_.count(key)) throw PlatformError("Sharing violation: " + path, kErrorSharingViolation);
  // A count and not a flag, because the same file can be held by HoldFile or by a nested read at
  // the same time. It goes up while the mutex is owned, and the mutex stays owned until the last
  // piece has been handed over.
  ++held_[key];
  struct LetGo {
    std::map<std::string, int>& held;
    const std::string& key;
    // Runs on the way out of the method in each case, so an exception from the sink does not leave
    // the file held.
    ~LetGo() {
      if (--held[key] == 0) held.erase(key);
    }
  } letGo{held_, key};
  std::ifstream in(HostPath(path), std::ios::binary);
  std::vector<char> piece(1 << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize got = in.gcount();
    // The last read usually comes up short and sets the end-of-file state, yet its bytes still
    // have to be delivered. An empty file gives no call of the sink.
    if (got > 0) {
      bytesRead += got;
      sink(piece.data(), static_cast<size_t>(got));
    }
  }
  if (in.bad()) throw PlatformError("Cannot read file \"" + path + "\".", 30);  // ERROR_READ_FAULT
}

std::string SimFileSystem::ReadFileRange(const std::string& path, int64_t offset, size_t maxBytes) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.GetLastError());
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  std::ifstream in(HostPath(path), std::ios::binary);
  in.seekg(offset);
  std::string content(maxBytes, '\0');
  in.read(&content[0], static_cast<std::streamsize>(maxBytes));
  // Cuts the buffer to what was read: from offset 8 of a 12-byte file, a request for 10 bytes
  // gives 4. An offset at or behind the end gives an empty text.
  content.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return content;
}

std::optional<int64_t> SimFileSystem::FileSize(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(HostPath(path), ec);
  if (ec) {
    Fail(kErrorAccessDenied);
    return std::nullopt;
  }
  return static_cast<int64_t>(size);
}

bool SimFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(from)) return Fail(kErrorFileNotFound);
  // Both names must be free, as the rename takes one away and overwrites the other. The refusal is
  // reported as denied access, not as a sharing violation as in DeleteFile.
  if (Busy(Key(to)) || Busy(Key(from))) return Fail(kErrorAccessDenied);
  std::error_code ec;
  std::filesystem::rename(HostPath(from), HostPath(to), ec);
  return ec ? Fail(kErrorAccessDenied) : true;
}

std::optional<int64_t> SimFileSystem::GetModifiedTime(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) return std::nullopt;
  struct stat st {};
  if (::stat(HostPath(path).c_str(), &st) != 0) {
    Fail(kErrorAccessDenied);
    return std::nullopt;
  }
  // Whole seconds since 1970; a fraction kept by the host is dropped.
  return static_cast<int64_t>(st.st_mtime);
}

bool SimFileSystem::SetModifiedTime(const std::string& path, int64_t unixTime) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) return Fail(kErrorFileNotFound);
  // The first entry is the access time and the second the modification time. Both get the same
  // whole second, so GetModifiedTime returns the value that was set.
  struct timespec times[2] = {{static_cast<time_t>(unixTime), 0}, {static_cast<time_t>(unixTime), 0}};
  return ::utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0) == 0 ? true : Fail(kErrorAccessDenied);
}

}  // namespace corvalt::sim

namespace corvalt::sim {

// The host's device and inode of what the path leads to, links followed.
std::optional<FileIdentity> SimFileSystem::Identity(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!ParseFull(path, true)) {
    Fail(123);  // ERROR_INVALID_NAME
    return std::nullopt;
  }
  struct stat st {};
  if (!DriveExists(path) || ::stat(HostPath(path).c_str(), &st) != 0) {
    NotFound(path);
    return std::nullopt;
  }
  const uint64_t device = static_cast<uint64_t>(st.st_dev);
  // The 64-bit device number is folded into 32 bits by mixing its upper half into the lower:
  // 0x100000002 becomes 3. Two names of one file, by hard link or by a followed link, share device
  // and inode and so give the same identity.
  return FileIdentity{static_cast<uint32_t>(device ^ (device >> 32)), static_cast<uint64_t>(st.st_ino)};
}

// Gives the final Windows path with links, substituted drives and folder-backed shares worked out,
// in the host's spelling as far as entries exist. If "C:\a" is a link to "C:\b" and "f" is
// missing, "C:\a\f" becomes "C:\b\f". Key builds on this, so the sharing tables depend on it.
std::optional<std::string> SimFileSystem::ResolvePath(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const std::optional<WinPath> full = ParseFull(path);
  if (!full) {
    Fail(123);  // ERROR_INVALID_NAME
    return std::nullopt;
  }
  const std::optional<WinPath> located = Locate(*full);
  if (!located) {
    Fail(kErrorPathNotFound);
    return std::nullopt;
  }
  // The part that exists, entry by entry; the rest stays as normalised.
  std::error_code ec;
  fs::path host = HostRoot(*located);
  size_t existing = 0;
  for (; existing < located->steps.size(); ++existing) {
    const std::optional<fs::path> entry = FindEntry(host, located->steps[existing]);
    // FindEntry also reports a link whose target is gone, which canonical could not resolve. The
    // walk ends before such a link, and its name is kept as written.
    if (!entry || !fs::exists(*entry, ec)) break;
    host = *entry;
  }
  const fs::path real = fs::canonical(host, ec);
  if (ec) {
    Fail(kErrorPathNotFound);
    return std::nullopt;
  }
  // Back from the host to a Windows path: the drive or share that holds it.
  std::optional<WinPath> resolved;
  auto within = [&](const fs::path& top, WinPath at) {
    std::error_code ignored;
    const fs::path base = fs::canonical(top, ignored);
    if (ignored) return;
    // Relative to the right root, the path is "." or goes downwards. A first part ".." means that
    // it lies outside this drive or share.
    const fs::path relative = real.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return;
    for (const fs::path& part : relative)
      if (part != ".") at.steps.push_back(part.string());
    resolved = at;
  };
  for (const auto& drive : drives_) {
    WinPath at;
    at.drive = drive.first;
    if (!resolved) within(root_ / std::string(1, drive.first), at);
  }
  for (const auto& share : shares_) {
    // A share backed by a folder has no storage of its own; its files have already been found
    // under the drive or share that holds them.
    if (resolved || !share.second.folder.empty()) continue;
    std::vector<std::string> names = Split(share.second.name, false, false);
    WinPath at;
    at.unc = true;
    at.server = names[0];
    at.share = names[1];
    within(share.second.host, at);
  }
  if (!resolved) {
    Fail(kErrorPathNotFound);  // a link out of the simulated PC
    return std::nullopt;
  }
  // The steps from the first missing one on are added unchanged, so a file that is about to be
  // created can be resolved as well.
  Append(*resolved, std::vector<std::string>(located->steps.begin() + static_cast<std::ptrdiff_t>(existing),
                                             located->steps.end()));
  return resolved->Text();
}

}  // namespace corvalt::sim

namespace corvalt::sim {

// Expects a key made by Key(), not a path. Files marked unreadable are not counted as busy.
bool SimFileSystem::Busy(const std::string& key) const {
  return locked_.count(key) > 0 || held_.count(key) > 0 || writing_.count(key) > 0;
}

namespace {

// The hold is an open descriptor, as the real one is a handle: what it
// reads is the file that was opened, whatever its name leads to later.
class SimHeldFile final : public IHeldFile {
 public:
  // Takes over the descriptor, which the destructor closes. The count is raised without locking
  // here, because HoldFile owns the mutex while it builds the object; the destructor can run at
  // any time and locks for itself.
  SimHeldFile(std::recursive_mutex& mutex, std::map<std::string, int>& held, int64_t& bytesRead, std::string key,
              std::string path, int fd)
      : mutex_(mutex), held_(held), bytesRead_(bytesRead), key_(std::move(key)), path_(std::move(path)), fd_(fd) {
    ++held_[key_];
  }
  ~SimHeldFile() override {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    ::close(fd_);
    if (--held_[key_] == 0) held_.erase(key_);
  }
  void ReadPieces(const std::function<void(const char* data, size_t size)>& sink) override {
    std::vector<char> piece(1 << 20);
    for (off_t at = 0;;) {
      // pread works with its own offset instead of the descriptor's position, so each call of
      // ReadPieces starts at the beginning of the file again.
      const ssize_t got = ::pread(fd_, piece.data(), piece.size(), at);
      if (got < 0) throw PlatformError("Cannot read file \"" + path_ + "\".", 30);  // ERROR_READ_FAULT
      if (got == 0) return;
      at += got;
      {
        // Locked for the counter alone. The sink runs without the mutex, so other threads can use
        // the file system meanwhile, unlike during ReadFilePieces.
        const std::lock_guard<std::recursive_mutex> guard(mutex_);
        bytesRead_ += got;
      }
      sink(piece.data(), static_cast<size_t>(got));
    }
  }

 private:
  std::recursive_mutex& mutex_;
  std::map<std::string, int>& held_;
  int64_t& bytesRead_;
  std::string key_, path_;
  int fd_;
};

}  // namespace

std::unique_ptr<IHeldFile> SimFileSystem::HoldFile(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!FileExists(path)) throw PlatformError("Cannot open file \"" + path + "\".", system_.GetLastError());
  // Another program holding it open to write (a lock) refuses the sharing.
  if (locked_.count(Key(path)) || writing_.count(Key(path)))
    throw PlatformError("Sharing violation: " + path, kErrorSharingViolation);
  if (unreadable_.count(Key(path))) throw PlatformError("Cannot read file \"" + path + "\".", kErrorSharingViolation);
  // O_CLOEXEC keeps a started child process from inheriting the descriptor, which would keep the
  // file open beyond the life of the hold.
  const int fd = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PlatformError("Cannot open file \"" + path + "\".", kErrorAccessDenied);
  return std::make_unique<SimHeldFile>(mutex_, held_, bytesRead, Key(path), path, fd);
}

namespace {
// This is mode 0750. IsPrivateFolder compares for equality, so one permission more or less makes a
// folder count as not private.
constexpr fs::perms kPrivatePermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
}  // namespace

bool SimFileSystem::MakePrivateFolder(const std::string& path) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::string folder = path;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  const std::string key = Key(folder);
  std::error_code ec;
  // Asked separately because DirectoryExists follows links and would take a link to a folder for
  // the folder itself.
  const bool link = fs::is_symlink(HostPath(folder), ec);
  if (DirectoryExists(folder)) {
    // Only a plain folder made by this rule is taken as it is; anything
    // else (made by anyone, a link) is left alone.
    if (IsPrivateFolder(folder) && !link) return true;
    return Fail(kErrorAlreadyExists);
  }
  // A link whose target is gone is neither a file nor a folder to the checks that follow links, so
  // it is named here as well.
  if (FileExists(folder) || link) return Fail(kErrorAlreadyExists);
  if (readOnlyFolders_.count(Key(ExtractFileDir(folder)))) return Fail(kErrorAccessDenied);
  if (!ForceDirectories(folder)) return false;
  // The access list is the folder's own: a folder made again under the
  // same name (by anyone) has the default one. Host permissions stand for it.
  fs::permissions(HostPath(folder), kPrivatePermissions, ec);
  // Recorded after the folder has been made and its permissions set. IsPrivateFolder wants this
  // record and the permissions together.
  privateFolders_.insert(key);
  return true;
}

// As the real one: the file is opened without following a link
// (O_NOFOLLOW, as FILE_FLAG_OPEN_REPARSE_POINT), judged by that handle
// (fstat: a link, a folder, its number of names) and read through it.
bool SimFileSystem::CopyPlainFile(const std::string& source, const std::string& target) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!DriveExists(source)) return Fail(kErrorPathNotFound);
  const fs::path host = HostPath(source);
  // O_NOFOLLOW concerns the last step of the path; links among the folders above it are followed.
  const int in = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    // ELOOP is the host's answer when O_NOFOLLOW meets a link.
    if (errno == ELOOP) return Fail(kErrorCantAccessFile);
    std::error_code ec;
    if (fs::is_symlink(host, ec)) return Fail(kErrorCantAccessFile);  // a link whose target is gone
    if (errno == ENOENT) return NotFound(source);
    return Fail(kErrorAccessDenied);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return Fail(kErrorAccessDenied);
  if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) return Fail(kErrorAccessDenied);
  // A file with a second hard link can be reached and changed under another name, so it does not
  // count as plain.
  if (st.st_nlink != 1) return Fail(kErrorTooManyLinks);
  // Shared for reading only: a file another program writes refuses it.
  const std::string key = Key(source);
  // Unlike in CopyFile, the source's own state is checked. A mere hold on it is no obstacle, as a
  // hold reads and does not write.
  if (unreadable_.count(key) || locked_.count(key) || writing_.count(key)) return Fail(kErrorSharingViolation);
  if (Busy(Key(target))) return Fail(kErrorSharingViolation);
  if (!DirectoryExists(ExtractFileDir(target))) return Fail(kErrorPathNotFound);
  if (readOnlyFolders_.count(Key(ExtractFileDir(target)))) return Fail(kErrorAccessDenied);
  const fs::path out = HostPath(target);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in, piece.data(), piece.size());
    if (got < 0) {
      file.close();
      std::error_code ec;
      // A read error halfway would leave a target cut short, so the partial file is removed before
      // the error is reported.
      fs::remove(out, ec);
      return Fail(30);  // ERROR_READ_FAULT
    }
    if (got == 0) break;
    file.write(piece.data(), got);
    bytesRead += got;
  }
  // Closed before it is checked, so that a failure to write out the last buffered bytes shows in
  // the stream's state.
  file.close();
  if (!file) return Fail(kErrorAccessDenied);
  // The times are set after the close, since writing the last bytes would change the modification
  // time again. They come from the fstat made before the source was read.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, out.c_str(), times, 0);
  return true;
}

void SimFileSystem::HardLink(const std::string& existing, const std::string& link) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const uint32_t kept = system_.GetLastError();
  ForceDirectories(ExtractFileDir(link));
  system_.SetLastError(kept);
  // This form has no error code and throws filesystem_error if the link cannot be made, for
  // instance because its name is taken. The last-error code is as it was before the call.
  fs::create_hard_link(HostPath(existing), HostPath(link));
}

void SimFileSystem::SymLink(const std::string& target, const std::string& link) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  const uint32_t kept = system_.GetLastError();
  ForceDirectories(ExtractFileDir(link));
  system_.SetLastError(kept);
  std::error_code ec;
  // A target that does not exist takes the other branch, so a link that leads to nothing can be
  // made on purpose.
  if (fs::is_directory(HostPath(target), ec)) {
    fs::create_directory_symlink(HostPath(target), HostPath(link));
  } else {
    fs::create_symlink(HostPath(target), HostPath(link));
  }
}

bool SimFileSystem::IsPrivateFolder(const std::string& folder) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a private folder is not taken for one.
  const fs::file_status status = fs::symlink_status(HostPath(folder), ec);
  // The record by name alone would also fit a folder that was deleted and made again by someone
  // else; such a folder has the default permissions and fails the comparison.
  return privateFolders_.count(Key(folder)) > 0 && fs::is_directory(status) &&
         status.permissions() == kPrivatePermissions;
}

}  // namespace corvalt::sim

// Removal of the product: the rules of the removal that need no window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvalt {

// The batch file in the Windows folder that deletes a removal's leftovers at
// the next start of Windows, and its value under the run-once key.
inline constexpr const char* kLeftoverBatchName = "CorvaltDel.bat";
inline constexpr const char* kRunOnceKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The installed-module list in the 32-bit system folder (with its trailing backslash).
std::string VanListPath(const std::string& systemFolder);

// The file a line of the module list names, relative to the system folder:
// the line itself, or, when it holds the system folder's path (any letter
// case), the rest of the line in upper case. nullopt for a line that names
// nothing (empty, a section line) and for one that would reach outside the
// system folder (a drive, a rooted path, a ".." step); `outside` tells the latter.
std::optional<std::string> VanListFileName(const std::string& line, const std::string& systemFolder, bool& outside);

// What the removal takes from the product folder: with a record of the
// folder, everything in a folder the setup made, and only what the setup
// made in a folder that was there before; without one (an installation
// from before the record), what the setup's chain and the module list name.
// Entries that were there before the product came always stay.
struct TRemovalPlan {
  bool recorded = false;
  bool folderMade = false;
  std::vector<std::string> made;
  std::vector<std::string> before;
  std::vector<std::string> moduleNames;
  bool Takes(const std::string& name) const;
};

// Whether a path can stand in a batch file's quoted "del" line and mean
// exactly itself: no double quote, no "%", no control character, and
// shorter than MAX_PATH (260) UTF-16 units, the longest path "del" takes.
bool BatchSafePath(const std::string& path);

// The batch file that deletes the leftovers at the next start (UTF-8 text,
// CR LF after every line): one quoted "del /F /A" per path (read-only files
// too, whatever their attributes: hidden and system files as well), then the
// line that deletes the batch file itself. The paths must be BatchSafePath.
std::string LeftoverBatchText(const std::vector<std::string>& paths, const std::string& batchFile);

}  // namespace corvalt

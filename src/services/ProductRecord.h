// What the setup put into the product folder, kept under the product key of
// HKEY_LOCAL_MACHINE (only administrators write there), so that the removal
// takes away only that (services/ProductRecord.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

struct TProductRecord {
  std::string folder;               // where the product folder leads on disk
  bool folderMade = false;          // the setup made the folder itself
  std::vector<std::string> before;  // entries that were there before the product came
  std::vector<std::string> made;    // entries the setup made or replaced
  // The folder on disk (volume serial and file index) when the setup took
  // it. A record without it was kept by an earlier setup, which recorded
  // only the names above.
  std::optional<FileIdentity> identity;
  // How many folders above the product folder the setup made for it.
  int parentsMade = 0;
  // Below the product folder, by path relative to it: each file the setup
  // put there with its SHA-256 (lower-case hex; empty when it could not be
  // read), each folder it made, and each link it made.
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> links;
  // Files the setup put into the system folder, by full path, with their SHA-256.
  std::map<std::string, std::string> systemFiles;
  // The recorded sum of a file below the product folder (letter case aside); nullopt when not recorded.
  std::optional<std::string> FileSum(const std::string& relative) const;
};

// The record's key below the product key.
inline constexpr const char* kProductRecordKey = "SOFTWARE\\CorvaltPOS\\CorvaltSauna\\Installed";

std::optional<TProductRecord> ReadProductRecord(IRegistry& registry);
// Starts a record for a folder, replacing any earlier one; raises PlatformError when it cannot be written.
void StartProductRecord(IRegistry& registry, const TProductRecord& record);
// Adds entries the setup made (a name listed before the product came counts as the product's from now on).
void AddToProductRecord(IRegistry& registry, const std::vector<std::string>& names);
void DeleteProductRecord(IRegistry& registry);
// The folder's identity and the folders made above it; raises PlatformError when it cannot be written.
void SetProductRecordIdentity(IRegistry& registry, const FileIdentity& identity, int parentsMade);
// Adds a file (relative path and sum), a folder or a link below the product
// folder, or a file of the system folder; raise PlatformError when they cannot be written.
void AddRecordedFile(IRegistry& registry, const std::string& relative, const std::string& sum);
void AddRecordedFolder(IRegistry& registry, const std::string& relative);
void AddRecordedLink(IRegistry& registry, const std::string& relative);
void AddRecordedSystemFile(IRegistry& registry, const std::string& path, const std::string& sum);
// The files of the system folder the record names, with their sums (also without a product folder).
std::map<std::string, std::string> RecordedSystemFiles(IRegistry& registry);
// The text the record keeps an identity as, and back (nullopt for another text).
std::string IdentityText(const FileIdentity& identity);
std::optional<FileIdentity> ParseIdentityText(const std::string& text);

// One entry below a folder, by its path relative to the folder.
struct TTreeEntry {
  std::string relative;
  bool isDirectory = false;
  bool isLink = false;
};
// Everything below `folder` (with its trailing backslash), parents before
// their entries; links are listed, never walked into.
std::vector<TTreeEntry> FolderTree(IFileSystem& fs, const std::string& folder);
// The entry at `relative` below `folder`, reached only through plain
// folders; nullopt when it is missing or a step on the way is a link
// (`behindLink`) or no folder.
std::optional<DirEntry> PlainEntry(IFileSystem& fs, const std::string& folder, const std::string& relative,
                                   bool& behindLink);
// A folder that directly holds a file with ".mdf" in its name (looked at
// through a link, which the engine follows as well).
bool DirectlyHoldsDatabase(IFileSystem& fs, const std::string& folder);
// The file's SHA-256 (lower-case hex); empty when it cannot be read.
std::string FileSha256(IFileSystem& fs, const std::string& path);

// Whether the name is among `names`, letter case aside.
bool HasName(const std::vector<std::string>& names, const std::string& name);

// Names the setup's chain gives entries of the product folder, whatever the
// server's file list holds: the programs' folders, logs, settings and their
// copies, the engine's setup folders, the database folder.
bool ChainEntryName(const std::string& name);

}  // namespace corvalt

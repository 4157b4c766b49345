// What the setup put into the product folder, kept under the product key of
// HKEY_LOCAL_MACHINE (only administrators write there), so that the removal
// takes away only that (services/ProductRecord.cpp).
#pragma once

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
};

// The record's key below the product key.
inline constexpr const char* kProductRecordKey = "SOFTWARE\\CorvaltPOS\\CorvaltSauna\\Installed";

std::optional<TProductRecord> ReadProductRecord(IRegistry& registry);
// Starts a record for a folder, replacing any earlier one; raises PlatformError when it cannot be written.
void StartProductRecord(IRegistry& registry, const TProductRecord& record);
// Adds entries the setup made (a name listed before the product came counts as the product's from now on).
void AddToProductRecord(IRegistry& registry, const std::vector<std::string>& names);
void DeleteProductRecord(IRegistry& registry);

// Whether the name is among `names`, letter case aside.
bool HasName(const std::vector<std::string>& names, const std::string& name);

// Names the setup's chain gives entries of the product folder, whatever the
// server's file list holds: the programs' folders, logs, settings and their
// copies, the engine's setup folders, the database folder.
bool ChainEntryName(const std::string& name);

}  // namespace corvalt

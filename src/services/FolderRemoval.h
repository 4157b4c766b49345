// Removal of a folder tree that never follows a link: what a user's program
// can write into (a folder a self-extracting package unpacked, a folder made
// before the setup) may hold junctions and symbolic links to anywhere, and an
// administrator's delete that walked through them would empty their targets.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

// Removes `folder` and everything in it, bottom-up: links (junctions,
// symbolic links, to folders or files) go as links, plain folders are
// listed and removed once empty, files are deleted. Before a folder is
// listed and before anything in it is deleted, the folder is checked on
// disk again: it must still lead exactly where it led as a plain folder
// below the root (no link put in its place, not moved). The folder itself,
// when it is a link, goes as a link. `keepFolder`: only its content goes.
// True when everything went (a missing folder counts as gone); otherwise
// `left` names what stayed.
bool RemoveFolderTree(IFileSystem& files, IShell& shell, const std::string& folder, bool keepFolder,
                      std::vector<std::string>& left);

}  // namespace corvalt

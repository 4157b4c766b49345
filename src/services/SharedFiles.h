// Windows' shared-file counts: how many installed programs hold a file of a
// shared folder (the system folder), as Windows Installer and Inno Setup
// keep them. One REG_DWORD per file under HKLM\...\SharedDLLs, named by the
// file's full path (letter case aside), in the setup's own registry view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace corvalt {

inline constexpr const char* kSharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The file's count; nullopt when it has none: no value, a value that is no
// REG_DWORD, or one below 1 (which holds nobody).
std::optional<int32_t> SharedFileCount(IRegistry& registry, const std::string& path);

// This program's hold on a file it placed: a file that was there before
// without a count first gets 1 for its earlier owner, then the count grows
// by one. The new count; PlatformError when it cannot be written.
int32_t AddSharedFileHold(IRegistry& registry, const std::string& path, bool existedBefore);

// Writes the count, or deletes the value at 0. PlatformError when the count
// cannot be written.
void SetSharedFileCount(IRegistry& registry, const std::string& path, int32_t count);

}  // namespace corvalt

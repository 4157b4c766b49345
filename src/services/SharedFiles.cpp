// Windows' shared-file counts (SharedDLLs).
#include "services/SharedFiles.h"

namespace corvalt {

std::optional<int32_t> SharedFileCount(IRegistry& registry, const std::string& path) {
  auto key = registry.OpenKey(RegRoot::LocalMachine, kSharedDllsKey, RegView::Default);
  if (!key || key->ValueType(path) != RegValueType::Integer) return std::nullopt;
  const std::optional<int32_t> count = key->ReadInteger(path);
  if (!count || *count < 1) return std::nullopt;
  return count;
}

// A recorded count wins over existedBefore: 3 becomes 4 either way. Without one, a file that was
// there goes from 1 to 2 and a new file from 0 to 1.
int32_t AddSharedFileHold(IRegistry& registry, const std::string& path, bool existedBefore) {
  int32_t count = SharedFileCount(registry, path).value_or(existedBefore ? 1 : 0);
  ++count;
  SetSharedFileCount(registry, path, count);
  return count;
}

void SetSharedFileCount(IRegistry& registry, const std::string& path, int32_t count) {
  if (count > 0) {
    registry.CreateKey(RegRoot::LocalMachine, kSharedDllsKey, RegView::Default)->WriteInteger(path, count);
    return;
  }
  // Opened, not created, so that taking a count away does not make the key where there was none.
  auto key = registry.OpenKeyForWriting(RegRoot::LocalMachine, kSharedDllsKey, RegView::Default);
  if (!key) return;  // no key: no count to take away
  // A value already absent is no error; only a deletion that fails throws.
  if (key->ValueExists(path) && !key->DeleteValue(path))
    throw PlatformError("Failed to delete the shared count of '" + path + "'", 5);
}

}  // namespace corvalt

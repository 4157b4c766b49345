/*
 * Keeps a registry in memory as one flat, ordered map from lower-cased ids to keys, and hands out
 * handle objects that read and change those keys in place. Opening, creating and deleting first
 * turn root, path and view into an id. The tree exists only as backslashes inside the ids, so
 * listing children and deleting a branch both work by prefix. Values and their written names sit
 * in two maps under the same lower-cased name and have to change together. Open handles share the
 * registry's denyWrites switch, so flipping it affects them at once.
 */
#include <utility>

#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {
namespace {

// A handle on one key of the map. It holds references, not copies: two handles on the same key see
// each other's changes, and a handle must not be used once its key is deleted or the registry is
// gone.
class SimKey : public IRegistryKey {
 public:
  SimKey(const SimRegistry& registry, std::string id, SimRegistry::Key& key, bool writable, const bool& denyWrites)
      : registry_(registry), id_(std::move(id)), key_(key), writable_(writable), denyWrites_(denyWrites) {}

  RegValueType ValueType(const std::string& name) override {
    auto it = key_.values.find(LowerCase(name));
    if (it == key_.values.end()) return RegValueType::Missing;
    switch (it->second.type) {
      case SimRegistry::Value::String:
        return RegValueType::String;
      case SimRegistry::Value::ExpandString:
        return RegValueType::ExpandString;
      case SimRegistry::Value::Integer:
        return RegValueType::Integer;
      // Binary values end here; they have a type but no readable content.
      default:
        return RegValueType::Other;
    }
  }

  std::vector<std::string> SubKeyNames() override { return registry_.SubKeyNames(id_); }
  std::vector<std::string> ValueNames() override {
    std::vector<std::string> names;
    // The order is that of the lower-cased names, while the caller gets the spelling of the last
    // write.
    for (const auto& [lower, written] : key_.names) names.push_back(written);
    return names;
  }

  bool ValueExists(const std::string& name) override { return key_.values.count(LowerCase(name)) > 0; }
  size_t ValueCount() override { return key_.values.size(); }

  std::optional<std::string> ReadString(const std::string& name) override {
    auto it = key_.values.find(LowerCase(name));
    if (it == key_.values.end()) return std::nullopt;
    // A value of another type raises, so the caller can tell it from a missing one, which gives
    // nullopt. Expandable strings come back as stored, with their variables unexpanded.
    if (it->second.type != SimRegistry::Value::String && it->second.type != SimRegistry::Value::ExpandString)
      throw PlatformError("Invalid data type for '" + name + "'", 13);
    return it->second.text;
  }

  std::optional<int32_t> ReadInteger(const std::string& name) override {
    auto it = key_.values.find(LowerCase(name));
    if (it == key_.values.end()) return std::nullopt;
    if (it->second.type != SimRegistry::Value::Integer)
      throw PlatformError("Invalid data type for '" + name + "'", 13);
    return it->second.number;
  }

  void WriteString(const std::string& name, const std::string& value) override {
    // Checked before anything is stored, so a refused write leaves the old value whole.
    CheckWritable(name);
    SimRegistry::Value v;
    v.type = SimRegistry::Value::String;
    v.text = value;
    Store(name, v);
  }

  void WriteInteger(const std::string& name, int32_t value) override {
    CheckWritable(name);
    SimRegistry::Value v;
    v.type = SimRegistry::Value::Integer;
    v.number = value;
    Store(name, v);
  }

  bool DeleteValue(const std::string& name) override {
    // Unlike the writes, a refused delete does not raise; it returns false, the same answer as for
    // a value that does not exist.
    if (!writable_ || denyWrites_) return false;
    key_.names.erase(LowerCase(name));
    return key_.values.erase(LowerCase(name)) > 0;
  }

 private:
  void CheckWritable(const std::string& name) {
    if (!writable_ || denyWrites_) throw PlatformError("Failed to set data for '" + name + "'", 5);
  }
  void Store(const std::string& name, const SimRegistry::Value& v) {
    // Replaces type and content together. Writing "Path" and then "PATH" leaves one value, listed
    // as "PATH".
    key_.values[LowerCase(name)] = v;
    key_.names[LowerCase(name)] = name;
  }

  const SimRegistry& registry_;
  std::string id_;
  SimRegistry::Key& key_;
  bool writable_;
  // A reference, so that denying writes later also stops handles opened earlier; writable_ is
  // fixed when the handle is made.
  const bool& denyWrites_;
};

}  // namespace

// Builds the map key that stands for one registry key. LocalMachine with "\Software\Demo\" in the
// 64-bit view gives "hklm64\software\demo": case and outer backslashes make no difference, but the
// view does, so the two views are separate trees.
std::string SimRegistry::KeyId(RegRoot root, const std::string& path, RegView view) {
  std::string p = LowerCase(path);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  while (!p.empty() && p.front() == '\\') p.erase(p.begin());
  const char* rootId = root == RegRoot::LocalMachine ? "hklm" : root == RegRoot::Users ? "hku" : "hkcu";
  return std::string(rootId) + (view == RegView::Wow64_64 ? "64" : "32") +
         "\\" + p;
}

std::unique_ptr<IRegistryKey> SimRegistry::OpenKey(RegRoot root, const std::string& path, RegView view) {
  auto it = keys_.find(KeyId(root, path, view));
  // The set is searched with the map's own id, so its entries must have the form KeyId returns.
  if (it == keys_.end() || unreadableKeys.count(it->first)) {
    // A missing key and a forbidden one both give nullptr; only the last error tells them apart.
    if (system) system->SetLastError(it == keys_.end() ? kErrorFileNotFound : kErrorAccessDenied);
    return nullptr;
  }
  return std::make_unique<SimKey>(*this, it->first, it->second, false, denyWrites);
}

std::unique_ptr<IRegistryKey> SimRegistry::OpenKeyForWriting(RegRoot root, const std::string& path, RegView view) {
  auto it = keys_.find(KeyId(root, path, view));
  if (it == keys_.end() || denyWrites || readOnlyKeys.count(it->first) || unreadableKeys.count(it->first)) {
    if (system) system->SetLastError(it == keys_.end() ? kErrorFileNotFound : kErrorAccessDenied);
    return nullptr;
  }
  return std::make_unique<SimKey>(*this, it->first, it->second, true, denyWrites);
}

std::unique_ptr<IRegistryKey> SimRegistry::CreateKey(RegRoot root, const std::string& path, RegView view) {
  const std::string id = KeyId(root, path, view);
  // With writes denied an existing key still opens here, but the handle's own check then refuses
  // each write.
  if (denyWrites && !keys_.count(id)) throw PlatformError("Failed to create key " + path, 5);
  // Parents come into being with the key, as RegCreateKeyEx makes them.
  std::string written = path;
  while (!written.empty() && written.back() == '\\') written.pop_back();
  while (!written.empty() && written.front() == '\\') written.erase(written.begin());
  // The parent's written path is cut at the same place as its id. For "hklm32\software\demo"
  // rootEnd is 6 and the next backslash is at 15, so the parent's path is the first 15 - 6 - 1 = 8
  // characters, "Software".
  const size_t rootEnd = id.find('\\');
  for (size_t pos = id.find('\\', rootEnd + 1); pos != std::string::npos; pos = id.find('\\', pos + 1)) {
    Key& parent = keys_[id.substr(0, pos)];
    if (parent.path.empty()) parent.path = written.substr(0, pos - rootEnd - 1);
  }
  Key& key = keys_[id];
  // The first spelling stays; creating the key again in other letter case does not rename it.
  if (key.path.empty()) key.path = written;
  return std::make_unique<SimKey>(*this, id, key, true, denyWrites);
}

bool SimRegistry::DeleteKey(RegRoot root, const std::string& path, RegView view) {
  const std::string id = KeyId(root, path, view);
  if (denyWrites || !keys_.count(id)) return false;
  for (auto it = keys_.begin(); it != keys_.end();) {
    // The added backslash limits the match to real descendants: deleting "app" takes "app\data"
    // but leaves its sibling "apple".
    if (it->first == id || StartsWith(it->first, id + "\\")) {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

void SimRegistry::Set(RegRoot root, const std::string& path, const std::string& name, const Value& value,
                      RegView view) {
  // Makes the key and its parents if needed, and raises when writes are denied and the key is
  // absent. The value is then stored straight into the map, without the handle's write check.
  CreateKey(root, path, view);
  Key& key = keys_[KeyId(root, path, view)];
  key.values[LowerCase(name)] = value;
  key.names[LowerCase(name)] = name;
}

void SimRegistry::SetString(RegRoot root, const std::string& path, const std::string& name, const std::string& value,
                            RegView view) {
  Value v;
  v.type = Value::String;
  v.text = value;
  Set(root, path, name, v, view);
}

void SimRegistry::SetInteger(RegRoot root, const std::string& path, const std::string& name, int32_t value,
                             RegView view) {
  Value v;
  v.type = Value::Integer;
  v.number = value;
  Set(root, path, name, v, view);
}

void SimRegistry::SetBinary(RegRoot root, const std::string& path, const std::string& name, RegView view) {
  Value v;
  // Only the type is recorded, which is enough for ValueType to answer Other and for the typed
  // reads to raise.
  v.type = Value::Binary;
  Set(root, path, name, v, view);
}

void SimRegistry::SetExpandString(RegRoot root, const std::string& path, const std::string& name,
                                  const std::string& value, RegView view) {
  Value v;
  v.type = Value::ExpandString;
  v.text = value;
  Set(root, path, name, v, view);
}

std::vector<std::string> SimRegistry::SubKeyNames(const std::string& keyId) const {
  // Ids are lower-cased, so the map's order is the registry's case-insensitive order.
  std::vector<std::string> names;
  // Ids sharing a prefix are neighbours in the ordered map, so the walk starts at the first one
  // and stops at the first id without it. The closing backslash leaves out the key itself.
  const std::string prefix = keyId + "\\";
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && StartsWith(it->first, prefix); ++it) {
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;  // deeper
    const std::string& written = it->second.path;
    const size_t slash = written.rfind('\\');
    // Only the last part of the written path is returned, in its original case: "Software\Demo"
    // gives "Demo".
    names.push_back(slash == std::string::npos ? written : written.substr(slash + 1));
  }
  return names;
}

bool SimRegistry::KeyExists(RegRoot root, const std::string& path, RegView view) const {
  return keys_.count(KeyId(root, path, view)) > 0;
}

std::optional<SimRegistry::Value> SimRegistry::Get(RegRoot root, const std::string& path, const std::string& name,
                                                   RegView view) const {
  // Looks up with find, so asking for a missing key or value does not create it. The unreadable
  // set is not consulted.
  auto k = keys_.find(KeyId(root, path, view));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.values.find(LowerCase(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second;
}

}  // namespace corvalt::sim

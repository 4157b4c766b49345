// Registry access for the setup: keys under HKLM and HKCU, in the view a
// 32-bit program sees by default or in the 64-bit view.

#include "platform/win32/Win32Platform.h"

#include <utility>

namespace corvalt {
namespace {

HKEY RootHandle(RegRoot root) {
  switch (root) {
    case RegRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::Users:
      return HKEY_USERS;
    default:
      return HKEY_CURRENT_USER;
  }
}

// The access flag that selects the registry view.
//
// The shipping program is a 32-bit executable: its plain access already is the
// 32-bit view (on a 32-bit Windows there is only one view, and the WOW64
// flags are ignored). The x86_64 build, which the tests run under Wine, would
// see the 64-bit view with plain access; there Default asks for the 32-bit
// view explicitly, so both builds read and write the same keys.
REGSAM ViewFlag(RegView view) {
  if (view == RegView::Wow64_64) return KEY_WOW64_64KEY;
#ifdef _WIN64
  return KEY_WOW64_32KEY;
#else
  return 0;
#endif
}

// RegDeleteKeyExW exists on XP x64 and from Vista on, the systems that have
// two registry views; plain 32-bit XP lacks it and has only one view.
using RegDeleteKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

RegDeleteKeyExWFn FindRegDeleteKeyEx() {
  HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
  if (advapi == nullptr) return nullptr;
  // Through the generic function pointer type, which GCC accepts as a cast
  // source for any function type.
  auto proc = reinterpret_cast<void (*)()>(::GetProcAddress(advapi, "RegDeleteKeyExW"));
  return reinterpret_cast<RegDeleteKeyExWFn>(proc);
}

[[noreturn]] void ThrowWrongType(const std::string& name) {
  throw PlatformError("Invalid data type for '" + name + "'", ERROR_INVALID_DATATYPE);
}

class Win32RegistryKey final : public IRegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { ::RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  bool ValueExists(const std::string& name) override {
    const std::wstring wname = ToWide(name);
    return ::RegQueryValueExW(key_, wname.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }

  size_t ValueCount() override {
    DWORD values = 0;
    LONG rc = ::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? values : 0;
  }

  RegValueType ValueType(const std::string& name) override {
    const std::wstring wname = ToWide(name);
    DWORD type = 0;
    const LONG rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return RegValueType::Missing;
    switch (type) {
      case REG_SZ:
        return RegValueType::String;
      case REG_EXPAND_SZ:
        return RegValueType::ExpandString;
      case REG_DWORD:
        return RegValueType::Integer;
      default:
        return RegValueType::Other;
    }
  }

  std::vector<std::string> SubKeyNames() override {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      wchar_t child[256];  // a key name has at most 255 characters
      DWORD length = sizeof(child) / sizeof(child[0]);
      const LONG rc = ::RegEnumKeyExW(key_, index, child, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or a list we cannot read further
      names.push_back(FromWide(child, length));
    }
    return names;
  }

  std::vector<std::string> ValueNames() override {
    std::vector<std::string> names;
    std::vector<wchar_t> name(16384);  // a value name has at most 16383 characters
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(name.size());
      const LONG rc = ::RegEnumValueW(key_, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or a list we cannot read further
      names.push_back(FromWide(name.data(), length));
    }
    return names;
  }

  std::optional<std::string> ReadString(const std::string& name) override {
    const std::wstring wname = ToWide(name);
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
    if (type != REG_SZ && type != REG_EXPAND_SZ) ThrowWrongType(name);

    // The value may grow between the two calls; ask again until it fits.
    std::wstring buffer;
    for (;;) {
      // One spare unit beyond the reported size: the stored data need not end in a zero.
      buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
      rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &got);
      if (rc == ERROR_MORE_DATA) {
        size = got;
        continue;
      }
      if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
      if (type != REG_SZ && type != REG_EXPAND_SZ) ThrowWrongType(name);
      buffer.resize(got / sizeof(wchar_t));
      break;
    }
    // The text ends at the first zero, as Windows reads it.
    const size_t end = buffer.find(L'\0');
    if (end != std::wstring::npos) buffer.resize(end);
    return FromWide(buffer);
  }

  std::optional<int32_t> ReadInteger(const std::string& name) override {
    const std::wstring wname = ToWide(name);
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
    if (type != REG_DWORD || size != sizeof(DWORD)) ThrowWrongType(name);
    DWORD value = 0;
    size = sizeof(value);
    rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc == ERROR_MORE_DATA) ThrowWrongType(name);
    if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
    if (type != REG_DWORD || size != sizeof(DWORD)) ThrowWrongType(name);
    return static_cast<int32_t>(value);
  }

  void WriteString(const std::string& name, const std::string& value) override {
    const std::wstring wname = ToWide(name);
    const std::wstring wvalue = ToWide(value);
    const DWORD bytes = static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t));  // with the closing zero
    LONG rc = ::RegSetValueExW(key_, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wvalue.c_str()), bytes);
    if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
  }

  void WriteInteger(const std::string& name, int32_t value) override {
    const std::wstring wname = ToWide(name);
    const DWORD data = static_cast<DWORD>(value);
    LONG rc = ::RegSetValueExW(key_, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
  }

  bool DeleteValue(const std::string& name) override {
    const std::wstring wname = ToWide(name);
    LONG rc = ::RegDeleteValueW(key_, wname.c_str());
    if (rc != ERROR_SUCCESS) {
      ::SetLastError(static_cast<DWORD>(rc));
      return false;
    }
    return true;
  }

 private:
  HKEY key_;
};

LONG DeleteOneKey(HKEY parent, const std::wstring& name, REGSAM view) {
  static const RegDeleteKeyExWFn deleteKeyEx = FindRegDeleteKeyEx();
  if (deleteKeyEx != nullptr) return deleteKeyEx(parent, name.c_str(), view, 0);
  return ::RegDeleteKeyW(parent, name.c_str());
}

// Deletes the key `name` under `parent` with everything below it, every
// step in the same view. The registry allows only childless keys to be
// deleted, so the children go first.
LONG DeleteTree(HKEY parent, const std::wstring& name, REGSAM view) {
  HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExW(parent, name.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | view, &key);
  if (rc != ERROR_SUCCESS) return rc;

  // Collect the names first: deleting while enumerating shifts the indexes.
  std::vector<std::wstring> children;
  for (DWORD index = 0;; ++index) {
    wchar_t child[256];  // a key name has at most 255 characters
    DWORD length = sizeof(child) / sizeof(child[0]);
    rc = ::RegEnumKeyExW(key, index, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      ::RegCloseKey(key);
      return rc;
    }
    children.emplace_back(child, length);
  }
  for (const std::wstring& child : children) {
    rc = DeleteTree(key, child, view);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {  // a child gone meanwhile is fine
      ::RegCloseKey(key);
      return rc;
    }
  }
  ::RegCloseKey(key);
  return DeleteOneKey(parent, name, view);
}

}  // namespace

std::unique_ptr<IRegistryKey> Win32Registry::OpenKey(RegRoot root, const std::string& path, RegView view) {
  const std::wstring wpath = ToWide(path);
  HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExW(RootHandle(root), wpath.c_str(), 0, KEY_READ | ViewFlag(view), &key);
  if (rc != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  return std::make_unique<Win32RegistryKey>(key);
}

std::unique_ptr<IRegistryKey> Win32Registry::OpenKeyForWriting(RegRoot root, const std::string& path, RegView view) {
  const std::wstring wpath = ToWide(path);
  HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExW(RootHandle(root), wpath.c_str(), 0, KEY_READ | KEY_WRITE | ViewFlag(view), &key);
  if (rc != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(rc));
    return nullptr;
  }
  return std::make_unique<Win32RegistryKey>(key);
}

std::unique_ptr<IRegistryKey> Win32Registry::CreateKey(RegRoot root, const std::string& path, RegView view) {
  const std::wstring wpath = ToWide(path);
  HKEY key = nullptr;
  LONG rc = ::RegCreateKeyExW(RootHandle(root), wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE | ViewFlag(view), nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) ThrowWin32Error(static_cast<uint32_t>(rc));
  return std::make_unique<Win32RegistryKey>(key);
}

bool Win32Registry::DeleteKey(RegRoot root, const std::string& path, RegView view) {
  std::wstring wpath = ToWide(path);
  // An empty path (or only separators) would mean the root itself: never.
  if (wpath.find_first_not_of(L'\\') == std::wstring::npos) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG rc = DeleteTree(RootHandle(root), wpath, ViewFlag(view));
  if (rc != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  return true;
}

}  // namespace corvalt

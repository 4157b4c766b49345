#include "services/Settings.h"

#include <iterator>
#include <string>

#include "services/Signature.h"

namespace corvalt {

Settings DefaultSettings() {
  Settings s;
  s.UpdateServerHost = "update.corvaltpos.co.kr";
  s.HomepageAddress = "www.corvaltpos.co.kr";
  s.DatabasePassword = "ruvokel";
  s.SaPassword = "ruvokel";
  s.VersionQueryTimeout = 10;
  s.StatementTimeout = 600;
  s.MinTransferSpeed = 1024;  // 1 KiB/s ...
  s.MinTransferWindow = 60;   // ... over a minute
  s.SigningKeys = BuiltInSigningKeys();
  s.AcceptServerWithoutLists = false;
  s.FetchAhead = true;
  return s;
}

namespace {

// The settings, each with its registry value and, for a number, the range taken.
struct TextSetting {
  std::string Settings::*field;
  const char* value;
};
constexpr TextSetting kTexts[] = {
    {&Settings::UpdateServerHost, kRegUpdateServerHost},
    {&Settings::HomepageAddress, kRegHomepageAddress},
    {&Settings::DatabasePassword, kRegDatabasePassword},
    {&Settings::SaPassword, kRegSaPassword},
};

struct NumberSetting {
  uint32_t Settings::*field;
  const char* value;
  uint32_t low, high;
};
constexpr NumberSetting kNumbers[] = {
    {&Settings::VersionQueryTimeout, kRegVersionQueryTimeout, 1, kMaxTimeout},
    {&Settings::StatementTimeout, kRegStatementTimeout, 1, kMaxTimeout},
    {&Settings::MinTransferSpeed, kRegMinTransferSpeed, 1, kMaxTransferSpeed},
    {&Settings::MinTransferWindow, kRegMinTransferWindow, 1, kMaxTransferWindow},
};

#ifdef CORVALT_TEST_BUILD
// The variables of the same settings, in the same order (the shipping
// program holds not even their names).
constexpr const char* kTextVariables[] = {kEnvUpdateServerHost, kEnvHomepageAddress, kEnvDatabasePassword,
                                          kEnvSaPassword};
constexpr const char* kNumberVariables[] = {kEnvVersionQueryTimeout, kEnvStatementTimeout, kEnvMinTransferSpeed,
                                            kEnvMinTransferWindow};
static_assert(std::size(kTextVariables) == std::size(kTexts) && std::size(kNumberVariables) == std::size(kNumbers));
#endif

// A REG_SZ value's text; nullopt when missing, of another type or unreadable.
std::optional<std::string> RegistryText(IRegistryKey& key, const char* name) {
  if (key.ValueType(name) != RegValueType::String) return std::nullopt;
  try {
    return key.ReadString(name);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

// A REG_DWORD value as an unsigned number; nullopt otherwise.
std::optional<uint32_t> RegistryNumber(IRegistryKey& key, const char* name) {
  if (key.ValueType(name) != RegValueType::Integer) return std::nullopt;
  try {
    const std::optional<int32_t> value = key.ReadInteger(name);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);  // a DWORD: the bits as stored
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

void TakeNumber(Settings& s, const NumberSetting& setting, std::optional<uint32_t> value) {
  if (value && *value >= setting.low && *value <= setting.high) s.*setting.field = *value;
}

}  // namespace

Settings AdministratorSettings(IRegistry& registry) {
  Settings s = DefaultSettings();
  const std::unique_ptr<IRegistryKey> key = registry.OpenKey(RegRoot::LocalMachine, kSettingsKey, RegView::Default);
  if (!key) return s;
  for (const TextSetting& setting : kTexts) {
    const std::optional<std::string> text = RegistryText(*key, setting.value);
    if (text && !text->empty()) s.*setting.field = *text;
  }
  for (const NumberSetting& setting : kNumbers) TakeNumber(s, setting, RegistryNumber(*key, setting.value));
  const std::optional<uint32_t> ahead = RegistryNumber(*key, kRegFetchAhead);
  if (ahead && (*ahead == 0 || *ahead == 1)) s.FetchAhead = *ahead == 1;
  return s;
}

#ifdef CORVALT_TEST_BUILD
// Test builds only (native tests, the x86_64 Wine build): the shipping
// program has no such code, since an elevated process inherits the user's
// environment, which any program of the user can change.
void ApplyTestEnvironment(Settings& s, ISystem& system) {
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    const std::optional<std::string> text = system.Environment(kTextVariables[i]);
    if (text && !text->empty()) s.*kTexts[i].field = *text;
  }
  // Whole numbers in decimal digits only, within each setting's range.
  for (size_t i = 0; i < std::size(kNumbers); ++i) {
    const std::string text = system.Environment(kNumberVariables[i]).value_or(std::string());
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long long value = std::stoull(text);
    if (value <= kNumbers[i].high) TakeNumber(s, kNumbers[i], static_cast<uint32_t>(value));
  }
  const std::optional<std::string> ahead = system.Environment(kEnvFetchAhead);
  if (ahead && (*ahead == "0" || *ahead == "1")) s.FetchAhead = *ahead == "1";
  // Keys separated by commas or blanks; when set, they replace the built-in
  // ones, and a key that is not 64 hexadecimal digits (or not usable) is left out (so a
  // setting of only bad keys trusts none).
  const std::string keys = system.Environment(kEnvSigningKeys).value_or(std::string());
  if (keys.find_first_not_of(" ,") != std::string::npos) {
    s.SigningKeys.clear();
    size_t pos = 0;
    while ((pos = keys.find_first_not_of(" ,", pos)) != std::string::npos) {
      const size_t end = keys.find_first_of(" ,", pos);
      const std::string key = keys.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (const std::optional<std::string> bytes = FromHex(key); bytes && UsableKey(*bytes)) s.SigningKeys.push_back(key);
      pos = end;
    }
  }
  s.AcceptServerWithoutLists = system.Environment(kEnvAcceptServerWithoutLists).value_or(std::string()) == "1";
}
#endif

Settings LoadSettings(IRegistry& registry, ISystem& system) {
  Settings s = AdministratorSettings(registry);
#ifdef CORVALT_TEST_BUILD
  ApplyTestEnvironment(s, system);
#else
  (void)system;
#endif
  return s;
}

}  // namespace corvalt

#include "services/Settings.h"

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

Settings LoadSettings(ISystem& system) {
  Settings s = DefaultSettings();
  auto take = [&](const char* name, std::string& field) {
    auto value = system.Environment(name);
    if (value && !value->empty()) field = *value;
  };
  take(kEnvUpdateServerHost, s.UpdateServerHost);
  take(kEnvHomepageAddress, s.HomepageAddress);
  take(kEnvDatabasePassword, s.DatabasePassword);
  take(kEnvSaPassword, s.SaPassword);
  // Whole seconds from 1 to a day; anything else keeps the default.
  auto seconds = [&](const char* name, uint32_t& field) {
    const std::string text = system.Environment(name).value_or(std::string());
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return;
    const unsigned long value = std::stoul(text);
    if (value >= 1 && value <= 86400) field = static_cast<uint32_t>(value);
  };
  seconds(kEnvVersionQueryTimeout, s.VersionQueryTimeout);
  seconds(kEnvStatementTimeout, s.StatementTimeout);
  seconds(kEnvMinTransferWindow, s.MinTransferWindow);
  // Bytes per second: 0 switches the floor off, at most 1 GiB/s.
  const std::string speed = system.Environment(kEnvMinTransferSpeed).value_or(std::string());
  if (!speed.empty() && speed.size() <= 10 && speed.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long long value = std::stoull(speed);
    if (value <= (1ull << 30)) s.MinTransferSpeed = static_cast<uint32_t>(value);
  }
  const std::optional<std::string> ahead = system.Environment(kEnvFetchAhead);
  if (ahead && (*ahead == "0" || *ahead == "1")) s.FetchAhead = *ahead == "1";
#ifdef CORVALT_TEST_BUILD
  // Test builds only (native tests, the x86_64 Wine build): the shipping
  // program has no such code, since an elevated process inherits the user's
  // environment, which any program of the user can change.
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
#endif
  return s;
}

}  // namespace corvalt

#include "services/Settings.h"

#include <string>

namespace corvalt {

Settings DefaultSettings() {
  Settings s;
  s.UpdateServerHost = "update.corvaltpos.co.kr";
  s.HomepageAddress = "www.corvaltpos.co.kr";
  s.DatabasePassword = "ruvokel";
  s.SaPassword = "ruvokel";
  s.VersionQueryTimeout = 10;
  s.StatementTimeout = 600;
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
  return s;
}

}  // namespace corvalt

#include "services/Settings.h"

namespace corvalt {

Settings DefaultSettings() {
  Settings s;
  s.UpdateServerHost = "update.corvaltpos.co.kr";
  s.HomepageAddress = "www.corvaltpos.co.kr";
  s.DatabasePassword = "ruvokel";
  s.SaPassword = "ruvokel";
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
  return s;
}

}  // namespace corvalt

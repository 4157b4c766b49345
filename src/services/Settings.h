// The system's own settings, read once at start-up (see the README). The
// shipping program takes them only from where an ordinary user cannot write:
// its defaults and the administrators' key kSettingsKey under HKLM. An
// elevated process inherits the user's environment (HKCU\Environment, which
// any program of the user can change), so only the test builds also read
// environment variables, over those. What decides which lists are trusted
// (the keys, folders without lists) is no setting of the shipping program.
// Passwords are never logged or shown.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

struct Settings {
  // Host name of the update server, optionally with ":port" (the default port is 84).
  std::string UpdateServerHost;
  std::string HomepageAddress;
  // Password of the product's database login.
  std::string DatabasePassword;
  // Password of the SQL Server administrator (sa).
  std::string SaPassword;
  // Seconds the start-up version query may take (the window waits for it).
  uint32_t VersionQueryTimeout = 0;
  // Seconds any other statement may take (attach, logins, rights).
  uint32_t StatementTimeout = 0;
  // The slowest a download may go: fewer bytes than MinTransferSpeed per
  // second over any MinTransferWindow seconds fail the attempt. They do not
  // change what is trusted, only how long a crawling transfer may hold a run.
  uint32_t MinTransferSpeed = 0;   // bytes per second; 0: no floor (never a setting)
  uint32_t MinTransferWindow = 0;  // seconds
  // Public keys (64 hexadecimal digits each) whose signatures on the update
  // server's lists of sums are trusted: the maker's built-in keys; only a
  // test build reads a setting that replaces them.
  std::vector<std::string> SigningKeys;
  // Whether a server folder without a list of sums is accepted (its files
  // unchecked, each logged as a warning). Off; only a test build reads a
  // setting that turns it on.
  bool AcceptServerWithoutLists = false;
  // Whether the setup run fetches the next steps' packages while an
  // installer runs (0 in kRegFetchAhead or kEnvFetchAhead switches it off).
  bool FetchAhead = false;
};

// The administrators' key (HKLM, the 32-bit view) and its values: texts are
// REG_SZ, numbers REG_DWORD; a value of another type, out of its range or an
// empty text keeps the default.
inline constexpr const char* kSettingsKey = "SOFTWARE\\CorvaltPOS\\Setup";
inline constexpr const char* kRegUpdateServerHost = "UpdateServerHost";
inline constexpr const char* kRegHomepageAddress = "HomepageAddress";
inline constexpr const char* kRegDatabasePassword = "DatabasePassword";
inline constexpr const char* kRegSaPassword = "SaPassword";
inline constexpr const char* kRegVersionQueryTimeout = "VersionQueryTimeout";
inline constexpr const char* kRegStatementTimeout = "StatementTimeout";
inline constexpr const char* kRegMinTransferSpeed = "MinTransferSpeed";
inline constexpr const char* kRegMinTransferWindow = "MinTransferWindow";
inline constexpr const char* kRegFetchAhead = "FetchAhead";

// The ranges taken: time-outs of 1 s to a day; a floor of 1 byte per second
// to 1 GiB/s (no setting switches it off); a window of 1 s to 5 minutes.
inline constexpr uint32_t kMaxTimeout = 86400;
inline constexpr uint32_t kMaxTransferSpeed = 1u << 30;
inline constexpr uint32_t kMaxTransferWindow = 300;

// Environment variable names, read by the test builds only (kEnvSigningKeys
// and kEnvAcceptServerWithoutLists have no registry value: what is trusted is
// no setting of the shipping program).
inline constexpr const char* kEnvUpdateServerHost = "CORVALT_UPDATE_SERVER_HOST";
inline constexpr const char* kEnvHomepageAddress = "CORVALT_HOMEPAGE_ADDRESS";
inline constexpr const char* kEnvDatabasePassword = "CORVALT_DB_PASSWORD";
inline constexpr const char* kEnvSaPassword = "CORVALT_SA_PASSWORD";
inline constexpr const char* kEnvVersionQueryTimeout = "CORVALT_DB_VERSION_TIMEOUT";
inline constexpr const char* kEnvStatementTimeout = "CORVALT_DB_STATEMENT_TIMEOUT";
inline constexpr const char* kEnvMinTransferSpeed = "CORVALT_MIN_TRANSFER_SPEED";
inline constexpr const char* kEnvMinTransferWindow = "CORVALT_MIN_TRANSFER_WINDOW";
inline constexpr const char* kEnvSigningKeys = "CORVALT_SIGNING_KEYS";
inline constexpr const char* kEnvAcceptServerWithoutLists = "CORVALT_ACCEPT_SERVER_WITHOUT_LISTS";
inline constexpr const char* kEnvFetchAhead = "CORVALT_FETCH_AHEAD";

// Defaults used when a setting is missing or refused.
Settings DefaultSettings();
// The defaults with the administrators' values (kSettingsKey) over them:
// all the shipping program reads.
Settings AdministratorSettings(IRegistry& registry);
// Test builds only (no definition in the shipping program): the environment
// variables over `settings`.
void ApplyTestEnvironment(Settings& settings, ISystem& system);
// What the program runs with: AdministratorSettings, and in a test build the
// environment over them.
Settings LoadSettings(IRegistry& registry, ISystem& system);

}  // namespace corvalt

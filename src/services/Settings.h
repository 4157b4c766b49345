// The system's own settings. They are read once at start-up from environment
// variables (see the README), so an engineer or a test can point the setup at
// another server without rebuilding. What decides which lists are trusted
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
  uint32_t MinTransferSpeed = 0;   // bytes per second; 0: no floor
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
  // installer runs (0 in kEnvFetchAhead switches it off).
  bool FetchAhead = false;
};

// Environment variable names. The last two are read by the test builds only.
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

// Defaults used when a variable is unset or empty.
Settings DefaultSettings();
Settings LoadSettings(ISystem& system);

}  // namespace corvalt

// The local SQL Server: its services and the version of the default instance.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kDefaultInstance = "MSSQLSERVER";
constexpr uint32_t kStartPendingPauseMs = 50;

// The service's display name when it is a plain string (REG_SZ), else empty.
std::string DisplayName(IRegistry& registry, const std::string& service) {
  auto key = registry.OpenKey(RegRoot::LocalMachine, std::string(kServicesKey) + "\\" + service, RegView::Default);
  if (!key) return {};
  try {
    if (key->ValueType("DisplayName") != RegValueType::String) return {};
    return key->ReadString("DisplayName").value_or(std::string());
  } catch (const PlatformError&) {
    return {};
  }
}

}  // namespace

int TSetupMainForm::GetServiceState(const std::string& serviceName) {
  return static_cast<int>(platform_.services.QueryState(serviceName).value_or(0));
}

bool TSetupMainForm::CheckMSSQLRunning() {
  try {
    while (GetServiceState(kDefaultInstance) == static_cast<int>(kServiceStartPending)) {
      // A long wait happens in a window the user can see and close.
      platform_.desktop.ShowMainWindow();
      platform_.system.Sleep(500);
      platform_.desktop.ProcessMessages();
      // A window closed meanwhile ends the wait: the program is ending.
      if (Tag == 1 || closed_) return false;
    }
    return GetServiceState(kDefaultInstance) == static_cast<int>(kServiceRunning);
  } catch (const std::exception& error) {
    WriteLog("CheckMSSQLRunning", error.what(), true);
    return false;
  }
}

int TSetupMainForm::GetSQLServiceState() {
  IServiceManager& services = platform_.services;
  if (!services.Available()) return -1;
  auto servicesKey = platform_.registry.OpenKey(RegRoot::LocalMachine, kServicesKey, RegView::Default);
  if (!servicesKey) return -1;

  int result = -1;
  for (const std::string& service : servicesKey->SubKeyNames()) {
    const std::string display = DisplayName(platform_.registry, service);
    const bool defaultInstance = Contains(display, kDefaultInstance);
    if (!defaultInstance && !Contains(display, "SQL Server (")) continue;

    std::optional<uint32_t> state = services.QueryState(service);
    while (state && *state == kServiceStartPending) {
      // A long wait happens in a window the user can see and close.
      platform_.desktop.ShowMainWindow();
      platform_.system.Sleep(kStartPendingPauseMs);
      platform_.desktop.ProcessMessages();
      // A window closed meanwhile ends the wait without a verdict.
      if (Tag == 1 || closed_) return -1;
      state = services.QueryState(service);
    }
    if (!state) continue;
    if (*state == kServiceRunning) {
      if (defaultInstance) return 1;
      result = 0;
    } else if (defaultInstance) {
      return 2;
    }
  }
  return result;
}

bool TSetupMainForm::GetSqlServerVersion(bool report, TVersionNumber& version) {
  const char* tag = "GetSqlServerVersion";
  const int state = GetSQLServiceState();
  if (state == 0 && report) {
    ErrBox(
        "Microsoft SQL Server가 이미 설치되어 있으나 서비스 이름이 달라 사용할 수 없습니다.\r기존 설치를 제거한 후 "
        "다시 시도 하십시오.",
        tag);
    return false;
  }
  if (state == 2) {
    if (!report && SQLEngineComboBox.Text() == kEngine2000 && Chosen(SQLEngineCheckBox)) return false;
    ErrBox("Microsoft SQL Server 설치를 마쳤으나 시스템을 재부팅해야 합니다.\r재부팅 후 다시 설치하여 주십시오.", tag);
    return false;
  }
  if (state != 1) return false;

  if (!ConnectDB(tag, false, true, "", "", "")) return false;
  bool found = false;
  try {
    // A short limit: the window waits for this answer at start-up.
    struct ShortLimit {
      TDBConnection& connection;
      const uint32_t kept;
      ~ShortLimit() { connection.StatementTimeout = kept; }
    } limit{DBConnection, DBConnection.StatementTimeout};
    DBConnection.StatementTimeout = settings_.VersionQueryTimeout;
    // The window keeps answering while it waits, as in the service waits; a
    // close cancels the query and ends the wait.
    const std::vector<DbRow> rows = DBConnection.Query("select @@VERSION", [this] {
      platform_.desktop.ShowMainWindow();
      platform_.desktop.ProcessMessages();
      return !(Tag == 1 || closed_);
    });
    std::string text;
    if (!rows.empty() && !rows[0].empty() && rows[0][0]) text = *rows[0][0];
    // "Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64) ..."
    const size_t dash = text.find(" - ");
    if (dash != std::string::npos) {
      const std::string rest = text.substr(dash + 3);
      const size_t first = rest.find('.');
      const size_t second = first == std::string::npos ? std::string::npos : rest.find('.', first + 1);
      if (second != std::string::npos) {
        ParseVersion(rest.substr(0, second), version);  // unreadable numbers give (0, 0)
        found = true;
      }
    }
  } catch (const std::exception& error) {
    // A failed query is logged like a failed connection; the version stays unknown.
    WriteLog(tag, error.what(), true);
  }
  DisconnectDB(tag);
  return found;
}

}  // namespace corvalt

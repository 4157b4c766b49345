// The inventory of installed components: .NET, Java, Windows Installer,
// PowerShell, Internet Explorer, SQL Server with its port, and the product
// database.
#include <cstdint>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr uint32_t kDotNet452Release = 379893;
constexpr const char* kSqlServerKey = "SOFTWARE\\Microsoft\\Microsoft SQL Server";

// A string value, or nothing when the key, the value or its type is not there.
std::optional<std::string> ReadText(IRegistry& registry, const std::string& path, const std::string& name,
                                    RegView view) {
  auto key = registry.OpenKey(RegRoot::LocalMachine, path, view);
  if (!key) return std::nullopt;
  try {
    return key->ReadString(name);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

bool KeyOpens(IRegistry& registry, const std::string& path, RegView view) {
  return registry.OpenKey(RegRoot::LocalMachine, path, view) != nullptr;
}

// A TCP port as the SQL Server network settings hold it: 1 to 65535 in decimal digits.
bool IsPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int port = StrToIntSafe(text);
  return port >= 1 && port <= 65535;
}

// The instance folder of SQL Server 2005's default instance ("MSSQL.1"), when
// the instance list names one of that form.
std::optional<std::string> DefaultInstanceFolder2005(IRegistry& registry) {
  auto folder = ReadText(registry, std::string(kSqlServerKey) + "\\Instance Names\\SQL", "MSSQLSERVER",
                         RegView::Default);
  if (!folder || !StartsWith(*folder, "MSSQL.") || folder->size() == 6) return std::nullopt;
  for (size_t i = 6; i < folder->size(); ++i)
    if ((*folder)[i] < '0' || (*folder)[i] > '9') return std::nullopt;
  return folder;
}

// The key holding "TcpPort" for the installed version.
std::optional<std::string> PortKey(IRegistry& registry, const TVersionNumber& sql) {
  if (sql.Major >= 10) {
    std::string id = "10";
    if (sql.Major == 10 && sql.Minor >= 5) id = "10_50";
    if (sql.Major == 11) id = "11";
    if (sql.Major == 12) id = "12";
    return std::string(kSqlServerKey) + "\\MSSQL" + id + ".MSSQLSERVER\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll";
  }
  if (sql.Major == 9) {
    auto folder = DefaultInstanceFolder2005(registry);
    if (!folder) return std::nullopt;
    return std::string(kSqlServerKey) + "\\" + *folder + "\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll";
  }
  return std::string("SOFTWARE\\Microsoft\\MSSQLServer\\MSSQLServer\\SuperSocketNetLib\\Tcp");
}

std::string VersionText(const TVersionNumber& v) { return std::to_string(v.Major) + "." + std::to_string(v.Minor); }

}  // namespace

// The engine list item of an installed SQL Server version.
std::string InstalledEngineItem(const TVersionNumber& sql) {
  switch (sql.Major) {
    case 8:
      return kEngine2000;
    case 9:
      return kEngine2005;
    case 10:
      return sql.Minor >= 5 ? kEngine2008R2 : "Microsoft SQL Server 2008 Express";
    case 11:
      return "Microsoft SQL Server 2012 Express";
    case 12:
      return kEngine2014;
    default:
      return "Microsoft SQL Server 20" + std::to_string(sql.Major + 3) + " Express";
  }
}

void TSetupMainForm::GetInstalledPrerequisites() {
  IRegistry& registry = platform_.registry;
  IFileSystem& files = platform_.files;
  const RegView view = Windows64bit ? RegView::Wow64_64 : RegView::Default;

  // .NET Framework.
  DotNet45Installed = false;
  DotNet35Installed = false;
  DotNet20Installed = false;
  if (auto key = registry.OpenKey(RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
                                  view)) {
    try {
      if (key->ValueType("Release") == RegValueType::Integer) {
        const auto release = key->ReadInteger("Release");
        DotNet45Installed = release && static_cast<uint32_t>(*release) >= kDotNet452Release;
      }
    } catch (const PlatformError&) {
      // An unreadable value counts as not installed.
    }
  }
  DotNet35Installed = KeyOpens(registry, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", view) &&
                      files.FileExists(WindowsFolder + "\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll");
  DotNet20Installed = KeyOpens(registry, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", view) &&
                      files.FileExists(WindowsFolder + "\\Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll");

  // Windows Installer: the file version of msi.dll.
  InstallerVersion = TVersionNumber{};
  const std::string msi = SystemFolder + "\\msi.dll";
  if (files.FileExists(msi)) ParseVersion(GetFileVersionText(msi), InstallerVersion);

  // PowerShell 1.0 and 2.0 only.
  PowerShellVersion = TVersionNumber{};
  if (auto text = ReadText(registry, "SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine", "PowerShellVersion",
                           view)) {
    if (*text == "1.0") PowerShellVersion.Major = 1;
    if (*text == "2.0") PowerShellVersion.Major = 2;
  }
}

void TSetupMainForm::GetInstalledPrograms(bool report) {
  IRegistry& registry = platform_.registry;
  IFileSystem& files = platform_.files;
  // 1. Read access; the 64-bit view on 64-bit Windows, so 64-bit components are seen.
  const RegView view = Windows64bit ? RegView::Wow64_64 : RegView::Default;

  // 2. .NET Framework, Windows Installer and PowerShell.
  GetInstalledPrerequisites();

  // 3. Java runtime.
  JREVersion = TVersionNumber{};
  if (auto text = ReadText(registry, "SOFTWARE\\JavaSoft\\Java Runtime Environment", "CurrentVersion", view))
    if (Contains(*text, ".")) ParseVersion(*text, JREVersion);

  // 6. Internet Explorer: the major version only.
  IEVersion = TVersionNumber{};
  if (auto text = ReadText(registry, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", view))
    if (Contains(*text, ".")) ParseVersion(text->substr(0, text->find('.')), IEVersion);

  // 7. SQL Server: from the server itself, else SQL Server 2000 by its files.
  if (!GetSqlServerVersion(report, SQLVersion)) {
    const bool sql2000 =
        KeyOpens(registry, std::string(kSqlServerKey) + "\\80\\Replication\\ArticleResolver", view) &&
        files.FileExists(ProgramFilesFolder + "Microsoft SQL Server\\80\\Tools\\Binn\\sqlsvc.DLL");
    SQLVersion.Major = sql2000 ? 8 : 0;
  }

  // 8. An installed engine is the only choice.
  if (SQLVersion.Major >= 8) {
    SQLEngineCheckBox.SetEnabled(false);
    SQLEngineCheckBox.SetChecked(true);
    SQLEngineComboBox.SetEnabled(false);
    SQLEngineComboBox.ClearItems();
    SQLEngineComboBox.AddItem(InstalledEngineItem(SQLVersion));
    SQLEngineComboBox.SetItemIndex(0);
  }

  // 9. The TCP port, read once per run (32-bit view, where the engine setup writes it).
  if (SQLPort.empty()) {
    if (auto path = PortKey(registry, SQLVersion)) {
      auto port = ReadText(registry, *path, "TcpPort", RegView::Default);
      if (port && IsPortNumber(Trim(*port))) SQLPort = Trim(*port);
    }
    if (SQLPort.empty()) SQLPort = kDefaultSqlPort;
  }

  // 10. The product database, when an engine is chosen and running.
  if (report && SQLEngineCheckBox.Checked() && CheckMSSQLRunning() &&
      ConnectDB("GetInstalledPrograms", false, true, kProductDatabase, "", "")) {
    DBFileInstalled = true;
    DisconnectDB("GetInstalledPrograms");
  }

  // 12. The inventory in the log.
  if (report) {
    std::string dotNet;
    auto add = [&](bool installed, const char* name) {
      if (!installed) return;
      if (!dotNet.empty()) dotNet += ", ";
      dotNet += name;
    };
    add(DotNet20Installed, "2.0");
    add(DotNet35Installed, "3.5");
    add(DotNet45Installed, "4.5.2");
    const char* tag = "GetInstalledPrograms";
    WriteLog(tag, ".NET Framework Version : " + dotNet, false);
    WriteLog(tag, "JRE Version : " + VersionText(JREVersion), false);
    WriteLog(tag, "Installer Version : " + VersionText(InstallerVersion), false);
    WriteLog(tag, "PowerShell Version : " + VersionText(PowerShellVersion), false);
    WriteLog(tag, "Internet Explorer Version : " + VersionText(IEVersion), false);
    WriteLog(tag, "SQL Version : " + VersionText(SQLVersion), false);
  }
}

}  // namespace corvalt

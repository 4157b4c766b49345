// The inventory of installed components: every detection rule, the engine
// lock, the port keys, the database probe and the log lines.
#include <functional>

#include "TestSupport.h"

namespace corvalt::testing {
namespace {

// Plants registry values, files, services and database answers in a simulated PC, runs the
// window's GetInstalledPrograms and compares what it leaves in the form's fields, controls,
// message boxes and log. A Pc bundles the simulation with the form under test, and the
// table-driven tests build a new one per row so that nothing found for one row reaches the next.
// Whatever a test plants has to be there before the scan it is meant for. The bool passed to the
// scan switches reporting: with true it writes its log lines, may show a box and may probe the
// product database, with false it does the detection silently.
constexpr RegRoot HKLM = RegRoot::LocalMachine;
constexpr RegView V64 = RegView::Wow64_64;
// Default is the view the port lookups read, and the one the component lookups use on 32-bit
// Windows. A value planted in the wrong view must go unnoticed, so the tables name the view in
// these calls.
constexpr RegView V32 = RegView::Default;
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kNdp = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\";
constexpr const char* kSqlKey = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\";

// A fresh simulated 64-bit Windows 10 with the window's folders set.
struct Pc {
  // Members are built in this order and destroyed in reverse. The platform comes from pc, the
  // application from the platform and the form from both, so reordering these four lines would
  // hand out objects that do not exist yet.
  sim::SimPc pc;
  Platform platform{pc.platform()};
  TApplication application{platform};
  TSetupMainForm form{platform, application, DefaultSettings()};
  Pc() {
    pc.desktop.AttachForm(form);
    // The file rules build their paths from these folders. The literal paths planted by the tests
    // (SysWOW64\msi.dll, Program Files (x86)\Microsoft SQL Server\80 and so on) have to agree with
    // them.
    form.WindowsFolder = "C:\\Windows\\";
    form.SystemFolder = "C:\\Windows\\SysWOW64\\";
    form.ProgramFilesFolder = "C:\\Program Files (x86)\\";
    // Makes the component rules read the 64-bit registry view; a test for 32-bit Windows has to
    // reset it before the scan.
    form.Windows64bit = true;
    form.SetupFolderEdit.SetText("C:\\CorvaltPOS\\Sauna\\");
    // Two entries, so a scan that finds no engine must leave a list of size 2, while a found
    // engine replaces both with its own single name.
    for (const char* item : {kEngineNone, kEngine2014}) form.SQLEngineComboBox.AddItem(item);
    form.SQLEngineComboBox.SetItemIndex(0);
  }
  // Makes a default instance that the scan can find: a service key with its display name, a
  // running service, and an answer to the version query. The version in that text decides which
  // engine is reported and which port key is read. Call it before GetInstalledPrograms.
  void Server(const std::string& versionText) {
    pc.registry.SetString(HKLM, std::string(kServices) + "\\MSSQLSERVER", "DisplayName", "SQL Server (MSSQLSERVER)");
    pc.services.Set("MSSQLSERVER", kServiceRunning);
    pc.database.servers["pos-01"].answers["select @@VERSION"] = {{versionText}};
  }
  // A log file that was never created reads as an empty string, so a test can compare with "" to
  // show that nothing was logged.
  std::string Log() { return pc.files.FileExists(kLogFile) ? pc.files.Get(kLogFile) : std::string(); }
};

// One row of the rule table: setUp plants the evidence, read turns one field of the form into
// text, and expected is that text. Several setUp lambdas hold references to the key strings of the
// test, so the rows must not outlive it.
struct RuleCase {
  const char* what;
  std::function<void(sim::SimPc&)> setUp;
  std::function<std::string(TSetupMainForm&)> read;
  const char* expected;
};

// Minor is printed as a plain number without padding, so 5 and 50 stay distinct. The form holds
// "1.8" as Major 1 and Minor 80, which prints as "1.80", while 5.0 has Minor 0 and prints as
// "5.0".
std::string V(const TVersionNumber& v) { return std::to_string(v.Major) + "." + std::to_string(v.Minor); }

TEST(InventoryRules, EachComponentPresentAbsentMalformedOrOfAnotherType) {
  auto net45 = [](TSetupMainForm& f) { return std::string(f.DotNet45Installed ? "yes" : "no"); };
  auto net35 = [](TSetupMainForm& f) { return std::string(f.DotNet35Installed ? "yes" : "no"); };
  auto net20 = [](TSetupMainForm& f) { return std::string(f.DotNet20Installed ? "yes" : "no"); };
  auto jre = [](TSetupMainForm& f) { return V(f.JREVersion); };
  auto msi = [](TSetupMainForm& f) { return V(f.InstallerVersion); };
  auto ps = [](TSetupMainForm& f) { return V(f.PowerShellVersion); };
  auto ie = [](TSetupMainForm& f) { return V(f.IEVersion); };
  auto sql = [](TSetupMainForm& f) { return V(f.SQLVersion); };
  const std::string full = std::string(kNdp) + "v4\\Full";
  const std::string jreKey = "SOFTWARE\\JavaSoft\\Java Runtime Environment";
  const std::string psKey = "SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine";
  const std::string ieKey = "SOFTWARE\\Microsoft\\Internet Explorer";
  const std::string msiFile = "C:\\Windows\\SysWOW64\\msi.dll";
  const std::string resolver = std::string(kSqlKey) + "80\\Replication\\ArticleResolver";
  const std::string sqlsvc = "C:\\Program Files (x86)\\Microsoft SQL Server\\80\\Tools\\Binn\\sqlsvc.DLL";

  // Rows come in groups per component, with near misses beside the good value. For .NET 4.5.2 the
  // limit is inclusive: 379893 counts and 379892 does not. A Release of -1 is 0xFFFFFFFF, read as
  // 4294967295 and so above the limit. Values that are missing, of the wrong registry type or not
  // parseable give "no" or 0.0 rather than an error.
  const RuleCase cases[] = {
      {".NET 4.5.2 absent", [](sim::SimPc&) {}, net45, "no"},
      {".NET 4.5.2 release 379893", [&](sim::SimPc& p) { p.registry.SetInteger(HKLM, full, "Release", 379893, V64); },
       net45, "yes"},
      {".NET 4.5.2 release one below",
       [&](sim::SimPc& p) { p.registry.SetInteger(HKLM, full, "Release", 379892, V64); }, net45, "no"},
      {".NET 4.5.2 release compared unsigned",
       [&](sim::SimPc& p) { p.registry.SetInteger(HKLM, full, "Release", -1, V64); }, net45, "yes"},
      {".NET 4.5.2 release as a string",
       [&](sim::SimPc& p) { p.registry.SetString(HKLM, full, "Release", "528040", V64); }, net45, "no"},
      {".NET 4.5.2 only in the 32-bit view",
       [&](sim::SimPc& p) { p.registry.SetInteger(HKLM, full, "Release", 528040, V32); }, net45, "no"},
      {".NET 3.5 key and file",
       [](sim::SimPc& p) {
         // The key and the file are both required; the two rows after this one plant just one of
         // them and expect "no".
         p.registry.CreateKey(HKLM, std::string(kNdp) + "v3.5", V64);
         p.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll", "MZ");
       },
       net35, "yes"},
      {".NET 3.5 key without the file",
       [](sim::SimPc& p) { p.registry.CreateKey(HKLM, std::string(kNdp) + "v3.5", V64); }, net35, "no"},
      {".NET 3.5 file without the key",
       [](sim::SimPc& p) { p.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll", "MZ"); },
       net35, "no"},
      {".NET 2.0 key and file",
       [](sim::SimPc& p) {
         p.registry.CreateKey(HKLM, std::string(kNdp) + "v2.0.50727", V64);
         p.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll", "MZ");
       },
       net20, "yes"},
      {".NET 2.0 key only", [](sim::SimPc& p) { p.registry.CreateKey(HKLM, std::string(kNdp) + "v2.0.50727", V64); },
       net20, "no"},
      {"JRE 1.8", [&](sim::SimPc& p) { p.registry.SetString(HKLM, jreKey, "CurrentVersion", "1.8", V64); }, jre, "1.80"},
      {"JRE without a point", [&](sim::SimPc& p) { p.registry.SetString(HKLM, jreKey, "CurrentVersion", "9", V64); },
       jre, "0.0"},
      {"JRE text not a number",
       [&](sim::SimPc& p) { p.registry.SetString(HKLM, jreKey, "CurrentVersion", "1.8.0_301", V64); }, jre, "0.0"},
      {"JRE of another type", [&](sim::SimPc& p) { p.registry.SetInteger(HKLM, jreKey, "CurrentVersion", 18, V64); },
       jre, "0.0"},
      {"Installer 4.5",
       [&](sim::SimPc& p) {
         p.files.Put(msiFile, "MZ");
         // The major number sits in the high 16 bits and the minor in the low 16, so this is
         // 0x00040005. The minor 5 is then held as 50, giving "4.50".
         p.files.SetVersion(msiFile, FixedFileVersion{(4u << 16) | 5u, 0});
       },
       msi, "4.50"},
      {"Installer 5.0",
       [&](sim::SimPc& p) {
         p.files.Put(msiFile, "MZ");
         // 0x00050000: major 5, and a low half of zero for the minor.
         p.files.SetVersion(msiFile, FixedFileVersion{5u << 16, 0});
       },
       msi, "5.0"},
      {"Installer missing", [](sim::SimPc&) {}, msi, "0.0"},
      {"PowerShell 1.0", [&](sim::SimPc& p) { p.registry.SetString(HKLM, psKey, "PowerShellVersion", "1.0", V64); },
       ps, "1.0"},
      {"PowerShell 2.0", [&](sim::SimPc& p) { p.registry.SetString(HKLM, psKey, "PowerShellVersion", "2.0", V64); },
       ps, "2.0"},
      {"PowerShell 5.1", [&](sim::SimPc& p) { p.registry.SetString(HKLM, psKey, "PowerShellVersion", "5.1", V64); },
       ps, "0.0"},
      {"PowerShell of another type",
       [&](sim::SimPc& p) { p.registry.SetBinary(HKLM, psKey, "PowerShellVersion", V64); }, ps, "0.0"},
      {"IE 9.11.19041.0", [&](sim::SimPc& p) { p.registry.SetString(HKLM, ieKey, "Version", "9.11.19041.0", V64); },
       ie, "9.0"},
      {"IE without a point", [&](sim::SimPc& p) { p.registry.SetString(HKLM, ieKey, "Version", "11", V64); }, ie, "0.0"},
      {"IE not a number", [&](sim::SimPc& p) { p.registry.SetString(HKLM, ieKey, "Version", "x.1", V64); }, ie, "0.0"},
      {"no SQL Server", [](sim::SimPc&) {}, sql, "0.0"},
      {"SQL Server 2000 by key and file",
       [&](sim::SimPc& p) {
         // SQL Server 2000 is recognised here without any service or database answer, from this
         // key together with sqlsvc.DLL. The key by itself leaves the version at 0.0.
         p.registry.CreateKey(HKLM, resolver, V64);
         p.files.Put(sqlsvc, "MZ");
       },
       sql, "8.0"},
      {"SQL Server 2000 key without file", [&](sim::SimPc& p) { p.registry.CreateKey(HKLM, resolver, V64); }, sql,
       "0.0"},
  };
  for (const RuleCase& c : cases) {
    // A new PC per row, since evidence left from an earlier row would satisfy the "absent" and
    // "without" rows.
    Pc p;
    c.setUp(p.pc);
    p.form.GetInstalledPrograms(true);
    EXPECT_EQ(c.read(p.form), c.expected) << c.what;
  }
}

TEST(InventoryRules, ThirtyTwoBitWindowsReadsItsOnlyView) {
  Pc p;
  // Overrides what the Pc constructor set. The same Release value in the same view is ignored on
  // 64-bit Windows, as a row of the table above shows.
  p.form.Windows64bit = false;
  p.pc.registry.SetInteger(HKLM, std::string(kNdp) + "v4\\Full", "Release", 528040, V32);
  p.form.GetInstalledPrograms(false);
  EXPECT_TRUE(p.form.DotNet45Installed);
}

TEST(InventoryRules, FlagsAreClearedByEachCall) {
  Pc p;
  // Stale results are planted on an otherwise empty PC, so whatever survives the scan was not
  // reset by it.
  p.form.DotNet20Installed = p.form.DotNet35Installed = p.form.DotNet45Installed = true;
  p.form.JREVersion = p.form.IEVersion = p.form.PowerShellVersion = p.form.InstallerVersion = {9, 9};
  p.form.SQLVersion = {10, 50};
  p.form.GetInstalledPrograms(false);
  EXPECT_FALSE(p.form.DotNet20Installed || p.form.DotNet35Installed || p.form.DotNet45Installed);
  // Four times "0.0" joined without a separator, so one comparison covers all four versions.
  EXPECT_EQ(V(p.form.JREVersion) + V(p.form.IEVersion) + V(p.form.PowerShellVersion) + V(p.form.InstallerVersion),
            "0.00.00.00.0");
  EXPECT_EQ(V(p.form.SQLVersion), "0.50");  // Minor is left as it was
}

// The version query's text decides the engine name, and for newer engines the port key as well:
// 10.50.4000.0 gives the 2008 R2 item and the folder MSSQL10_50.MSSQLSERVER. Finding an engine
// ticks and disables the check box and cuts the combo box down to that engine.
TEST(InventoryEngine, InstalledEngineLocksTheChoice) {
  struct Case {
    const char* versionText;
    const char* item;
    const char* portKeyId;  // nullptr: the SQL Server 2000 key
  } cases[] = {
      {"Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64)", kEngine2008R2, "10_50"},
      {"Microsoft SQL Server 2008 (SP3) - 10.0.5500.0 (X64)", "Microsoft SQL Server 2008 Express", "10"},
      {"Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86)", kEngine2005, nullptr},
      {"Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)", kEngine2000, nullptr},
      {"Microsoft SQL Server 2012 - 11.0.7001.0 (X64)", "Microsoft SQL Server 2012 Express", "11"},
      {"Microsoft SQL Server 2014 (SP3) - 12.0.6024.0 (X64)", kEngine2014, "12"},
      {"Microsoft SQL Server 2016 (SP2) - 13.0.5026.0 (X64)", "Microsoft SQL Server 2016 Express", "10"},
      {"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)", "Microsoft SQL Server 2018 Express", "10"},
  };
  for (const Case& c : cases) {
    Pc p;
    p.Server(c.versionText);
    // Rows without a key id get no port value at all, so they must end at the fallback 4171
    // instead of 1433.
    if (c.portKeyId) {
      p.pc.registry.SetString(HKLM,
                              std::string(kSqlKey) + "MSSQL" + c.portKeyId +
                                  ".MSSQLSERVER\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll",
                              "TcpPort", "1433", V32);
    }
    p.form.GetInstalledPrograms(true);
    EXPECT_FALSE(p.form.SQLEngineCheckBox.Enabled()) << c.versionText;
    EXPECT_TRUE(p.form.SQLEngineCheckBox.Checked()) << c.versionText;
    EXPECT_FALSE(p.form.SQLEngineComboBox.Enabled());
    EXPECT_EQ(p.form.SQLEngineComboBox.Items(), std::vector<std::string>{c.item});
    EXPECT_EQ(p.form.SQLEngineComboBox.ItemIndex(), 0);
    EXPECT_EQ(p.form.SQLPort, c.portKeyId ? "1433" : "4171") << c.versionText;
    // The scan runs in reporting mode here, where a box could appear; a default instance must not
    // cause one.
    EXPECT_TRUE(p.pc.desktop.boxes.empty());
  }
}

TEST(InventoryEngine, NoEngineLeavesTheChoiceOpen) {
  Pc p;
  p.form.GetInstalledPrograms(true);
  EXPECT_TRUE(p.form.SQLEngineCheckBox.Enabled());
  EXPECT_EQ(p.form.SQLEngineComboBox.Items().size(), 2u);
  // 4171 is the port used when no key yields a valid one.
  EXPECT_EQ(p.form.SQLPort, "4171");
}

// Values that are not one whole port number fall back to 4171: "14x3", "1433,1434", an empty
// string, 70000 (above 65535) and a value stored as an integer. Because 4171 is also the fallback,
// it is the rows with other ports, such as 1433 or 2433, that show a key was really read.
TEST(InventoryPort, PortKeysAndBadValues) {
  const std::string ipAll105 = std::string(kSqlKey) + "MSSQL10_50.MSSQLSERVER\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll";
  const std::string legacy = "SOFTWARE\\Microsoft\\MSSQLServer\\MSSQLServer\\SuperSocketNetLib\\Tcp";
  const std::string names = std::string(kSqlKey) + "Instance Names\\SQL";
  struct Case {
    const char* what;
    const char* versionText;  // empty: no server
    std::function<void(sim::SimRegistry&)> setUp;
    const char* port;
  } cases[] = {
      {"2008 R2 port", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "4171", V32); }, "4171"},
      {"2008 R2 port 1433", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "1433", V32); }, "1433"},
      {"port in the 64-bit view only", "X - 10.50.4000.0",
       [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "1433", V64); }, "4171"},
      {"port not a number", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "14x3", V32); }, "4171"},
      {"port out of range", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "70000", V32); }, "4171"},
      {"port list", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "1433,1434", V32); }, "4171"},
      {"empty port", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetString(HKLM, ipAll105, "TcpPort", "", V32); }, "4171"},
      {"port of another type", "X - 10.50.4000.0", [&](sim::SimRegistry& r) { r.SetInteger(HKLM, ipAll105, "TcpPort", 1433, V32); }, "4171"},
      {"no server, 2000 key", "", [&](sim::SimRegistry& r) { r.SetString(HKLM, legacy, "TcpPort", "2433", V32); }, "2433"},
      {"2005 default instance", "X - 9.00.5000.00",
       [&](sim::SimRegistry& r) {
         // SQL Server 2005 is looked up in two steps: the instance name leads to a folder name,
         // here MSSQL.2, and the port is read below that folder.
         r.SetString(HKLM, names, "MSSQLSERVER", "MSSQL.2", V32);
         r.SetString(HKLM, std::string(kSqlKey) + "MSSQL.2\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll", "TcpPort", "3433", V32);
         // A decoy: 9999 would come out if the folder were assumed to be MSSQL.1 instead of being
         // looked up.
         r.SetString(HKLM, std::string(kSqlKey) + "MSSQL.1\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll", "TcpPort", "9999", V32);
       },
       "3433"},
      {"2005 instance folder of another form", "X - 9.00.5000.00",
       [&](sim::SimRegistry& r) {
         // A folder name holding a path step must be refused. If it were pasted into the key and
         // resolved, the 9999 planted below would be found; the expected result is the fallback.
         r.SetString(HKLM, names, "MSSQLSERVER", "..\\MSSQL.1", V32);
         r.SetString(HKLM, std::string(kSqlKey) + "MSSQL.1\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll", "TcpPort", "9999", V32);
       },
       "4171"},
  };
  for (const Case& c : cases) {
    Pc p;
    // An empty version text means no server is planted, which leaves the SQL Server 2000 key as
    // the source of the port.
    if (*c.versionText) p.Server(c.versionText);
    c.setUp(p.pc.registry);
    p.form.GetInstalledPrograms(false);
    EXPECT_EQ(p.form.SQLPort, c.port) << c.what;
  }
}

// The first port found wins for as long as the form lives: the key changes from 1433 to 5000
// between two scans and the form still says 1433. The memory does not outlast the form, as the
// table test above gets different ports from new ones.
TEST(InventoryPort, FoundOnceKeptForTheRun) {
  Pc p;
  const std::string legacy = "SOFTWARE\\Microsoft\\MSSQLServer\\MSSQLServer\\SuperSocketNetLib\\Tcp";
  p.pc.registry.SetString(HKLM, legacy, "TcpPort", "1433", V32);
  p.form.GetInstalledPrograms(false);
  p.pc.registry.SetString(HKLM, legacy, "TcpPort", "5000", V32);
  p.form.GetInstalledPrograms(false);
  EXPECT_EQ(p.form.SQLPort, "1433");
}

// Server makes the scan tick the engine box, which the probe requires. From there the rows vary
// reporting and the presence of the database.
TEST(InventoryDatabase, ProbeNeedsReportAChosenRunningEngineAndTheDatabase) {
  struct Case {
    const char* what;
    bool report;
    bool attached;
    uint32_t state;
    bool expected;
  } cases[] = {
      {"attached", true, true, kServiceRunning, true},
      {"not attached", true, false, kServiceRunning, false},
      {"quiet refresh", false, true, kServiceRunning, false},
  };
  for (const Case& c : cases) {
    Pc p;
    p.Server("Microsoft SQL Server 2014 (SP3) - 12.0.6024.0 (X64)");
    // The name is in lower case here although the probe asks for CorvaltSauna, and the first row
    // still expects it to be found.
    if (c.attached) p.pc.database.servers["pos-01"].databases.insert("corvaltsauna");
    p.form.GetInstalledPrograms(c.report);
    EXPECT_EQ(p.form.DBFileInstalled, c.expected) << c.what;
    // Connections must be closed again on the failing path as well as on the successful one.
    EXPECT_EQ(p.pc.database.openConnections, 0) << c.what;
    bool probed = false;
    // Asking for the server version connects too, so a recorded connection does not prove a probe;
    // the product database's name in the string does. A quiet refresh must not even try.
    for (const auto& s : p.pc.database.connectionStrings) probed |= s.find("DATABASE={CorvaltSauna}") != std::string::npos;
    EXPECT_EQ(probed, c.report) << c.what;
    if (c.report && !c.attached) {
      // A failed probe leaves a log line under its own tag, apart from the inventory lines.
      EXPECT_NE(p.Log().find("<GetInstalledPrograms-ConnectDB"), std::string::npos);
    }
  }
}

TEST(InventoryDatabase, ProbeOnlyWithTheEngineBoxTickedAndNeverUnsetsTheFlag) {
  Pc p;
  p.pc.database.servers["pos-01"].databases.insert("corvaltsauna");
  // There is no service key with a display name, so the scan neither finds an engine nor ticks the
  // box, and the first call skips the probe although the database is there.
  p.pc.services.Set("MSSQLSERVER", kServiceRunning);  // running, but not found by the scan
  p.form.GetInstalledPrograms(true);
  EXPECT_FALSE(p.form.DBFileInstalled);
  // Ticking the box by hand is enough for the next reporting scan to probe and find the database.
  p.form.SQLEngineCheckBox.SetChecked(true);
  p.form.GetInstalledPrograms(true);
  EXPECT_TRUE(p.form.DBFileInstalled);
  // Once set, the flag stays set even though the database is gone, unlike the .NET flags, which
  // start afresh with each scan.
  p.pc.database.servers["pos-01"].databases.erase("corvaltsauna");
  p.form.GetInstalledPrograms(true);
  EXPECT_TRUE(p.form.DBFileInstalled);
}

TEST(InventoryLog, SixLinesWhenReporting) {
  Pc p;
  p.Server("Microsoft SQL Server 2008 R2 (SP2) - 10.50.4000.0 (X64)");
  p.pc.registry.CreateKey(HKLM, std::string(kNdp) + "v2.0.50727", V64);
  p.pc.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll", "MZ");
  p.pc.registry.CreateKey(HKLM, std::string(kNdp) + "v3.5", V64);
  p.pc.files.Put("C:\\Windows\\Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll", "MZ");
  p.pc.registry.SetString(HKLM, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", "9.11.19041.0", V64);
  // Without the database the probe would fail and log, and the check at the end of this test wants
  // no error line.
  p.pc.database.servers["pos-01"].databases.insert("corvaltsauna");
  p.form.GetInstalledPrograms(true);
  const std::string log = p.Log();
  std::vector<std::string> lines;
  // Cuts the log at each CRLF and steps over its two characters; text after the last CRLF is not
  // looked at.
  for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = log.substr(start, end - start);
    // The blank after the tag name matters: it keeps out "<GetInstalledPrograms-ConnectDB" lines.
    // Everything up to "> " is then dropped, leaving the message alone.
    if (line.find("<GetInstalledPrograms ") != std::string::npos) lines.push_back(line.substr(line.find("> ") + 2));
  }
  // Comparing whole vectors checks the number and order of the lines too. Components that were not
  // found are still listed, as 0.0, and the .NET versions found share one line.
  EXPECT_EQ(lines, (std::vector<std::string>{".NET Framework Version : 2.0, 3.5", "JRE Version : 0.0",
                                             "Installer Version : 0.0", "PowerShell Version : 0.0",
                                             "Internet Explorer Version : 9.0", "SQL Version : 10.50"}));
  EXPECT_EQ(log.find("Err "), std::string::npos);
}

TEST(InventoryLog, QuietRefreshShowsAndLogsNothing) {
  Pc p;
  // A running named instance instead of the default MSSQLSERVER, the situation that brings up a
  // message box when reporting.
  p.pc.registry.SetString(HKLM, std::string(kServices) + "\\MSSQL$SQLEXPRESS", "DisplayName", "SQL Server (SQLEXPRESS)");
  p.pc.services.Set("MSSQL$SQLEXPRESS", kServiceRunning);
  p.form.GetInstalledPrograms(false);
  EXPECT_TRUE(p.pc.desktop.boxes.empty());
  EXPECT_EQ(p.Log(), "");
  // The same PC again with reporting on: the box now appears, which shows that the silence before
  // came from the argument and not from the instance going unnoticed.
  p.form.GetInstalledPrograms(true);
  // ASSERT stops the test here if there is no box, since the next line reads the first element.
  ASSERT_EQ(p.pc.desktop.boxes.size(), 1u);
  EXPECT_NE(p.pc.desktop.boxes[0].text.find("서비스 이름이 달라"), std::string::npos);
}

}  // namespace
}  // namespace corvalt::testing

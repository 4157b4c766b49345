// InstallSQL: SQL Server Express, unattended, from the update server's
// packages; then the TCP port and a restart of the service.
#include "install/database/SqlServerSetup.h"

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "services/LastError.h"
#include "services/TextFile.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallSQL";
constexpr int64_t kSpace2014 = 1453000000;  // bytes the unpacked 2014 setup needs
constexpr uint32_t kServicePollMs = 500;
constexpr int kServiceStopPolls = 240;  // two minutes for a service to stop
constexpr const char* kDefaultInstanceService = "MSSQLSERVER";
constexpr const char* kSqlServerKey = "SOFTWARE\\Microsoft\\Microsoft SQL Server";
constexpr const char* kNetLibKey = "SOFTWARE\\Microsoft\\MSSQLServer\\MSSQLServer\\SuperSocketNetLib";
constexpr const char* kToolsKey = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\80\\Tools\\ClientSetup";
constexpr const char* kDefaultTools = "C:\\Program Files\\Microsoft SQL Server\\80\\Tools";
constexpr const char* kToolLibraries[] = {"Dtsui.dll", "Sqldmo.dll", "Sqlns.dll", "Sqllex.dll", "Sqlmmc.dll"};

// The inside of a double-quoted argument as CommandLineToArgvW reads it: a
// quote is escaped by a backslash, backslashes before a quote or the end doubled.
std::string ArgInner(const std::string& value) {
  std::string out;
  size_t backslashes = 0;
  for (char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  return out;
}

bool NeedsQuotes(const std::string& value) { return value.empty() || value.find_first_of(" \t\"") != std::string::npos; }

// An unquoted argument value, quoted only when it would otherwise split.
std::string ArgValue(const std::string& value) {
  return NeedsQuotes(value) ? "\"" + ArgInner(value) + "\"" : value;
}

// A Windows Installer property value: quoted when it holds blanks or quotes,
// a quote inside doubled.
std::string MsiValue(const std::string& value) {
  if (!NeedsQuotes(value)) return value;
  std::string out = "\"";
  // Unlike in ArgInner, a backslash is left alone here: a "b turns into "a ""b".
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

bool IsAscii(const std::string& bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// CR LF, CR and LF each end a line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
    // A CR and a following LF are taken together, so a\r\nb gives two lines, while a\n\nb gives
    // three with an empty one between. A break at the very end adds no line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

// Compares bytes with UTF-16 units: on a Korean code page 가1 is 2 units but 3 bytes, while a name
// of plain ASCII has equal counts.
bool HoldsDoubleByteCharacter(ISystem& system, const std::string& name) {
  // A character that takes two bytes in the ANSI code page (Hangul on Korean Windows).
  return system.ToAnsi(name).size() > Utf16Length(name);
}

}  // namespace

// The text must equal one of the constants; anything else becomes None, which Run reports as a
// failed installation.
TSqlEngine SqlEngineOf(const std::string& text) {
  if (text == kEngine2014) return TSqlEngine::Sql2014;
  if (text == kEngine2008R2) return TSqlEngine::Sql2008R2;
  if (text == kEngine2005) return TSqlEngine::Sql2005;
  if (text == kEngine2000) return TSqlEngine::Sql2000;
  return TSqlEngine::None;
}

// The order is part of the contract: the installers index into this list and, for 2014 and 2000,
// expect one download result for each of its three names.
std::vector<std::string> EnginePackages(TSqlEngine engine, bool windows64) {
  const std::string arch = windows64 ? "64" : "86";
  switch (engine) {
    case TSqlEngine::Sql2014: {
      const std::string archive = "SQLEXPRWT2014_x" + arch + "_KOR.7z.00";
      return {"7za.exe", archive + "1", archive + "2"};
    }
    case TSqlEngine::Sql2008R2:
      return {"SQLEXPRWT_x" + arch + "_KOR.exe"};
    case TSqlEngine::Sql2005:
      return {"SQLEXPR_ADV_KOR.exe"};
    case TSqlEngine::Sql2000:
      return {"7za.exe", "SQL2000SP4.7z", "SQL2000Tool.7z"};
    default:
      return {};
  }
}

// The lowest version that counts as this engine installed; SucceedIfInstalled compares against it.
// SQL Server 2008 R2 is 10.50, so a minor of 5 lets it pass and keeps plain 2008, 10.0, out.
TVersionNumber SqlEngineTarget(TSqlEngine engine) {
  switch (engine) {
    case TSqlEngine::Sql2014:
      return {12, 0};
    case TSqlEngine::Sql2008R2:
      return {10, 5};
    case TSqlEngine::Sql2005:
      return {9, 0};
    case TSqlEngine::Sql2000:
      return {8, 0};
    default:
      return {0, 0};
  }
}

// Gives the password exactly as it stands in the command line: SqlSetupParameters inserts it and
// RunSetup passes the same text on beside the raw password, so the two cannot drift apart.
std::string SqlSetupPasswordText(TSqlEngine engine, const std::string& password) {
  switch (engine) {
    case TSqlEngine::Sql2014:
      return ArgValue(password);
    case TSqlEngine::Sql2008R2:
      // The 2008 R2 parameters already hold the quotes around the password, so just the inside is
      // escaped; ArgValue could quote it twice.
      return ArgInner(password);
    default:
      return MsiValue(password);
  }
}

std::string SqlSetupParameters(TSqlEngine engine, const std::string& password, const std::string& computer,
                               const std::string& user) {
  const std::string account = ArgInner(computer + "\\" + user);
  const std::string pw = SqlSetupPasswordText(engine, password);
  switch (engine) {
    case TSqlEngine::Sql2014:
      return "/QUIETSIMPLE /ACTION=Install /IACCEPTSQLSERVERLICENSETERMS=true /FEATURES=SQL,IS,Tools "
             "/INSTANCEID=MSSQLSERVER /INSTANCENAME=MSSQLSERVER /AGTSVCACCOUNT=\"NT AUTHORITY\\NETWORK SERVICE\" "
             "/SECURITYMODE=\"SQL\" /SAPWD=" +
             pw + " /SQLSVCACCOUNT=\"NT Service\\MSSQLSERVER\" /SQLSYSADMINACCOUNTS=\"" + account +
             "\" /ISSVCACCOUNT=\"NT AUTHORITY\\Network Service\" /SQLCOLLATION=\"Korean_Wansung_CI_AS\" "
             "/TCPENABLED=1 ";
    case TSqlEngine::Sql2008R2:
      return "/QUIETSIMPLE /ACTION=Install /IACCEPTSQLSERVERLICENSETERMS /FEATURES=SQL,IS,Tools "
             "/INSTANCEID=MSSQLSERVER /INSTANCENAME=MSSQLSERVER /SAPWD=\"" +
             pw +
             "\" /SECURITYMODE=\"SQL\" /SQLCOLLATION=\"Korean_Wansung_CI_AS\" /SQLSVCACCOUNT=\"NT AUTHORITY\\SYSTEM\" "
             "/ISSVCACCOUNT=\"NT AUTHORITY\\Network Service\" /SQLSYSADMINACCOUNTS=\"" +
             account + "\" /TCPENABLED=1 ";
    case TSqlEngine::Sql2005:
      return "/qb INSTANCENAME=MSSQLSERVER ADDLOCAL=ALL SAPWD=" + pw + " USERNAME=" + MsiValue(user) +
             " SECURITYMODE=SQL SQLCOLLATION=Korean_Wansung_CI_AS SQLAUTOSTART=1 SQLBROWSERAUTOSTART=0 ENABLERANU=1 "
             "EXTERNALCONTROL=1 MSINEWINSTANCE=1 REBOOT=ReallySuppress DISABLENETWORKPROTOCOLS=0 ";
    case TSqlEngine::Sql2000:
      return "SAPWD=" + pw + " SECURITYMODE=SQL DISABLENETWORKPROTOCOLS=0";
    default:
      return {};
  }
}

// Empty for versions outside 10 to 12, so callers must check the range first, as FixPortAndRestart
// does. 10.50 gives the instance id MSSQL10_50.MSSQLSERVER, 10.0 gives MSSQL10.MSSQLSERVER and
// 12.0 gives MSSQL12.MSSQLSERVER.
std::string SqlInstanceKey(const TVersionNumber& v) {
  std::string id;
  if (v.Major == 10) id = v.Minor >= 5 ? "10_50" : "10";
  if (v.Major == 11) id = "11";
  if (v.Major == 12) id = "12";
  if (id.empty()) return {};
  return std::string(kSqlServerKey) + "\\MSSQL" + id + ".MSSQLSERVER\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll";
}

namespace {

// The part of a summary log read: its end, where the setups write their
// verdict (a real summary is a few dozen kilobytes).
constexpr size_t kSummaryTailBytes = 256 * 1024;
// The summary's error text is shown and logged up to this many characters.
constexpr size_t kSummaryTextLimit = 1000;
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// The bytes of the summary's tail that begin a whole line: a tail that does
// not start at the beginning of the text loses its cut first line.
std::string WholeLines(const std::string& bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) {
    // Steps by whole 16-bit units, because a 0x0A byte can also be half of another character. The
    // bound i + 1 leaves out an odd last byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const bool lineFeed = encoding == TextEncoding::Utf16Le ? (bytes[i] == '\n' && bytes[i + 1] == 0)
                                                               : (bytes[i] == 0 && bytes[i + 1] == '\n');
      if (lineFeed) return bytes.substr(i + 2);
    }
    // Without a line feed no line is known to be whole, so nothing is kept.
    return {};
  }
  const size_t lineFeed = bytes.find('\n');
  return lineFeed == std::string::npos ? std::string() : bytes.substr(lineFeed + 1);
}

}  // namespace

std::string TSetupMainForm::SqlSetupProgramFilesFolder(const TVersionNumber& version) {
  // The 2008 R2 and 2014 packages for 64-bit Windows are 64-bit setups: they
  // write below the 64-bit Program Files, which this 32-bit program does not
  // see as its own. The 2005 package is a 32-bit setup.
  if (!Windows64bit || version.Major < 10) return ProgramFilesFolder;
  if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kCurrentVersionKey, RegView::Wow64_64)) {
    try {
      const std::string folder = key->ReadString("ProgramFilesDir").value_or(std::string());
      if (!folder.empty()) return IncludeBackslash(folder);
    } catch (const PlatformError&) {
      // Not a string: the environment tells it too.
    }
  }
  const std::string folder = platform_.system.Environment("ProgramW6432").value_or(std::string());
  return folder.empty() ? ProgramFilesFolder : IncludeBackslash(folder);
}

// Finds the setup's error text by reading the end of its summary log backwards. errorText comes
// back empty when there is no log, no matching line, a passed verdict or a read error, and callers
// then fall back to another message.
void TSetupMainForm::ReadSQLSetupSummary(const TVersionNumber& version, std::string& errorText) {
  errorText.clear();
  if (version.Major <= 8) return;
  // The folder number is the major version times ten: 90 for 2005, 100 for 2008 and 2008 R2, 120
  // for 2014.
  const std::string file = SqlSetupProgramFilesFolder(version) + "Microsoft SQL Server\\" +
                           std::to_string(version.Major * 10) + "\\Setup Bootstrap\\Log\\Summary.txt";
  IFileSystem& fs = platform_.files;
  if (!fs.FileExists(file)) return;
  ISystem& sys = platform_.system;
  try {
    const int64_t size = fs.FileSize(file).value_or(0);
    // A byte-order mark decides; without one 2005 writes the ANSI code page
    // and the later setups UTF-8 (bytes that are no UTF-8 are read as ANSI).
    const std::string head = fs.ReadFileRange(file, 0, 3);
    const TextEncoding encoding = EncodingOf(head);
    const int64_t mark = static_cast<int64_t>(MarkLength(encoding));
    int64_t from = std::max<int64_t>(mark, size - static_cast<int64_t>(kSummaryTailBytes));
    // UTF-16 must be read from a unit boundary: with a mark of 2 and a size of 300001, from is
    // 37857, 37855 bytes past the mark, so it moves to 37858.
    if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) from += (from - mark) % 2;
    std::string bytes = fs.ReadFileRange(file, from, kSummaryTailBytes);
    if (from > mark) bytes = WholeLines(bytes, encoding);
    std::string text;
    // The mark is put back in front for DecodeText, which gets nothing else to tell the encoding
    // by. Version 9 without a mark takes this way too, while later versions are tested for UTF-8
    // first.
    if (encoding != TextEncoding::Ansi || version.Major == 9)
      text = DecodeText(sys, head.substr(0, static_cast<size_t>(mark)) + bytes);
    else
      text = IsAscii(bytes) || LooksLikeUtf8(bytes) ? bytes : sys.FromAnsi(bytes);
    const std::vector<std::string> lines = SplitLines(text);
    const std::string marker = version.Major == 9 ? "Error String" : "  Exit message:";
    // Counted from the start of the line, not from the marker. "  Exit message:" is itself 15
    // characters long; "Error String" is 12, and the six after it are skipped as well.
    const size_t start = version.Major == 9 ? 18 : 15;  // characters before the error text
    // The last matching line decides, as the log may hold earlier ones; the loop returns at the
    // first hit from the end even if its text is empty.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (!Contains(*line, marker)) continue;
      const std::u16string wide = Utf8ToUtf16(*line);
      std::u16string rest = wide.size() > start ? wide.substr(start) : std::u16string();
      while (!rest.empty() && rest.front() <= u' ') rest.erase(rest.begin());
      while (!rest.empty() && rest.back() <= u' ') rest.pop_back();
      errorText = Utf16ToUtf8(rest);
      if (Contains(errorText, "통과")) errorText.clear();
      if (Utf16Length(errorText) > kSummaryTextLimit) errorText = Utf16Left(errorText, kSummaryTextLimit) + "…";
      return;
    }
  } catch (const std::exception& error) {
    errorText.clear();
    WriteLog(kTag, Utf16Left(file + ": " + error.what(), kSummaryTextLimit), true);
  }
}

namespace {

// One installation, from the engine text to the closing step.
class SqlInstallation {
 public:
  // The engine text is copied once, so messages and the choice of engine stay the same even if the
  // combo box changes during the run, when window messages are processed.
  explicit SqlInstallation(TSetupMainForm& form)
      : f_(form), engineText_(form.SQLEngineComboBox.Text()) {}

  bool Run();

 private:
  ISystem& System() { return f_.platform().system; }
  // The four installers share one contract: false ends Run at once without the closing failure;
  // true goes on to result_, which decides between the closing failure and the port and restart
  // steps.
  bool Install2014();
  bool Install2008R2();
  bool Install2005();
  bool Install2000();
  bool RunSetup(const std::string& program, bool shown);
  void SetupFailed();
  void SucceedIfInstalled();
  void ClientTools2000();
  void FixPortAndRestart();
  bool WaitUntilStopped(const std::string& service);
  std::vector<std::string> StopEngineService();
  bool ClosingFailure();
  void NotDownloaded(const std::string& package);
  void Failed(const std::string& detail);

  TSetupMainForm& f_;
  const std::string engineText_;
  TSqlEngine engine_ = TSqlEngine::None;
  TVersionNumber target_;
  std::string workFolder_;
  std::string computer_, user_;
  // Set by SucceedIfInstalled alone, so each path that does not get there counts as failed.
  bool result_ = false;
};

void SqlInstallation::Failed(const std::string& detail) {
  // InstallDBFile runs its database and login steps only while this box is checked, so a failed
  // engine takes them out too.
  f_.SQLEngineCheckBox.SetChecked(false);
  f_.ErrBox(engineText_ + "을(를) 설치하지 못했습니다.\r" + detail, kTag);
}

void SqlInstallation::NotDownloaded(const std::string& package) {
  f_.SQLEngineCheckBox.SetChecked(false);
  f_.ErrBox(engineText_ + " 파일(" + package + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.", kTag);
}

bool SqlInstallation::RunSetup(const std::string& program, bool shown) {
  const std::string& password = f_.settings().SaPassword;
  return f_.ExecuteProgram(kTag, program, SqlSetupParameters(engine_, password, computer_, user_), engineText_, shown,
                           true, {password, SqlSetupPasswordText(engine_, password)});
}

void SqlInstallation::SetupFailed() {
  LastErrorKeeper keeper(System());  // for the closing report
  f_.SQLEngineCheckBox.SetChecked(false);
  std::string error;
  f_.ReadSQLSetupSummary(target_, error);
  if (!error.empty()) {
    f_.ErrBox(engineText_ + "을(를) 설치하지 못했습니다.\r" + error, kTag);
    return;
  }
  // Without an error text in the log, the user is offered the setup folder for a manual
  // installation; that is why the folder is not removed on this path.
  if (f_.AskBox(engineText_ + "를 설치하지 못했습니다.\r설치 오류가 계속될 경우 아래 폴더에서 수동으로 설치해 "
                              "보십시오.\r" +
                    workFolder_ + "\r'예'를 누르면 해당 폴더가 열립니다.",
                kTag, TQuestion::OpenEngineFolder))
    f_.platform().processes.ExploreFolder(workFolder_);
}

// Success is judged by the version found after a new inventory, not by the setup having ended
// well. The inventory must therefore come before SQLVersion is read.
void SqlInstallation::SucceedIfInstalled() {
  f_.RemoveFolder(kTag, workFolder_, false);
  f_.GetInstalledPrograms(false);
  const TVersionNumber& v = f_.SQLVersion;
  // For a target of 10.5, 10.50 and 12.0 pass while 10.0 does not.
  result_ = v.Major > target_.Major || (v.Major == target_.Major && v.Minor >= target_.Minor);
  if (result_) {
    f_.SQLEngineCheckBox.SetEnabled(false);
    f_.SQLEngineComboBox.SetEnabled(false);
  }
}

bool SqlInstallation::Install2014() {
  if (f_.CheckRebootPending(kTag)) return false;
  const std::vector<std::string> packages = EnginePackages(TSqlEngine::Sql2014, f_.Windows64bit);
  const std::string first = packages[1];
  THTTPResult results;
  f_.HTTPDownload(kTag, engineText_, packages, true, f_.CommonBaseUrl(), "", results);
  // The size is tested first, so that the three indexed reads are valid; one missing package stops
  // the installation.
  if (results.size() != 3 || !results[0] || !results[1] || !results[2]) {
    // Drops the last digit so the message names both volumes at once, ending in .7z.00.
    NotDownloaded(first.substr(0, first.size() - 1));
    return false;
  }
  try {
    f_.CheckDiskSpace(f_.SourceFolder, kSpace2014);
  } catch (const std::exception& error) {
    f_.ErrBox(error.what(), kTag);
    return false;
  }
  f_.ShowProgress(kTag, engineText_ + " 복사 중...");
  // The first volume is enough to name: 7-Zip finds the second beside it by its number.
  if (!f_.Unpack(kTag, f_.SourceFolder, "SQL2014", f_.SourceFolder, first)) {
    Failed(f_.LastSystemMessage());
    return false;
  }
  if (!RunSetup(workFolder_ + "\\Setup.exe", false)) {
    SetupFailed();
    return true;
  }
  SucceedIfInstalled();
  return true;
}

bool SqlInstallation::Install2008R2() {
  if (f_.CheckRebootPending(kTag)) return false;
  const std::string package = EnginePackages(TSqlEngine::Sql2008R2, f_.Windows64bit)[0];
  if (!f_.DownloadFile(kTag, engineText_, package, true, f_.CommonBaseUrl(), workFolder_) ||
      !RunSetup(workFolder_ + "\\" + package, true)) {
    SetupFailed();
    return true;
  }
  SucceedIfInstalled();
  return true;
}

bool SqlInstallation::Install2005() {
  if (f_.CheckRebootPending(kTag)) return false;
  const std::string package = EnginePackages(TSqlEngine::Sql2005, f_.Windows64bit)[0];
  if (!f_.DownloadFile(kTag, engineText_, package, true, f_.CommonBaseUrl(), workFolder_)) {
    NotDownloaded(package);
    return false;
  }
  if (!RunSetup(workFolder_ + "\\" + package, true)) {
    SetupFailed();
    return true;
  }
  SucceedIfInstalled();
  return true;
}

bool SqlInstallation::Install2000() {
  THTTPResult results;
  f_.HTTPDownload(kTag, engineText_, EnginePackages(TSqlEngine::Sql2000, f_.Windows64bit), true, f_.CommonBaseUrl(),
                  "", results);
  if (results.size() != 3 || !results[0] || !results[1] || !results[2]) {
    NotDownloaded("SQL2000SP4.7z");
    return false;
  }
  f_.ShowProgress(kTag, engineText_ + " 복사 중...");
  if (!f_.Unpack(kTag, f_.SourceFolder, "SQL2000", f_.SourceFolder, "SQL2000SP4.7z")) {
    Failed(f_.LastSystemMessage());
    return false;
  }
  if (!RunSetup(workFolder_ + "\\Setup.exe", true)) {
    LastErrorKeeper keeper(System());
    // No detail is given, as ReadSQLSetupSummary reads no log for version 8; Run's closing failure
    // adds the system message.
    Failed("");
    return true;
  }
  SucceedIfInstalled();
  if (result_) {
    ClientTools2000();
    f_.SQLEngineCheckBox.SetEnabled(false);
    f_.SQLEngineComboBox.SetEnabled(false);
  }
  return true;
}

// Runs after the engine counts as installed. Its early returns leave result_ alone, so missing
// tools do not turn the installation into a failure.
void SqlInstallation::ClientTools2000() {
  std::string tools;
  if (auto key = f_.platform().registry.OpenKey(RegRoot::LocalMachine, kToolsKey, RegView::Default)) {
    try {
      tools = key->ReadString("SQLPath").value_or(std::string());
    } catch (const PlatformError&) {
      tools.clear();
    }
  }
  if (tools.empty()) tools = kDefaultTools;
  if (!f_.platform().files.DirectoryExists(tools)) return;
  f_.ShowProgress(kTag, engineText_ + " 복사 중...");
  if (!f_.Unpack(kTag, tools, "", f_.SourceFolder, "SQL2000Tool.7z")) return;
  const std::string binn = IncludeBackslash(tools) + "Binn\\";
  for (const char* library : kToolLibraries)
    f_.ExecuteProgram(kTag, "regsvr32.exe", "/s \"" + binn + library + "\"", "", false, true);
  f_.MakeLinkFile(binn + "SQL Server Enterprise Manager.msc", "", "엔터프라이즈 관리자", "Microsoft SQL Server", false,
                  true);
}

// Waits, bounded and with the window answering, until the service has
// stopped; false when it did not (or the window began to close).
bool SqlInstallation::WaitUntilStopped(const std::string& service) {
  IServiceManager& services = f_.platform().services;
  for (int polls = 0;; ++polls) {
    const std::optional<uint32_t> state = services.QueryState(service);
    // A state that cannot be read counts as stopped, so a service that is not there holds nothing
    // up.
    if (!state || *state == kServiceStopped) return true;
    // Tested before each sleep, so at most 240 sleeps of 500 ms pass, 120 seconds in all, plus the
    // time spent on messages.
    if (polls >= kServiceStopPolls || f_.Closing()) {
      f_.WriteLog(kTag, service + " 서비스가 멈추지 않습니다", true);
      return false;
    }
    System().Sleep(kServicePollMs);
    f_.platform().desktop.ProcessMessages();
  }
}

// Stops the engine's service through the service manager: first the running
// services that depend on it (the engine's agent), as Windows refuses to stop
// a service they still need. ("net stop" would ask on its hidden console
// whether to stop them too, and wait for an answer nobody can give.) The
// dependents stopped are returned, to be started again.
std::vector<std::string> SqlInstallation::StopEngineService() {
  IServiceManager& services = f_.platform().services;
  // Listed before the first stop request, because a stopped service is no longer active and could
  // not be named for the restart.
  const std::vector<std::string> dependents = services.ActiveDependents(kDefaultInstanceService);
  for (const std::string& dependent : dependents) {
    if (!services.RequestStop(dependent))
      f_.WriteLog(kTag, dependent + " 서비스를 멈추지 못했습니다.\r" + f_.LastSystemMessage(), true);
  }
  // Waiting is a loop of its own so that all dependents get their request first and can stop side
  // by side.
  for (const std::string& dependent : dependents) {
    // With a dependent still running the engine is not asked to stop, but the full list goes back
    // so that the caller starts them again.
    if (!WaitUntilStopped(dependent)) return dependents;
  }
  if (!services.RequestStop(kDefaultInstanceService))
    f_.WriteLog(kTag, std::string(kDefaultInstanceService) + " 서비스를 멈추지 못했습니다.\r" + f_.LastSystemMessage(),
                true);
  else
    WaitUntilStopped(kDefaultInstanceService);
  return dependents;
}

void SqlInstallation::FixPortAndRestart() {
  std::vector<std::string> dependents;
  // The engine reads its network settings when it starts, so they are written between the stop and
  // the start. An engine that is not running leaves dependents empty.
  if (f_.CheckMSSQLRunning()) dependents = StopEngineService();

  IRegistry& registry = f_.platform().registry;
  // The version found after the setup, which can be newer than target_ and then has another key.
  const TVersionNumber& v = f_.SQLVersion;
  auto writePort = [&](const std::string& path) {
    registry.CreateKey(RegRoot::LocalMachine, path, RegView::Default)->WriteString("TcpPort", f_.SQLPort);
  };
  // The same range for which SqlInstanceKey returns a key; outside it writePort would get an empty
  // path.
  if (v.Major >= 10 && v.Major <= 12) writePort(SqlInstanceKey(v));
  if (v.Major == 9) {
    // SQL Server 2005 numbers its instance keys, MSSQL.1, MSSQL.2 and so on. The first is created
    // if it is missing, the others are written just where they exist.
    for (int n = 1; n <= 9; ++n) {
      const std::string path = std::string(kSqlServerKey) + "\\MSSQL." + std::to_string(n) +
                               "\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll";
      if (n == 1 || registry.OpenKey(RegRoot::LocalMachine, path, RegView::Default)) writePort(path);
    }
  }
  // Written for each version; for SQL Server 2000 this value and the port below are all that is
  // written.
  registry.CreateKey(RegRoot::LocalMachine, kNetLibKey, RegView::Default)->WriteString("ProtocolList", "tcp");
  writePort(std::string(kNetLibKey) + "\\Tcp");

  f_.ExecuteProgram(kTag, "net", "start MSSQLSERVER", "", false, true);
  // The dependents run again as before (a start asks nothing).
  for (const std::string& dependent : dependents) {
    if (f_.Closing()) break;
    f_.ExecuteProgram(kTag, "net", "start \"" + dependent + "\"", "", false, true);
  }
}

bool SqlInstallation::ClosingFailure() {
  LastErrorKeeper keeper(System());
  // Read before the calls below, as reading the log and showing the box may change the last error.
  const uint32_t lastError = System().GetLastError();
  f_.SQLEngineCheckBox.SetChecked(false);
  std::string error;
  f_.ReadSQLSetupSummary(target_, error);
  if (error.empty()) error = f_.SystemMessage(lastError);
  f_.ErrBox(engineText_ + "을(를) 설치하지 못했습니다.\r" + error, kTag);
  return false;
}

// Order of a run: names and account are checked before anything is fetched, then the engine is
// installed, and the port is written only when result_ is true.
bool SqlInstallation::Run() {
  ISystem& sys = System();
  computer_ = sys.ComputerName();
  user_ = sys.UserName();

  // Names that the engine setups cannot handle.
  const std::pair<const std::string*, const char*> names[] = {{&computer_, "컴퓨터"}, {&user_, "사용자 계정"}};
  for (const auto& [name, word] : names) {
    if (!HoldsDoubleByteCharacter(sys, *name)) continue;
    if (!f_.AskBox(std::string(word) +
                       " 이름에 영문(또는 숫자) 이외의 값이 있으면 데이터베이스를 설치 시 문제가 발생합니다.\r이 "
                       "설치 프로그램을 종료하고 컴퓨터 및 사용자 이름을 모두 영문으로 수정 하기를 권장합니다.\r\r"
                       "경고를 무시하고 계속 설치 하시겠습니까?",
                   kTag, TQuestion::NonEnglishName))
      return false;
  }

  // Vista and 7: only the Administrator account can install the engine.
  if (f_.WindowsMajorVersion == 6 && f_.WindowsMinorVersion <= 1 && LowerCase(user_) != "administrator") {
    f_.ErrBox("Windows 7, Windows Vista에서는 'Administrator'로 로그인해야\rMicrosoft SQL Server를 설치할 수 "
              "있습니다.\r재부팅 후 로그인 시 'Administrator'를 선택해 주십시오.",
              kTag);
    // Enables the built-in account so that it can be chosen at the next sign-in, as the message
    // asks.
    f_.ExecuteProgram(kTag, "net", "user administrator /active:yes", "", false, true);
    return false;
  }

  // Both must be set before the switch: RunSetup builds the command line from engine_, and the
  // failure paths use target_ to find the log.
  engine_ = SqlEngineOf(engineText_);
  target_ = SqlEngineTarget(engine_);
  bool goOn = true;
  // The engine's setup is unpacked (or fetched) and run in the private
  // working folder, never in the product folder, where ordinary users may
  // change what lies between the unpacking and the start.
  switch (engine_) {
    case TSqlEngine::Sql2014:
      workFolder_ = f_.SourceFolder + "SQL2014";
      goOn = Install2014();
      break;
    case TSqlEngine::Sql2008R2:
      workFolder_ = f_.SourceFolder + "SQL2008";
      goOn = Install2008R2();
      break;
    case TSqlEngine::Sql2005:
      workFolder_ = f_.SourceFolder + "SQL2005";
      goOn = Install2005();
      break;
    case TSqlEngine::Sql2000:
      workFolder_ = f_.SourceFolder + "SQL2000";
      goOn = Install2000();
      break;
    case TSqlEngine::None:
      break;
  }
  if (!goOn) return false;
  if (!result_) return ClosingFailure();
  FixPortAndRestart();
  return true;
}

}  // namespace

bool TSetupMainForm::InstallSQL() {
  // Nothing to do counts as success, so the caller goes on. Index 0 and -1 both count as no engine
  // chosen.
  if (!SQLEngineCheckBox.Enabled() || !SQLEngineCheckBox.Checked() || SQLEngineComboBox.ItemIndex() < 1) return true;
  return SqlInstallation(*this).Run();
}

}  // namespace corvalt

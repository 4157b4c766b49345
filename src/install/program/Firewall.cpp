// Firewall rules for the product's programs and the database engine, through
// netsh: the "firewall" commands on Windows 5.x, "advfirewall" on later
// Windows. On 5.x netsh needs the WMI framework library, which is put back
// from the system's own cache when it is missing.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "SetFirewall";
constexpr const char* kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kFrameworkLibrary = "framedyn.dll";

// The check box is held as a pointer to member, so the table can be constant; SetFirewall binds it
// to its own form with this->*program.box.
struct RuledProgram {
  const char* file;
  const char* ruleName;
  TCheckBox TSetupMainForm::*box;
};
constexpr RuledProgram kRuledPrograms[] = {
    {"CorvaltSauna.exe", "코르발트포스 사우나 관리", &TSetupMainForm::ProgramBackCheckBox},
    {"RudivEVI.exe", "코르발트포스 사우나 POS", &TSetupMainForm::ProgramPosCheckBox},
};

}  // namespace

// An empty folder argument means the folder in the edit box. Either one must end with a backslash,
// because the file names are appended to it directly.
void TSetupMainForm::SetFirewall(const std::string& folderArgument, bool add) {
  const std::string folder = folderArgument.empty() ? SetupFolderEdit.Text() : folderArgument;
  const bool legacy = WindowsMajorVersion == 5;
  IFileSystem& fs = platform_.files;

  if (legacy) {
    bool damaged = false;
    if (auto key = platform_.registry.OpenKey(RegRoot::LocalMachine, kEnvironmentKey, RegView::Default)) {
      std::string path;
      try {
        path = key->ReadString("Path").value_or("");
      } catch (const PlatformError&) {
        // A value of another type names no folder.
      }
      // A missing or unreadable Path leaves the text empty and counts as damaged. When the key
      // itself cannot be opened, only the file check below decides.
      damaged = !Contains(LowerCase(path), "\\system32\\wbem");
    }
    if (!damaged) damaged = !fs.FileExists(SystemFolder + "Wbem\\" + kFrameworkLibrary);
    const std::string cached = SystemFolder + "dllcache\\" + kFrameworkLibrary;
    // The copy goes to the system folder itself, which Windows searches for libraries without the
    // help of Path, so it makes up for a missing Path entry as well as a missing file.
    if (damaged && fs.FileExists(cached) && CopyFile(kTag, cached, SystemFolder + kFrameworkLibrary)) damaged = false;
    // The message does not end the method: the netsh commands below still run.
    if (damaged)
      ErrBox("Microsoft Windows 방화벽 환경이 잘못되어 방화벽 해제를 할 수 없습니다.\r프로그램과 데이터베이스가 한 "
             "PC에서 돌아가는 경우가 아니라면 Windows 방화벽을 해제하여 주십시오.",
             kTag);
  }

  auto netsh = [this](const std::string& command) { ExecuteProgram(kTag, "netsh", command, "", false, true); };

  if (add && SQLEngineCheckBox.Checked()) {
    const std::string port = std::to_string(StrToIntSafe(SQLPort));
    const std::string name = SQLEngineComboBox.Text();
    if (legacy) {
      netsh("firewall add portopening TCP " + port + " \"" + name + "\"");
    } else {
      // An advfirewall rule covers one direction, so the port needs two rules, which share a name.
      for (const char* dir : {"in", "out"})
        netsh("advfirewall firewall add rule name=\"" + name + "\" dir=" + dir +
              " action=allow protocol=TCP localport=" + port);
    }
  }

  for (const RuledProgram& program : kRuledPrograms) {
    // Removal ignores the check boxes, so a program that is no longer chosen loses its rules too.
    if (add && !(this->*program.box).Checked()) continue;
    const std::string path = folder + program.file;
    // This holds for removal as well: a call with add false has to come before the program files
    // are deleted, or their rules stay.
    if (!fs.FileExists(path)) continue;
    if (legacy) {
      netsh(add ? "firewall add allowedprogram \"" + path + "\" \"" + program.ruleName + "\" ENABLE"
                : "firewall delete allowedprogram \"" + path + "\" ");
    } else if (add) {
      for (const char* dir : {"in", "out"})
        netsh("advfirewall firewall add rule name=\"" + std::string(program.ruleName) + "\" dir=" + dir +
              " action=allow program=\"" + path + "\" enable=yes");
    } else {
      for (int i = 0; i < 2; ++i)
        netsh("advfirewall firewall delete rule name=\"" + std::string(program.ruleName) + "\"  program=\"" + path +
              "\"");
    }
  }
}

}  // namespace corvalt

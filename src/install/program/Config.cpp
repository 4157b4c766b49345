// The configuration that turns copied program files into an installed
// product: firewall, uninstaller and its entry in Windows' list of programs,
// the product key, the store's Config.ini, the updater and the shortcuts.
#include "app/SetupMainForm.h"
#include "install/database/DBConfigForm.h"
#include "services/Database.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallConfig";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaltSauna";
constexpr const char* kPublisher = "코르발트포스";
constexpr const char* kCommon = "공통";
constexpr const char* kLocalServer = "127.0.0.1";
constexpr const char* kLinkGroup = "코르발트포스\\코르발트포스 사우나";

struct DefaultKey {
  const char* section;
  const char* key;
  const char* value;
};
constexpr DefaultKey kDefaultKeys[] = {
    {kCommon, "매장코드", "0001"},
    {"POS", "POS_IP", "127.0.0.1"},
    {"MAIN", "OKCASHBAG", "0"},
    {"FTP", "UPDATE", "1"},
};

// Programs started once the configuration is in place, per component group.
struct StartedProgram {
  const char* file;
  const char* parameters;
};
constexpr StartedProgram kCommonPrograms[] = {{"Updater.exe", "saunasetup"}};

// An agency field's text, or empty when it holds its placeholder or only blanks.
std::string AgencyText(const TEdit& edit, const char* placeholder) {
  const std::string text = edit.Text();
  return text == placeholder || Trim(text).empty() ? std::string() : text;
}

}  // namespace

bool TSetupMainForm::CopyHeldImage(const std::string& tag, const std::string& uninstaller) {
  if (!heldImage_) {
    WriteLog(tag, "설치 프로그램 파일을 열어 두지 못해 제거 프로그램을 복사하지 않습니다: " + heldImageError_, true);
    return false;
  }
  IFileSystem& fs = platform_.files;
  const std::string part = uninstaller + ".new";
  try {
    auto writer = fs.CreateFileWriter(part);
    heldImage_->ReadPieces([&](const char* data, size_t size) { writer->Write(data, size); });
    writer->Close();
  } catch (const std::exception& error) {
    WriteLog(tag, part + ": " + error.what(), true);
    fs.DeleteFile(part);
    return false;
  }
  if (fs.ReplaceFile(part, uninstaller)) return true;
  WriteLog(tag, uninstaller + ": " + LastSystemMessage(), true);
  fs.DeleteFile(part);
  return false;
}

bool TSetupMainForm::InstallConfig() {
  SetFirewall("", true);
  const bool back = ProgramBackCheckBox.Checked();
  const bool pos = ProgramPosCheckBox.Checked();
  if (!back && !pos) return true;

  // The uninstaller could not be copied: the rest is configured, and the
  // step then fails.
  bool uninstallerMissing = false;
  try {
    ShowProgress(kTag, "환경 설정 중...");
    const std::string folder = SetupFolderEdit.Text();
    IFileSystem& fs = platform_.files;
    IProfileFiles& profiles = platform_.profiles;

    // The uninstaller: this program in the Windows folder, copied from the
    // file held since the window's start, never by its path.
    const std::string setupProgram = platform_.system.ModuleFileName();
    const std::string uninstaller = WindowsFolder + ExtractFileName(setupProgram);
    // Started from that copy itself (however the path names it), there is
    // nothing to copy.
    const std::optional<FileIdentity> selfId = fs.Identity(setupProgram);
    const std::optional<FileIdentity> copyId = fs.Identity(uninstaller);
    const bool fromUninstaller =
        LowerCase(setupProgram) == LowerCase(uninstaller) || (selfId && copyId && *selfId == *copyId);
    if (!fromUninstaller && !CopyHeldImage(kTag, uninstaller)) {
      ErrBox("제거 프로그램(" + uninstaller + ")을 복사하지 못했습니다.", kTag);
      uninstallerMissing = true;
    }

    // Windows' list of programs, and the product's own key.
    auto openKey = [this](const char* path) -> std::unique_ptr<IRegistryKey> {
      try {
        return platform_.registry.CreateKey(RegRoot::LocalMachine, path, RegView::Default);
      } catch (const PlatformError& error) {
        WriteLog(kTag, error.what(), true);
        return nullptr;
      }
    };
    if (auto key = openKey(kUninstallKey)) {
      key->WriteString("DisplayName", kProductName);
      // Both commands quoted alike, so that Windows' split of the command
      // line and the program's own agree on the folder.
      key->WriteString("UninstallString", uninstaller + " /uninstall \"" + folder + "\" " + kProductKind);
      key->WriteString("QuietUninstallString", uninstaller + " /silent /uninstall \"" + folder + "\" " + kProductKind);
      key->WriteString("DisplayIcon", uninstaller);
      key->WriteString("DisplayVersion", GetFileVersionText(uninstaller));
      key->WriteString("Publisher", kPublisher);
      key->WriteInteger("NoModify", 1);
      key->WriteInteger("NoRepair", 1);
    }
    if (auto key = openKey(kProductKey)) {
      key->WriteString("SaunaPath", folder);
      key->WriteString("Path", folder);
    }

    // The store's Config.ini, set aside before the program files were
    // copied, replaces the packaged one.
    const std::string config = folder + kConfigFile;
    const std::string backup = folder + kConfigBackup;
    try {
      if (fs.FileExists(backup)) {
        if (fs.ReplaceFile(backup, config)) {
          ConfigRestored();
        } else {
          // The store's file stays set aside; the end of the run tries again.
          WriteLog(kTag, std::string(kConfigBackup) + ": " + LastSystemMessage(), true);
        }
      }
    } catch (const std::exception& error) {
      WriteLog(kTag, error.what(), true);
    }

    // The database the programs connect to.
    auto read = [&](const char* section, const char* key) { return fs.ReadIniString(config, section, key); };
    auto has = [&](const char* section, const char* key) {
      for (const std::string& name : profiles.SectionKeys(config, section))
        if (LowerCase(name) == LowerCase(key)) return true;
      return false;
    };
    auto write = [&](const char* section, const char* key, const std::string& value) {
      profiles.WriteString(config, section, key, value);
    };
    if (read(kCommon, "DB_IP").empty() || read(kCommon, "DB_PORT").empty() || read(kCommon, "DB_NAME").empty()) {
      // The product's own login to the local engine; the connection stays open.
      if (SQLEngineCheckBox.Checked() && ConnectDB(kTag, false, false, kProductDatabase, kLocalServer, SQLPort)) {
        write(kCommon, "DB_IP", kLocalServer);
        write(kCommon, "DB_PORT", SQLPort);
        write(kCommon, "DB_NAME", kProductDatabase);
      } else {
        // The file's values, also when empty; the defaults only for a missing key.
        TSetupDBConfigForm dialog(*this);
        dialog.DBIP = has(kCommon, "DB_IP") ? read(kCommon, "DB_IP") : kLocalServer;
        dialog.DBName = has(kCommon, "DB_NAME") ? read(kCommon, "DB_NAME") : kProductDatabase;
        if (dialog.ShowModal() == ModalResult::Ok) {
          write(kCommon, "DB_IP", dialog.DBIP);
          write(kCommon, "DB_PORT", SQLPort);
          write(kCommon, "DB_NAME", dialog.DBName);
          write(kCommon, "DB_USER", kProductUser);
          profiles.DeleteKey(config, kCommon, "DATABASE");
        } else {
          if (!has(kCommon, "DB_IP")) write(kCommon, "DB_IP", kLocalServer);
          if (!has(kCommon, "DB_PORT")) write(kCommon, "DB_PORT", SQLPort);
          if (!has(kCommon, "DB_NAME")) write(kCommon, "DB_NAME", kProductDatabase);
          if (!has(kCommon, "DB_USER")) write(kCommon, "DB_USER", kProductUser);
        }
      }
    }

    for (const DefaultKey& d : kDefaultKeys)
      if (!has(d.section, d.key)) write(d.section, d.key, d.value);

    // The installation agency: phone|name, phone, or |name.
    const std::string name = AgencyText(ProxyNameEdit, "이름");
    const std::string phone = AgencyText(ProxyPhoneEdit, "전화");
    if (!name.empty() || !phone.empty()) write(kCommon, "설치대리점", name.empty() ? phone : phone + "|" + name);

    // The updater takes over from here.
    for (const StartedProgram& program : kCommonPrograms)
      if (*program.file) ExecuteProgram(kTag, folder + program.file, program.parameters, "", false, false);

    // Shortcuts: each only after the one before it succeeded.
    const bool linked =
        MakeLinkFile(folder + "CorvaltSauna.exe", "", "코르발트포스 사우나 관리", kLinkGroup, true, true) &&
        MakeLinkFile(folder + "RudivEVI.exe", "", "코르발트포스 사우나 POS", kLinkGroup, true, true) &&
        MakeLinkFile(uninstaller, "/uninstall \"" + folder + "\"", "코르발트포스 사우나 제거", kLinkGroup, false, true);
    if (!linked) ErrBox("바로가기를 만들지 못했습니다.", kTag);
    return !uninstallerMissing;
  } catch (const std::exception& error) {
    WriteLog(kTag, error.what(), true);
    return false;
  }
}

}  // namespace corvalt

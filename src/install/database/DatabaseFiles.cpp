// InstallDBFile: the product database attached from its packed files, its
// login and rights, and the updater's record of database scripts cleared.
#include "app/SetupMainForm.h"
#include "install/database/DatabaseStatements.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallDBFile";
constexpr const char* kDataFile = "CorvaltSauna_Data.mdf";
constexpr const char* kLogFile = "CorvaltSauna_Log.ldf";

// Runs the statements one by one; the first that fails ends the list and its
// error text comes back (empty when all ran).
std::string Execute(TSetupMainForm& f, const std::vector<std::string>& statements) {
  try {
    for (const std::string& statement : statements) f.DBConnection.Execute(statement);
  } catch (const std::exception& error) {
    return error.what()[0] ? error.what() : "?";
  }
  return {};
}

bool Connect(TSetupMainForm& f) { return f.ConnectDB(kTag, true, true, "", "", ""); }

// Whether the engine knows the product database, in whatever state it is:
// the start-up inventory counts only a database that can be opened. A
// connection that fails tells nothing (ConnectDB has logged it); a query
// that fails on an open connection counts as known, so that nothing is
// overwritten on a guess.
bool EngineKnowsDatabase(TSetupMainForm& f) {
  if (!f.ConnectDB(kTag, false, true, "", "", "")) return false;
  bool known = true;
  try {
    const std::vector<DbRow> rows = f.DBConnection.Query(DatabaseIdQuery(kProductDatabase));
    known = !rows.empty() && !rows[0].empty() && rows[0][0].has_value();
  } catch (const std::exception& error) {
    f.WriteLog(kTag, error.what(), true);
  }
  f.DisconnectDB(kTag);
  return known;
}

}  // namespace

bool TSetupMainForm::InstallDBFile() {
  const std::string label = SQLDBFileLabel.Caption();
  const std::string folder = SetupFolderEdit.Text();
  bool stepRan = false;

  // The database files.
  if (SQLEngineCheckBox.Checked() && !(SQLEngineComboBox.Enabled() && SQLEngineComboBox.ItemIndex() <= 0) &&
      Chosen(SQLDBFileCheckBox)) {
    stepRan = true;
    bool keepBox = false;
    // Leaving the step without the database attached unchecks its box.
    struct UncheckUnlessKept {
      TCheckBox& box;
      const bool& keep;
      ~UncheckUnlessKept() {
        if (!keep) box.SetChecked(false);
      }
    };
    enum class Outcome { Attached, Declined, Failed, NotConnected };
    const Outcome outcome = [&] {
      UncheckUnlessKept guard{SQLDBFileCheckBox, keepBox};
      // A database the engine knows, or files where the package would be
      // unpacked, are the store's data: nothing is replaced without a Yes.
      const std::string dataFolder = folder + "Data\\";
      const bool attached = DBFileInstalled || EngineKnowsDatabase(*this);
      const bool filesThere =
          platform_.files.FileExists(dataFolder + kDataFile) || platform_.files.FileExists(dataFolder + kLogFile);
      if (attached || filesThere) {
        if (!AskBox(label + "이 이미 설치되어 있습니다.\r새로 설치하면 기존 데이터는 모두 삭제되고 되살릴 수 "
                            "없습니다.\r\r지금 덮어쓰시겠습니까?",
                    kTag, TQuestion::OverwriteDatabase)) {
          keepBox = true;  // nothing was changed
          return Outcome::Declined;
        }
        if (attached) {
          if (!Connect(*this)) return Outcome::Failed;
          const std::string error = Execute(*this, DetachStatements(kProductDatabase));
          if (!error.empty()) {
            WriteLog(kTag, error, true);
            ErrBox("기존 데이터베이스를 분리(사용중지)하지 못해 새로 설치할 수 없습니다.\r" + error, kTag);
            DisconnectDB(kTag);
            return Outcome::Failed;
          }
          DisconnectDB(kTag);
        }
      }

      const std::string package = DatabasePackage(SQLVersion);
      if (!DownloadFile(kTag, label, "7za.exe", true, CommonBaseUrl(), "") ||
          !DownloadFile(kTag, label, package, true, "", "")) {
        ErrBox(label + " 파일(" + package + ")을 다운로드 하지 못해 설치를 진행할 수 없습니다.", kTag);
        return Outcome::Failed;
      }
      if (!MakeFolder(kTag, folder + "Data", label)) return Outcome::Failed;
      ShowProgress(kTag, label + " 복사 중...");
      if (!Unpack(kTag, folder, "Data", SourceFolder, package)) {
        ErrBox(label + "(" + package + ") 파일을 복사하지 못했습니다.\r" + LastSystemMessage(), kTag);
        return Outcome::Failed;
      }
      ShowProgress(kTag, label + " 설치 중...");
      if (!Connect(*this)) return Outcome::NotConnected;
      const std::string error =
          Execute(*this, AttachStatements(kProductDatabase, dataFolder + kDataFile, dataFolder + kLogFile));
      if (!error.empty()) {
        WriteLog(kTag, error, true);
        ErrBox(label + "을 등록하지 못했습니다.\r" + error, kTag);
        DisconnectDB(kTag);
        return Outcome::Failed;
      }
      SQLDBFileCheckBox.SetEnabled(false);
      keepBox = true;
      DisconnectDB(kTag);
      return Outcome::Attached;
    }();
    if (outcome == Outcome::Declined) return true;
    if (outcome == Outcome::Failed) return false;
  }

  // The login, its user and rights, again on every run while both boxes are checked.
  if (SQLEngineCheckBox.Checked() && SQLDBFileCheckBox.Checked() && Connect(*this)) {
    const std::string error =
        Execute(*this, LoginStatements(SQLVersion, kProductDatabase, kProductUser, settings_.DatabasePassword));
    if (!error.empty()) {
      WriteLog(kTag, error, true);
      ErrBox(label + "을 등록하지 못했습니다.\r" + error, kTag);
    }
    DisconnectDB(kTag);
  }

  // The updater fetches its database scripts again for the new database.
  if (stepRan) {
    const std::string record = folder + "Download\\DN_FileInfo.ini";
    IProfileFiles& profiles = platform_.profiles;
    if (platform_.files.FileExists(record)) {
      for (const std::string& key : profiles.SectionKeys(record, "DOWNLOADINFO")) {
        if (!Contains(LowerCase(key), ".sql")) continue;
        try {
          profiles.DeleteKey(record, "DOWNLOADINFO", key);
        } catch (const PlatformError& e) {
          WriteLog(kTag, record + ": " + key + " " + e.what(), true);
        }
      }
    }
  }
  return true;
}

}  // namespace corvalt

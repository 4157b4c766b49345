// InstallICReader: the chosen payment network's numeric code written into
// the store database, for a store the POS programs have set up already.
// Nothing here stops the setup run.
#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallICReader";
constexpr const char* kCommon = "공통";
constexpr const char* kLocalServer = "127.0.0.1";
constexpr const char* kStoreQuery = "select CONF from MS_STORE where CD_STORE = '0001'";
// A store whose settings text is shorter has not been set up by the POS programs.
constexpr size_t kSetUpStoreLength = 200;

}  // namespace

bool TSetupMainForm::InstallICReader() {
  const std::string config = SetupFolderEdit.Text() + kConfigFile;
  // Without a target folder there is no Config.ini to read (a bare name
  // would be looked up in the Windows folder).
  const bool haveConfig = !SetupFolderEdit.Text().empty();
  auto read = [&](const char* key, const std::string& fallback) {
    const std::string value = haveConfig ? platform_.files.ReadIniString(config, kCommon, key) : std::string();
    return value.empty() ? fallback : value;
  };
  // The programs' rule for DB_IP: present and empty means this PC with
  // Windows authentication (an empty server to ConnectDB); only a missing
  // key falls back to the local engine with the product login.
  bool serverKeyPresent = false;
  if (haveConfig) {
    try {
      for (const std::string& name : platform_.profiles.SectionKeys(config, kCommon))
        serverKeyPresent = serverKeyPresent || UpperCase(name) == "DB_IP";
    } catch (const std::exception& error) {
      WriteLog(kTag, error.what(), true);
    }
  }
  const std::string server =
      serverKeyPresent ? platform_.files.ReadIniString(config, kCommon, "DB_IP") : std::string(kLocalServer);
  const std::string port = read("DB_PORT", SQLPort);
  const std::string database = read("DB_NAME", kProductDatabase);
  if (!ConnectDB(kTag, false, false, database, server, port)) return true;

  std::string queryText;
  try {
    DBConnection.StartTransaction();
    queryText = kStoreQuery;
    const std::vector<DbRow> rows = DBConnection.Query(queryText);
    const std::string conf = rows.empty() || rows[0].empty() ? std::string() : rows[0][0].value_or("");
    if (Utf16Length(conf) < kSetUpStoreLength) {
      // Closing the connection ends the transaction.
      DisconnectDB(kTag);
      return true;
    }
    const int index = VanModuleComboBox.ItemIndex();
    if (VanModuleCheckBox.Checked() && index >= 0 && index < kVanCount) {
      queryText = std::string("update MS_CODE set NM_CODE5 = '") + VanNumericCode(static_cast<TVanType>(index)) +
                  "' where CD_STORE = '0001' and CD_KIND = '01'";
      DBConnection.Execute(queryText);
    }
    DBConnection.Commit();
  } catch (const std::exception& error) {
    WriteLog(kTag, std::string(error.what()) + "\r" + StrToHexBytes(queryText), true);
    try {
      if (DBConnection.InTransaction()) DBConnection.Rollback();
    } catch (const std::exception& rollbackError) {
      WriteLog(kTag, rollbackError.what(), true);
    }
  }
  DisconnectDB(kTag);
  return true;
}

}  // namespace corvalt

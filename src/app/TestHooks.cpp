// Hooks of the Wine test build only (never in the shipping program):
// installers that the end-to-end tests put into a setup run.
//   CORVALT_E2E_RUN=<program path>|<parameters>
//       runs a stand-in program through ExecuteProgram, so the tests can
//       watch a child program run during a setup run;
//   CORVALT_E2E_DBCONFIG=<server>|<database>
//       shows the database server dialog with these values, as the
//       configuration step does, and logs what it returned.
#include "app/SetupMainForm.h"
#include "install/database/DBConfigForm.h"
#include "services/ProductRecord.h"

namespace corvalt {

void TSetupMainForm::AddTestHooks() {
#ifdef CORVALT_E2E_HOOKS
  const std::optional<std::string> dbConfig = platform_.system.Environment("CORVALT_E2E_DBCONFIG");
  if (dbConfig && !dbConfig->empty()) {
    const size_t bar = dbConfig->find('|');
    const std::string server = dbConfig->substr(0, bar);
    const std::string database = bar == std::string::npos ? std::string() : dbConfig->substr(bar + 1);
    TestInstallers.push_back({"E2EDBConfig", {}, [this, server, database] {
                            TSetupDBConfigForm dialog(*this);
                            dialog.DBIP = server;
                            dialog.DBName = database;
                            const bool ok = dialog.ShowModal() == ModalResult::Ok;
                            WriteLog("E2EDBConfig",
                                     std::string(ok ? "OK" : "no values") + " [" + dialog.DBIP + "] [" +
                                         dialog.DBName + "]",
                                     false);
                            return true;
                          }});
  }
  const std::optional<std::string> run = platform_.system.Environment("CORVALT_E2E_RUN");
  if (!run || run->empty()) return;
  const size_t bar = run->find('|');
  const std::string program = run->substr(0, bar);
  const std::string parameters = bar == std::string::npos ? std::string() : run->substr(bar + 1);
  TestInstallers.push_back({"E2EStandIn", {}, [this, program, parameters] {
                          // The test vouches for its stand-in: the setup runs by path
                          // only what has a sum it checked.
                          const std::string sum = FileSha256(platform_.files, program);
                          if (!sum.empty()) RememberCheckedSum(program, sum);
                          if (ExecuteProgram("E2EStandIn", program, parameters, "시험 프로그램", false, true))
                            return true;
                          ErrBox("시험 프로그램을 실행하지 못했습니다.\r" + LastSystemMessage(), "E2EStandIn");
                          return false;
                        }});
#endif
}

}  // namespace corvalt

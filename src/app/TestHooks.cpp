// Hooks of the Wine test build only (never in the shipping program): an
// installer that runs a stand-in program through ExecuteProgram, so the
// end-to-end tests can watch a child program run during a setup run.
//   CORVALT_E2E_RUN=<program path>|<parameters>
#include "app/SetupMainForm.h"

namespace corvalt {

void TSetupMainForm::AddTestHooks() {
#ifdef CORVALT_E2E_HOOKS
  const std::optional<std::string> run = platform_.system.Environment("CORVALT_E2E_RUN");
  if (!run || run->empty()) return;
  const size_t bar = run->find('|');
  const std::string program = run->substr(0, bar);
  const std::string parameters = bar == std::string::npos ? std::string() : run->substr(bar + 1);
  TestInstallers.push_back({"E2EStandIn", {}, [this, program, parameters] {
                          if (ExecuteProgram("E2EStandIn", program, parameters, "시험 프로그램", false, true))
                            return true;
                          ErrBox("시험 프로그램을 실행하지 못했습니다.\r" + LastSystemMessage(), "E2EStandIn");
                          return false;
                        }});
#endif
}

}  // namespace corvalt

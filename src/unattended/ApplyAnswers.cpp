// The answer file's choices, made through the window's own controls as a
// person's clicks would make them, so that every rule between the boxes
// (the network list, the engine list, the database box) applies unchanged.
#include <algorithm>

#include "app/SetupMainForm.h"

namespace corvalt {

bool TSetupMainForm::ApplyAnswers() {
  const TAnswers& a = *Answers;
  auto refuse = [this](const std::string& key, const std::string& why) {
    WriteLog(kUnattendedTag, "응답 파일의 '" + key + "': " + why, true);
    return false;
  };
  // A box that must change but cannot (the window locked it) refuses the run.
  auto tick = [&](TCheckBox& box, bool on, const char* key) {
    if (box.Checked() == on) return true;
    box.UserClick();
    return box.Checked() == on || refuse(key, "이 PC에서는 선택할 수 없습니다.");
  };
  auto pick = [&](TComboBox& list, const std::string& text, const char* key) {
    const auto& items = list.Items();
    const auto at = std::find(items.begin(), items.end(), text);
    if (at == items.end()) return refuse(key, "'" + text + "'은(는) 이 PC의 목록에 없습니다.");
    const int index = static_cast<int>(at - items.begin());
    if (list.ItemIndex() != index) list.UserSelect(index);
    return list.ItemIndex() == index || refuse(key, "이 PC에서는 선택할 수 없습니다.");
  };

  if (!tick(ProgramBackCheckBox, a.backOffice, "BackOffice") || !tick(ProgramPosCheckBox, a.pos, "POS")) return false;
  if (!tick(VanModuleCheckBox, !a.network.empty(), "Network")) return false;
  if (!a.network.empty() && !pick(VanModuleComboBox, a.network, "Network")) return false;

  if (!SQLEngineCheckBox.Enabled() && !SQLEngineComboBox.Enabled()) {
    // An installed engine is the only choice, as in the window.
    if (a.engine != SQLEngineComboBox.Text())
      WriteLog(kUnattendedTag, "이 PC에 설치된 DB 엔진을 씁니다: " + SQLEngineComboBox.Text(), false);
  } else {
    if (!tick(SQLEngineCheckBox, !a.engine.empty(), "Engine")) return false;
    if (!a.engine.empty() && !pick(SQLEngineComboBox, a.engine, "Engine")) return false;
  }
  // Last: the engine choice sets this box.
  if (!tick(SQLDBFileCheckBox, a.databaseFiles, "DatabaseFiles")) return false;

  if (!a.folder.empty()) SetupFolderEdit.UserSetText(a.folder);
  auto type = [](TEdit& edit, const std::optional<std::string>& text) {
    if (!text) return;
    edit.UserEnter();
    edit.UserSetText(*text);
    edit.UserExit();
  };
  type(ProxyNameEdit, a.agencyName);
  type(ProxyPhoneEdit, a.agencyPhone);
  return true;
}

}  // namespace corvalt

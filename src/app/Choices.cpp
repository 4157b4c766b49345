// The component choices: how the boxes, lists and fields depend on each
// other, the folder picker and the installation-agency fields.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/IniText.h"

namespace corvalt {
namespace {
constexpr const char* kNamePlaceholder = "이름";
constexpr const char* kPhonePlaceholder = "전화";
constexpr const char* kAgencyFile = "COrvaltSetup.ini";
constexpr const char* kAgencySection = "설치대리점";

// Focus enters a field that shows its placeholder: it empties for typing.
void EnterField(TEdit& edit, const char* placeholder) {
  if (edit.Text() != placeholder) return;
  edit.SetText("");
  edit.SetFontColor(clBlack);
}

// Focus leaves a field that is empty or blank: the placeholder returns.
void ExitField(TEdit& edit, const char* placeholder) {
  if (edit.Text() == placeholder || Trim(edit.Text()).empty()) {
    edit.SetText(placeholder);
    edit.SetFontColor(clSilver);
  }
}

void ShowPlaceholder(TEdit& edit, const char* placeholder) {
  if (edit.Text().empty()) edit.SetText(placeholder);
  edit.SetFontColor(edit.Text() == placeholder ? clSilver : clBlack);
}
}  // namespace

void TSetupMainForm::CheckBoxClick(TControl& sender) {
  // 1.-2. The network list follows its box; a first tick picks the first network.
  VanModuleComboBox.SetEnabled(Chosen(VanModuleCheckBox));
  if (&sender == &VanModuleCheckBox && Chosen(VanModuleCheckBox) && VanModuleComboBox.ItemIndex() < 0 &&
      !VanModuleComboBox.Items().empty())
    VanModuleComboBox.SetItemIndex(0);

  // 3.-4. The engine list follows its box; the engine choice sets the database box
  // (whose own click runs this handler again, nested).
  SQLEngineComboBox.SetEnabled(Chosen(SQLEngineCheckBox));
  if (&sender == &SQLEngineCheckBox || &sender == &SQLEngineComboBox)
    SQLDBFileCheckBox.SetChecked(SQLEngineCheckBox.Checked() && SQLEngineComboBox.ItemIndex() > 0);

  // 5. An engine alone needs no folder.
  SetupFolderEdit.SetEnabled(Chosen(ProgramBackCheckBox) || Chosen(ProgramPosCheckBox) ||
                             Chosen(VanModuleCheckBox) || Chosen(SQLDBFileCheckBox));

  // 6. Something to install.
  SetupButton.SetEnabled(Chosen(ProgramBackCheckBox) || Chosen(ProgramPosCheckBox) ||
                         (Chosen(VanModuleCheckBox) && VanModuleComboBox.ItemIndex() >= 0) ||
                         (Chosen(SQLEngineCheckBox) && SQLEngineComboBox.ItemIndex() >= 1) ||
                         Chosen(SQLDBFileCheckBox));

  // 7. Label colours.
  auto tint = [](TLabel& label, const TCheckBox& box) { label.SetFontColor(box.Checked() ? clInfoBk : clLabelText); };
  tint(ProgramBackLabel, ProgramBackCheckBox);
  tint(ProgramPosLabel, ProgramPosCheckBox);
  tint(VanModuleLabel, VanModuleCheckBox);
  auto tintOrSilver = [&](TLabel& label, const TCheckBox& box) {
    if (!box.Enabled()) {
      label.SetFontColor(clSilver);
    } else {
      tint(label, box);
    }
  };
  tintOrSilver(SQLEngineLabel, SQLEngineCheckBox);
  tintOrSilver(SQLDBFileLabel, SQLDBFileCheckBox);
}

void TSetupMainForm::CheckBoxLabelClick(TControl& sender) {
  TCheckBox* box = nullptr;
  if (&sender == &ProgramBackLabel) box = &ProgramBackCheckBox;
  else if (&sender == &ProgramPosLabel) box = &ProgramPosCheckBox;
  else if (&sender == &VanModuleLabel) box = &VanModuleCheckBox;
  else if (&sender == &SQLEngineLabel) box = &SQLEngineCheckBox;
  else if (&sender == &SQLDBFileLabel) box = &SQLDBFileCheckBox;
  if (box && box->Enabled()) box->SetChecked(!box->Checked());
}

std::string TSetupMainForm::BrowseFolder() { return platform_.desktop.BrowseFolder(Caption); }

void TSetupMainForm::SetupFolderButtonClick(TControl& /*sender*/) {
  const std::string folder = BrowseFolder();
  if (!folder.empty()) SetupFolderEdit.SetText(folder);
}

void TSetupMainForm::ProxyNameEditEnter(TControl&) { EnterField(ProxyNameEdit, kNamePlaceholder); }
void TSetupMainForm::ProxyNameEditExit(TControl&) { ExitField(ProxyNameEdit, kNamePlaceholder); }
void TSetupMainForm::ProxyPhoneEditEnter(TControl&) { EnterField(ProxyPhoneEdit, kPhonePlaceholder); }
void TSetupMainForm::ProxyPhoneEditExit(TControl&) { ExitField(ProxyPhoneEdit, kPhonePlaceholder); }

void TSetupMainForm::LoadAgencyFields() {
  const std::string file = IncludeBackslash(platform_.system.CurrentDirectory()) + kAgencyFile;
  if (platform_.files.FileExists(file)) {
    std::string bytes;
    try {
      bytes = platform_.files.ReadFile(file);
    } catch (const PlatformError&) {
      // Unreadable here: the profile functions will say what they can.
    }
    if (LooksLikeUtf8(bytes)) {
      // Saved as UTF-8 by a modern editor: the profile functions would read
      // it in the ANSI code page and show garbage, so read it as it is.
      const std::string text = StartsWith(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
      ProxyNameEdit.SetText(IniValue(text, kAgencySection, kNamePlaceholder).value_or(""));
      ProxyPhoneEdit.SetText(IniValue(text, kAgencySection, kPhonePlaceholder).value_or(""));
    } else {
      ProxyNameEdit.SetText(platform_.files.ReadIniString(file, kAgencySection, kNamePlaceholder));
      ProxyPhoneEdit.SetText(platform_.files.ReadIniString(file, kAgencySection, kPhonePlaceholder));
    }
  }
  ShowPlaceholder(ProxyNameEdit, kNamePlaceholder);
  ShowPlaceholder(ProxyPhoneEdit, kPhonePlaceholder);
}

void TSetupMainForm::ProxyHelpButtonClick(TControl&) {
  MsgBox(
      "설치대리점 이름과 전화번호를 매번 입력하지 않아도 됩니다.\r\r"
      "설치 프로그램과 같은 폴더에 'CorvaltSetup.ini' 파일을 만들고\r"
      "다음과 같이 적어 두면 자동으로 채워집니다.\r\r"
      "[설치대리점]\r"
      "이름=대리점이름\r"
      "전화=대리점전화번호",
      "");
}

}  // namespace corvalt

// The setup window's design: its controls, their places and colours.
#include "app/SetupMainForm.h"

namespace corvalt {

std::string WindowCaption() { return std::string("CorvaltPOS ") + kProductKind + " Setup"; }

// The list starts with kEngineNone and then runs from the newest engine to the oldest. Windows 7
// SP1 (6, 1, 1) gets 2014, 2008 R2 and 2005; without the service pack 2014 drops out. Version 10
// gets 2014 alone, and 5.1 gets 2008 R2, 2005 and 2000.
std::vector<std::string> EngineListFor(int major, int minor, int servicePack) {
  std::vector<std::string> items{kEngineNone};
  const bool w6 = major == 6;
  if ((w6 && minor == 0 && servicePack >= 2) || (w6 && minor == 1 && servicePack >= 1) || (w6 && minor >= 2) ||
      major >= 10)
    items.emplace_back(kEngine2014);
  if (major < 10) items.emplace_back(kEngine2008R2);
  if (major < 6 || (w6 && minor <= 1)) items.emplace_back(kEngine2005);
  if (major < 6) items.emplace_back(kEngine2000);
  return items;
}

namespace {
// Rows of the choice area, relative to MainPanel.
constexpr int kBoxLeft = 40, kLabelLeft = 62, kListLeft = 240;
constexpr int kRow1 = 14, kRowStep = 30;
// Counts from 0: Row(3) is 14 + 3 * 30 = 104 below the panel's top edge.
constexpr int Row(int n) { return kRow1 + n * kRowStep; }
constexpr int kFieldLeft = 140;
}  // namespace

// Controls with a null parent are placed on the 614 by 441 window, the others relative to their
// panel. The bottom buttons are worked out from the right edge: SetupButton starts at 614 - 180 -
// 24 = 410 and ends at 500, 12 short of CloseButton at 512. The body then registers the controls,
// sets their properties, binds events and fills the installers, in that order.
TSetupMainForm::TSetupMainForm(Platform& platform, TApplication& application, Settings settings)
    : TitleImage("TitleImage", nullptr, 0, 0, 614, 110),
      TitleLabel("TitleLabel", nullptr, 24, 22, 300, 36),
      TitleSubLabel("TitleSubLabel", nullptr, 26, 66, 300, 18),
      VersionLabel("VersionLabel", nullptr, 454, 86, 150, 16),
      MainPanel("MainPanel", nullptr, 0, 110, 614, 280),
      ProgramBackCheckBox("ProgramBackCheckBox", &MainPanel, kBoxLeft, Row(0), 16, 16),
      ProgramBackLabel("ProgramBackLabel", &MainPanel, kLabelLeft, Row(0) + 1, 320, 16),
      ProgramPosCheckBox("ProgramPosCheckBox", &MainPanel, kBoxLeft, Row(1), 16, 16),
      ProgramPosLabel("ProgramPosLabel", &MainPanel, kLabelLeft, Row(1) + 1, 320, 16),
      VanModuleCheckBox("VanModuleCheckBox", &MainPanel, kBoxLeft, Row(2), 16, 16),
      VanModuleLabel("VanModuleLabel", &MainPanel, kLabelLeft, Row(2) + 1, 170, 16),
      VanModuleComboBox("VanModuleComboBox", &MainPanel, kListLeft, Row(2) - 3, 300, 22),
      SQLEngineCheckBox("SQLEngineCheckBox", &MainPanel, kBoxLeft, Row(3), 16, 16),
      SQLEngineLabel("SQLEngineLabel", &MainPanel, kLabelLeft, Row(3) + 1, 170, 16),
      SQLEngineComboBox("SQLEngineComboBox", &MainPanel, kListLeft, Row(3) - 3, 300, 22),
      SQLDBFileCheckBox("SQLDBFileCheckBox", &MainPanel, kBoxLeft, Row(4), 16, 16),
      SQLDBFileLabel("SQLDBFileLabel", &MainPanel, kLabelLeft, Row(4) + 1, 320, 16),
      SetupFolderLabel("SetupFolderLabel", &MainPanel, kBoxLeft, Row(5) + 18, 90, 16),
      SetupFolderEdit("SetupFolderEdit", &MainPanel, kFieldLeft, Row(5) + 14, 372, 22),
      SetupFolderButton("SetupFolderButton", &MainPanel, kFieldLeft + 376, Row(5) + 14, 24, 22),
      ProxyLabel("ProxyLabel", &MainPanel, kBoxLeft, Row(6) + 22, 90, 16),
      ProxyNameEdit("ProxyNameEdit", &MainPanel, kFieldLeft, Row(6) + 18, 180, 22),
      ProxyPhoneEdit("ProxyPhoneEdit", &MainPanel, kFieldLeft + 188, Row(6) + 18, 184, 22),
      ProxyHelpButton("ProxyHelpButton", &MainPanel, kFieldLeft + 376, Row(6) + 18, 24, 22),
      VanModule2ComboBox("VanModule2ComboBox", &MainPanel, kListLeft, Row(2) - 3, 300, 22),
      VCatCheckBox("VCatCheckBox", &MainPanel, kBoxLeft, Row(7), 60, 16),
      VCat2CheckBox("VCat2CheckBox", &MainPanel, kBoxLeft + 70, Row(7), 60, 16),
      SyncPOSCheckBox("SyncPOSCheckBox", &MainPanel, kBoxLeft + 140, Row(7), 80, 16),
      SetupButton("SetupButton", nullptr, 614 - 2 * 90 - 2 * 12, 441 - 28 - 14, 90, 28),
      CloseButton("CloseButton", nullptr, 614 - 90 - 12, 441 - 28 - 14, 90, 28),
      ProgressPanel("ProgressPanel", nullptr, (614 - 420) / 2, 160, 420, 115),
      ProgressTitleLabel("ProgressTitleLabel", &ProgressPanel, 20, 18, 380, 18),
      ProgressLabel("ProgressLabel", &ProgressPanel, 20, 48, 380, 18),
      ProgressBar("ProgressBar", &ProgressPanel, 20, 78, 380, 18),
      DBConnection(platform.database),
      platform_(platform),
      application_(application),
      settings_(std::move(settings)) {
  // A new control must be added here too: the colour loop and FindControl go through the
  // registered controls, and Register gives each one the listener that tells the desktop of
  // changes.
  for (TControl* c : std::initializer_list<TControl*>{
           &TitleImage,        &TitleLabel,         &TitleSubLabel,       &VersionLabel,      &MainPanel,
           &ProgramBackCheckBox, &ProgramBackLabel, &ProgramPosCheckBox,  &ProgramPosLabel,   &VanModuleCheckBox,
           &VanModuleLabel,    &VanModuleComboBox,  &SQLEngineCheckBox,   &SQLEngineLabel,    &SQLEngineComboBox,
           &SQLDBFileCheckBox, &SQLDBFileLabel,     &SetupFolderLabel,    &SetupFolderEdit,   &SetupFolderButton,
           &ProxyLabel,        &ProxyNameEdit,      &ProxyPhoneEdit,      &ProxyHelpButton,   &VanModule2ComboBox,
           &VCatCheckBox,      &VCat2CheckBox,      &SyncPOSCheckBox,     &SetupButton,       &CloseButton,
           &ProgressPanel,     &ProgressTitleLabel, &ProgressLabel,       &ProgressBar})
    Register(*c);
  // Read from settings_, as the settings parameter has already been moved from.
  DBConnection.StatementTimeout = settings_.StatementTimeout;

  // Design-time properties.
  for (TControl* c : controls_) {
    // Leaves out the children of ProgressPanel. The panel itself, the title image and the title
    // labels have no parent and turn grey here, so their own colours must be set after this loop.
    if (c->Parent() == &MainPanel || c == &MainPanel || c->Parent() == nullptr) c->SetColor(clFormGrey);
  }
  TitleImage.SetColor(Rgb(0x3A, 0x4A, 0x5E));
  for (TLabel* l : {&TitleLabel, &TitleSubLabel, &VersionLabel}) {
    l->SetColor(Rgb(0x3A, 0x4A, 0x5E));
    l->SetFontColor(Rgb(0xFF, 0xFF, 0xFF));
  }
  TitleLabel.SetBold(true);
  for (TLabel* l : {&ProgramBackLabel, &ProgramPosLabel, &VanModuleLabel, &SQLEngineLabel, &SQLDBFileLabel}) {
    l->SetBold(true);
    l->SetFontColor(clLabelText);
  }
  for (TLabel* l : {&SetupFolderLabel, &ProxyLabel}) l->SetFontColor(clLabelText);
  VanModuleComboBox.SetDropDownCount(13);
  SQLEngineComboBox.SetDropDownCount(11);
  SetupFolderButton.SetCaption("…");
  ProxyHelpButton.SetCaption("?");
  ProxyNameEdit.SetIme(ImeMode::Hangul);
  ProxyPhoneEdit.SetIme(ImeMode::Alpha);
  // Has the same place and size as VanModuleComboBox, so the two must not be visible together.
  VanModule2ComboBox.SetVisible(false);
  VCatCheckBox.SetCaption("VCat");
  // The three boxes of this row start hidden; at Row(7) = 224 the row overlaps the proxy fields,
  // which reach from 212 to 234.
  VCatCheckBox.SetVisible(false);
  VCat2CheckBox.SetCaption("VCat");
  VCat2CheckBox.SetVisible(false);
  SyncPOSCheckBox.SetCaption("SyncPOS");
  SyncPOSCheckBox.SetVisible(false);
  ProgressPanel.SetVisible(false);
  ProgressPanel.SetColor(Rgb(0x6E, 0x6E, 0x6E));
  ProgressPanel.SetBorderColor(Rgb(0x57, 0x57, 0x57));
  ProgressPanel.SetBorderWidth(2);
  for (TLabel* l : {&ProgressTitleLabel, &ProgressLabel}) l->SetColor(Rgb(0x6E, 0x6E, 0x6E));
  ProgressTitleLabel.SetFontColor(Rgb(0xFF, 0xFF, 0x80));
  ProgressTitleLabel.SetBold(true);
  ProgressLabel.SetFontColor(clLabelText);
  ProgressBar.SetVisible(false);

  // Bound after the properties are set, so none of those settings can reach a handler while the
  // form is half built.
  BindEvents();
  for (size_t i = 0; i < kChainLength; ++i) {
    // The entry's function pointers take a form, while the installer's callables take nothing; the
    // lambdas close that gap by capturing this form and a copy of the pointer. A null pointer
    // leaves the callable unset, which keeps its meaning from the chain: no condition, or no
    // installer.
    const TChainEntry& entry = InstallerChain()[i];
    TInstaller& installer = Installers[i];
    installer.name = entry.name;
    if (entry.applies) installer.applies = [this, applies = entry.applies] { return applies(*this); };
    if (entry.install) installer.run = [this, install = entry.install] { return install(*this); };
  }
  AddTestHooks();
}

// Keeps a pointer to the member and a listener that captures this, so the form must stay at one
// address for as long as its controls are in use.
void TSetupMainForm::Register(TControl& control) {
  controls_.push_back(&control);
  control.SetListener([this](TControl& c) { platform_.desktop.ControlChanged(&c); });
}

// The helper turns a member function into a callable that passes the sender on, so one handler can
// serve many controls. Ticking a box and picking a network or engine both end in CheckBoxClick,
// while a click on a label goes to CheckBoxLabelClick with the label as sender.
void TSetupMainForm::BindEvents() {
  auto on = [this](void (TSetupMainForm::*handler)(TControl&)) {
    return [this, handler](TControl& sender) { (this->*handler)(sender); };
  };
  for (TCheckBox* box : {&ProgramBackCheckBox, &ProgramPosCheckBox, &VanModuleCheckBox, &SQLEngineCheckBox,
                         &SQLDBFileCheckBox, &VCatCheckBox, &VCat2CheckBox, &SyncPOSCheckBox})
    box->OnClick = on(&TSetupMainForm::CheckBoxClick);
  VanModuleComboBox.OnChange = on(&TSetupMainForm::CheckBoxClick);
  SQLEngineComboBox.OnChange = on(&TSetupMainForm::CheckBoxClick);
  for (TLabel* label : {&ProgramBackLabel, &ProgramPosLabel, &VanModuleLabel, &SQLEngineLabel, &SQLDBFileLabel})
    label->OnClick = on(&TSetupMainForm::CheckBoxLabelClick);
  SetupFolderButton.OnClick = on(&TSetupMainForm::SetupFolderButtonClick);
  ProxyNameEdit.OnEnter = on(&TSetupMainForm::ProxyNameEditEnter);
  ProxyNameEdit.OnExit = on(&TSetupMainForm::ProxyNameEditExit);
  ProxyPhoneEdit.OnEnter = on(&TSetupMainForm::ProxyPhoneEditEnter);
  ProxyPhoneEdit.OnExit = on(&TSetupMainForm::ProxyPhoneEditExit);
  ProxyHelpButton.OnClick = on(&TSetupMainForm::ProxyHelpButtonClick);
  CloseButton.OnClick = on(&TSetupMainForm::CloseButtonClick);
  SetupButton.OnClick = on(&TSetupMainForm::SetupButtonClick);
}

// Compares exact names in the order of registration and gives nullptr when none matches, so
// callers must check.
TControl* TSetupMainForm::FindControl(const std::string& name) const {
  for (TControl* c : controls_)
    if (c->Name() == name) return c;
  return nullptr;
}

// An unchanged caption returns early and causes no notice. The null control passed to
// ControlChanged stands for the window itself, as Caption belongs to no control.
void TSetupMainForm::SetCaption(const std::string& caption) {
  if (Caption == caption) return;
  Caption = caption;
  platform_.desktop.ControlChanged(nullptr);
}

// Follows the same pattern as SetCaption: no notice without a change.
void TSetupMainForm::SetSystemMenu(bool on) {
  if (SystemMenu == on) return;
  SystemMenu = on;
  platform_.desktop.ControlChanged(nullptr);
}

// Further calls do nothing once closed_ is set. It is set after FormClose returns, so an exception
// there leaves the form open and Close can be called again. The desktop is told last, when the
// form's own closing work is done.
void TSetupMainForm::Close() {
  if (closed_) return;
  FormClose();
  closed_ = true;
  platform_.desktop.CloseMainForm();
}

}  // namespace corvalt

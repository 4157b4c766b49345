/*
 * Drives the setup window's check boxes, lists, labels and edit fields on a simulated PC and
 * checks how a change in one reaches the others. The fixture fills the two lists before each test;
 * a test then acts through the User calls, which stand for the person at the window, or through
 * the Set calls made by code. The two differ for lists, where selecting in code runs no rules,
 * while ticking a box in code still runs its click handler if the state changes. Results are read
 * back from the controls, and the simulated desktop and files supply folder answers and the agency
 * file and record the boxes shown.
 */
#include "TestSupport.h"

namespace corvalt::testing {
namespace {

// The window as FormShow leaves it on a PC without an engine.
class ChoicesTest : public SimFormTest {
 protected:
  void SetUp() override {
    auto& f = form();
    // The order matters: a later test selects index 3 and expects KCP. No item is selected here,
    // because choosing index 0 is left to the first tick of the network box.
    for (const char* n : {"DAOU (다우데이타)", "FDK (파이서브)", "JTNet (제이티넷)", "KCP (NHN한국사이버결제)"})
      f.VanModuleComboBox.AddItem(n);
    for (const auto& e : EngineListFor(10, 0, 0)) f.SQLEngineComboBox.AddItem(e);
    // Item 0 stands for no engine: with it selected, ticking the engine box enables the list but
    // neither the folder field nor the setup button.
    f.SQLEngineComboBox.SetItemIndex(0);
  }

  // Four members hold whether a control is enabled, but dbBox holds whether the database box is
  // ticked.
  struct State {
    bool vanList, engineList, dbBox, folder, setup;
  };
  State Now() {
    auto& f = form();
    return State{f.VanModuleComboBox.Enabled(), f.SQLEngineComboBox.Enabled(), f.SQLDBFileCheckBox.Checked(),
                 f.SetupFolderEdit.Enabled(), f.SetupButton.Enabled()};
  }
};

// The steps are cumulative: each one acts on the window as the previous step left it, so inserting
// or reordering a step changes what the later rows must expect.
TEST_F(ChoicesTest, DependencyTable) {
  auto& f = form();
  struct Step {
    const char* what;
    std::function<void()> act;
    bool vanList, engineList, dbBox, folder, setup;
  };
  // The folder field follows the back-office and network choices and the database box, while the
  // setup button also follows a chosen engine. Clearing the database box by hand with engine 1
  // selected therefore turns the folder off but leaves setup on. Going back to item 0 unticks the
  // database box and turns both off.
  const Step steps[] = {
      {"network box ticked", [&] { f.VanModuleCheckBox.UserClick(); }, true, false, false, true, true},
      {"network box cleared", [&] { f.VanModuleCheckBox.UserClick(); }, false, false, false, false, false},
      {"engine box ticked on item 0", [&] { f.SQLEngineCheckBox.UserClick(); }, false, true, false, false, false},
      {"engine list to an engine", [&] { f.SQLEngineComboBox.UserSelect(1); }, false, true, true, true, true},
      {"database box cleared by hand", [&] { f.SQLDBFileCheckBox.UserClick(); }, false, true, false, false, true},
      {"database box ticked by hand", [&] { f.SQLDBFileCheckBox.UserClick(); }, false, true, true, true, true},
      {"engine list back to item 0", [&] { f.SQLEngineComboBox.UserSelect(0); }, false, true, false, false, false},
      {"engine list to an engine again", [&] { f.SQLEngineComboBox.UserSelect(1); }, false, true, true, true, true},
      {"engine box cleared", [&] { f.SQLEngineCheckBox.UserClick(); }, false, false, false, false, false},
      {"back-office ticked", [&] { f.ProgramBackCheckBox.UserClick(); }, false, false, false, true, true},
  };
  for (const Step& s : steps) {
    s.act();
    const State now = Now();
    EXPECT_EQ(now.vanList, s.vanList) << s.what;
    EXPECT_EQ(now.engineList, s.engineList) << s.what;
    EXPECT_EQ(now.dbBox, s.dbBox) << s.what;
    EXPECT_EQ(now.folder, s.folder) << s.what;
    EXPECT_EQ(now.setup, s.setup) << s.what;
  }
}

TEST_F(ChoicesTest, NetworkSelectionIsFilledOnceAndKept) {
  auto& f = form();
  f.VanModuleCheckBox.UserClick();
  EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), 0);
  f.VanModuleComboBox.UserSelect(3);
  f.VanModuleCheckBox.UserClick();  // cleared: the list keeps KCP
  EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), 3);
  EXPECT_FALSE(f.VanModuleComboBox.Enabled());
  f.VanModuleCheckBox.UserClick();  // ticked again: still KCP
  EXPECT_EQ(f.VanModuleComboBox.ItemIndex(), 3);
}

TEST_F(ChoicesTest, SelectingInCodeFiresNothing) {
  auto& f = form();
  f.SQLEngineCheckBox.SetChecked(true);
  f.SQLEngineComboBox.SetItemIndex(1);  // code: no change event
  EXPECT_FALSE(f.SQLDBFileCheckBox.Checked());
  // Index 1 is already selected at this point, so the rules run because the user picked an item,
  // not because the index changed.
  f.SQLEngineComboBox.UserSelect(1);  // the user: the rules run
  EXPECT_TRUE(f.SQLDBFileCheckBox.Checked());
}

TEST_F(ChoicesTest, DatabaseBoxChangeRunsTheHandlerNestedBeforeFolderRule) {
  auto& f = form();
  int clicks = 0;
  // The replacement counts the clicks and then forwards to the form's own handler; without the
  // forward, the folder rule would not run for this box.
  f.SQLDBFileCheckBox.OnClick = [&](TControl& s) {
    ++clicks;
    f.CheckBoxClick(s);
  };
  // An engine has to be selected first, since ticking the engine box on item 0 would leave the
  // database box alone and the count at 0.
  f.SQLEngineComboBox.SetItemIndex(1);
  f.SQLEngineCheckBox.UserClick();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(f.SetupFolderEdit.Enabled());
  f.SQLEngineCheckBox.SetChecked(true);  // no change: no click at all
  EXPECT_EQ(clicks, 1);
}

TEST_F(ChoicesTest, LabelColours) {
  auto& f = form();
  f.ProgramBackCheckBox.UserClick();
  EXPECT_EQ(f.ProgramBackLabel.FontColor(), clInfoBk);
  EXPECT_EQ(f.ProgramPosLabel.FontColor(), clLabelText);
  // A checked but disabled program box is still tinted.
  f.ProgramBackCheckBox.SetEnabled(false);
  // Calling the handler directly has the colours worked out again without changing the tick.
  f.CheckBoxClick(f.ProgramBackCheckBox);
  EXPECT_EQ(f.ProgramBackLabel.FontColor(), clInfoBk);
  // The engine and database labels go silver when their boxes are disabled.
  f.SQLEngineCheckBox.SetEnabled(false);
  f.SQLEngineCheckBox.SetChecked(true);
  EXPECT_EQ(f.SQLEngineLabel.FontColor(), clSilver);
  // Item 0 is still selected, so ticking the engine box did not tick the database box and its
  // label keeps the normal colour.
  EXPECT_EQ(f.SQLDBFileLabel.FontColor(), clLabelText);
  f.SQLDBFileCheckBox.SetChecked(true);
  EXPECT_EQ(f.SQLDBFileLabel.FontColor(), clInfoBk);
}

TEST_F(ChoicesTest, InstalledEngineDisablesFolderAndSetupWithNothingElse) {
  auto& f = form();
  f.SQLEngineCheckBox.SetEnabled(false);
  // A box that is ticked but disabled marks an engine already present. It gives setup nothing to
  // do, so folder and button stay off, unlike a ticked, enabled box with an engine selected.
  f.SQLEngineCheckBox.SetChecked(true);
  EXPECT_FALSE(f.SetupFolderEdit.Enabled());
  EXPECT_FALSE(f.SetupButton.Enabled());
  EXPECT_EQ(f.SQLEngineLabel.FontColor(), clSilver);
  // Its label does nothing.
  f.SQLEngineLabel.UserClick();
  EXPECT_TRUE(f.SQLEngineCheckBox.Checked());
}

TEST_F(ChoicesTest, LabelClickTogglesItsBoxOnce) {
  auto& f = form();
  int clicks = 0;
  f.ProgramPosCheckBox.OnClick = [&](TControl& s) {
    ++clicks;
    f.CheckBoxClick(s);
  };
  f.ProgramPosLabel.UserClick();
  EXPECT_TRUE(f.ProgramPosCheckBox.Checked());
  // One label click must reach the handler exactly once; a second run would show here as 2 even
  // though the box looks right.
  EXPECT_EQ(clicks, 1);
  f.ProgramPosLabel.UserClick();
  EXPECT_FALSE(f.ProgramPosCheckBox.Checked());
  EXPECT_EQ(clicks, 2);
}

TEST_F(ChoicesTest, FolderPickerFillsFieldOrLeavesIt) {
  auto& f = form();
  f.SetCaption(WindowCaption());
  f.SetupFolderEdit.SetText("C:\\Typed\\");
  f.SetupFolderEdit.SetEnabled(false);  // the picker works anyway
  f.SetupFolderButton.UserClick();      // cancelled
  EXPECT_EQ(f.SetupFolderEdit.Text(), "C:\\Typed\\");
  pc.desktop.folderAnswers = {"D:\\Shop"};
  f.SetupFolderButton.UserClick();
  EXPECT_EQ(f.SetupFolderEdit.Text(), "D:\\Shop");
  // Two titles for two clicks: the cancelled picker was opened as well.
  EXPECT_EQ(pc.desktop.folderPickerTitles, (std::vector<std::string>{"CorvaltPOS Sauna Setup", "CorvaltPOS Sauna Setup"}));
}

TEST_F(ChoicesTest, AgencyPlaceholders) {
  auto& f = form();
  f.LoadAgencyFields();  // no agency file
  EXPECT_EQ(f.ProxyNameEdit.Text(), "이름");
  EXPECT_EQ(f.ProxyPhoneEdit.Text(), "전화");
  EXPECT_EQ(f.ProxyNameEdit.FontColor(), clSilver);

  f.ProxyNameEdit.UserEnter();
  EXPECT_EQ(f.ProxyNameEdit.Text(), "");
  EXPECT_EQ(f.ProxyNameEdit.FontColor(), clBlack);
  // Text made only of blanks counts as empty on leaving the field, so the placeholder and its
  // silver colour return.
  f.ProxyNameEdit.UserSetText("   ");
  f.ProxyNameEdit.UserExit();
  EXPECT_EQ(f.ProxyNameEdit.Text(), "이름");
  EXPECT_EQ(f.ProxyNameEdit.FontColor(), clSilver);

  f.ProxyPhoneEdit.UserEnter();
  f.ProxyPhoneEdit.UserSetText(" 02-123 ");
  f.ProxyPhoneEdit.UserExit();
  EXPECT_EQ(f.ProxyPhoneEdit.Text(), " 02-123 ");  // kept as typed
  EXPECT_EQ(f.ProxyPhoneEdit.FontColor(), clBlack);
  f.ProxyPhoneEdit.UserEnter();  // real text: nothing changes
  EXPECT_EQ(f.ProxyPhoneEdit.Text(), " 02-123 ");
}

TEST_F(ChoicesTest, AgencyFileFillsFields) {
  auto& f = form();
  // A null name stands for the 5000-letter value, which is compared separately below. The garbage
  // case passes its length of 6 because it starts with a zero byte, where a plain literal would
  // end.
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
    const char* phone;
  } cases[] = {
      {"code page 949", pc.system.ToAnsi("[설치대리점]\r\n이름=서울대리점\r\n전화=02-555-1234\r\n"), "서울대리점",
       "02-555-1234"},
      {"UTF-8 with mark", "\xEF\xBB\xBF[설치대리점]\r\n이름=부산대리점\r\n", "부산대리점", "전화"},
      {"UTF-8 without mark", "[설치대리점]\n전화 = 051-1\n", "이름", "051-1"},
      {"no section", pc.system.ToAnsi("[다른곳]\r\n이름=x\r\n"), "이름", "전화"},
      {"binary garbage", std::string("\x00\xFF\xFE\x81\x20[", 6), "이름", "전화"},
      {"very long value", pc.system.ToAnsi("[설치대리점]\r\n이름=" + std::string(5000, 'A') + "\r\n"),
       nullptr, "전화"},
  };
  for (const Case& c : cases) {
    pc.files.Put("C:\\Setup\\COrvaltSetup.ini", c.bytes);
    // Both fields are emptied so that a value from the previous case cannot pass for one loaded
    // now.
    f.ProxyNameEdit.SetText("");
    f.ProxyPhoneEdit.SetText("");
    f.LoadAgencyFields();
    if (c.name) {
      EXPECT_EQ(f.ProxyNameEdit.Text(), c.name) << c.what;
    } else {
      EXPECT_EQ(f.ProxyNameEdit.Text(), std::string(5000, 'A')) << c.what;
    }
    EXPECT_EQ(f.ProxyPhoneEdit.Text(), c.phone) << c.what;
    // The colour depends on the text alone: silver for the placeholder, black for a loaded name.
    EXPECT_EQ(f.ProxyNameEdit.FontColor(), f.ProxyNameEdit.Text() == "이름" ? clSilver : clBlack) << c.what;
  }
}

TEST_F(ChoicesTest, HelpBoxIsNotLogged) {
  auto& f = formWithFolder();
  f.ProxyHelpButton.UserClick();
  // This must stop the test on failure, because the next lines index the first box.
  ASSERT_EQ(pc.desktop.boxes.size(), 1u);
  EXPECT_NE(pc.desktop.boxes[0].text.find("CorvaltSetup.ini"), std::string::npos);
  EXPECT_NE(pc.desktop.boxes[0].text.find("[설치대리점]"), std::string::npos);
  EXPECT_EQ(pc.desktop.boxes[0].flags, 0x40u);
  EXPECT_FALSE(pc.files.DirectoryExists("C:\\CorvaltPOS\\Sauna\\Log"));
}

}  // namespace
}  // namespace corvalt::testing

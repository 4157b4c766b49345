// The database server dialog's model: enable rules, focus moves, the test
// connection, its question and the close rules.
#include "TestSupport.h"
#include "install/database/DBConfigForm.h"

namespace corvalt::testing {
namespace {

using Control = TSetupDBConfigForm::Control;
using Key = TSetupDBConfigForm::Key;

// The box texts are compared in full, and their lines are parted by \r alone, so a \n in the
// dialog's text would fail the tests.
constexpr const char* kCannotConnect = "입력한 데이터베이스 서버로 접속할 수 없습니다.\r입력한 값을 그냥 적용하시겠습니까?";
constexpr const char* kCloseWithout =
    "데이터베이스 설정을 하지 않고 종료하시겠습니까?\r\r그냥 종료할 경우 기본값(127.0.0.1 - CorvaltSauna)으로 설정됩니다.";

// The dialog runs against a simulated desktop and database. A script plays the user,
// pc.desktop.answers holds the replies to the message boxes in order, and the boxes and connection
// strings are recorded for the checks afterwards.
class DBConfigFormTest : public SimFormTest {
 protected:
  // The store's server is filed under address and port, so a connection to another port does not
  // find it. Windows logins are off, which leaves the product login as the only way in.
  DBConfigFormTest() {
    sim::SimDatabase::Server store;
    store.windowsLogins = false;
    store.databases = {"master", "corvaltsauna"};
    store.logins = {{"vudore", "ruvokel"}};
    pc.database.servers["192.168.0.10,4171"] = store;
  }
  // Shows the dialog with the given values; the script acts as the user.
  ModalResult Show(const std::string& ip, const std::string& name, std::function<void(TSetupDBConfigForm&)> script,
                   TSetupDBConfigForm** seen = nullptr) {
    // The fixture keeps the dialog alive after ShowModal, so a test can read its values through
    // seen. The next Show destroys it, and such a pointer with it.
    dialog_ = std::make_unique<TSetupDBConfigForm>(form());
    dialog_->DBIP = ip;
    dialog_->DBName = name;
    pc.desktop.dbConfigScript = std::move(script);
    // Set before ShowModal, as the dialog's script runs during that call.
    if (seen) *seen = dialog_.get();
    return dialog_->ShowModal();
  }
  // Collecting the texts also checks caption and buttons of each box. These are EXPECTs because
  // GoogleTest's ASSERTs cannot be used in a function that returns a value.
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& b : pc.desktop.boxes) {
      EXPECT_EQ(b.caption, "데이터베이스 설정");
      EXPECT_EQ(b.flags, kMbYesNo | kMbIconQuestion);
      texts.push_back(b.text);
    }
    return texts;
  }
  std::unique_ptr<TSetupDBConfigForm> dialog_;
};

TEST_F(DBConfigFormTest, CaptionsAndPrefilledValuesEnableOK) {
  TSetupDBConfigForm d(form());
  EXPECT_EQ(d.Caption, "데이터베이스 설정");
  EXPECT_EQ(d.DBIPLabelCaption, "서버 이름");
  EXPECT_EQ(d.DBNameLabelCaption, "ＤＢ 이름");
  EXPECT_EQ(d.OKCaption, "확인");
  EXPECT_EQ(d.CancelCaption, "취소");
  EXPECT_FALSE(d.OKEnabled());

  struct Case {
    const char* ip;
    const char* name;
    bool ok;
  } cases[] = {{"192.168.0.10", "CorvaltSauna", true}, {"", "CorvaltSauna", false}, {"x", "", false},
               {" ", " ", true}};  // no trimming for the enable rule
  for (const Case& c : cases) {
    d.DBIP = c.ip;
    d.DBName = c.name;
    // FormShow takes DBIP and DBName over into the edit fields and sets the OK button and the
    // focus accordingly, so the values must be assigned before it.
    d.FormShow();
    EXPECT_EQ(d.DBIPText(), c.ip);
    EXPECT_EQ(d.OKEnabled(), c.ok) << c.ip << "/" << c.name;
    EXPECT_EQ(d.Focused(), Control::DBIPEdit);
  }
  // From here on the fields change without FormShow: each edit has to work out the OK button anew.
  d.SetDBIPText("a");
  d.SetDBNameText("b");
  EXPECT_TRUE(d.OKEnabled());
  d.SetDBNameText("");
  EXPECT_FALSE(d.OKEnabled());
}

TEST_F(DBConfigFormTest, EnterAndArrowsMoveThroughTheTabOrder) {
  TSetupDBConfigForm d(form());
  d.DBIP = "a";
  d.DBName = "b";
  d.FormShow();
  // The steps build on each other, each starting where the last one left the focus. Up from the
  // first field wraps round to Cancel, and a key of no interest leaves the focus alone.
  const struct {
    Key key;
    Control expected;
  } steps[] = {{Key::Enter, Control::DBNameEdit}, {Key::Down, Control::OKButton},
               {Key::Up, Control::DBNameEdit},    {Key::Up, Control::DBIPEdit},
               {Key::Up, Control::CancelButton},  {Key::Other, Control::CancelButton}};
  for (const auto& step : steps) {
    d.EditKeyDown(step.key);
    EXPECT_EQ(d.Focused(), step.expected);
  }
  // A disabled OK button is passed over.
  d.SetFocus(Control::DBNameEdit);
  // An empty name disables OK, so Enter goes from the name field straight to Cancel.
  d.SetDBNameText("");
  d.EditKeyDown(Key::Enter);
  EXPECT_EQ(d.Focused(), Control::CancelButton);
}

TEST_F(DBConfigFormTest, WorkingServerIsAcceptedAsTyped) {
  TSetupDBConfigForm* d = nullptr;
  const ModalResult r = Show("", "", [](TSetupDBConfigForm& f) {
    f.SetDBIPText("192.168.0.10");
    f.SetDBNameText("CorvaltSauna ");
    f.OKButtonClick();
  }, &d);
  EXPECT_EQ(r, ModalResult::Ok);
  EXPECT_EQ(d->DBIP, "192.168.0.10");
  EXPECT_EQ(d->DBName, "CorvaltSauna ");  // untrimmed
  EXPECT_TRUE(BoxTexts().empty());
  // The user types only the address; the port is added for the connection string, while the
  // database name goes in with its trailing space.
  const auto a = sim::SimDatabase::ParseConnectionString(pc.database.connectionStrings.at(0));
  EXPECT_EQ(a.at("server"), "192.168.0.10,4171");
  EXPECT_EQ(a.at("uid"), "vudore");
  EXPECT_EQ(a.at("pwd"), "ruvokel");
  EXPECT_EQ(a.at("database"), "CorvaltSauna ");
  EXPECT_EQ(pc.database.loginTimeouts.at(0), 2u);
  EXPECT_EQ(pc.database.openConnections, 0);  // closed again
  EXPECT_EQ(pc.desktop.cursor, CursorShape::Default);
  EXPECT_FALSE(pc.files.FileExists(kLogFile));  // nothing logged
}

// The store's server knows the product login only with the password of the
// settings, here not the default one.
TEST_F(DBConfigFormTest, TheTestConnectionUsesTheDatabasePasswordFromTheSettings) {
  // The password contains ; and }, which have a meaning of their own in a connection string. The
  // parsed value below shows that it was quoted and came through whole.
  pc.system.environment[kEnvDatabasePassword] = "St0re;pw}";
  pc.database.servers["192.168.0.10,4171"].logins = {{"vudore", "St0re;pw}"}};
  const ModalResult r = Show("192.168.0.10", "CorvaltSauna", [](TSetupDBConfigForm& f) { f.OKButtonClick(); });
  EXPECT_EQ(r, ModalResult::Ok);
  // The streamed text is evaluated only when the check fails, so the index is not applied to an
  // empty list.
  EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];
  EXPECT_EQ(sim::SimDatabase::ParseConnectionString(pc.database.connectionStrings.at(0)).at("pwd"), "St0re;pw}");
}

TEST_F(DBConfigFormTest, PortIs4171WhateverTheLocalEngineUses) {
  // The local engine's port must not leak into the connection to another machine.
  form().SQLPort = "1433";
  Show("192.168.0.10", "CorvaltSauna", [](TSetupDBConfigForm& f) { f.OKButtonClick(); });
  EXPECT_EQ(sim::SimDatabase::ParseConnectionString(pc.database.connectionStrings.at(0)).at("server"),
            "192.168.0.10,4171");
}

TEST_F(DBConfigFormTest, FailedTestAsksAndYesKeepsTheEntries) {
  pc.desktop.answers = {kIdYes};
  TSetupDBConfigForm* d = nullptr;
  bool buttonsOffDuringTest = false;
  // The server can still be reached but refuses the login, which must lead to the same question as
  // a server that is not there.
  pc.database.servers["192.168.0.10,4171"].logins.clear();  // refused login
  const ModalResult r = Show("192.168.0.10", "CorvaltSauna", [&](TSetupDBConfigForm& f) {
    // Runs while the question is open, the one moment when the disabled buttons and the hourglass
    // can be seen.
    pc.desktop.onBox = [&](const sim::SimDesktop::Box&) {
      buttonsOffDuringTest = !f.OKEnabled() && !f.CancelEnabled() && pc.desktop.cursor == CursorShape::HourGlass;
    };
    f.OKButtonClick();
  }, &d);
  EXPECT_EQ(r, ModalResult::Ok);
  EXPECT_TRUE(buttonsOffDuringTest);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kCannotConnect});
  EXPECT_EQ(d->DBIP, "192.168.0.10");
}

TEST_F(DBConfigFormTest, FailedTestNoReturnsToTheServerField) {
  // No leaves the dialog open when the script ends. Ending it then brings up the close question,
  // which takes the Yes.
  pc.desktop.answers = {kIdNo, kIdYes};  // keep the dialog; then close without values
  TSetupDBConfigForm* d = nullptr;
  const ModalResult r = Show("10.0.0.99", "CorvaltSauna", [&](TSetupDBConfigForm& f) {
    // Puts the focus elsewhere first, so that its return to the server field can be seen.
    f.SetFocus(Control::OKButton);
    f.OKButtonClick();
    EXPECT_FALSE(f.Closed());
    EXPECT_EQ(f.Focused(), Control::DBIPEdit);
    EXPECT_TRUE(f.OKEnabled());
    EXPECT_TRUE(f.CancelEnabled());
    EXPECT_EQ(pc.desktop.cursor, CursorShape::Default);
  }, &d);
  EXPECT_EQ(r, ModalResult::Cancel);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kCannotConnect, kCloseWithout}));
  EXPECT_EQ(d->DBIP, "10.0.0.99");  // the caller's value, unchanged
  EXPECT_EQ(pc.database.openConnections, 0);
}

// Blanks alone enable the OK button, so the click itself has to turn them away, before a
// connection is tried or a question asked.
TEST_F(DBConfigFormTest, BlankEntriesFocusTheFieldWithoutConnecting) {
  struct Case {
    const char* ip;
    const char* name;
    Control focus;
  } cases[] = {{"   ", "CorvaltSauna", Control::DBIPEdit}, {"192.168.0.10", "  ", Control::DBNameEdit}};
  for (const Case& c : cases) {
    TSetupDBConfigForm d(form());
    d.DBIP = c.ip;
    d.DBName = c.name;
    d.FormShow();
    d.SetFocus(Control::OKButton);
    d.OKButtonClick();
    EXPECT_EQ(d.Focused(), c.focus);
    EXPECT_FALSE(d.Closed());
  }
  EXPECT_TRUE(pc.database.connectionStrings.empty());
  EXPECT_TRUE(pc.desktop.boxes.empty());
}

TEST_F(DBConfigFormTest, ClosingWithoutValuesAsksFirst) {
  struct Case {
    const char* what;
    // Both ways out must pass through the same question, whether by the button or by closing the
    // window.
    std::function<void(TSetupDBConfigForm&)> close;
  } cases[] = {
      {"cancel button", [](TSetupDBConfigForm& f) { f.CancelButtonClick(); }},
      {"escape or close box", [](TSetupDBConfigForm& f) { f.Close(ModalResult::Cancel); }},
  };
  for (const Case& c : cases) {
    // The desktop keeps its boxes from one case to the next, and exactly two are expected for
    // each.
    pc.desktop.boxes.clear();
    pc.desktop.answers = {kIdNo, kIdYes};
    TSetupDBConfigForm* d = nullptr;
    const ModalResult r = Show("a", "b", [&](TSetupDBConfigForm& f) {
      c.close(f);
      EXPECT_FALSE(f.Closed()) << c.what << ": No keeps the dialog";
      c.close(f);
      EXPECT_TRUE(f.Closed()) << c.what;
    }, &d);
    EXPECT_EQ(r, ModalResult::Cancel) << c.what;
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kCloseWithout, kCloseWithout})) << c.what;
    // Closing without values leaves the caller's own entry as it was.
    EXPECT_EQ(d->DBIP, "a");
  }
  EXPECT_TRUE(pc.database.connectionStrings.empty());
}

}  // namespace
}  // namespace corvalt::testing

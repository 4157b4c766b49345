/*
 * Keeps the state of a modal dialog that asks for a database server and name, while the desktop
 * layer shows it and passes in the user's actions. Typed text lives in dbipText_ and dbnameText_
 * and reaches the public DBIP and DBName only when OK accepts it. State changes are announced
 * through Changed so that the view can repaint. OK tests the connection first, and both OK and
 * cancel leave through Close, where FormCloseQuery may refuse.
 */
#include "install/database/DBConfigForm.h"

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {

TSetupDBConfigForm::TSetupDBConfigForm(TSetupMainForm& owner)
    : owner_(owner), DBConnection(owner.platform().database) {
  Caption = "데이터베이스 설정";
  DBIPLabelCaption = "서버 이름";
  DBNameLabelCaption = "ＤＢ 이름";
  OKCaption = "확인";
  CancelCaption = "취소";
}

ModalResult TSetupDBConfigForm::ShowModal() {
  modalResult_ = ModalResult::None;
  // Close returns at once while this is set, so a second showing needs it cleared.
  closed_ = false;
  return owner_.platform().desktop.ShowDBConfigDialog(*this);
}

void TSetupDBConfigForm::Changed() {
  if (OnChange) OnChange();
}

void TSetupDBConfigForm::FormShow() {
  dbipText_ = DBIP;
  dbnameText_ = DBName;
  focus_ = Control::DBIPEdit;
  EditChange();
}

void TSetupDBConfigForm::SetDBIPText(const std::string& text) {
  dbipText_ = text;
  EditChange();
}

void TSetupDBConfigForm::SetDBNameText(const std::string& text) {
  dbnameText_ = text;
  EditChange();
}

void TSetupDBConfigForm::EditChange() {
  okEnabled_ = !dbipText_.empty() && !dbnameText_.empty();
  Changed();
}

void TSetupDBConfigForm::EditKeyDown(Key key) {
  // Tab order: server, database, OK, cancel; a disabled OK is passed over.
  const Control order[] = {Control::DBIPEdit, Control::DBNameEdit, Control::OKButton, Control::CancelButton};
  auto usable = [&](Control c) {
    return (c != Control::OKButton || okEnabled_) && (c != Control::CancelButton || cancelEnabled_);
  };
  int at = 0;
  while (order[at] != focus_) ++at;
  int step = key == Key::Up ? -1 : key == Key::Enter || key == Key::Down ? 1 : 0;
  if (step == 0) return;
  for (int i = 1; i <= 4; ++i) {
    // Adding 8 keeps the index positive, as at + step * i is at least -4: Up from the server field
    // gives (0 - 1 + 8) % 4 = 3, the cancel button. The fourth try is the current control itself.
    const Control next = order[(at + step * i + 8) % 4];
    if (usable(next)) {
      focus_ = next;
      break;
    }
  }
  Changed();
}

void TSetupDBConfigForm::OKButtonClick() {
  // okEnabled_ rules out empty text but not blanks, which are caught here; the entries are stored
  // untrimmed.
  if (Trim(dbipText_).empty()) {
    focus_ = Control::DBIPEdit;
    Changed();
    return;
  }
  if (Trim(dbnameText_).empty()) {
    focus_ = Control::DBNameEdit;
    Changed();
    return;
  }
  IDesktop& desktop = owner_.platform().desktop;
  desktop.SetCursor(CursorShape::HourGlass);
  okEnabled_ = false;
  cancelEnabled_ = false;
  Changed();

  bool accept = TestConnection();
  if (!accept) accept = Question("입력한 데이터베이스 서버로 접속할 수 없습니다.\r입력한 값을 그냥 적용하시겠습니까?");

  // TestConnection skips connecting while the connection is open, so without this close the next
  // test would pass whatever was entered.
  CloseConnection();
  okEnabled_ = true;
  cancelEnabled_ = true;
  desktop.SetCursor(CursorShape::Default);
  if (accept) {
    DBIP = dbipText_;
    DBName = dbnameText_;
    Close(ModalResult::Ok);
  } else {
    focus_ = Control::DBIPEdit;
  }
  Changed();
}

void TSetupDBConfigForm::CancelButtonClick() { Close(ModalResult::Cancel); }

void TSetupDBConfigForm::Close(ModalResult result) {
  if (closed_) return;
  modalResult_ = result;
  if (FormCloseQuery()) {
    closed_ = true;
  } else {
    // A refused close clears the result, so a dialog that stays open reports None.
    modalResult_ = ModalResult::None;
  }
  Changed();
}

bool TSetupDBConfigForm::FormCloseQuery() {
  if (modalResult_ == ModalResult::Ok) return true;
  return Question(std::string("데이터베이스 설정을 하지 않고 종료하시겠습니까?\r\r그냥 종료할 경우 기본값(127.0.0.1 - ") +
                  kProductDatabase + ")으로 설정됩니다.");
}

bool TSetupDBConfigForm::TestConnection() {
  try {
    if (!DBConnection.Connected()) {
      DBConnection.SetServer(dbipText_ + "," + kTestPort);
      DBConnection.SetAuthentication(TAuthentication::auServer);
      DBConnection.SetUserName(kProductUser);
      DBConnection.SetPassword(owner_.settings().DatabasePassword);
      DBConnection.Database = dbnameText_;
      DBConnection.Open();
    }
    return true;
  } catch (const std::exception&) {
    return false;  // nothing is shown or logged: the question follows
  }
}

void TSetupDBConfigForm::CloseConnection() {
  try {
    DBConnection.Close();
  } catch (const std::exception&) {
    // A failed close changes nothing for the dialog.
  }
}

bool TSetupDBConfigForm::Question(const std::string& text) {
  return owner_.platform().desktop.DialogQuestion(text, Caption) == kIdYes;
}

}  // namespace corvalt

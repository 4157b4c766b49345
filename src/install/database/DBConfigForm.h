// The database server dialog: asks the installer engineer for the SQL Server
// that holds the store's database, tries a connection with the entries and
// lets the engineer keep entries that do not connect. It writes nothing: the
// caller reads DBIP and DBName after an OK result.
#pragma once

#include <functional>
#include <string>

#include "app/LicenseDialog.h"  // ModalResult
#include "services/Database.h"

namespace corvalt {

class TSetupMainForm;

class TSetupDBConfigForm {
 public:
  // Creation: the captions.
  explicit TSetupDBConfigForm(TSetupMainForm& owner);

  // Public fields: set by the caller before showing, replaced by accepted entries.
  std::string DBIP;
  std::string DBName;

  // Shows the dialog modally, owned by the setup window.
  ModalResult ShowModal();

  // ---- the dialog's controls, as its view shows them
  enum class Control { DBIPEdit, DBNameEdit, OKButton, CancelButton };
  std::string Caption;
  std::string DBIPLabelCaption, DBNameLabelCaption, OKCaption, CancelCaption;
  const std::string& DBIPText() const { return dbipText_; }
  const std::string& DBNameText() const { return dbnameText_; }
  bool OKEnabled() const { return okEnabled_; }
  bool CancelEnabled() const { return cancelEnabled_; }
  Control Focused() const { return focus_; }
  ModalResult Result() const { return modalResult_; }
  bool Closed() const { return closed_; }

  static constexpr int kClientWidth = 380;
  static constexpr int kClientHeight = 215;
  // The port of the product's engine, used for the test whatever the local engine uses.
  static constexpr const char* kTestPort = "4171";

  // ---- events (the view and the tests call these as the user acts)
  void FormShow();
  // The user changed a field's text (typing, pasting).
  void SetDBIPText(const std::string& text);
  void SetDBNameText(const std::string& text);
  void SetFocus(Control control) { focus_ = control; }
  // Keys in either field: Enter and Down move on, Up moves back.
  enum class Key { Enter, Down, Up, Other };
  void EditKeyDown(Key key);
  void OKButtonClick();
  void CancelButtonClick();
  // Any attempt to close (OK result, cancel, Escape, close box); the
  // dialog closes when FormCloseQuery agrees.
  void Close(ModalResult result);

  // The view repaints when the state changes (before the test connection blocks).
  std::function<void()> OnChange;

 private:
  void EditChange();
  bool FormCloseQuery();
  bool TestConnection();
  void CloseConnection();
  bool Question(const std::string& text);
  void Changed();

  TSetupMainForm& owner_;
  TDBConnection DBConnection;
  std::string dbipText_, dbnameText_;
  bool okEnabled_ = false;
  bool cancelEnabled_ = true;
  Control focus_ = Control::DBIPEdit;
  ModalResult modalResult_ = ModalResult::None;
  bool closed_ = false;
};

}  // namespace corvalt

// The desktop of an unattended run: no window is made or shown and no box
// waits for a person. A box that reaches it becomes a log line; a question
// is answered No; the licence dialog takes the answer file's agreement; the
// database server dialog keeps the configuration file's values (or the
// defaults), as its close box would; the folder picker picks nothing.
// Window messages of the thread are still handled, through the real desktop.
#pragma once

#include <functional>
#include <string>

#include "platform/Platform.h"

namespace corvalt {

class SilentDesktop : public IDesktop {
 public:
  using LogLine = std::function<void(const std::string& text, bool error)>;
  SilentDesktop(IDesktop& real, LogLine log) : real_(real), log_(std::move(log)) {}

  void SetLicenceAgreed(bool agreed) { licenceAgreed_ = agreed; }

  void AttachForm(TSetupMainForm& /*form*/) override {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void ProcessMessages() override { real_.ProcessMessages(); }
  void RunMainForm() override {}
  void ShowMainWindow() override {}
  void ControlChanged(TControl* /*control*/) override {}
  void RepaintNow(TControl& /*control*/) override {}
  void CloseMainForm() override {}
  void SetCursor(CursorShape /*shape*/) override {}
  std::string BrowseFolder(const std::string& title) override;
  ModalResult ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) override;
  ModalResult ShowDBConfigDialog(TSetupDBConfigForm& dialog) override;
  int DialogQuestion(const std::string& text, const std::string& caption) override;

 private:
  IDesktop& real_;
  LogLine log_;
  bool licenceAgreed_ = false;
};

}  // namespace corvalt

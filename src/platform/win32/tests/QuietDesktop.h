// A desktop for the setup window in test and benchmark programs: the window
// is never shown, the thread's messages are processed, boxes are counted.
#pragma once

#include "platform/win32/Win32Platform.h"

#include "app/LicenseDialog.h"

#include <functional>

namespace corvalt {

class QuietDesktop : public IDesktop {
 public:
  void AttachForm(TSetupMainForm&) override {}
  int MessageBox(const std::string&, const std::string&, unsigned) override {
    ++boxes;
    return kIdOk;
  }
  void ProcessMessages() override {
    ++processed;
    if (onMessages) onMessages();
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  void RunMainForm() override {}
  void ShowMainWindow() override {}
  void ControlChanged(TControl*) override {}
  void RepaintNow(TControl&) override {}
  void CloseMainForm() override {}
  void SetCursor(CursorShape) override {}
  std::string BrowseFolder(const std::string&) override { return std::string(); }
  ModalResult ShowLicenseDialog(const TSetupSQLLicenseForm&) override { return ModalResult::Cancel; }
  ModalResult ShowDBConfigDialog(TSetupDBConfigForm&) override { return ModalResult::Cancel; }
  int DialogQuestion(const std::string&, const std::string&) override {
    ++boxes;
    return kIdNo;
  }

  int boxes = 0;
  int processed = 0;
  // Called at every ProcessMessages: what a user does at a moment of their choosing.
  std::function<void()> onMessages;
};

}  // namespace corvalt

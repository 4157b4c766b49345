// The real window: every control of the model becomes a child window of its
// kind, kept in step with the model; user actions go back to the model's
// User* methods through the framework's event dispatch.
#pragma once

#include "platform/win32/WideText.h"  // <windows.h> without its clashing macros

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

// Registers a window class of this program with the arrow cursor.
void RegisterWindowClass(HINSTANCE instance, WNDPROC proc, const wchar_t* name, HICON icon);

class Win32Desktop : public IDesktop {
 public:
  explicit Win32Desktop(HINSTANCE instance);
  ~Win32Desktop() override;

  void AttachForm(TSetupMainForm& form) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void ProcessMessages() override;
  void RunMainForm() override;
  void ShowMainWindow() override;
  void ControlChanged(TControl* control) override;
  void RepaintNow(TControl& control) override;
  void CloseMainForm() override;
  void SetCursor(CursorShape shape) override;
  std::string BrowseFolder(const std::string& title) override;
  ModalResult ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) override;
  ModalResult ShowDBConfigDialog(TSetupDBConfigForm& dialog) override;
  int DialogQuestion(const std::string& text, const std::string& caption) override;

  HWND MainWindow() const { return main_; }

 private:
  struct View {
    TControl* control = nullptr;
    HWND hwnd = nullptr;
    std::vector<std::string> items;  // what the combo box holds now
  };

  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMain(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  void Sync(View& view);
  void SyncForm();
  void OnCommand(int id, int code);
  static void ApplyImeMode(HWND edit, int mode);
  void RegisterLicenseDialogClass();
  void RegisterDBConfigDialogClass();
  // A modal dialog's window of that class: fixed border, system menu, the
  // client size given, centred on the setup window (on the screen without it).
  HWND CreateDialogWindow(const wchar_t* windowClass, const std::string& caption, int clientWidth,
                          int clientHeight);
  HBRUSH Brush(uint32_t colour);
  static COLORREF ToColorRef(uint32_t colour);
  View* ViewOf(HWND hwnd);
  HWND ParentHwnd(const TControl* control);
  bool Pump(bool wait);

  HINSTANCE instance_;
  TSetupMainForm* form_ = nullptr;
  HWND main_ = nullptr;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  HFONT titleFont_ = nullptr;
  std::vector<View> views_;
  std::map<uint32_t, HBRUSH> brushes_;
  bool syncing_ = false;
  bool quit_ = false;
  HWND modal_ = nullptr;  // the modal dialog on top, which owns its question boxes
  CursorShape cursor_ = CursorShape::Default;
};

}  // namespace corvalt

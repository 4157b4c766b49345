// The database server dialog as a real modal window. The model
// (TSetupDBConfigForm) decides everything; this view shows its state and
// hands the user's actions to it: typing, Enter and the arrow keys in the
// fields, the two buttons, Escape and the close box.
#include "platform/win32/Win32Desktop.h"

#include <imm.h>

#include "app/Controls.h"
#include "install/database/DBConfigForm.h"

namespace corvalt {
namespace {

constexpr wchar_t kDialogClass[] = L"TSetupDBConfigForm";
// DialogProc tells the two fields apart by their edit ids. The buttons take the standard IDOK and
// IDCANCEL instead, so the commands IsDialogMessageW makes from Enter and Escape arrive like
// button clicks.
constexpr int kDBIPLabelId = 110, kDBIPEditId = 111, kDBNameLabelId = 112, kDBNameEditId = 113;
// BackShape: the framed rectangle behind the fields.
constexpr RECT kBackShape{20, 15, 20 + 340, 15 + 136};

// The buffer has one unit more than the reported length for the terminator. The text is then cut
// to the count really copied, because the reported length may be larger than the text.
std::string TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, &buffer[0], length + 1);
  buffer.resize(static_cast<size_t>(got > 0 ? got : 0));
  return FromWide(buffer);
}

// Lives on the stack of ShowDBConfigDialog. The window reaches it through GWLP_USERDATA, so that
// pointer must be cleared before the function returns. The brushes belong to the desktop's cache
// and are not deleted here.
struct DialogState {
  TSetupDBConfigForm* model = nullptr;
  HWND hwnd = nullptr, dbip = nullptr, dbname = nullptr, ok = nullptr, cancel = nullptr;
  HWND dbipLabel = nullptr, dbnameLabel = nullptr;
  HBRUSH background = nullptr, shapeFill = nullptr, shapeBorder = nullptr;
  // Set while SyncDialog writes to the controls. DialogProc then ignores their notifications, and
  // a nested SyncDialog returns at once.
  bool syncing = false;
};

HWND ControlOf(const DialogState& s, TSetupDBConfigForm::Control c) {
  switch (c) {
    case TSetupDBConfigForm::Control::DBIPEdit:
      return s.dbip;
    case TSetupDBConfigForm::Control::DBNameEdit:
      return s.dbname;
    case TSetupDBConfigForm::Control::OKButton:
      return s.ok;
    default:
      return s.cancel;
  }
}

// Shows the model's state: texts changed by the model, enabled buttons, focus.
void SyncDialog(DialogState& s) {
  if (!s.hwnd || s.syncing) return;
  s.syncing = true;
  auto setText = [](HWND edit, const std::string& text) {
    // Writing an edit box's text puts its caret back at the start. While the user types, the model
    // already holds the same text, so the comparison leaves the field and its caret alone.
    if (TextOf(edit) != text) SetWindowTextW(edit, ToWide(text).c_str());
  };
  setText(s.dbip, s.model->DBIPText());
  setText(s.dbname, s.model->DBNameText());
  EnableWindow(s.ok, s.model->OKEnabled());
  EnableWindow(s.cancel, s.model->CancelEnabled());
  HWND focus = ControlOf(s, s.model->Focused());
  // Runs after the EnableWindow calls, so a button enabled in this same pass can take the focus; a
  // disabled one is passed over.
  if (GetFocus() != focus && IsWindowEnabled(focus)) SetFocus(focus);
  // Paint now: the test connection blocks the message loop.
  UpdateWindow(s.ok);
  UpdateWindow(s.cancel);
  s.syncing = false;
}

// The reverse of ControlOf. A window that is none of the other three counts as the server field.
TSetupDBConfigForm::Control FocusOf(const DialogState& s, HWND hwnd) {
  if (hwnd == s.dbname) return TSetupDBConfigForm::Control::DBNameEdit;
  if (hwnd == s.ok) return TSetupDBConfigForm::Control::OKButton;
  if (hwnd == s.cancel) return TSetupDBConfigForm::Control::CancelButton;
  return TSetupDBConfigForm::Control::DBIPEdit;
}

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = reinterpret_cast<DialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The pointer is null while the window and its children are being created and again during
  // destruction. Messages of those phases get default handling and do not reach the model.
  if (!s) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp), code = HIWORD(wp);
      if (s->syncing) break;
      if ((id == kDBIPEditId || id == kDBNameEditId) && code == EN_CHANGE) {
        const std::string text = TextOf(reinterpret_cast<HWND>(lp));
        if (id == kDBIPEditId) {
          s->model->SetDBIPText(text);
        } else {
          s->model->SetDBNameText(text);
        }
        return 0;
      }
      if ((id == kDBIPEditId || id == kDBNameEditId) && code == EN_SETFOCUS) {
        // Alphanumeric input: server names and database names are Latin.
        HIMC context = ImmGetContext(reinterpret_cast<HWND>(lp));
        if (context) {
          DWORD conversion = 0, sentence = 0;
          ImmGetConversionStatus(context, &conversion, &sentence);
          ImmSetOpenStatus(context, FALSE);
          // Clears only the native-language bit; the other conversion bits stay as they were read.
          ImmSetConversionStatus(context, conversion & ~static_cast<DWORD>(IME_CMODE_NATIVE), sentence);
          ImmReleaseContext(reinterpret_cast<HWND>(lp), context);
        }
        // The model must learn of a focus change made by mouse or Tab, or the next SyncDialog
        // would pull the focus back to the control it still remembers.
        s->model->SetFocus(FocusOf(*s, reinterpret_cast<HWND>(lp)));
        return 0;
      }
      if (code == BN_CLICKED || code == 0) {
        if (id == IDOK) {
          // A command can come from the keyboard without a click, so the enabled state that
          // SyncDialog set is checked again here.
          if (IsWindowEnabled(s->ok)) s->model->OKButtonClick();
          return 0;
        }
        if (id == IDCANCEL) {  // the button, or Escape
          if (IsWindowEnabled(s->cancel)) s->model->CancelButtonClick();
          return 0;
        }
      }
      break;
    }
    case WM_CLOSE:
      // Only the model is closed here; the loop in ShowDBConfigDialog sees Closed() and destroys
      // the window. Default handling would destroy it while the loop still uses it. With the
      // cancel button disabled, the close box does nothing.
      if (IsWindowEnabled(s->cancel)) s->model->Close(ModalResult::Cancel);
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, RGB(0xEE, 0xEE, 0xEE));
      // The same grey as shapeFill, so the labels blend into the rectangle they stand on.
      SetBkColor(dc, RGB(0x6E, 0x6E, 0x6E));
      return reinterpret_cast<LRESULT>(s->shapeFill);
    }
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wp);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, s->background);
      RECT frame = kBackShape;
      // The border is filled first and the inside painted over it. The frame (20,15)-(360,151)
      // shrinks to (22,17)-(358,149), which leaves two pixels of border on each side.
      FillRect(dc, &frame, s->shapeBorder);
      InflateRect(&frame, -2, -2);
      FillRect(dc, &frame, s->shapeFill);
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void Win32Desktop::RegisterDBConfigDialogClass() { RegisterWindowClass(instance_, DialogProc, kDialogClass, nullptr); }

int Win32Desktop::DialogQuestion(const std::string& text, const std::string& caption) {
  // While a modal dialog is up the main window is disabled, so the dialog must own the box: it is
  // then blocked until the answer and stays beneath the box.
  HWND owner = modal_ ? modal_ : main_;
  return ::MessageBoxW(owner, ToWide(text).c_str(), ToWide(caption).c_str(), MB_YESNO | MB_ICONQUESTION);
}

// Builds the window, ties it to the model through OnChange and GWLP_USERDATA, then runs its own
// message loop until the model closes or the program quits. Both ties point into this stack frame
// and are undone before the return.
ModalResult Win32Desktop::ShowDBConfigDialog(TSetupDBConfigForm& dialog) {
  DialogState s;
  s.model = &dialog;
  s.background = Brush(clFormGrey);
  s.shapeFill = Brush(Rgb(0x6E, 0x6E, 0x6E));
  s.shapeBorder = Brush(Rgb(0x57, 0x57, 0x57));
  s.hwnd = CreateDialogWindow(kDialogClass, dialog.Caption, TSetupDBConfigForm::kClientWidth,
                              TSetupDBConfigForm::kClientHeight);
  if (!s.hwnd) return ModalResult::Cancel;

  auto child = [&](const wchar_t* cls, const std::string& text, DWORD childStyle, DWORD childEx, int cx, int cy,
                   int w, int h, int id, HFONT font) {
    HWND c = CreateWindowExW(childEx, cls, ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | childStyle, cx, cy, w, h,
                             s.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  // Creation order is the tab order: server, database, OK, cancel.
  s.dbipLabel = child(L"STATIC", dialog.DBIPLabelCaption, SS_LEFT | SS_NOPREFIX, 0, 45, 47, 80, 16, kDBIPLabelId,
                      boldFont_);
  s.dbip = child(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 130, 43, 200, 22, kDBIPEditId, font_);
  s.dbnameLabel = child(L"STATIC", dialog.DBNameLabelCaption, SS_LEFT | SS_NOPREFIX, 0, 45, 99, 80, 16,
                        kDBNameLabelId, boldFont_);
  s.dbname = child(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 130, 95, 200, 22, kDBNameEditId, font_);
  const int buttonTop = TSetupDBConfigForm::kClientHeight - 28 - 14;
  // Leaves 12 pixels between the buttons and at the right edge: with client width W, OK spans
  // W-204 to W-114 and cancel W-102 to W-12.
  const int okLeft = TSetupDBConfigForm::kClientWidth - 2 * 90 - 2 * 12;
  s.ok = child(L"BUTTON", dialog.OKCaption, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, okLeft, buttonTop, 90, 28, IDOK, font_);
  s.cancel = child(L"BUTTON", dialog.CancelCaption, BS_PUSHBUTTON | WS_TABSTOP, 0, okLeft + 90 + 12, buttonTop, 90, 28,
                   IDCANCEL, font_);
  SetWindowLongPtrW(s.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));

  dialog.OnChange = [&s] { SyncDialog(s); };
  dialog.FormShow();
  HWND previousModal = modal_;
  modal_ = s.hwnd;
  if (main_) EnableWindow(main_, FALSE);
  ShowWindow(s.hwnd, SW_SHOWNORMAL);
  SyncDialog(s);
  while (!dialog.Closed() && !quit_) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // GetMessageW gives 0 for WM_QUIT and -1 on failure. The quit message is used up here, so
      // quit_ carries the news to the outer loops.
      quit_ = true;
      break;
    }
    // Enter and the arrow keys in a field move the focus (the model decides where).
    if (msg.message == WM_KEYDOWN && (msg.hwnd == s.dbip || msg.hwnd == s.dbname) &&
        (msg.wParam == VK_RETURN || msg.wParam == VK_DOWN || msg.wParam == VK_UP)) {
      // Handled before IsDialogMessageW, which would turn Enter into a press of the default
      // button. The message goes no further, so the edit box never sees the key.
      dialog.EditKeyDown(msg.wParam == VK_UP     ? TSetupDBConfigForm::Key::Up
                         : msg.wParam == VK_DOWN ? TSetupDBConfigForm::Key::Down
                                                 : TSetupDBConfigForm::Key::Enter);
      continue;
    }
    if (!IsDialogMessageW(s.hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  dialog.OnChange = nullptr;
  modal_ = previousModal;
  // The main window is enabled before the dialog is destroyed; otherwise Windows would find it
  // disabled and could activate another program's window.
  if (main_) EnableWindow(main_, TRUE);
  SetWindowLongPtrW(s.hwnd, GWLP_USERDATA, 0);
  DestroyWindow(s.hwnd);
  if (main_) SetActiveWindow(main_);
  // When quit_ ended the loop the model has no result of its own, so the answer is Cancel.
  return dialog.Closed() ? dialog.Result() : ModalResult::Cancel;
}

}  // namespace corvalt

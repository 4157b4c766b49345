// The SQL Server licence dialog as a real modal window: the terms in a
// read-only rich-text view, "동의" as the default button, "동의 안 함",
// Escape and the close box as cancel.
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/SystemDlls.h"

#include <richedit.h>

#include <algorithm>

#include "app/LicenseDialog.h"
#include "app/SetupMainForm.h"

namespace corvalt {
namespace {

// Shows the licence terms and blocks the caller until the user decides. ShowLicenseDialog builds
// the window and its controls, then pumps messages itself, while DialogProc turns clicks and
// closing into a ModalResult. The two meet in a DialogState on ShowLicenseDialog's stack, reached
// through the window's user data, so the window must be destroyed before that function returns.
// The window class has to be registered before the first dialog is created.
constexpr wchar_t kDialogClass[] = L"TSetupSQLLicenseForm";
constexpr int kCommentId = 100;
constexpr int kRichEditId = 101;

struct DialogState {
  ModalResult result = ModalResult::None;
  HBRUSH background = nullptr;
  HWND comment = nullptr;
};

struct RtfSource {
  const std::string* text;
  size_t offset;
};

// The rich edit calls this repeatedly until it reports zero bytes. With a 4096-byte buffer, 10000
// bytes of text go out as 4096, 4096, 1808 and then 0. Returning 0 means no error.
DWORD CALLBACK StreamRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* written) {
  auto* src = reinterpret_cast<RtfSource*>(cookie);
  const size_t left = src->text->size() - src->offset;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buffer, src->text->data() + src->offset, n);
  src->offset += n;
  *written = static_cast<LONG>(n);
  return 0;
}

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages sent during CreateWindowExW, before the pointer is stored; those fall
  // through to DefWindowProcW.
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      // Escape arrives through IsDialogMessageW as IDCANCEL with a high word of 0, which equals
      // BN_CLICKED, so it takes the same path as a click.
      if (state && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) && HIWORD(wp) == BN_CLICKED) {
        state->result = LOWORD(wp) == IDOK ? ModalResult::Ok : ModalResult::Cancel;
        return 0;
      }
      break;
    case WM_CLOSE:
      if (state) state->result = ModalResult::Cancel;
      // Not passed on: DefWindowProcW would destroy the window here, while ShowLicenseDialog still
      // has to re-enable the main window first.
      return 0;
    case WM_CTLCOLORSTATIC:
      if (state && reinterpret_cast<HWND>(lp) == state->comment) {
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(0xFF, 0xFF, 0xFF));
        // Colours only the cells behind the letters; the returned brush fills the rest of the
        // control.
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(0x7E, 0x7E, 0x7E));
        return reinterpret_cast<LRESULT>(state->background);
      }
      break;
    case WM_ERASEBKGND:
      if (state) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, state->background);
        return 1;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HWND Win32Desktop::CreateDialogWindow(const wchar_t* windowClass, const std::string& caption, int clientWidth,
                                      int clientHeight) {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT r{0, 0, clientWidth, clientHeight};
  // Grows the client rectangle by frame and caption, so the controls' fixed coordinates fit
  // inside.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int width = r.right - r.left, height = r.bottom - r.top;
  RECT owner{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (main_) GetWindowRect(main_, &owner);
  // Centred on the main window, or on the screen without one. An owner from 100 to 900 and a width
  // of 600 give 100 + (800 - 600) / 2 = 200.
  const int x = owner.left + ((owner.right - owner.left) - width) / 2;
  const int y = owner.top + ((owner.bottom - owner.top) - height) / 2;
  return CreateWindowExW(exStyle, windowClass, ToWide(caption).c_str(), style, x, y, width, height, main_, nullptr,
                         instance_, nullptr);
}

void Win32Desktop::RegisterLicenseDialogClass() {
  RegisterWindowClass(instance_, DialogProc, kDialogClass, nullptr);
}

ModalResult Win32Desktop::ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) {
  // Provides RichEdit20W and stays loaded; from the system folder only, since
  // riched20 is no KnownDLL and a file of that name may lie beside the program.
  LoadSystemDll(L"riched20.dll");

  DialogState state;
  state.background = Brush(clFormGrey);
  HWND hwnd = CreateDialogWindow(kDialogClass, dialog.Caption, TSetupSQLLicenseForm::kClientWidth,
                                 TSetupSQLLicenseForm::kClientHeight);
  if (!hwnd) return ModalResult::Cancel;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

  auto child = [&](const wchar_t* cls, const std::string& text, DWORD childStyle, int cx, int cy, int w, int h, int id,
                   HFONT font) {
    // Wrapping the literal in a wstring compares the text, not the pointers.
    HWND c = CreateWindowExW(cls == std::wstring(L"RichEdit20W") ? WS_EX_CLIENTEDGE : 0, cls, ToWide(text).c_str(),
                             WS_CHILD | WS_VISIBLE | childStyle, cx, cy, w, h, hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  const int buttonTop = TSetupSQLLicenseForm::kClientHeight - 28 - 14;
  // Two 90-wide buttons, a gap of 12 between them and a margin of 12 at the right.
  const int agreeLeft = TSetupSQLLicenseForm::kClientWidth - 2 * 90 - 2 * 12;
  state.comment = child(L"STATIC", dialog.CommentCaption, SS_LEFT | SS_NOPREFIX, 15, 10, 584, 36, kCommentId, boldFont_);
  // Creation order is the tab order: agree, disagree, the terms.
  HWND agree = child(L"BUTTON", dialog.AgreeCaption, BS_DEFPUSHBUTTON | WS_TABSTOP, agreeLeft, buttonTop, 90, 28, IDOK,
                     font_);
  child(L"BUTTON", dialog.DisagreeCaption, BS_PUSHBUTTON | WS_TABSTOP, agreeLeft + 90 + 12, buttonTop, 90, 28,
        IDCANCEL, font_);
  HWND rich = child(L"RichEdit20W", "", ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_DISABLENOSCROLL | WS_TABSTOP, 15,
                    50, 584, 335, kRichEditId, font_);
  if (rich) {
    // A local is enough, since EM_STREAMIN finishes all its callbacks before SendMessageW returns.
    RtfSource source{&dialog.RichText, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = StreamRtf;
    SendMessageW(rich, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    SendMessageW(rich, EM_SETZOOM, 0, 0);  // 100 %
  }

  if (main_) EnableWindow(main_, FALSE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetFocus(agree);
  while (state.result == ModalResult::None && !quit_) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error; either ends the loop with no choice made.
    if (got <= 0) {
      quit_ = true;
      break;
    }
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Must precede DestroyWindow: with its owner still disabled, Windows could activate another
  // program's window instead.
  if (main_) EnableWindow(main_, TRUE);
  DestroyWindow(hwnd);
  if (main_) SetActiveWindow(main_);
  // Leaving through quit_ keeps the result at None, which counts as refusal; only an explicit OK
  // accepts the terms.
  return state.result == ModalResult::Ok ? ModalResult::Ok : ModalResult::Cancel;
}

}  // namespace corvalt

/*
 * Builds Win32 windows from the form's list of controls and carries changes both ways. AttachForm
 * creates the main window and one child per control; afterwards ControlChanged leads to Sync,
 * which writes model state into the window, while WM_COMMAND leads through HandleMain to
 * OnCommand, which calls the model. syncing_ marks writes made by Sync, so their notifications are
 * not taken for user actions. Pump moves one message at a time for ProcessMessages and
 * RunMainForm, and quit_ stops both. The window procedures are static and find the object through
 * g_desktop, which the constructor sets before it registers the window classes.
 */
#include "platform/win32/Win32Desktop.h"

#include <commctrl.h>
#include <imm.h>
#include <shlobj.h>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr wchar_t kMainClass[] = L"TSetupMainForm";
constexpr wchar_t kPanelClass[] = L"TPanel";
// The control at position i of views_ has the id 1000 + i, and OnCommand subtracts this base to
// find it again.
constexpr int kFirstControlId = 1000;
constexpr BYTE kHangulCharset = 129;  // HANGEUL_CHARSET

std::string WindowText(HWND hwnd) {
  int len = GetWindowTextLengthW(hwnd);
  std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
  GetWindowTextW(hwnd, &buf[0], len + 1);
  buf.resize(static_cast<size_t>(len));
  return FromWide(buf);
}

// The one desktop the window procedures serve. The destructor sets it back to null, and messages
// after that get default handling.
Win32Desktop* g_desktop = nullptr;

}  // namespace

// The class gets no background brush, so each window procedure must paint its own background in
// WM_ERASEBKGND.
void RegisterWindowClass(HINSTANCE instance, WNDPROC proc, const wchar_t* name, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hIcon = icon;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

namespace {

}  // namespace

Win32Desktop::Win32Desktop(HINSTANCE instance) : instance_(instance) {
  g_desktop = this;
  // The progress bar's class must be registered before CreateControls can create one.
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  RegisterWindowClass(instance_, MainProc, kMainClass, LoadIconW(instance_, MAKEINTRESOURCEW(1)));
  RegisterWindowClass(instance_, PanelProc, kPanelClass, nullptr);
  RegisterLicenseDialogClass();
  RegisterDBConfigDialogClass();

  auto makeFont = [](int height, int weight) {
    // A negative height asks for the height of the characters themselves, without the internal
    // leading that a positive one would include.
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, kHangulCharset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"돋움");
  };
  font_ = makeFont(13, FW_NORMAL);
  boldFont_ = makeFont(13, FW_BOLD);
  titleFont_ = makeFont(28, FW_BOLD);
}

Win32Desktop::~Win32Desktop() {
  // The brushes from Brush() are owned by this cache until here; whoever receives one must not
  // delete it.
  for (auto& b : brushes_) DeleteObject(b.second);
  for (HFONT f : {font_, boldFont_, titleFont_})
    if (f) DeleteObject(f);
  g_desktop = nullptr;
}

// With the system flag set, the low byte is an index for GetSysColor. Otherwise the low 24 bits
// are the colour itself, red in the lowest byte, and anything above them is dropped.
COLORREF Win32Desktop::ToColorRef(uint32_t colour) {
  if (colour & kSystemColourFlag) return GetSysColor(static_cast<int>(colour & 0xFF));
  return static_cast<COLORREF>(colour & 0xFFFFFF);
}

// Returns a cached brush, created on the first request for that colour. It has to outlive the
// call, because Windows goes on painting with a brush returned from a WM_CTLCOLOR message.
HBRUSH Win32Desktop::Brush(uint32_t colour) {
  auto it = brushes_.find(colour);
  if (it != brushes_.end()) return it->second;
  HBRUSH b = CreateSolidBrush(ToColorRef(colour));
  brushes_[colour] = b;
  return b;
}

// The pointer leads into views_, so it holds only as long as the vector does not grow;
// CreateControls does all the adding. Null means the window belongs to no control.
Win32Desktop::View* Win32Desktop::ViewOf(HWND hwnd) {
  for (View& v : views_)
    if (v.hwnd == hwnd) return &v;
  return nullptr;
}

// Finds only parents that already have a view. A panel must therefore come before its children in
// the form's list, or they would land directly on the main window.
HWND Win32Desktop::ParentHwnd(const TControl* control) {
  if (control && control->Parent())
    for (View& v : views_)
      if (v.control == control->Parent()) return v.hwnd;
  return main_;
}

void Win32Desktop::AttachForm(TSetupMainForm& form) {
  form_ = &form;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  RECT r{0, 0, TSetupMainForm::kClientWidth, TSetupMainForm::kClientHeight};
  // Grows the client rectangle by caption and borders. The left and top become negative, so the
  // window's size is taken from the differences.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int width = r.right - r.left, height = r.bottom - r.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centres in the work area, which leaves out the taskbar. For a work area of 1920 by 1040 and a
  // window of 800 by 600, x is 560 and y is 220.
  const int x = work.left + ((work.right - work.left) - width) / 2;
  const int y = work.top + ((work.bottom - work.top) - height) / 2;
  main_ = CreateWindowExW(exStyle, kMainClass, ToWide(form.Caption).c_str(), style, x, y, width, height, nullptr,
                          nullptr, instance_, nullptr);
  CreateControls();
}

void Win32Desktop::CreateControls() {
  int id = kFirstControlId;
  for (TControl* c : form_->Controls()) {
    View v;
    v.control = c;
    const wchar_t* cls = L"STATIC";
    // No WS_VISIBLE here: controls start hidden, and the first Sync shows those the model wants
    // seen.
    DWORD style = WS_CHILD;
    DWORD exStyle = 0;
    switch (c->Kind()) {
      case ControlKind::Image:
        style |= SS_NOTIFY;
        break;
      case ControlKind::Label:
        // Without SS_NOTIFY a static control sends no STN_CLICKED, and OnCommand would miss clicks
        // on labels. SS_NOPREFIX shows an ampersand as it is.
        style |= SS_NOTIFY | SS_LEFT | SS_NOPREFIX;
        break;
      case ControlKind::CheckBox:
        cls = L"BUTTON";
        // BS_CHECKBOX does not toggle by itself. The click goes to the model, and Sync then shows
        // the state the model chose.
        style |= BS_CHECKBOX | WS_TABSTOP;
        break;
      case ControlKind::ComboBox:
        cls = L"COMBOBOX";
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        break;
      case ControlKind::Edit:
        cls = L"EDIT";
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        exStyle |= WS_EX_CLIENTEDGE;
        break;
      case ControlKind::Button:
        cls = L"BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case ControlKind::Panel:
        cls = kPanelClass;
        style |= WS_CLIPSIBLINGS;
        exStyle |= WS_EX_CONTROLPARENT;
        break;
      case ControlKind::ProgressBar:
        cls = PROGRESS_CLASSW;
        break;
    }
    int height = c->Height();
    if (c->Kind() == ControlKind::ComboBox) {
      auto* combo = static_cast<TComboBox*>(c);
      // A combo box's window height includes its open list. A DropDownCount of 8 adds 8 * 16 + 4 =
      // 132 pixels.
      height += combo->DropDownCount() * 16 + 4;  // the dropped-down list
    }
    v.hwnd = CreateWindowExW(exStyle, cls, L"", style, c->Left(), c->Top(), c->Width(), height, ParentHwnd(c),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance_, nullptr);
    HFONT font = c == &form_->TitleLabel ? titleFont_ : (c->Bold() ? boldFont_ : font_);
    SendMessageW(v.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Item -1 stands for the closed selection field, not for a line of the list.
    if (c->Kind() == ControlKind::ComboBox) SendMessageW(v.hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 16);
    // The view is stored even when its window could not be created, so positions and ids stay
    // matched; Sync skips a view without a window.
    views_.push_back(v);
  }
  // Panels come before their children in the model; stack children above.
  for (View& v : views_) Sync(v);
  SyncForm();
}

// Writes one control's model state into its window. Most properties are compared first, so an
// unchanged one causes no flicker or extra notification. The size is not followed: after creation
// only the position is.
void Win32Desktop::Sync(View& v) {
  if (!v.hwnd) return;
  TControl& c = *v.control;
  syncing_ = true;
  if (c.Kind() == ControlKind::ComboBox) {
    auto& combo = static_cast<TComboBox&>(c);
    // Compared with the copy kept in the view, which saves asking the window for each item.
    // Refilling clears the selection, so the selection must be set after this step.
    if (v.items != combo.Items()) {
      SendMessageW(v.hwnd, CB_RESETCONTENT, 0, 0);
      for (const std::string& item : combo.Items())
        SendMessageW(v.hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(item).c_str()));
      v.items = combo.Items();
    }
    // The window reports -1 when nothing is selected, and setting -1 clears the selection, so an
    // ItemIndex of -1 needs no special case.
    if (SendMessageW(v.hwnd, CB_GETCURSEL, 0, 0) != combo.ItemIndex())
      SendMessageW(v.hwnd, CB_SETCURSEL, static_cast<WPARAM>(combo.ItemIndex()), 0);
  } else if (c.Kind() == ControlKind::ProgressBar) {
    auto& bar = static_cast<TProgressBar&>(c);
    // The range goes first, because the bar clamps a position to the range it has at that moment.
    SendMessageW(v.hwnd, PBM_SETRANGE32, 0, bar.Max());
    SendMessageW(v.hwnd, PBM_SETPOS, static_cast<WPARAM>(bar.Position()), 0);
  } else if (c.Kind() != ControlKind::Panel && c.Kind() != ControlKind::Image) {
    // Skipping equal text keeps the caret where it is while the user types in an edit box.
    if (WindowText(v.hwnd) != c.Caption()) SetWindowTextW(v.hwnd, ToWide(c.Caption()).c_str());
  }
  if (c.Kind() == ControlKind::CheckBox) {
    const WPARAM state = static_cast<TCheckBox&>(c).Checked() ? BST_CHECKED : BST_UNCHECKED;
    if (static_cast<WPARAM>(SendMessageW(v.hwnd, BM_GETCHECK, 0, 0)) != state)
      SendMessageW(v.hwnd, BM_SETCHECK, state, 0);
  }
  if ((IsWindowEnabled(v.hwnd) != FALSE) != c.Enabled()) EnableWindow(v.hwnd, c.Enabled() ? TRUE : FALSE);
  // GetWindowRect answers in screen coordinates; they are mapped to the parent's client area,
  // where Left and Top are measured.
  RECT r{};
  GetWindowRect(v.hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(v.hwnd), reinterpret_cast<POINT*>(&r), 2);
  if (r.left != c.Left() || r.top != c.Top())
    SetWindowPos(v.hwnd, nullptr, c.Left(), c.Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The control's own visibility (WS_VISIBLE), whatever its parent's is.
  const bool shown = (GetWindowLongW(v.hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown != c.Visible()) {
    if (c.Visible()) {
      ShowWindow(v.hwnd, SW_SHOWNA);
      // A panel just shown goes to the top of its siblings, so it covers other panels in the same
      // place.
      if (c.Kind() == ControlKind::Panel) SetWindowPos(v.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else {
      ShowWindow(v.hwnd, SW_HIDE);
    }
  }
  InvalidateRect(v.hwnd, nullptr, TRUE);
  syncing_ = false;
}

void Win32Desktop::SyncForm() {
  if (!main_ || !form_) return;
  if (WindowText(main_) != form_->Caption) SetWindowTextW(main_, ToWide(form_->Caption).c_str());
  LONG style = GetWindowLongW(main_, GWL_STYLE);
  const bool hasMenu = (style & WS_SYSMENU) != 0;
  if (hasMenu != form_->SystemMenu) {
    SetWindowLongW(main_, GWL_STYLE, form_->SystemMenu ? (style | WS_SYSMENU) : (style & ~WS_SYSMENU));
    // A changed frame style takes effect only when the frame is recalculated, which
    // SWP_FRAMECHANGED asks for.
    SetWindowPos(main_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

void Win32Desktop::ControlChanged(TControl* control) {
  if (!main_) return;
  // Null stands for the form itself: its caption and system menu.
  if (!control) {
    SyncForm();
    return;
  }
  for (View& v : views_)
    if (v.control == control) Sync(v);
}

// RDW_UPDATENOW paints inside this call, so the control changes on screen even when the caller
// does not return to the message loop.
void Win32Desktop::RepaintNow(TControl& control) {
  for (View& v : views_)
    if (v.control == &control) RedrawWindow(v.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int Win32Desktop::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return ::MessageBoxW(main_, ToWide(text).c_str(), ToWide(caption).c_str(), flags);
}

// Handles one message. False means that the program is to quit or, without waiting, that the queue
// is empty; quit_ tells the two apart. With waiting, a GetMessageW failure (-1) also counts as
// quitting.
bool Win32Desktop::Pump(bool wait) {
  MSG msg;
  if (wait) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) {
      quit_ = true;
      return false;
    }
  } else {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
      quit_ = true;
      return false;
    }
  }
  // IsDialogMessageW provides Tab and the other dialog keys. When it returns true it has already
  // dispatched the message, which must not happen twice.
  if (!main_ || !IsDialogMessageW(main_, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void Win32Desktop::ProcessMessages() {
  while (!quit_ && Pump(false)) {
  }
}

// FormShow runs before the window is visible. If the form closes during it, or a quit arrives, the
// method returns without showing the window.
void Win32Desktop::RunMainForm() {
  if (!form_ || !main_) return;
  form_->application().Dispatch([this] { form_->FormShow(); });
  if (form_->Closed() || quit_) return;
  ShowMainWindow();
  while (!quit_ && Pump(true)) {
  }
}

void Win32Desktop::ShowMainWindow() {
  // Does nothing when the window is already visible, so a repeated call does not bring it to the
  // front again.
  if (!main_ || IsWindowVisible(main_)) return;
  ShowWindow(main_, SW_SHOWNORMAL);
  UpdateWindow(main_);
  SetForegroundWindow(main_);
}

// DestroyWindow sends WM_DESTROY before it returns, and HandleMain clears main_ there, so a second
// call finds nothing to destroy.
void Win32Desktop::CloseMainForm() {
  if (main_) {
    HWND w = main_;
    DestroyWindow(w);
  }
}

void Win32Desktop::SetCursor(CursorShape shape) {
  // Remembered because Windows asks for the cursor again whenever the mouse moves; HandleMain
  // answers from this field.
  cursor_ = shape;
  ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(shape == CursorShape::HourGlass ? 32514 : 32512)));
}

// Turns a control's notification into a call on its model object. The id gives the view, 1003
// being views_[3], and ids outside the list are ignored, as is everything that arrives while Sync
// is writing.
void Win32Desktop::OnCommand(int id, int code) {
  const int index = id - kFirstControlId;
  if (!form_ || syncing_ || index < 0 || index >= static_cast<int>(views_.size())) return;
  View& v = views_[static_cast<size_t>(index)];
  TControl* c = v.control;
  TApplication& app = form_->application();
  switch (c->Kind()) {
    case ControlKind::CheckBox:
      if (code == BN_CLICKED) app.Dispatch([c] { static_cast<TCheckBox*>(c)->UserClick(); });
      break;
    case ControlKind::Button:
      if (code == BN_CLICKED) app.Dispatch([c] { static_cast<TButton*>(c)->UserClick(); });
      break;
    case ControlKind::Label:
      if (code == STN_CLICKED) app.Dispatch([c] { static_cast<TLabel*>(c)->UserClick(); });
      break;
    case ControlKind::ComboBox:
      if (code == CBN_SELCHANGE) {
        // CBN_SELCHANGE does not carry the new selection, so it is read here and handed on by
        // value.
        const int sel = static_cast<int>(SendMessageW(v.hwnd, CB_GETCURSEL, 0, 0));
        app.Dispatch([c, sel] { static_cast<TComboBox*>(c)->UserSelect(sel); });
      }
      break;
    case ControlKind::Edit: {
      auto* edit = static_cast<TEdit*>(c);
      if (code == EN_CHANGE) {
        const std::string text = WindowText(v.hwnd);
        syncing_ = true;
        edit->UserSetText(text);
        syncing_ = false;
      } else if (code == EN_SETFOCUS) {
        ApplyImeMode(v.hwnd, static_cast<int>(edit->Ime()));
        app.Dispatch([edit] { edit->UserEnter(); });
      } else if (code == EN_KILLFOCUS) {
        app.Dispatch([edit] { edit->UserExit(); });
      }
      break;
    }
    default:
      break;
  }
}

// Default leaves the input method as the user has it. Otherwise only the native-language bit is
// changed, and the context obtained must be released.
void Win32Desktop::ApplyImeMode(HWND edit, int mode) {
  if (mode == static_cast<int>(ImeMode::Default)) return;
  HIMC context = ImmGetContext(edit);
  if (!context) return;
  // Korean input for names, plain letters and digits for telephone numbers.
  const bool hangul = mode == static_cast<int>(ImeMode::Hangul);
  DWORD conversion = 0, sentence = 0;
  ImmGetConversionStatus(context, &conversion, &sentence);
  conversion = hangul ? (conversion | IME_CMODE_NATIVE) : (conversion & ~static_cast<DWORD>(IME_CMODE_NATIVE));
  ImmSetOpenStatus(context, hangul ? TRUE : FALSE);
  ImmSetConversionStatus(context, conversion, sentence);
  ImmReleaseContext(edit, context);
}

// Returns an empty string when the user cancels or the choice has no file system path.
// BIF_NEWDIALOGSTYLE expects COM to be initialised on the calling thread, so the caller must have
// seen to that.
std::string Win32Desktop::BrowseFolder(const std::string& title) {
  LPITEMIDLIST desktop = nullptr;
  SHGetSpecialFolderLocation(main_, CSIDL_DESKTOP, &desktop);
  // A named variable, because BROWSEINFOW keeps only the pointer and the text must last until the
  // picker closes.
  const std::wstring wtitle = ToWide(title);
  BROWSEINFOW info{};
  info.hwndOwner = main_;
  info.pidlRoot = desktop;
  info.lpszTitle = wtitle.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  static_assert((BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE) == 0x41, "the picker's flags");
  std::string result;
  if (LPITEMIDLIST picked = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(picked, path)) result = FromWide(path);
    // The shell allocates the item lists and leaves them to the caller to free, this one and the
    // desktop's below.
    CoTaskMemFree(picked);
  }
  if (desktop) CoTaskMemFree(desktop);
  return result;
}

LRESULT CALLBACK Win32Desktop::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_desktop) return g_desktop->HandleMain(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32Desktop::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      // Controls on a panel report to the window, as if they sat on it.
      return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wp, lp);
    case WM_ERASEBKGND: {
      if (!g_desktop) break;
      View* v = g_desktop->ViewOf(hwnd);
      if (!v) break;
      auto* panel = static_cast<TPanel*>(v->control);
      RECT r;
      GetClientRect(hwnd, &r);
      HDC dc = reinterpret_cast<HDC>(wp);
      FillRect(dc, &r, g_desktop->Brush(panel->Color()));
      if (panel->BorderWidth() > 0) {
        HBRUSH border = g_desktop->Brush(panel->BorderColor());
        // Each pass draws a frame one pixel wide, one pixel further in. On a panel of 100 by 40
        // with width 2 these are (0,0)-(100,40) and (1,1)-(99,39).
        for (int i = 0; i < panel->BorderWidth(); ++i) {
          RECT b{r.left + i, r.top + i, r.right - i, r.bottom - i};
          FrameRect(dc, &b, border);
        }
      }
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Desktop::HandleMain(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // Only notifications from controls carry a window in lp. Others, such as the command the
      // dialog keys make from Escape when no cancel button exists, are dropped.
      if (lp != 0) OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT: {
      View* v = ViewOf(reinterpret_cast<HWND>(lp));
      if (!v) break;
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, ToColorRef(v->control->FontColor()));
      // Text background and returned brush use the same colour, so no patch shows behind the
      // letters.
      SetBkColor(dc, ToColorRef(v->control->Color()));
      return reinterpret_cast<LRESULT>(Brush(v->control->Color()));
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, Brush(form_ ? form_->Color : clFormGrey));
      return 1;
    }
    case WM_SETCURSOR:
      // A child window asks its parent before setting its own cursor. TRUE ends the matter there,
      // so the hourglass also holds over the controls.
      if (cursor_ == CursorShape::HourGlass) {
        ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // The title bar's close box: the window closes through the form.
      if (form_) form_->application().Dispatch([this] { form_->Close(); });
      // Returning here keeps the message from DefWindowProcW, which would destroy the window
      // without asking the form.
      return 0;
    case WM_DESTROY:
      if (hwnd == main_) {
        // Arrives while the children still exist but are about to go. Clearing the handles makes
        // later calls of Sync, SyncForm and CloseMainForm return early, and the quit message ends
        // the running loop.
        main_ = nullptr;
        for (View& v : views_) v.hwnd = nullptr;
        PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace corvalt

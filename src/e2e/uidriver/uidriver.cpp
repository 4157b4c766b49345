// uidriver: works another program's windows from the outside, the way a
// person at the keyboard would, so the end-to-end tests can drive the setup
// program under Wine (or on a real Windows PC).
//
// Usage: uidriver <command> [options]; run "uidriver help" for the list.
// All texts on the command line and on stdout are UTF-8. Machine-readable
// output is one JSON object per line.
//
// Exit codes: 0 done, 1 bad command line, 2 window or control not found
// within the time-out, 3 the window did not react as expected.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kNotFound = 2, kFailed = 3 };

// Raised whenever a command or option is added, so the test harness can tell
// a stale uidriver.exe from a current one ("uidriver version").
constexpr int kProtocol = 7;

// How long one cross-process message may take before we call the target hung.
constexpr UINT kMessageTimeoutMs = 3000;
constexpr DWORD kPollMs = 100;

// ---------------------------------------------------------------- text I/O

std::string ToUtf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                              nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0],
                      n, nullptr, nullptr);
  return s;
}

[[maybe_unused]] std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0],
                      n);
  return w;
}

// Writes UTF-8 bytes as they are when the handle is a file or a pipe (the
// test harness reads them), and wide text when it is a real console, where
// raw UTF-8 would come out as mojibake on a Korean code page.
void WriteTo(DWORD which, const std::wstring& text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    DWORD written = 0;
    WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
    return;
  }
  std::string bytes = ToUtf8(text);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done,
                   static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0)
      break;
    done += written;
  }
}

void Out(const std::wstring& text) { WriteTo(STD_OUTPUT_HANDLE, text); }
void Err(const std::wstring& text) { WriteTo(STD_ERROR_HANDLE, text); }

std::wstring JsonString(const std::wstring& s) {
  std::wstring r = L"\"";
  for (wchar_t c : s) {
    switch (c) {
      case L'"': r += L"\\\""; break;
      case L'\\': r += L"\\\\"; break;
      case L'\n': r += L"\\n"; break;
      case L'\r': r += L"\\r"; break;
      case L'\t': r += L"\\t"; break;
      default:
        if (c < 0x20) {
          wchar_t buf[8];
          swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
          r += buf;
        } else {
          r += c;
        }
    }
  }
  r += L"\"";
  return r;
}

// For the tab-separated listing: keep every record on one line.
std::wstring TsvField(const std::wstring& s) {
  std::wstring r;
  for (wchar_t c : s) {
    switch (c) {
      case L'\\': r += L"\\\\"; break;
      case L'\n': r += L"\\n"; break;
      case L'\r': r += L"\\r"; break;
      case L'\t': r += L"\\t"; break;
      default: r += c;
    }
  }
  return r;
}

std::wstring HwndText(HWND h) {
  wchar_t buf[32];
  swprintf(buf, 32, L"0x%llX",
           static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(h)));
  return buf;
}

std::wstring Num(long long v) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%lld", v);
  return buf;
}

std::wstring Hex(unsigned long long v) {
  wchar_t buf[32];
  swprintf(buf, 32, L"0x%llX", v);
  return buf;
}

// "&Yes" and "예(&Y)" are what a person reads as "Yes" and "예".
std::wstring WithoutMnemonic(const std::wstring& s) {
  std::wstring r = s;
  if (r.size() >= 4 && r[r.size() - 4] == L'(' && r[r.size() - 3] == L'&' &&
      r[r.size() - 1] == L')')
    r.erase(r.size() - 4);
  std::wstring out;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] == L'&') {
      if (i + 1 < r.size() && r[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += r[i];
  }
  return out;
}

bool TextMatches(const std::wstring& actual, const std::wstring& wanted) {
  return actual == wanted || WithoutMnemonic(actual) == wanted ||
         WithoutMnemonic(actual) == WithoutMnemonic(wanted);
}

// ---------------------------------------------------------- command line

struct Args {
  std::wstring command;
  std::map<std::wstring, std::wstring> values;
  std::set<std::wstring> flags;
  std::vector<std::wstring> notClasses;  // --not-class may repeat

  bool Has(const wchar_t* name) const {
    return values.count(name) != 0 || flags.count(name) != 0;
  }
  std::wstring Get(const wchar_t* name, const std::wstring& def = L"") const {
    auto it = values.find(name);
    return it == values.end() ? def : it->second;
  }
};

const std::set<std::wstring>& FlagOptions() {
  static const std::set<std::wstring> flags = {
      L"--hidden", L"--json", L"--tsv", L"--force", L"--no-verify", L"--idle"};
  return flags;
}

bool ParseArgs(int argc, wchar_t** argv, Args* args, std::wstring* error) {
  if (argc < 2) {
    *error = L"no command given";
    return false;
  }
  args->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a.rfind(L"--", 0) != 0) {
      *error = L"unexpected argument: " + a;
      return false;
    }
    if (FlagOptions().count(a)) {
      args->flags.insert(a);
      continue;
    }
    if (i + 1 >= argc) {
      *error = L"option needs a value: " + a;
      return false;
    }
    if (a == L"--not-class")
      args->notClasses.push_back(argv[i + 1]);
    else
      args->values[a] = argv[i + 1];
    ++i;
  }
  return true;
}

bool ParseInt(const std::wstring& s, long long* v) {
  if (s.empty()) return false;
  wchar_t* end = nullptr;
  long long r = wcstoll(s.c_str(), &end, 0);
  if (end == nullptr || *end != L'\0') return false;
  *v = r;
  return true;
}

// ----------------------------------------------------- window inspection

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {0};
  GetClassNameW(h, buf, 256);
  return buf;
}

bool SameClass(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) ==
         CSTR_EQUAL;
}

// Caption of a top-level window. For another process's window Windows hands
// back the stored caption without sending it a message, so a busy program
// cannot block us here.
std::wstring TitleOf(HWND h) {
  wchar_t buf[1024] = {0};
  GetWindowTextW(h, buf, 1024);
  return buf;
}

// Text of a control, asked from the control itself (an edit box's stored
// caption is not what it shows). Fails when the program does not answer.
bool ControlText(HWND h, std::wstring* text) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           kMessageTimeoutMs, &len))
    return false;
  std::vector<wchar_t> buf(len + 2, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, static_cast<WPARAM>(buf.size()),
                           reinterpret_cast<LPARAM>(buf.data()),
                           SMTO_ABORTIFHUNG, kMessageTimeoutMs, &got))
    return false;
  text->assign(buf.data());
  return true;
}

bool Ask(HWND h, UINT msg, WPARAM w, LPARAM l, LRESULT* result) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                           &r))
    return false;
  *result = static_cast<LRESULT>(r);
  return true;
}

// Item texts of a combo box (CB_*) or list box (LB_*).
bool ListItems(HWND h, bool combo, std::vector<std::wstring>* items,
               long long* selection) {
  const UINT getCount = combo ? CB_GETCOUNT : LB_GETCOUNT;
  const UINT getLen = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
  const UINT getText = combo ? CB_GETLBTEXT : LB_GETTEXT;
  const UINT getSel = combo ? CB_GETCURSEL : LB_GETCURSEL;
  LRESULT count = 0;
  if (!Ask(h, getCount, 0, 0, &count) || count < 0) return false;
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT len = 0;
    if (!Ask(h, getLen, static_cast<WPARAM>(i), 0, &len) || len < 0)
      return false;
    std::vector<wchar_t> buf(static_cast<size_t>(len) + 2, L'\0');
    LRESULT got = 0;
    if (!Ask(h, getText, static_cast<WPARAM>(i),
             reinterpret_cast<LPARAM>(buf.data()), &got))
      return false;
    items->push_back(buf.data());
  }
  LRESULT sel = -1;
  if (!Ask(h, getSel, 0, 0, &sel)) return false;
  *selection = sel;
  return true;
}

bool IsComboClass(const std::wstring& cls) {
  return SameClass(cls, L"ComboBox");
}
bool IsListClass(const std::wstring& cls) { return SameClass(cls, L"ListBox"); }
bool IsEditClass(const std::wstring& cls) { return SameClass(cls, L"Edit"); }
bool IsButtonClass(const std::wstring& cls) {
  return SameClass(cls, L"Button");
}
bool IsStaticClass(const std::wstring& cls) {
  return SameClass(cls, L"Static");
}

// What kind of button a person sees, from its style bits.
std::wstring ButtonKind(LONG style) {
  switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON: return L"push";
    case BS_DEFPUSHBUTTON: return L"defpush";
    case BS_CHECKBOX: return L"checkbox";
    case BS_AUTOCHECKBOX: return L"autocheckbox";
    case BS_RADIOBUTTON: return L"radio";
    case BS_AUTORADIOBUTTON: return L"autoradio";
    case BS_3STATE: return L"3state";
    case BS_AUTO3STATE: return L"auto3state";
    case BS_GROUPBOX: return L"groupbox";
    case BS_OWNERDRAW: return L"ownerdraw";
    default: return L"other";
  }
}

bool IsCheckable(LONG style) {
  switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
      return true;
    default:
      return false;
  }
}

struct Control {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  int index = 0;        // position among all controls, in creation order
  int classIndex = 0;   // position among controls of the same class
  long long id = 0;
  std::wstring cls;
  LONG style = 0;
  std::wstring text;
  bool enabled = false;
  bool visible = false;
  bool checkable = false;
  long long checked = -1;
  bool hasItems = false;
  std::vector<std::wstring> items;
  long long selection = -1;
  RECT screen = {0, 0, 0, 0};
  RECT client = {0, 0, 0, 0};  // relative to the top-level client area
};

BOOL CALLBACK CollectChild(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

// Which controls Controls() reads in full: those with this ID and/or class
// (class and ID cost no message to the window, texts and lists do).
struct ControlNarrowing {
  bool hasId = false;
  long long id = 0;
  bool hasClass = false;
  std::wstring cls;
};

// Every control of a window, depth first in creation order: the same order
// a person tabbing through the window would mostly meet them in. `only`
// leaves out the others (their index and classIndex still count), for a
// window that answers messages slowly.
bool Controls(HWND top, std::vector<Control>* out, std::wstring* error,
              const ControlNarrowing* only = nullptr) {
  std::vector<HWND> hs;
  EnumChildWindows(top, CollectChild, reinterpret_cast<LPARAM>(&hs));
  std::map<std::wstring, int> perClass;
  for (size_t i = 0; i < hs.size(); ++i) {
    Control c;
    c.hwnd = hs[i];
    c.parent = GetParent(hs[i]);
    c.index = static_cast<int>(i);
    c.cls = ClassOf(hs[i]);
    std::wstring key;
    for (wchar_t ch : c.cls) key += static_cast<wchar_t>(towlower(ch));
    c.classIndex = perClass[key]++;
    c.id = GetDlgCtrlID(hs[i]);
    if (only && ((only->hasId && c.id != only->id) ||
                 (only->hasClass && !SameClass(c.cls, only->cls))))
      continue;
    c.style = GetWindowLongW(hs[i], GWL_STYLE);
    c.enabled = IsWindowEnabled(hs[i]) != FALSE;
    c.visible = IsWindowVisible(hs[i]) != FALSE;
    if (!ControlText(hs[i], &c.text)) {
      if (!IsWindow(hs[i])) continue;  // went away while we looked
      *error = L"control " + HwndText(hs[i]) + L" does not answer WM_GETTEXT";
      return false;
    }
    if (IsButtonClass(c.cls) && IsCheckable(c.style)) {
      LRESULT r = 0;
      if (!Ask(hs[i], BM_GETCHECK, 0, 0, &r)) {
        *error = L"button does not answer BM_GETCHECK";
        return false;
      }
      c.checkable = true;
      c.checked = r;
    }
    if (IsComboClass(c.cls) || IsListClass(c.cls)) {
      c.hasItems = true;
      if (!ListItems(hs[i], IsComboClass(c.cls), &c.items, &c.selection)) {
        *error = L"list of " + HwndText(hs[i]) + L" cannot be read";
        return false;
      }
    }
    GetWindowRect(hs[i], &c.screen);
    c.client = c.screen;
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&c.client), 2);
    out->push_back(c);
  }
  return true;
}

std::wstring RectJson(const RECT& r) {
  return L"[" + Num(r.left) + L"," + Num(r.top) + L"," + Num(r.right) + L"," +
         Num(r.bottom) + L"]";
}

std::wstring ControlJson(const Control& c) {
  std::wstring j = L"{\"index\":" + Num(c.index);
  j += L",\"hwnd\":" + JsonString(HwndText(c.hwnd));
  j += L",\"parent\":" + JsonString(HwndText(c.parent));
  j += L",\"id\":" + Num(c.id);
  j += L",\"class\":" + JsonString(c.cls);
  j += L",\"classIndex\":" + Num(c.classIndex);
  j += L",\"style\":" + JsonString(Hex(static_cast<DWORD>(c.style)));
  std::wstring kind;
  if (IsButtonClass(c.cls)) kind = ButtonKind(c.style);
  j += L",\"kind\":" + (kind.empty() ? std::wstring(L"null") : JsonString(kind));
  j += L",\"text\":" + JsonString(c.text);
  j += L",\"enabled\":" + std::wstring(c.enabled ? L"true" : L"false");
  j += L",\"visible\":" + std::wstring(c.visible ? L"true" : L"false");
  j += L",\"checked\":" + (c.checkable ? Num(c.checked) : L"null");
  if (IsStaticClass(c.cls))
    j += L",\"notify\":" +
         std::wstring((c.style & SS_NOTIFY) ? L"true" : L"false");
  else
    j += L",\"notify\":null";
  if (c.hasItems) {
    j += L",\"items\":[";
    for (size_t i = 0; i < c.items.size(); ++i) {
      if (i) j += L",";
      j += JsonString(c.items[i]);
    }
    j += L"],\"selected\":" + Num(c.selection);
  } else {
    j += L",\"items\":null,\"selected\":null";
  }
  j += L",\"rect\":" + RectJson(c.client);
  j += L",\"screenRect\":" + RectJson(c.screen);
  j += L"}\n";
  return j;
}

std::wstring ControlTsv(const Control& c) {
  std::wstring items;
  for (size_t i = 0; i < c.items.size(); ++i) {
    if (i) items += L"|";
    items += TsvField(c.items[i]);
  }
  return Num(c.index) + L"\t" + HwndText(c.hwnd) + L"\t" + Num(c.id) + L"\t" +
         c.cls + L"\t" + (c.enabled ? L"1" : L"0") + L"\t" +
         (c.visible ? L"1" : L"0") + L"\t" +
         (c.checkable ? Num(c.checked) : L"-") + L"\t" +
         (c.hasItems ? Num(c.selection) : L"-") + L"\t" + TsvField(c.text) +
         L"\t" + items + L"\n";
}

// --------------------------------------------------- finding top-levels

struct WindowFilter {
  bool hasTitle = false;
  std::wstring title;
  bool hasTitleContains = false;
  std::wstring titleContains;
  bool hasClass = false;
  std::wstring cls;
  std::vector<std::wstring> notClasses;
  bool hasPid = false;
  DWORD pid = 0;
  HWND hwnd = nullptr;
  bool includeHidden = false;

  bool Matches(HWND h) const {
    if (hwnd != nullptr && h != hwnd) return false;
    if (!includeHidden && !IsWindowVisible(h)) return false;
    if (hasPid) {
      DWORD p = 0;
      GetWindowThreadProcessId(h, &p);
      if (p != pid) return false;
    }
    std::wstring c = ClassOf(h);
    if (hasClass && !SameClass(c, cls)) return false;
    for (const auto& n : notClasses)
      if (SameClass(c, n)) return false;
    if (hasTitle || hasTitleContains) {
      std::wstring t = TitleOf(h);
      if (hasTitle && t != title) return false;
      if (hasTitleContains && t.find(titleContains) == std::wstring::npos)
        return false;
    }
    return true;
  }
};

bool MakeFilter(const Args& a, WindowFilter* f, std::wstring* error) {
  if (a.values.count(L"--title")) {
    f->hasTitle = true;
    f->title = a.Get(L"--title");
  }
  if (a.values.count(L"--title-contains")) {
    f->hasTitleContains = true;
    f->titleContains = a.Get(L"--title-contains");
  }
  if (a.values.count(L"--class")) {
    f->hasClass = true;
    f->cls = a.Get(L"--class");
  }
  f->notClasses = a.notClasses;
  if (a.values.count(L"--pid")) {
    long long p = 0;
    if (!ParseInt(a.Get(L"--pid"), &p) || p < 0) {
      *error = L"--pid needs a number";
      return false;
    }
    f->hasPid = true;
    f->pid = static_cast<DWORD>(p);
  }
  if (a.values.count(L"--hwnd")) {
    long long v = 0;
    if (!ParseInt(a.Get(L"--hwnd"), &v) || v == 0) {
      *error = L"--hwnd needs a window handle such as 0x1A2B";
      return false;
    }
    f->hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(v));
  }
  f->includeHidden = a.flags.count(L"--hidden") != 0;
  return true;
}

BOOL CALLBACK CollectTop(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> FindTops(const WindowFilter& f) {
  std::vector<HWND> all, found;
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&all));
  for (HWND h : all)
    if (f.Matches(h)) found.push_back(h);
  return found;
}

std::wstring Describe(const WindowFilter& f) {
  std::wstring d;
  if (f.hasTitle) d += L" title=" + JsonString(f.title);
  if (f.hasTitleContains) d += L" title~" + JsonString(f.titleContains);
  if (f.hasClass) d += L" class=" + JsonString(f.cls);
  for (const auto& n : f.notClasses) d += L" class!=" + JsonString(n);
  if (f.hasPid) d += L" pid=" + Num(f.pid);
  if (f.hwnd) d += L" hwnd=" + HwndText(f.hwnd);
  return d.empty() ? L" (any window)" : d;
}

bool TimeoutMs(const Args& a, DWORD def, DWORD* ms, std::wstring* error) {
  if (!a.values.count(L"--timeout")) {
    *ms = def;
    return true;
  }
  wchar_t* end = nullptr;
  std::wstring s = a.Get(L"--timeout");
  double sec = wcstod(s.c_str(), &end);
  if (s.empty() || end == nullptr || *end != L'\0' || sec < 0 || sec > 86400) {
    *error = L"--timeout needs seconds, e.g. 20 or 0.5";
    return false;
  }
  *ms = static_cast<DWORD>(sec * 1000.0);
  return true;
}

// Polls until `probe` succeeds or the time is up. `probe` is always tried at
// least once, so a time-out of 0 means "look once".
template <typename Probe>
bool Poll(DWORD timeoutMs, Probe probe) {
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (probe()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

// -------------------------------------------------- finding controls

struct ControlSelector {
  bool hasText = false;
  std::wstring text;
  bool hasId = false;
  long long id = 0;
  bool hasClass = false;
  std::wstring cls;
  bool hasClassIndex = false;
  long long classIndex = 0;
  long long nth = 0;  // which of several matches
};

bool IdMatches(long long actual, long long wanted) {
  if (actual == wanted) return true;
  // A control from a dialog template with ID 0xFFFF reads back as 65535 or
  // as -1 depending on the template format; both mean "no particular ID".
  bool aNone = actual == 0xFFFF || actual == -1;
  bool wNone = wanted == 0xFFFF || wanted == -1;
  return aNone && wNone;
}

bool SelectorMatches(const ControlSelector& s, const Control& c) {
  if (s.hasClass && !SameClass(c.cls, s.cls)) return false;
  if (s.hasClassIndex && c.classIndex != s.classIndex) return false;
  if (s.hasId && !IdMatches(c.id, s.id)) return false;
  if (s.hasText && !TextMatches(c.text, s.text)) return false;
  return true;
}

std::wstring Describe(const ControlSelector& s) {
  std::wstring d;
  if (s.hasClass) d += L" class=" + s.cls;
  if (s.hasClassIndex) d += L" #" + Num(s.classIndex);
  if (s.hasId) d += L" id=" + Num(s.id);
  if (s.hasText) d += L" text=" + JsonString(s.text);
  if (s.nth) d += L" nth=" + Num(s.nth);
  return d;
}

struct Target {
  HWND top = nullptr;
  Control control;
};

// Waits until a window matching `f` holds a control matching `s`.
bool FindControl(const WindowFilter& f, const ControlSelector& s, DWORD ms,
                 Target* t, std::wstring* error) {
  bool sawWindow = false;
  std::wstring lastError;
  bool ok = Poll(ms, [&]() {
    for (HWND top : FindTops(f)) {
      sawWindow = true;
      std::vector<Control> cs;
      if (!Controls(top, &cs, &lastError)) continue;
      long long seen = 0;
      for (const auto& c : cs) {
        if (!SelectorMatches(s, c)) continue;
        if (seen++ < s.nth) continue;
        t->top = top;
        t->control = c;
        return true;
      }
    }
    return false;
  });
  if (!ok) {
    if (!sawWindow)
      *error = L"no window" + Describe(f);
    else if (!lastError.empty())
      *error = lastError;
    else
      *error = L"no control" + Describe(s) + L" in window" + Describe(f);
  }
  return ok;
}

// A person cannot work a greyed-out or hidden control.
bool Usable(const Control& c, const Args& a, std::wstring* error) {
  if (a.flags.count(L"--force")) return true;
  if (!c.visible) {
    *error = L"control " + JsonString(c.text) + L" is not visible";
    return false;
  }
  if (!c.enabled || !IsWindowEnabled(GetAncestor(c.hwnd, GA_ROOT))) {
    *error = L"control " + JsonString(c.text) + L" is disabled";
    return false;
  }
  return true;
}

// Posts WM_COMMAND to the control's parent as the control itself would.
// Posted, not sent: the handler may open a modal box, and a sent message
// would only come back after somebody closed it.
bool NotifyParent(const Control& c, WORD code) {
  return PostMessageW(c.parent, WM_COMMAND,
                      MAKEWPARAM(static_cast<WORD>(c.id), code),
                      reinterpret_cast<LPARAM>(c.hwnd)) != FALSE;
}

// A left click at the centre of a control, delivered as the mouse messages
// the control would get. A static without SS_NOTIFY lets clicks through to
// its parent, so that is where such a click goes.
bool MouseClick(const Control& c) {
  HWND target = c.hwnd;
  POINT p = {(c.screen.left + c.screen.right) / 2,
             (c.screen.top + c.screen.bottom) / 2};
  if (IsStaticClass(c.cls) && !(c.style & SS_NOTIFY) && c.parent != nullptr)
    target = c.parent;
  ScreenToClient(target, &p);
  LPARAM at = MAKELPARAM(p.x, p.y);
  return PostMessageW(target, WM_MOUSEMOVE, 0, at) &&
         PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, at) &&
         PostMessageW(target, WM_LBUTTONUP, 0, at);
}

// A real click through the input queue: the window is brought to the front,
// the cursor moved onto the control and the button pressed and released.
bool InputClick(HWND top, const Control& c) {
  SetForegroundWindow(top);
  POINT p = {(c.screen.left + c.screen.right) / 2,
             (c.screen.top + c.screen.bottom) / 2};
  if (!SetCursorPos(p.x, p.y)) return false;
  INPUT in[2] = {};
  in[0].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].type = INPUT_MOUSE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return SendInput(2, in, sizeof(INPUT)) == 2;
}

bool ReadSelector(const Args& a, const wchar_t* textOption, ControlSelector* s,
                  std::wstring* error) {
  if (a.values.count(textOption)) {
    s->hasText = true;
    s->text = a.Get(textOption);
  }
  if (a.values.count(L"--id")) {
    if (!ParseInt(a.Get(L"--id"), &s->id)) {
      *error = L"--id needs a number";
      return false;
    }
    s->hasId = true;
  }
  if (a.values.count(L"--control-class")) {
    s->hasClass = true;
    s->cls = a.Get(L"--control-class");
  }
  if (a.values.count(L"--nth")) {
    if (!ParseInt(a.Get(L"--nth"), &s->nth) || s->nth < 0) {
      *error = L"--nth needs a number from 0";
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------ commands

int CmdList(const Args& a, const WindowFilter& f) {
  for (HWND h : FindTops(f)) {
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(h, &pid);
    RECT r = {0, 0, 0, 0};
    GetWindowRect(h, &r);
    std::wstring j = L"{\"hwnd\":" + JsonString(HwndText(h));
    j += L",\"pid\":" + Num(pid) + L",\"tid\":" + Num(tid);
    j += L",\"class\":" + JsonString(ClassOf(h));
    j += L",\"title\":" + JsonString(TitleOf(h));
    j += L",\"visible\":" +
         std::wstring(IsWindowVisible(h) ? L"true" : L"false");
    j += L",\"enabled\":" +
         std::wstring(IsWindowEnabled(h) ? L"true" : L"false");
    j += L",\"owner\":" + JsonString(HwndText(GetWindow(h, GW_OWNER)));
    j += L",\"rect\":" + RectJson(r) + L"}\n";
    Out(j);
  }
  (void)a;
  return kOk;
}

// Waits until the program that owns `h` has worked through its messages
// (painting included) and sits waiting for input, as a person would wait
// for a window to finish drawing before reading it.
bool WaitIdle(HWND h, DWORD pid, ULONGLONG deadline) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                               pid);
  if (process == nullptr) return false;
  ULONGLONG now = GetTickCount64();
  DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  DWORD r = WaitForInputIdle(process, left);
  CloseHandle(process);
  DWORD_PTR ignored = 0;
  return r == 0 && SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                       kMessageTimeoutMs, &ignored);
}

// The first top-level window that matches, waited for up to `ms`.
HWND WaitTop(const WindowFilter& f, DWORD ms) {
  HWND found = nullptr;
  Poll(ms, [&]() {
    auto hs = FindTops(f);
    if (hs.empty()) return false;
    found = hs.front();
    return true;
  });
  return found;
}

int CmdWait(const Args& a, const WindowFilter& f, DWORD ms) {
  ULONGLONG deadline = GetTickCount64() + ms;
  HWND found = WaitTop(f, ms);
  if (!found) {
    Err(L"uidriver: time-out: no window" + Describe(f) + L"\n");
    return kNotFound;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(found, &pid);
  if (a.flags.count(L"--idle") && !WaitIdle(found, pid, deadline)) {
    Err(L"uidriver: time-out: window " + HwndText(found) +
        L" appeared but its program did not become idle\n");
    return kNotFound;
  }
  Out(HwndText(found) + L" " + Num(pid) + L"\n");
  return kOk;
}

int CmdGone(const WindowFilter& f, DWORD ms) {
  std::vector<HWND> left;
  if (!Poll(ms, [&]() {
        left = FindTops(f);
        return left.empty();
      })) {
    std::wstring list;
    for (HWND h : left) list += L" " + HwndText(h);
    Err(L"uidriver: time-out: still there:" + list + L" (" + Describe(f) +
        L")\n");
    return kNotFound;
  }
  return kOk;
}

int CmdDump(const Args& a, const WindowFilter& f, DWORD ms) {
  std::vector<Control> cs;
  std::wstring error;
  HWND top = nullptr;
  ControlNarrowing only;
  if (a.values.count(L"--id")) {
    if (!ParseInt(a.Get(L"--id"), &only.id)) {
      Err(L"uidriver: --id needs a number\n");
      return kUsage;
    }
    only.hasId = true;
  }
  if (a.values.count(L"--control-class")) {
    only.hasClass = true;
    only.cls = a.Get(L"--control-class");
  }
  if (!Poll(ms, [&]() {
        auto hs = FindTops(f);
        if (hs.empty()) return false;
        top = hs.front();
        cs.clear();
        return Controls(top, &cs, &error, &only);
      })) {
    Err(L"uidriver: " + (error.empty() ? L"no window" + Describe(f) : error) +
        L"\n");
    return kNotFound;
  }
  std::wstring all;
  for (const auto& c : cs)
    all += a.flags.count(L"--tsv") ? ControlTsv(c) : ControlJson(c);
  Out(all);
  return kOk;
}

// The text of a message box sits in the static control with ID 0xFFFF; the
// icon is another static, so statics with SS_ICON are passed over.
bool MessageBoxText(const std::vector<Control>& cs, std::wstring* text) {
  for (const auto& c : cs) {
    if (IsStaticClass(c.cls) && IdMatches(c.id, 0xFFFF) &&
        (c.style & SS_TYPEMASK) != SS_ICON) {
      *text = c.text;
      return true;
    }
  }
  return false;
}

int CmdMsgbox(const Args& a, WindowFilter f, DWORD ms) {
  f.hasClass = true;
  f.cls = L"#32770";
  HWND box = nullptr;
  std::wstring text;
  std::vector<Control> cs;
  std::wstring error;
  if (!Poll(ms, [&]() {
        for (HWND h : FindTops(f)) {
          cs.clear();
          if (Controls(h, &cs, &error) && MessageBoxText(cs, &text)) {
            box = h;
            return true;
          }
        }
        return false;
      })) {
    Err(L"uidriver: time-out: no message box" + Describe(f) +
        (error.empty() ? L"" : L" (" + error + L")") + L"\n");
    return kNotFound;
  }
  if (a.flags.count(L"--json")) {
    DWORD pid = 0;
    GetWindowThreadProcessId(box, &pid);
    std::wstring j = L"{\"hwnd\":" + JsonString(HwndText(box));
    j += L",\"pid\":" + Num(pid);
    j += L",\"title\":" + JsonString(TitleOf(box));
    j += L",\"text\":" + JsonString(text) + L",\"buttons\":[";
    bool first = true;
    for (const auto& c : cs) {
      if (!IsButtonClass(c.cls) || !c.visible) continue;
      if (!first) j += L",";
      first = false;
      j += L"{\"id\":" + Num(c.id) + L",\"text\":" + JsonString(c.text) + L"}";
    }
    j += L"]}\n";
    Out(j);
  } else {
    Out(text + L"\n");
  }
  return kOk;
}

int CmdPress(const Args& a, const WindowFilter& f, DWORD ms) {
  ControlSelector s;
  std::wstring error;
  if (!ReadSelector(a, L"--button", &s, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kUsage;
  }
  if (!s.hasText && !s.hasId) {
    Err(L"uidriver: press needs --button TEXT or --id N\n");
    return kUsage;
  }
  if (s.hasText && !s.hasClass) {
    s.hasClass = true;
    s.cls = L"Button";
  }
  Target t;
  if (!FindControl(f, s, ms, &t, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kNotFound;
  }
  if (!Usable(t.control, a, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kFailed;
  }
  std::wstring via = a.Get(L"--via", L"click");
  bool ok = false;
  if (via == L"click") {
    ok = IsButtonClass(t.control.cls)
             ? PostMessageW(t.control.hwnd, BM_CLICK, 0, 0) != FALSE
             : MouseClick(t.control);
  } else if (via == L"command") {
    ok = NotifyParent(t.control, BN_CLICKED);
  } else if (via == L"input") {
    ok = InputClick(t.top, t.control);
  } else {
    Err(L"uidriver: --via is click, command or input\n");
    return kUsage;
  }
  if (!ok) {
    Err(L"uidriver: could not post to the button\n");
    return kFailed;
  }
  Out(HwndText(t.control.hwnd) + L"\n");
  return kOk;
}

int CmdCheck(const Args& a, const WindowFilter& f, DWORD ms) {
  ControlSelector s;
  std::wstring error;
  if (!ReadSelector(a, L"--text", &s, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kUsage;
  }
  if (!s.hasText && !s.hasId) {
    Err(L"uidriver: check needs --text TEXT or --id N\n");
    return kUsage;
  }
  std::wstring state = a.Get(L"--state", L"on");
  long long want;
  if (state == L"on")
    want = BST_CHECKED;
  else if (state == L"off")
    want = BST_UNCHECKED;
  else {
    Err(L"uidriver: --state is on or off\n");
    return kUsage;
  }
  s.hasClass = true;
  s.cls = L"Button";
  Target t;
  if (!FindControl(f, s, ms, &t, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kNotFound;
  }
  if (!t.control.checkable) {
    Err(L"uidriver: " + JsonString(t.control.text) +
        L" is not a check box or radio button\n");
    return kFailed;
  }
  if (!Usable(t.control, a, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kFailed;
  }
  if (t.control.checked == want) {
    Out(L"unchanged\n");
    return kOk;
  }
  if (!PostMessageW(t.control.hwnd, BM_CLICK, 0, 0)) {
    Err(L"uidriver: could not post to the check box\n");
    return kFailed;
  }
  if (a.flags.count(L"--no-verify")) {
    Out(L"clicked\n");
    return kOk;
  }
  LRESULT now = -1;
  // A three-state box may pass through "indeterminate"; a person clicks on.
  int clicks = 1;
  bool reached = Poll(2000, [&]() {
    if (!Ask(t.control.hwnd, BM_GETCHECK, 0, 0, &now)) return false;
    if (now == want) return true;
    if (now == BST_INDETERMINATE && clicks < 3) {
      PostMessageW(t.control.hwnd, BM_CLICK, 0, 0);
      ++clicks;
    }
    return false;
  });
  if (!reached) {
    Err(L"uidriver: check box stayed at " + Num(now) + L" after the click\n");
    return kFailed;
  }
  Out(L"clicked\n");
  return kOk;
}

int CmdClick(const Args& a, const WindowFilter& f, DWORD ms) {
  ControlSelector s;
  std::wstring error;
  if (!ReadSelector(a, L"--text", &s, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kUsage;
  }
  if (!s.hasText && !s.hasId) {
    Err(L"uidriver: click needs --text TEXT or --id N\n");
    return kUsage;
  }
  Target t;
  if (!FindControl(f, s, ms, &t, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kNotFound;
  }
  if (!Usable(t.control, a, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kFailed;
  }
  std::wstring how = a.Get(L"--how", L"mouse");
  bool ok;
  if (how == L"mouse") {
    ok = MouseClick(t.control);
  } else if (how == L"notify") {
    WORD code = IsStaticClass(t.control.cls) ? STN_CLICKED : BN_CLICKED;
    ok = NotifyParent(t.control, code);
  } else if (how == L"input") {
    ok = InputClick(t.top, t.control);
  } else {
    Err(L"uidriver: --how is mouse, notify or input\n");
    return kUsage;
  }
  if (!ok) {
    Err(L"uidriver: could not deliver the click\n");
    return kFailed;
  }
  Out(HwndText(t.control.hwnd) + L"\n");
  return kOk;
}

int CmdSelect(const Args& a, const WindowFilter& f, DWORD ms) {
  ControlSelector s;
  std::wstring error;
  if (!ReadSelector(a, L"--text", &s, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kUsage;
  }
  bool list = a.values.count(L"--list-index") != 0;
  if (a.values.count(L"--combo-index") || list) {
    if (!ParseInt(a.Get(list ? L"--list-index" : L"--combo-index"),
                  &s.classIndex)) {
      Err(L"uidriver: --combo-index/--list-index needs a number\n");
      return kUsage;
    }
    s.hasClassIndex = true;
  }
  if (!s.hasClass) {
    s.hasClass = true;
    s.cls = list ? L"ListBox" : L"ComboBox";
  }
  if (!s.hasClassIndex && !s.hasId && !s.hasText) {
    Err(L"uidriver: select needs --combo-index N, --list-index N or --id N\n");
    return kUsage;
  }
  bool byText = a.values.count(L"--item-text") != 0;
  long long item = -1;
  if (!byText && !ParseInt(a.Get(L"--item"), &item)) {
    Err(L"uidriver: select needs --item K or --item-text TEXT\n");
    return kUsage;
  }
  Target t;
  if (!FindControl(f, s, ms, &t, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kNotFound;
  }
  const Control& c = t.control;
  bool combo = IsComboClass(c.cls);
  if (!combo && !IsListClass(c.cls)) {
    Err(L"uidriver: " + c.cls + L" is not a combo box or list box\n");
    return kFailed;
  }
  if (!Usable(c, a, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kFailed;
  }
  if (byText) {
    std::wstring want = a.Get(L"--item-text");
    for (size_t i = 0; i < c.items.size(); ++i)
      if (c.items[i] == want) {
        item = static_cast<long long>(i);
        break;
      }
    if (item < 0) {
      Err(L"uidriver: no item " + JsonString(want) + L"\n");
      return kNotFound;
    }
  }
  if (item < 0 || item >= static_cast<long long>(c.items.size())) {
    Err(L"uidriver: item " + Num(item) + L" out of range (" +
        Num(static_cast<long long>(c.items.size())) + L" items)\n");
    return kFailed;
  }
  LRESULT r = 0;
  if (!Ask(c.hwnd, combo ? CB_SETCURSEL : LB_SETCURSEL,
           static_cast<WPARAM>(item), 0, &r) ||
      !Ask(c.hwnd, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0, &r) ||
      r != item) {
    Err(L"uidriver: the selection did not take\n");
    return kFailed;
  }
  // Setting the selection by message tells nobody; a person's choice makes
  // the control notify its parent, so do that.
  if (!NotifyParent(c, combo ? CBN_SELCHANGE : LBN_SELCHANGE)) {
    Err(L"uidriver: could not notify the parent\n");
    return kFailed;
  }
  Out(JsonString(c.items[static_cast<size_t>(item)]) + L"\n");
  return kOk;
}

int CmdSetText(const Args& a, const WindowFilter& f, DWORD ms) {
  ControlSelector s;
  std::wstring error;
  if (!ReadSelector(a, L"--text", &s, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kUsage;
  }
  if (a.values.count(L"--edit-index")) {
    if (!ParseInt(a.Get(L"--edit-index"), &s.classIndex)) {
      Err(L"uidriver: --edit-index needs a number\n");
      return kUsage;
    }
    s.hasClassIndex = true;
    if (!s.hasClass) {
      s.hasClass = true;
      s.cls = L"Edit";
    }
  }
  if (!s.hasClassIndex && !s.hasId && !s.hasText) {
    Err(L"uidriver: settext needs --edit-index N or --id N\n");
    return kUsage;
  }
  if (!a.values.count(L"--value")) {
    Err(L"uidriver: settext needs --value TEXT\n");
    return kUsage;
  }
  std::wstring value = a.Get(L"--value");
  Target t;
  if (!FindControl(f, s, ms, &t, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kNotFound;
  }
  if (!Usable(t.control, a, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kFailed;
  }
  if (IsEditClass(t.control.cls) && (t.control.style & ES_READONLY) &&
      !a.flags.count(L"--force")) {
    Err(L"uidriver: the edit box is read-only\n");
    return kFailed;
  }
  LRESULT r = 0;
  std::wstring back;
  if (!Ask(t.control.hwnd, WM_SETTEXT, 0,
           reinterpret_cast<LPARAM>(value.c_str()), &r) ||
      !ControlText(t.control.hwnd, &back) || back != value) {
    Err(L"uidriver: the text did not take\n");
    return kFailed;
  }
  Out(HwndText(t.control.hwnd) + L"\n");
  return kOk;
}

int CmdClose(const WindowFilter& f, DWORD ms) {
  HWND found = WaitTop(f, ms);
  if (!found) {
    Err(L"uidriver: no window" + Describe(f) + L"\n");
    return kNotFound;
  }
  if (!PostMessageW(found, WM_CLOSE, 0, 0)) {
    Err(L"uidriver: could not post WM_CLOSE\n");
    return kFailed;
  }
  Out(HwndText(found) + L"\n");
  return kOk;
}

// A key pressed and released on a window as a person would: the window is
// brought to the front and the key goes through the input queue, so the
// window's own keyboard handling (dialog keys, accelerators) decides.
int CmdKey(const Args& a, const WindowFilter& f, DWORD ms) {
  static const struct {
    const wchar_t* name;
    WORD vk;
  } kKeys[] = {{L"escape", VK_ESCAPE}, {L"enter", VK_RETURN}, {L"tab", VK_TAB}, {L"space", VK_SPACE}};
  const std::wstring name = a.Get(L"--key");
  WORD vk = 0;
  for (const auto& k : kKeys)
    if (name == k.name) vk = k.vk;
  if (vk == 0) {
    Err(L"uidriver: key needs --key escape|enter|tab|space\n");
    return kUsage;
  }
  HWND found = WaitTop(f, ms);
  if (!found) {
    Err(L"uidriver: no window" + Describe(f) + L"\n");
    return kNotFound;
  }
  SetForegroundWindow(found);
  // The key must reach this window, not whatever had the focus before.
  if (!Poll(2000, [&]() { return GetForegroundWindow() == found; })) {
    Err(L"uidriver: the window did not come to the front\n");
    return kFailed;
  }
  INPUT in[2] = {};
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = vk;
  in[1] = in[0];
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  if (SendInput(2, in, sizeof(INPUT)) != 2) {
    Err(L"uidriver: SendInput failed\n");
    return kFailed;
  }
  Out(HwndText(found) + L"\n");
  return kOk;
}

int CmdSysInfo() {
  OSVERSIONINFOW v = {};
  v.dwOSVersionInfoSize = sizeof(v);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&v);
#pragma GCC diagnostic pop
  std::wstring j = L"{\"systemLangId\":" + Num(GetSystemDefaultLangID());
  j += L",\"userLangId\":" + Num(GetUserDefaultLangID());
  j += L",\"systemUiLang\":" + Num(GetSystemDefaultUILanguage());
  j += L",\"userUiLang\":" + Num(GetUserDefaultUILanguage());
  j += L",\"acp\":" + Num(GetACP()) + L",\"oemcp\":" + Num(GetOEMCP());
  j += L",\"version\":" + JsonString(Num(v.dwMajorVersion) + L"." +
                                     Num(v.dwMinorVersion) + L"." +
                                     Num(v.dwBuildNumber));
  j += L",\"pid\":" + Num(GetCurrentProcessId());
  j += L"}\n";
  Out(j);
  return kOk;
}

// Repeats its arguments back, so a caller can check that non-ASCII text
// arrives intact through whatever starts this program.
int CmdEcho(int argc, wchar_t** argv) {
  std::wstring j = L"[";
  for (int i = 2; i < argc; ++i) {
    if (i > 2) j += L",";
    j += JsonString(argv[i]);
  }
  Out(j + L"]\n");
  return kOk;
}

// Reads a shortcut (.lnk) through the shell's link object, as Explorer does.
// ole32 is loaded at run time so the driver links nothing beyond user32.
int CmdShortcut(int argc, wchar_t** argv) {
  if (argc != 3) {
    Err(L"uidriver: shortcut needs one file\n");
    return kUsage;
  }
  static const CLSID kShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  static const IID kShellLinkW = {0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  static const IID kPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  HMODULE ole = LoadLibraryW(L"ole32.dll");
  using InitFn = HRESULT(WINAPI*)(LPVOID);
  using CreateFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  auto init = ole ? reinterpret_cast<InitFn>(reinterpret_cast<void (*)()>(GetProcAddress(ole, "CoInitialize")))
                  : nullptr;
  auto create = ole ? reinterpret_cast<CreateFn>(
                          reinterpret_cast<void (*)()>(GetProcAddress(ole, "CoCreateInstance")))
                    : nullptr;
  if (!init || !create) {
    Err(L"uidriver: ole32 not available\n");
    return kFailed;
  }
  init(nullptr);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  int rc = kNotFound;
  if (SUCCEEDED(create(kShellLink, nullptr, CLSCTX_INPROC_SERVER, kShellLinkW, reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(argv[2], STGM_READ))) {
    wchar_t target[MAX_PATH] = {}, arguments[1024] = {}, folder[MAX_PATH] = {}, description[1024] = {};
    link->GetPath(target, MAX_PATH, nullptr, SLGP_UNCPRIORITY);
    link->GetArguments(arguments, 1024);
    link->GetWorkingDirectory(folder, MAX_PATH);
    link->GetDescription(description, 1024);
    Out(L"{\"target\":" + JsonString(target) + L",\"arguments\":" + JsonString(arguments) +
        L",\"workingFolder\":" + JsonString(folder) + L",\"description\":" + JsonString(description) + L"}\n");
    rc = kOk;
  } else {
    Err(L"uidriver: cannot load the shortcut " + std::wstring(argv[2]) + L"\n");
  }
  if (file) file->Release();
  if (link) link->Release();
  return rc;
}

// Starts the command line, prints it with the process id as JSON, waits for
// the program and gives its exit code; False when it could not be started.
// The visible top-level windows of one process, as "class|title" texts.
struct ProcessWindows {
  DWORD pid;
  std::vector<std::wstring>* seen;
};

BOOL CALLBACK CollectProcessWindow(HWND hwnd, LPARAM data) {
  auto* w = reinterpret_cast<ProcessWindows*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != w->pid || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t cls[256] = {0}, title[512] = {0};
  GetClassNameW(hwnd, cls, 256);
  GetWindowTextW(hwnd, title, 512);
  const std::wstring text = std::wstring(cls) + L"|" + title;
  for (const std::wstring& known : *w->seen)
    if (known == text) return TRUE;
  w->seen->push_back(text);
  return TRUE;
}

// Starts the command line as CreateProcessW(NULL, text) and waits for the
// program; with `windows`, every visible top-level window the program shows
// on the way is collected (looked for every 20 ms).
bool StartAndWait(const std::wstring& text, DWORD* code, std::vector<std::wstring>* windows = nullptr) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof(process));
  std::wstring commandLine = text;  // CreateProcessW may write into its buffer
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    Err(L"uidriver: CreateProcessW failed (" + Num(static_cast<long long>(GetLastError())) + L") for " + text + L"\n");
    return false;
  }
  Out(L"{\"commandLine\":" + JsonString(text) + L",\"pid\":" + Num(static_cast<long long>(process.dwProcessId)) +
      L"}\n");
  if (windows) {
    ProcessWindows watch{process.dwProcessId, windows};
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT)
      EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&watch));
  } else {
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Starts a program the way Windows' list of programs does: the text of an
// uninstall entry's "UninstallString" (32-bit view of HKLM), unchanged, as
// the whole command line of CreateProcessW. Prints the text as JSON, waits
// for the program and ends with its exit code.
//
// With --quiet, the entry's "QuietUninstallString", as deployment tools
// start it: the visible windows of the program are watched while it runs,
// and {"exitCode":N,"windows":[...]} is printed with the whole exit code
// (a Unix exit status keeps only its low 8 bits).
int CmdUninstallEntry(int argc, wchar_t** argv) {
  const bool quiet = argc == 4 && std::wstring(argv[3]) == L"--quiet";
  if (argc != 3 && !quiet) {
    Err(L"uidriver: uninstall-entry needs the entry's key name\n");
    return kUsage;
  }
  const wchar_t* valueName = quiet ? L"QuietUninstallString" : L"UninstallString";
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + argv[2];
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &handle) != ERROR_SUCCESS) {
    Err(L"uidriver: no uninstall entry " + key + L"\n");
    return kNotFound;
  }
  std::wstring text(4096, L'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const LONG read = RegQueryValueExW(handle, valueName, nullptr, &type,
                                     reinterpret_cast<BYTE*>(&text[0]), &bytes);
  RegCloseKey(handle);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    Err(std::wstring(L"uidriver: no ") + valueName + L" in " + key + L"\n");
    return kNotFound;
  }
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  DWORD code = kFailed;
  if (!quiet) {
    if (!StartAndWait(text, &code)) return kFailed;
    return static_cast<int>(code);
  }
  std::vector<std::wstring> windows;
  if (!StartAndWait(text, &code, &windows)) return kFailed;
  std::wstring list;
  for (const std::wstring& w : windows) list += (list.empty() ? L"" : L",") + JsonString(w);
  Out(L"{\"exitCode\":" + Num(static_cast<long long>(code)) + L",\"windows\":[" + list + L"]}\n");
  return kOk;
}

// Starts a program with exactly this text as the whole command line of
// CreateProcessW (as Windows starts a run-once value or a shortcut), waits
// for it and prints its exit code in full: a Unix exit status keeps only the
// low 8 bits of a Windows one (1603 would read as 67).
int CmdRunWait(int argc, wchar_t** argv) {
  if (argc != 3) {
    Err(L"uidriver: run-wait needs the command line as one argument\n");
    return kUsage;
  }
  DWORD code = kFailed;
  if (!StartAndWait(argv[2], &code)) return kFailed;
  Out(L"{\"exitCode\":" + Num(static_cast<long long>(code)) + L"}\n");
  return kOk;
}

// Holds the file open (created when missing) without sharing anything, as
// another program that has it open would, until `release` exists or the
// seconds have passed; prints {"held":true} once it holds it.
int CmdHoldFile(int argc, wchar_t** argv) {
  if (argc != 5) {
    Err(L"uidriver: hold-file needs FILE RELEASE SECONDS\n");
    return kUsage;
  }
  long long seconds = 0;
  if (!ParseInt(argv[4], &seconds) || seconds < 0) return kUsage;
  HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Out(L"{\"held\":false,\"error\":" + Num(static_cast<long long>(GetLastError())) + L"}\n");
    return kFailed;
  }
  Out(L"{\"held\":true}\n");
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (GetTickCount64() < end && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  CloseHandle(file);
  return kOk;
}

// What a file is, judged as the setup judges it: opened without following a
// link, its attributes and number of names from the handle.
int CmdFileFacts(int argc, wchar_t** argv) {
  if (argc != 3) return kUsage;
  HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Out(L"{\"opened\":false,\"error\":" + Num(static_cast<long long>(GetLastError())) + L"}\n");
    return kOk;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = GetFileInformationByHandle(file, &info);
  const DWORD error = got ? 0 : GetLastError();
  CloseHandle(file);
  Out(L"{\"opened\":true,\"info\":" + std::wstring(got ? L"true" : L"false") + L",\"error\":" +
      Num(static_cast<long long>(error)) + L",\"attributes\":" + Num(static_cast<long long>(info.dwFileAttributes)) +
      L",\"links\":" + Num(static_cast<long long>(info.nNumberOfLinks)) + L"}\n");
  return kOk;
}

// MoveFileW, as a program renames a file; prints its result.
int CmdRename(int argc, wchar_t** argv) {
  if (argc != 4) return kUsage;
  const BOOL moved = MoveFileW(argv[2], argv[3]);
  const DWORD error = moved ? 0 : GetLastError();
  Out(L"{\"renamed\":" + std::wstring(moved ? L"true" : L"false") + L",\"error\":" +
      Num(static_cast<long long>(error)) + L"}\n");
  return kOk;
}

const wchar_t kHelp[] =
    L"uidriver <command> [options]\n"
    L"\n"
    L"Window options (every command that works on a window):\n"
    L"  --title T  --title-contains T  --class C  --not-class C (repeatable)\n"
    L"  --pid N (Windows process id)  --hwnd 0x..  --hidden (also invisible)\n"
    L"  --timeout SECONDS (default 10; the window/control is waited for)\n"
    L"\n"
    L"Commands:\n"
    L"  list                      top-level windows, JSON lines\n"
    L"  wait [--idle]             wait for a window (and with --idle for its\n"
    L"                            program to finish drawing); prints \"HWND PID\"\n"
    L"  gone                      wait until no window matches\n"
    L"  dump [--tsv]              one line per control (JSON by default);\n"
    L"       [--id N] [--control-class C]  only those controls\n"
    L"  msgbox [--json]           message box (#32770) text\n"
    L"  press  --button T | --id N [--via click|command|input]\n"
    L"  check  --text T | --id N [--state on|off] [--no-verify]\n"
    L"  click  --text T | --id N [--how mouse|notify|input]\n"
    L"  select --combo-index N | --list-index N | --id N\n"
    L"         --item K | --item-text T\n"
    L"  settext --edit-index N | --id N  --value T\n"
    L"  close                     post WM_CLOSE\n"
    L"  key --key escape|enter|tab|space   the window to the front, the key typed\n"
    L"  sysinfo                   language IDs, code pages, version\n"
    L"  version                   \"uidriver N\", N counting the features\n"
    L"  echo ARGS...              print the arguments back as JSON\n"
    L"  shortcut FILE             a .lnk read through the shell's link object:\n"
    L"                            target, arguments, working folder, description\n"
    L"  run-wait COMMANDLINE      start exactly this command line, wait, print {\"exitCode\":N}\n"
    L"  hold-file FILE RELEASE SECONDS   hold FILE open sharing nothing until RELEASE exists\n"
    L"  file-facts FILE           attributes and number of names, opened without following a link\n"
    L"  rename FROM TO            MoveFileW; prints {\"renamed\":..,\"error\":N}\n"
    L"  uninstall-entry NAME      start an uninstall entry's UninstallString as\n"
    L"                            Windows' program list does; ends with its code\n"
    L"  uninstall-entry NAME --quiet   its QuietUninstallString, as deployment\n"
    L"                            tools start it; prints {\"exitCode\":N,\"windows\":[..]}\n"
    L"Control options: --control-class C, --nth K (K-th match, from 0);\n"
    L"--force works disabled or hidden controls too.\n"
    L"Exit: 0 ok, 1 usage, 2 not found/time-out, 3 no reaction.\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && (std::wstring(argv[1]) == L"help" ||
                    std::wstring(argv[1]) == L"--help")) {
    Out(kHelp);
    return kOk;
  }
  if (argc >= 2 && std::wstring(argv[1]) == L"echo") return CmdEcho(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"shortcut") return CmdShortcut(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"uninstall-entry") return CmdUninstallEntry(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"run-wait") return CmdRunWait(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"hold-file") return CmdHoldFile(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"file-facts") return CmdFileFacts(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"rename") return CmdRename(argc, argv);
  Args a;
  std::wstring error;
  if (!ParseArgs(argc, argv, &a, &error)) {
    Err(L"uidriver: " + error + L"\n" + kHelp);
    return kUsage;
  }
  if (a.command == L"sysinfo") return CmdSysInfo();
  if (a.command == L"version") {
    Out(L"uidriver " + Num(kProtocol) + L"\n");
    return kOk;
  }
  WindowFilter f;
  DWORD ms = 0;
  if (!MakeFilter(a, &f, &error) || !TimeoutMs(a, 10000, &ms, &error)) {
    Err(L"uidriver: " + error + L"\n");
    return kUsage;
  }
  const std::wstring& c = a.command;
  if (c == L"list") return CmdList(a, f);
  if (c == L"wait") return CmdWait(a, f, ms);
  if (c == L"gone") return CmdGone(f, ms);
  if (c == L"dump") return CmdDump(a, f, ms);
  if (c == L"msgbox") return CmdMsgbox(a, f, ms);
  if (c == L"press") return CmdPress(a, f, ms);
  if (c == L"check") return CmdCheck(a, f, ms);
  if (c == L"click") return CmdClick(a, f, ms);
  if (c == L"select") return CmdSelect(a, f, ms);
  if (c == L"settext") return CmdSetText(a, f, ms);
  if (c == L"close") return CmdClose(f, ms);
  if (c == L"key") return CmdKey(a, f, ms);
  Err(L"uidriver: unknown command: " + c + L"\n" + kHelp);
  return kUsage;
}

// standin.exe: a program for the setup's installer chain to start in the
// end-to-end tests, in place of a real installer.
//
//   standin.exe RECORD MILLISECONDS [anything else...]
//
// At once it writes RECORD (UTF-8 JSON, one object):
//   commandLine   the whole command line as the process received it
//   arguments     that command line split the way Windows programs split it
//   startupFlags  STARTUPINFO.dwFlags; showWindow  STARTUPINFO.wShowWindow
//   cmdShow       the show command WinMain received (the starter's nShow)
//   windowShown   whether its own window is visible after showing it with
//                 that command, as a program with a window does
//   pid           its Windows process id
// then keeps its window answering messages for MILLISECONDS, or less when a
// file RECORD.release appears (a test that is done looking lets it go), writes
// RECORD.done and exits with code 0. A missing or bad argument: exit code 2.
//
// Copied under another name (Updater.exe, netsh.exe, ...) it stands in for
// that program: it appends one such record (without window facts) as a line
// to "<its own path without .exe>.calls.jsonl", whatever its arguments, and
// exits with code 0 at once. With CORVALT_E2E_CALLS_DIR set, the file goes
// into that folder instead ("<folder>\<its name without .exe>.calls.jsonl"),
// for a copy that lives in a folder its caller deletes afterwards.
#include <windows.h>
#include <shellapi.h>

#include <cwctype>
#include <string>

#include "record.h"

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND MakeWindow(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"CorvaltE2EStandIn";
  RegisterClassW(&wc);
  return CreateWindowW(wc.lpszClassName, L"CorvaltE2E StandIn", WS_OVERLAPPEDWINDOW, 40, 40, 320, 120, nullptr,
                       nullptr, instance, nullptr);
}

// Answers window messages until `milliseconds` have passed or `release`
// exists.
void Pump(DWORD milliseconds, const std::wstring& release) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    if (GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    const ULONGLONG slice = end - now < 50 ? end - now : 50;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(slice), QS_ALLINPUT);
  }
}

// Appends a line to the file (created when missing).
bool AppendLine(const std::wstring& path, const std::string& line) {
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                  written == line.size();
  CloseHandle(f);
  return ok;
}

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  return path;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int cmdShow) {
  const std::wstring commandLine = GetCommandLineW();
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
  if (argv == nullptr) return 2;

  const std::wstring self = OwnPath();
  const size_t slash = self.find_last_of(L"\\/");
  const std::wstring selfName = Lower(self.substr(slash == std::wstring::npos ? 0 : slash + 1));
  if (selfName != L"standin.exe") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    std::string json = "{\"commandLine\":" + Json(commandLine) + ",\"arguments\":[";
    for (int i = 0; i < argc; ++i) json += (i ? "," : "") + Json(argv[i]);
    json += "],\"startupFlags\":" + std::to_string(startup.dwFlags);
    json += ",\"showWindow\":" + std::to_string(startup.wShowWindow);
    json += ",\"cmdShow\":" + std::to_string(cmdShow);
    json += ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}\n";
    LocalFree(argv);
    const size_t dot = self.find_last_of(L'.');
    std::wstring stem = dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)
                            ? self
                            : self.substr(0, dot);
    wchar_t folder[MAX_PATH];
    const DWORD folderLength = GetEnvironmentVariableW(L"CORVALT_E2E_CALLS_DIR", folder, MAX_PATH);
    if (folderLength > 0 && folderLength < MAX_PATH)
      stem = std::wstring(folder, folderLength) + L"\\" + stem.substr(slash == std::wstring::npos ? 0 : slash + 1);
    return AppendLine(stem + L".calls.jsonl", json) ? 0 : 2;
  }
  if (argc < 3) return 2;
  const std::wstring record = argv[1];
  wchar_t* end = nullptr;
  const unsigned long milliseconds = wcstoul(argv[2], &end, 10);
  if (end == argv[2] || *end != L'\0') return 2;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);

  HWND window = MakeWindow(instance);
  if (window != nullptr) {
    ShowWindow(window, cmdShow);
    UpdateWindow(window);
  }
  const bool shown = window != nullptr && IsWindowVisible(window);

  std::string json = "{\"commandLine\":" + Json(commandLine) + ",\"arguments\":[";
  for (int i = 0; i < argc; ++i) json += (i ? "," : "") + Json(argv[i]);
  json += "],\"startupFlags\":" + std::to_string(startup.dwFlags);
  json += ",\"showWindow\":" + std::to_string(startup.wShowWindow);
  json += ",\"cmdShow\":" + std::to_string(cmdShow);
  json += ",\"windowShown\":" + std::string(shown ? "true" : "false");
  json += ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}\n";
  LocalFree(argv);
  if (!WriteWhole(record, json)) return 2;

  Pump(milliseconds, record + L".release");

  if (!WriteWhole(record + L".done", std::to_string(GetTickCount64()) + "\n")) return 2;
  if (window != nullptr) DestroyWindow(window);
  return 0;
}

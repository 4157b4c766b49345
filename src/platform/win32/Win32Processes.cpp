// Starting and waiting for other programs, the product's windows, restart.
#include "platform/win32/Win32Platform.h"

#include <shellapi.h>

namespace corvalt {

namespace {

// A program named without a folder ("net", "regsvr32.exe", "reg.exe") is one
// of Windows' own, and is looked for in the system folder and then in the
// Windows folder alone. The shell would also look in the current folder, in
// App Paths (the user's own hive first) and along PATH: all of them can be
// changed by a program running with the user's rights, while this process
// runs as administrator. Empty when the program is in neither folder.
std::wstring WindowsProgram(const std::wstring& name) {
  for (const bool system : {true, false}) {
    wchar_t folder[MAX_PATH];
    const UINT length =
        system ? ::GetSystemDirectoryW(folder, MAX_PATH) : ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) continue;
    wchar_t found[MAX_PATH];
    const DWORD size = ::SearchPathW(folder, name.c_str(), L".exe", MAX_PATH, found, nullptr);
    if (size != 0 && size < MAX_PATH) return found;
  }
  return {};
}

bool NamesAFolder(const std::wstring& file) { return file.find_first_of(L"\\/:") != std::wstring::npos; }

}  // namespace

std::optional<ProcessHandle> Win32Processes::Start(const std::string& file, const std::string& parameters,
                                                   bool showWindow) {
  std::wstring wfile = ToWide(file);
  if (!NamesAFolder(wfile)) {
    wfile = WindowsProgram(wfile);
    if (wfile.empty()) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return std::nullopt;
    }
  }
  const std::wstring wparams = ToWide(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  static_assert((SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC) == 0x140, "the mask the shell expects");
  info.hwnd = ::GetActiveWindow();
  info.lpVerb = L"open";
  info.lpFile = wfile.c_str();
  info.lpParameters = wparams.c_str();
  info.lpDirectory = nullptr;
  info.nShow = showWindow ? SW_SHOWNORMAL : SW_HIDE;
  if (!::ShellExecuteExW(&info)) return std::nullopt;
  return reinterpret_cast<ProcessHandle>(info.hProcess);
}

WaitResult Win32Processes::Wait(ProcessHandle process, uint32_t milliseconds) {
  // Wakes early when a message arrives, so the caller's message processing
  // answers the user (and other programs) at once, not once per time slice.
  HANDLE handle = reinterpret_cast<HANDLE>(process);
  switch (::MsgWaitForMultipleObjects(1, &handle, FALSE, milliseconds, QS_ALLINPUT)) {
    case WAIT_OBJECT_0:
      return WaitResult::Ended;
    case WAIT_OBJECT_0 + 1:
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

std::optional<uint32_t> Win32Processes::ExitCode(ProcessHandle process) {
  DWORD code = 0;
  if (process == 0 || !::GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &code) || code == STILL_ACTIVE)
    return std::nullopt;
  return static_cast<uint32_t>(code);
}

void Win32Processes::CloseHandle(ProcessHandle process) { ::CloseHandle(reinterpret_cast<HANDLE>(process)); }

WindowHandle Win32Processes::FindTopWindow(const std::string& title, const std::string& windowClass) {
  if (title.empty() && windowClass.empty()) return 0;
  const std::wstring wtitle = ToWide(title), wclass = ToWide(windowClass);
  HWND w = ::FindWindowW(windowClass.empty() ? nullptr : wclass.c_str(), title.empty() ? nullptr : wtitle.c_str());
  return reinterpret_cast<WindowHandle>(w);
}

void Win32Processes::SendQueryEndSession(WindowHandle window) {
  ::SendMessageW(reinterpret_cast<HWND>(window), WM_QUERYENDSESSION, 0, 0);
}

void Win32Processes::EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  if (::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  ::CloseHandle(token);
}

void Win32Processes::RestartWindows() {
#ifdef CORVALT_E2E_HOOKS
  // Test build: Wine carries a restart out by ending every program of the
  // prefix that the tests share, so a test may have the request recorded in
  // a file (CORVALT_E2E_RESTART_RECORD) instead.
  wchar_t record[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"CORVALT_E2E_RESTART_RECORD", record, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    HANDLE file = ::CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      static const char kText[] = "ExitWindowsEx(EWX_REBOOT, 0)\r\n";
      DWORD written = 0;
      ::WriteFile(file, kText, sizeof kText - 1, &written, nullptr);
      ::CloseHandle(file);
    }
    return;
  }
#endif
  ::ExitWindowsEx(EWX_REBOOT, 0);
}

void Win32Processes::ExploreFolder(const std::string& folder) {
  ::ShellExecuteW(::GetActiveWindow(), L"explore", ToWide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace corvalt

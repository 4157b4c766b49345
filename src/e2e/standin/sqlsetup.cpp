// sqlsetup.exe: the SQL Server setup program that the sample update server's
// engine packages carry in the end-to-end tests (as Setup.exe or as the
// package itself). Started with the engine's unattended parameters, it
//
//   - writes the record named by CORVALT_E2E_SQLSETUP_RECORD (UTF-8 JSON:
//     commandLine, arguments as Windows splits them, startupFlags and
//     showWindow of its STARTUPINFO, cmdShow, its own path as program);
//   - when CORVALT_E2E_SQLSETUP_SUMMARY is "<folder>|<file>", fails the way
//     a real setup does: copies <file> byte for byte to
//     <Program Files>\Microsoft SQL Server\<folder>\Setup Bootstrap\Log\Summary.txt
//     (a real setup's summary log, in whatever encoding the test wrote);
//   - runs each line of CORVALT_E2E_SQLSETUP_THEN as a command line, one
//     after the other, waiting for each (the test registers the engine's
//     service and instance this way, as a real setup would);
//
// and exits with code 0, or with the number CORVALT_E2E_SQLSETUP_EXIT gives
// (a runtime package that ends without installing, e.g. 3010). Exit code 2
// when it cannot write what it was asked to. For the benchmark of a whole run
// it can take a set time and record its start and end (StandInTime in record.h).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "record.h"

namespace {

std::wstring Env(const wchar_t* name) {
  std::wstring buffer(32768, L'\0');  // the longest value Windows allows
  const DWORD n = GetEnvironmentVariableW(name, &buffer[0], static_cast<DWORD>(buffer.size()));
  return n > 0 && n < buffer.size() ? buffer.substr(0, n) : std::wstring();
}

bool CopySummary(const std::wstring& request) {
  const size_t bar = request.find(L'|');
  if (bar == std::wstring::npos) return false;
  wchar_t programFiles[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles))) return false;
  std::wstring folder = std::wstring(programFiles) + L"\\Microsoft SQL Server\\" + request.substr(0, bar) +
                        L"\\Setup Bootstrap\\Log";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return CopyFileW(request.substr(bar + 1).c_str(), (folder + L"\\Summary.txt").c_str(), FALSE) != FALSE;
}

// Runs the command line and waits for it; false when it cannot start or ends
// with another code than 0.
bool RunAndWait(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int cmdShow) {
  StandInTime timing;  // the benchmark's installer time (record.h); off by default
  const std::wstring commandLine = GetCommandLineW();
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
  if (argv == nullptr) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  wchar_t self[MAX_PATH];
  const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);

  std::string json = "{\"commandLine\":" + Json(commandLine) + ",\"arguments\":[";
  for (int i = 0; i < argc; ++i) json += (i ? "," : "") + Json(argv[i]);
  json += "],\"startupFlags\":" + std::to_string(startup.dwFlags);
  json += ",\"showWindow\":" + std::to_string(startup.wShowWindow);
  json += ",\"cmdShow\":" + std::to_string(cmdShow);
  json += ",\"program\":" + Json(std::wstring(self, selfLength)) + "}\n";
  LocalFree(argv);

  const std::wstring summary = Env(L"CORVALT_E2E_SQLSETUP_SUMMARY");
  if (!summary.empty() && !CopySummary(summary)) return 2;
  const std::wstring then = Env(L"CORVALT_E2E_SQLSETUP_THEN");
  for (size_t pos = 0; pos < then.size();) {
    size_t end = then.find(L'\n', pos);
    if (end == std::wstring::npos) end = then.size();
    const std::wstring line = then.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && !RunAndWait(line)) return 2;
  }
  const std::wstring record = Env(L"CORVALT_E2E_SQLSETUP_RECORD");
  if (!record.empty() && !WriteWhole(record, json)) return 2;
  const std::wstring exitCode = Env(L"CORVALT_E2E_SQLSETUP_EXIT");
  return exitCode.empty() ? 0 : static_cast<int>(wcstoul(exitCode.c_str(), nullptr, 10));
}

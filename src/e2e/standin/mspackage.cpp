// mspackage.exe: stands in for the Microsoft packages the setup installs
// before the database engine (.NET Framework, Windows Installer, PowerShell,
// hotfixes, the Korean font pack). Served under the packages' own file
// names; what it does follows from the name it was started under:
//   dotnetfx35.exe          .NET Framework 3.5 key (64-bit view) and its marker file
//   NetFx20SP2_*.exe        .NET Framework 2.0 key (64-bit view) and mscorlib.dll
//   *KB926139* / *KB926140* / *KB928439*
//                           PowerShell 1.0 registered (64-bit view)
//   *KB942288*              Windows Installer 4.5: Wine's own msi.dll (version
//                           4.5) copied into the 32-bit system folder, where
//                           a wine64 prefix has none
//   anything else           nothing beyond the record
// Each start appends one JSON line (package, commandLine) to the file named
// by %CORVALT_E2E_PACKAGE_RECORD%, when set. A package named in
// %CORVALT_E2E_PACKAGE_FAIL% (";"-separated file names) changes nothing and
// exits with 1603, as a failed Microsoft setup does. Exit code 0 otherwise.
// For the benchmark of a whole run it can take a set time and record its
// start and end (StandInTime in record.h).
#include <windows.h>

#include <string>

#include "record.h"

namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

bool Append(const std::wstring& path, const std::string& line) {
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0;
  CloseHandle(f);
  return ok;
}

bool SetKey(const wchar_t* path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool MarkerFile(const std::wstring& relative) {
  wchar_t windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring path = std::wstring(windows, n) + L"\\" + relative;
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  CloseHandle(f);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  StandInTime timing;  // the benchmark's installer time (record.h); off by default
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name(self, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const std::wstring lower = Lower(name);

  const std::wstring record = Env(L"CORVALT_E2E_PACKAGE_RECORD");
  if (!record.empty())
    Append(record, "{\"package\": " + Json(name) + ", \"commandLine\": " + Json(GetCommandLineW()) + "}\n");

  const std::wstring fail = L";" + Lower(Env(L"CORVALT_E2E_PACKAGE_FAIL")) + L";";
  if (fail.find(L";" + lower + L";") != std::wstring::npos) return 1603;

  bool ok = true;
  if (lower == L"dotnetfx35.exe") {
    ok = SetKey(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", L"Version", L"3.5.30729.01") &&
         MarkerFile(L"Microsoft.NET\\Framework\\v3.5\\Microsoft.Build.Tasks.v3.5.dll");
  } else if (lower.rfind(L"netfx20sp2_", 0) == 0) {
    ok = SetKey(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", L"Version", L"2.0.50727.4016") &&
         MarkerFile(L"Microsoft.NET\\Framework\\v2.0.50727\\mscorlib.dll");
  } else if (lower.find(L"kb926139") != std::wstring::npos || lower.find(L"kb926140") != std::wstring::npos ||
             lower.find(L"kb928439") != std::wstring::npos) {
    ok = SetKey(L"SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine", L"PowerShellVersion", L"1.0");
  } else if (lower.find(L"kb942288") != std::wstring::npos) {
    wchar_t system[MAX_PATH], wow64[MAX_PATH];
    const UINT s = GetSystemDirectoryW(system, MAX_PATH);
    const UINT w = GetSystemWow64DirectoryW(wow64, MAX_PATH);
    ok = s > 0 && s < MAX_PATH && w > 0 && w < MAX_PATH &&
         CopyFileW((std::wstring(system, s) + L"\\msi.dll").c_str(), (std::wstring(wow64, w) + L"\\msi.dll").c_str(),
                   FALSE);
  }
  return ok ? 0 : 1603;
}

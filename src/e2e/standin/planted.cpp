// planted.dll: a DLL the Wine tests put beside the setup program under the
// names of Windows' own DLLs that are not KnownDLLs (version.dll,
// wininet.dll, odbc32.dll, riched20.dll, ...), as someone who can write into
// the folder the setup was downloaded to could. When any process loads it, it
// writes "<its own path>.loaded" holding the loading program's path, so the
// test can tell that the setup took it. Not shipped.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t self[MAX_PATH + 16], program[MAX_PATH];
  const DWORD n = GetModuleFileNameW(instance, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  lstrcatW(self, L".loaded");
  const DWORD m = GetModuleFileNameW(nullptr, program, MAX_PATH);
  HANDLE f = CreateFileW(self, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, program, m * sizeof(wchar_t), &written, nullptr);
    CloseHandle(f);
  }
  return TRUE;
}

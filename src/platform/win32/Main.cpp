// Program entry of the Windows build.
#include "platform/win32/WideText.h"

#include <ole2.h>

#include "app/ProgramEntry.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/odbc/OdbcDatabase.h"
#include "platform/win32/SystemDlls.h"
#include "platform/win32/Win32Platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Before anything loads a DLL: not from the program's folder, nor the current one.
  corvalt::RemoveProgramFolderFromDllSearch();
  corvalt::Win32Registry registry;
  corvalt::Win32FileSystem files;
  corvalt::Win32System system;
  corvalt::Win32Processes processes;
  corvalt::WinInetHttpClient http;
  corvalt::Win32Shell shell;
  corvalt::Win32ProfileFiles profiles;
  corvalt::Win32ServiceManager services;
  corvalt::OdbcDatabase database;
  // The folder picker's new dialog style and the shell's link object need
  // COM (a single-threaded apartment) in this thread.
  const HRESULT com = ::OleInitialize(nullptr);
  int exitCode = 0;
  {
    corvalt::Win32Desktop desktop(instance);
    corvalt::Platform platform{registry, files, system, desktop, processes, http, shell, profiles, services, database};
    exitCode = corvalt::RunSetup(platform);
  }
  if (SUCCEEDED(com)) ::OleUninitialize();
  return exitCode;
}

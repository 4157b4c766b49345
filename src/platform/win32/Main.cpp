// Program entry of the Windows build.
#include "platform/win32/WideText.h"

#include "app/ProgramEntry.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/Win32Platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  corvalt::Win32Registry registry;
  corvalt::Win32FileSystem files;
  corvalt::Win32System system;
  corvalt::Win32Desktop desktop(instance);
  corvalt::Platform platform{registry, files, system, desktop};
  return corvalt::RunSetup(platform);
}

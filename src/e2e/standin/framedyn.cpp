// framedyn.dll: the WMI provider framework library that Windows keeps in
// system32\Wbem. Wine has none; the Wine tests put this empty library there so
// that a prefix set to Windows XP looks like a sound XP to the setup's
// firewall check (which only asks whether the file exists). It exports
// nothing and does nothing when loaded.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

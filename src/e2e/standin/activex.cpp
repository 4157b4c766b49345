// CorvaltSign.ocx: the ActiveX control of the sample product on the test
// update server. The setup registers it in its own process; registering
// writes the control's class key, unregistering removes it:
//   HKEY_CLASSES_ROOT\CLSID\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}
//     (default)              "CorvaltE2E Sign Control"
//     InprocServer32\(default)  the library's own path
//     InprocServer32\ThreadingModel  "Apartment"
#include <windows.h>

namespace {

constexpr wchar_t kClassKey[] = L"CLSID\\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}";
constexpr wchar_t kServerKey[] = L"CLSID\\{6C7E2F3A-9B1D-4E55-A0C4-3D2B9E8F1A70}\\InprocServer32";

HMODULE self = nullptr;

bool SetValue(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD bytes = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t));
  const bool ok = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(self, path, MAX_PATH) == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (!SetValue(HKEY_CLASSES_ROOT, kClassKey, nullptr, L"CorvaltE2E Sign Control") ||
      !SetValue(HKEY_CLASSES_ROOT, kServerKey, nullptr, path) ||
      !SetValue(HKEY_CLASSES_ROOT, kServerKey, L"ThreadingModel", L"Apartment"))
    return E_FAIL;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kServerKey);
  const LONG rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

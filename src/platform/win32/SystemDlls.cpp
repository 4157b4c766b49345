#include "platform/win32/SystemDlls.h"

#include <delayimp.h>

namespace corvalt {
namespace {

// Values of the loader flags that the XP headers the build uses lack.
constexpr DWORD kSearchSystem32 = 0x00000800;     // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kSearchDllLoadDir = 0x00000100;   // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr DWORD kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
constexpr DWORD kSafeSearchMode = 0x00000001;     // BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE
constexpr DWORD kSearchModePermanent = 0x00008000;  // BASE_SEARCH_PATH_PERMANENT

// Set when SetDefaultDllDirectories took effect: the LOAD_LIBRARY_SEARCH_*
// flags of LoadLibraryExW are then known to the kernel.
bool g_defaultDirectories = false;

template <typename F>
F KernelFunction(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(kernel, name)));
}

[[noreturn]] void CannotGoOn(const std::wstring& what) {
  // user32 is a KnownDLL and imported directly, so the box needs nothing else.
  const std::wstring text = what + L"\r\n\r\n설치 프로그램을 계속할 수 없습니다.";
  ::MessageBoxW(nullptr, text.c_str(), L"CorvaltPOS", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  ::ExitProcess(ERROR_MOD_NOT_FOUND);
}

std::wstring Widen(const char* ascii) {
  std::wstring out;
  for (const char* p = ascii; p && *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

// The delay-load helper's notes. Before it would load a DLL by its bare name
// (LoadLibraryA, the program's folder first), this loads it from the system
// folder; a DLL that cannot be had there ends the program instead of being
// looked for anywhere else, and so does a function a DLL lacks.
FARPROC WINAPI NotifyHook(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary || !info) return nullptr;
  const std::wstring name = Widen(info->szDll);
  if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) {
    CannotGoOn(L"잘못된 DLL 이름: " + name);
  }
  HMODULE module = LoadSystemDll(name.c_str());
  if (!module) CannotGoOn(SystemDllPath(name.c_str()) + L"을(를) 불러올 수 없습니다.");
  return reinterpret_cast<FARPROC>(module);
}

FARPROC WINAPI FailureHook(unsigned note, PDelayLoadInfo info) {
  if (!info) return nullptr;
  const std::wstring dll = Widen(info->szDll);
  if (note == dliFailGetProc) {
    const std::wstring function =
        info->dlp.fImportByName ? Widen(info->dlp.szProcName) : L"#" + std::to_wstring(info->dlp.dwOrdinal);
    CannotGoOn(dll + L"에 " + function + L" 함수가 없습니다.");
  }
  CannotGoOn(SystemDllPath(dll.c_str()) + L"을(를) 불러올 수 없습니다.");
}

}  // namespace

bool RemoveProgramFolderFromDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  using SetSearchPathModeFn = BOOL(WINAPI*)(DWORD);
  // Windows 8, and Windows 7 and Vista with KB2533623: only the system folder.
  if (auto setDefault = KernelFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories")) {
    g_defaultDirectories = setDefault(kSearchSystem32) != FALSE;
  }
  // Windows XP SP1 and later: the current folder leaves the search.
  if (auto setDirectory = KernelFunction<SetDllDirectoryFn>("SetDllDirectoryW")) setDirectory(L"");
  // SearchPath (used to find programs by name) looks in the current folder last.
  if (auto setMode = KernelFunction<SetSearchPathModeFn>("SetSearchPathMode")) {
    setMode(kSafeSearchMode | kSearchModePermanent);
  }
  return g_defaultDirectories;
}

std::wstring SystemDllPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  std::wstring path(folder, length);
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

HMODULE LoadSystemDll(const wchar_t* name) {
  const std::wstring path = SystemDllPath(name);
  if (path.empty()) return nullptr;
  // With its full path the file itself is loaded; LOAD_WITH_ALTERED_SEARCH_PATH
  // makes the DLLs it needs in turn come from its folder, the system folder.
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadDllWithItsFolder(const std::wstring& path) {
  if (g_defaultDirectories) {
    return ::LoadLibraryExW(path.c_str(), nullptr, kSearchDllLoadDir | kSearchDefaultDirs);
  }
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace corvalt

// The delay-load helper of MinGW (libmingwex) calls these; defining them here
// replaces its empty ones.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = corvalt::NotifyHook;
PfnDliHook __pfnDliFailureHook2 = corvalt::FailureHook;
}

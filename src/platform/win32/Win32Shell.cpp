// The shell's link object (IShellLinkW with IPersistFile) and in-process COM
// registration, on the window's thread, whose COM apartment the program
// entry opens.
#include "platform/win32/Win32Platform.h"
#include "platform/win32/SystemDlls.h"

#include <objidl.h>
#include <shlobj.h>

#include <cstdio>

namespace corvalt {
namespace {

// The shell's link object and its two interfaces (defined here so that the
// program needs no import library beyond ole32).
constexpr CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Uses the system's message for the code, or the code in hex, such as 0x20000001, when Windows has
// no text for it. The exception carries the number too.
[[noreturn]] void Raise(const std::string& subject, uint32_t code) {
  std::string text = Trim(Win32ErrorText(code));
  if (text.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    text = hex;
  }
  throw PlatformError(subject + ": " + text, code);
}

// A COM interface pointer released on every way out.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // A copy would release the same reference a second time.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Overwrites the pointer without releasing an earlier one, so it may be used only while the
  // pointer is still null.
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Two interfaces of one shell object: what is set through link is what file saves, and what file
// loads is what link reports.
struct Link {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
};

// If the second step throws, the caller's Link still releases the interface obtained in the first.
void CreateLink(Link& link, const std::string& subject) {
  HRESULT hr = ::CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW, link.link.out());
  if (FAILED(hr)) Raise(subject, static_cast<uint32_t>(hr));
  hr = link.link->QueryInterface(kIidPersistFile, link.file.out());
  if (FAILED(hr)) Raise(subject, static_cast<uint32_t>(hr));
}

}  // namespace

void Win32Shell::SaveLink(const std::string& file, const ShellLinkInfo& info) {
  Link link;
  CreateLink(link, file);
  // The setters change only the object in memory; the shortcut reaches the disk with Save.
  link.link->SetDescription(ToWide(info.description).c_str());
  link.link->SetPath(ToWide(info.target).c_str());
  link.link->SetArguments(ToWide(info.arguments).c_str());
  link.link->SetWorkingDirectory(ToWide(info.workingFolder).c_str());
  // A shortcut that was not written must not count as made.
  const HRESULT hr = link.file->Save(ToWide(file).c_str(), FALSE);
  // An HRESULT that wraps a Windows error is cut back to it, so 0x80070005 is raised as 5 (access
  // denied); others, such as 0x80004005, stay whole.
  if (FAILED(hr)) Raise(file, HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<uint32_t>(hr));
}

std::string Win32Shell::LinkTarget(const std::string& file) {
  try {
    Link link;
    CreateLink(link, file);
    if (FAILED(link.file->Load(ToWide(file).c_str(), STGM_READ))) return {};
    // Zeroed because GetPath can return S_FALSE, which FAILED lets through, for a link without a
    // path; the result is then empty.
    wchar_t path[MAX_PATH] = {};
    if (FAILED(link.link->GetPath(path, MAX_PATH, nullptr, SLGP_UNCPRIORITY))) return {};
    return FromWide(path);
  } catch (const PlatformError&) {
    return {};
  }
}

// RemoveDirectoryW itself refuses a folder that still has contents, so no check is needed first.
bool Win32Shell::RemoveEmptyFolder(const std::string& folder) {
  return ::RemoveDirectoryW(ToWide(folder).c_str()) != FALSE;
}

void Win32Shell::RegisterComServer(const std::string& file) {
  // As regsvr32 does: the library's own folder comes first for its dependencies.
  HMODULE library = LoadDllWithItsFolder(ToWide(file));
  if (library == nullptr) Raise(file, ::GetLastError());
  using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
  const auto reg = reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(library, "DllRegisterServer")));
  if (reg == nullptr) {
    // Read before FreeLibrary, which may replace the last error.
    const DWORD code = ::GetLastError();
    ::FreeLibrary(library);
    Raise(file + ": DllRegisterServer", code);
  }
  // The library must stay loaded until this call returns; the result is a plain number and
  // outlives it.
  const HRESULT hr = reg();
  ::FreeLibrary(library);
  if (FAILED(hr)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    throw PlatformError(file + ": DllRegisterServer 실패 (" + hex + ")", static_cast<uint32_t>(hr));
  }
}

// True tells only that the library was loaded: a missing DllUnregisterServer or a failure it
// returns does not change the result.
bool Win32Shell::TryUnregisterComServer(const std::string& file) {
  HMODULE library = LoadDllWithItsFolder(ToWide(file));
  if (library == nullptr) return false;
  using UnregisterFunction = HRESULT(STDAPICALLTYPE*)();
  const auto unreg = reinterpret_cast<UnregisterFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(library, "DllUnregisterServer")));
  if (unreg != nullptr) unreg();
  ::FreeLibrary(library);
  return true;
}

// Returns the number of fonts added, 0 on failure. Programs already running hear of them through
// BroadcastFontChange.
int Win32Shell::AddFontResource(const std::string& file) { return ::AddFontResourceW(ToWide(file).c_str()); }

// SendNotifyMessageW does not wait for windows of other threads, so a program that hangs cannot
// hold up the caller.
void Win32Shell::BroadcastFontChange() { ::SendNotifyMessageW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0); }

}  // namespace corvalt

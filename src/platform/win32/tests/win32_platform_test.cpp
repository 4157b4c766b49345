// Runs the Win32 platform implementation against a real Windows (or Wine):
// registry in both views, files and folders with Korean names, the system
// queries and, given a server, HTTP through WinINet and the setup's own
// download call (HTTPDownload with WinINet and the Win32 file system) against
// replies that misbehave on purpose and a transfer to be resumed. Prints
// every failed check and exits non-zero when any failed.
//
// Arguments: [<base URL> [<black-hole URL>]], the two addresses of
// http_fixture.py; without them the HTTP checks are skipped.
// run_win32_platform_test.sh starts the server and runs the whole test
// under Wine.
//
// Build: target win32_platform_test of cmake/Windows.cmake (x86_64 for
// Wine, or i686 for a real 32-bit PC).
// Run under Wine: src/platform/win32/tests/run_win32_platform_test.sh <exe>.
// Wine maps file names to Linux through the C library's locale: without a
// compiled ko_KR.UTF-8 locale every Korean file name fails with "file not
// found". The script compiles one into a temporary folder
// (localedef -i ko_KR -f UTF-8 "$dir/ko_KR.UTF-8", then LOCPATH="$dir").

#include "platform/win32/Win32Platform.h"
#include "platform/win32/SystemDlls.h"
#include "platform/odbc/OdbcDatabase.h"

#include <objbase.h>
#include <aclapi.h>
#include <sddl.h>
#include <process.h>

#include "platform/Unicode.h"
#include "services/TextRules.h"
#include "app/Application.h"
#include "app/SetupMainForm.h"
#include "platform/win32/Pieces.h"
#include "platform/win32/tests/QuietDesktop.h"
#include "services/FetchAhead.h"
#include "services/Manifest.h"
#include "services/Sha256.h"
#include "services/Settings.h"
#include "services/Signature.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvalt;

namespace {

// The fixture's lists are signed with the TEST-ONLY key (src/tests/keys/),
// which the key setting names; its folders without a list test the
// transfers themselves, so those are accepted as the setting allows.
constexpr const char* kTestOnlyKeyHex = "ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916";

Settings FixtureSettings() {
  Settings s = DefaultSettings();
  s.SigningKeys = {kTestOnlyKeyHex};
  s.AcceptServerWithoutLists = true;
  return s;
}

int g_checks = 0;
int g_failures = 0;

#define CHECK(condition)                                                        \
  do {                                                                          \
    ++g_checks;                                                                 \
    if (!(condition)) {                                                         \
      ++g_failures;                                                             \
      std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #condition);       \
    }                                                                           \
  } while (0)

// Runs the action; true when it raised PlatformError. Its code and text are handed back.
bool RaisesPlatformError(const std::function<void()>& action, uint32_t* code = nullptr, std::string* text = nullptr) {
  try {
    action();
  } catch (const PlatformError& error) {
    if (code != nullptr) *code = error.Code();
    if (text != nullptr) *text = error.what();
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char part[4];
  for (unsigned char b : bytes) {
    std::snprintf(part, sizeof(part), "%02X ", b);
    out += part;
  }
  return out;
}

bool SameEntries(std::vector<DirEntry> got, std::vector<DirEntry> want) {
  auto byName = [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; };
  std::sort(got.begin(), got.end(), byName);
  std::sort(want.begin(), want.end(), byName);
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].name != want[i].name || got[i].isDirectory != want[i].isDirectory) return false;
  }
  return true;
}

const char* ViewName(RegView view) { return view == RegView::Default ? "Default" : "Wow64_64"; }

// ------------------------------------------------------------------ registry

const char kTestKey[] = "Software\\CorvaltTest";

void TestRegistryRoundTrip(Win32Registry& registry, Win32System& system, RegView view) {
  std::printf("registry round trip, view %s\n", ViewName(view));
  const std::string path = std::string(kTestKey) + "\\" + ViewName(view) + "\\설정";
  const std::string product = "코르발트포스 사우나";
  const std::string longText(5000, 'x');
  {
    auto key = registry.CreateKey(RegRoot::CurrentUser, path, view);
    CHECK(key != nullptr);
    if (!key) return;
    key->WriteString("제품", product);
    key->WriteString("", "기본값");
    key->WriteString("빈 값", "");
    key->WriteString("긴 값", longText);
    key->WriteInteger("Count", -5);
    key->WriteInteger("Max", 0x7FFFFFFF);
    CHECK(key->ReadString("제품") == product);  // a key from CreateKey reads as well
  }

  auto key = registry.OpenKey(RegRoot::CurrentUser, path, view);
  CHECK(key != nullptr);
  if (!key) return;
  CHECK(key->ValueCount() == 6);
  CHECK(key->ValueExists("제품"));
  CHECK(key->ValueExists("Count"));
  CHECK(!key->ValueExists("없는 값"));
  CHECK(key->ReadString("제품") == std::optional<std::string>(product));
  CHECK(key->ReadString("") == std::optional<std::string>("기본값"));
  CHECK(key->ReadString("빈 값") == std::optional<std::string>(""));
  CHECK(key->ReadString("긴 값") == std::optional<std::string>(longText));
  CHECK(key->ReadInteger("Count") == std::optional<int32_t>(-5));
  CHECK(key->ReadInteger("Max") == std::optional<int32_t>(0x7FFFFFFF));
  CHECK(!key->ReadString("없는 값").has_value());
  CHECK(!key->ReadInteger("없는 값").has_value());

  uint32_t code = 0;
  std::string text;
  CHECK(RaisesPlatformError([&] { key->ReadString("Count"); }, &code, &text));
  CHECK(code == ERROR_INVALID_DATATYPE);
  CHECK(!text.empty());
  CHECK(RaisesPlatformError([&] { key->ReadInteger("제품"); }));

  // A key opened for reading refuses writes: the error carries the system's text.
  code = 0;
  text.clear();
  CHECK(RaisesPlatformError([&] { key->WriteString("쓰기", "안 됨"); }, &code, &text));
  CHECK(code == ERROR_ACCESS_DENIED);
  CHECK(text == Trim(system.SystemErrorText(ERROR_ACCESS_DENIED)));
  CHECK(!text.empty());

  auto writable = registry.CreateKey(RegRoot::CurrentUser, path, view);
  CHECK(writable->DeleteValue("Count"));
  system.SetLastError(0);
  CHECK(!writable->DeleteValue("Count"));
  CHECK(system.GetLastError() == ERROR_FILE_NOT_FOUND);
  CHECK(key->ValueCount() == 5);
  CHECK(!key->ValueExists("Count"));
}

// Values written with the raw API in shapes the setup does not write itself.
void TestRegistryForeignValues(Win32Registry& registry) {
  std::printf("registry values of other shapes\n");
  const std::string path = std::string(kTestKey) + "\\Raw";
  {
    auto key = registry.CreateKey(RegRoot::CurrentUser, path, RegView::Default);
    CHECK(key != nullptr);
  }
  HKEY raw = nullptr;
  const std::wstring wpath = ToWide(path);
  CHECK(::RegOpenKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, KEY_SET_VALUE, &raw) == ERROR_SUCCESS);
  if (raw == nullptr) return;
  const wchar_t expand[] = L"%SystemRoot%\\코르발트";
  ::RegSetValueExW(raw, L"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof(expand));
  const wchar_t unterminated[] = L"끝 없음";  // stored without its closing zero
  ::RegSetValueExW(raw, L"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated),
                   sizeof(unterminated) - sizeof(wchar_t));
  const BYTE binary[] = {1, 2, 3, 4};
  ::RegSetValueExW(raw, L"Binary", 0, REG_BINARY, binary, sizeof(binary));
  const wchar_t multi[] = L"a\0b\0";
  ::RegSetValueExW(raw, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi));
  ::RegCloseKey(raw);

  auto key = registry.OpenKey(RegRoot::CurrentUser, path, RegView::Default);
  CHECK(key != nullptr);
  if (!key) return;
  CHECK(key->ReadString("Expand") == std::optional<std::string>("%SystemRoot%\\코르발트"));  // not expanded
  CHECK(key->ReadString("Unterminated") == std::optional<std::string>("끝 없음"));
  CHECK(RaisesPlatformError([&] { key->ReadString("Binary"); }));
  CHECK(RaisesPlatformError([&] { key->ReadInteger("Binary"); }));
  CHECK(RaisesPlatformError([&] { key->ReadString("Multi"); }));
}

void TestRegistryDelete(Win32Registry& registry, Win32System& system) {
  std::printf("registry key deletion\n");
  {
    auto deep = registry.CreateKey(RegRoot::CurrentUser, std::string(kTestKey) + "\\트리\\가\\나\\다", RegView::Default);
    deep->WriteString("값", "1");
    auto side = registry.CreateKey(RegRoot::CurrentUser, std::string(kTestKey) + "\\트리\\라", RegView::Default);
    side->WriteInteger("값", 1);
  }
  CHECK(registry.DeleteKey(RegRoot::CurrentUser, std::string(kTestKey) + "\\트리", RegView::Default));
  CHECK(registry.OpenKey(RegRoot::CurrentUser, std::string(kTestKey) + "\\트리", RegView::Default) == nullptr);
  CHECK(registry.OpenKey(RegRoot::CurrentUser, kTestKey, RegView::Default) != nullptr);  // the parent stays

  system.SetLastError(0);
  CHECK(!registry.DeleteKey(RegRoot::CurrentUser, std::string(kTestKey) + "\\트리", RegView::Default));
  CHECK(system.GetLastError() == ERROR_FILE_NOT_FOUND);
  CHECK(!registry.DeleteKey(RegRoot::CurrentUser, "", RegView::Default));  // never the whole root

  // A key name longer than Windows allows: CreateKey raises with the code.
  uint32_t code = 0;
  std::string text;
  CHECK(RaisesPlatformError(
      [&] { registry.CreateKey(RegRoot::CurrentUser, std::string(kTestKey) + "\\" + std::string(300, 'k'), RegView::Default); },
      &code, &text));
  CHECK(code != 0);
  CHECK(!text.empty());
  std::printf("  over-long key name: code %u, \"%s\"\n", code, text.c_str());

  CHECK(registry.DeleteKey(RegRoot::CurrentUser, kTestKey, RegView::Default));
  CHECK(registry.OpenKey(RegRoot::CurrentUser, kTestKey, RegView::Default) == nullptr);
  CHECK(registry.OpenKey(RegRoot::CurrentUser, kTestKey, RegView::Wow64_64) == nullptr);  // HKCU\Software is shared
}

// HKLM\Software is where the two views differ.
// Value names in order, keys opened for writing without being created, and
// the HKEY_USERS root (the default profile), as the fonts and extras use them.
void TestRegistryWritableOpen(Win32Registry& registry, Win32System& system) {
  std::printf("registry value names and writable opens\n");
  const std::string path = std::string(kTestKey) + "\\글꼴";
  {
    auto key = registry.CreateKey(RegRoot::CurrentUser, path, RegView::Default);
    key->WriteString("휴먼모음T & 휴먼엑스포 (TrueType)", "hmfmmuex.ttc");
    key->WriteInteger("Count", 1);
  }
  auto read = registry.OpenKey(RegRoot::CurrentUser, path, RegView::Default);
  CHECK(read != nullptr);
  if (read) {
    const std::vector<std::string> names = read->ValueNames();
    CHECK(names.size() == 2);
    CHECK(std::find(names.begin(), names.end(), "휴먼모음T & 휴먼엑스포 (TrueType)") != names.end());
    CHECK(std::find(names.begin(), names.end(), "Count") != names.end());
  }
  auto writable = registry.OpenKeyForWriting(RegRoot::CurrentUser, path, RegView::Default);
  CHECK(writable != nullptr);
  if (writable) {
    writable->WriteInteger("MaxUserPort", 65534);
    CHECK(writable->ReadInteger("MaxUserPort") == std::optional<int32_t>(65534));
  }
  system.SetLastError(0);
  const std::string missing = std::string(kTestKey) + "\\없는 키";
  CHECK(registry.OpenKeyForWriting(RegRoot::CurrentUser, missing, RegView::Default) == nullptr);
  CHECK(system.GetLastError() == ERROR_FILE_NOT_FOUND);
  CHECK(registry.OpenKey(RegRoot::CurrentUser, missing, RegView::Default) == nullptr);  // not created
  CHECK(registry.OpenKey(RegRoot::Users, ".DEFAULT", RegView::Default) != nullptr);
}

void TestRegistryViews(Win32Registry& registry) {
  std::printf("registry views under HKLM\n");
  registry.DeleteKey(RegRoot::LocalMachine, kTestKey, RegView::Default);
  registry.DeleteKey(RegRoot::LocalMachine, kTestKey, RegView::Wow64_64);
  try {
    registry.CreateKey(RegRoot::LocalMachine, kTestKey, RegView::Default)->WriteString("View", "32");
    registry.CreateKey(RegRoot::LocalMachine, std::string(kTestKey) + "\\가\\나", RegView::Wow64_64)->WriteString("View", "64");
    registry.CreateKey(RegRoot::LocalMachine, kTestKey, RegView::Wow64_64)->WriteString("View", "64");
  } catch (const PlatformError& error) {
    std::printf("  cannot write HKLM: %s (%u)\n", error.what(), error.Code());
    CHECK(false);
    return;
  }
  auto key32 = registry.OpenKey(RegRoot::LocalMachine, kTestKey, RegView::Default);
  auto key64 = registry.OpenKey(RegRoot::LocalMachine, kTestKey, RegView::Wow64_64);
  CHECK(key32 && key32->ReadString("View") == std::optional<std::string>("32"));
  CHECK(key64 && key64->ReadString("View") == std::optional<std::string>("64"));
  key32.reset();
  key64.reset();

  // Default is the view of a 32-bit program: on 64-bit Windows it lives under Wow6432Node.
  if (BOOL wow = FALSE; sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow) && wow)) {
    HKEY node = nullptr;
    CHECK(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\CorvaltTest", 0, KEY_READ | KEY_WOW64_64KEY,
                          &node) == ERROR_SUCCESS);
    if (node != nullptr) ::RegCloseKey(node);
  }

  // Deleting a tree in one view leaves the other alone.
  CHECK(registry.DeleteKey(RegRoot::LocalMachine, kTestKey, RegView::Wow64_64));
  CHECK(registry.OpenKey(RegRoot::LocalMachine, kTestKey, RegView::Wow64_64) == nullptr);
  auto still32 = registry.OpenKey(RegRoot::LocalMachine, kTestKey, RegView::Default);
  CHECK(still32 && still32->ReadString("View") == std::optional<std::string>("32"));
  still32.reset();
  CHECK(registry.DeleteKey(RegRoot::LocalMachine, kTestKey, RegView::Default));
  CHECK(registry.OpenKey(RegRoot::LocalMachine, kTestKey, RegView::Default) == nullptr);
}

// --------------------------------------------------------------------- files

// A letter with no drive behind it, Q: when free.
std::string MissingDrive() {
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":\\";
  }
  return "Q:\\";
}

void TestFolders(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("folders\n");
  CHECK(!files.DirectoryExists(root));
  CHECK(files.ForceDirectories(root + "\\가\\나\\다\\"));
  CHECK(files.DirectoryExists(root + "\\가\\나\\다"));
  CHECK(files.DirectoryExists(root + "\\가\\나\\다\\"));
  CHECK(!files.FileExists(root + "\\가"));
  CHECK(files.ForceDirectories(root + "\\가\\나\\다"));  // already there
  CHECK(files.ForceDirectories(root + "\\가\\나\\다\\라 마"));
  CHECK(files.ForceDirectories(root.substr(0, 3)));  // the drive root itself, "C:\"

  const std::string missing = MissingDrive();
  CHECK(files.GetDriveType(missing) == DriveType::NoRootDir);
  system.SetLastError(0);
  CHECK(!files.ForceDirectories(missing + "코르발트\\설치"));
  const uint32_t driveError = system.GetLastError();
  CHECK(driveError != 0);
  std::printf("  ForceDirectories(%s...): last error %u\n", missing.c_str(), driveError);
  CHECK(files.FreeBytes(missing) == -1);
  // A folder's volume, named by the folder itself (with or without its
  // backslash): the same volume as its drive's root here.
  const int64_t rootFree = files.FreeBytes(root.substr(0, 3));
  for (const std::string& folder : {root + "\\가\\나", root + "\\가\\나\\"}) {
    const int64_t folderFree = files.FreeBytes(folder);
    CHECK(folderFree > 0);
    CHECK(folderFree > rootFree - 64 * 1024 * 1024 && folderFree < rootFree + 64 * 1024 * 1024);
  }
  CHECK(files.FreeBytes(root + "\\없는 폴더\\") == -1);

  // A file where a folder should be.
  CHECK(files.WriteFile(root + "\\막는 파일", "x"));
  system.SetLastError(0);
  CHECK(!files.ForceDirectories(root + "\\막는 파일\\하위"));
  const uint32_t blockedError = system.GetLastError();
  CHECK(blockedError != 0);
  std::printf("  ForceDirectories through a file: last error %u\n", blockedError);
  system.SetLastError(0);
  CHECK(!files.ForceDirectories(root + "\\막는 파일"));
  CHECK(system.GetLastError() == kErrorAlreadyExists);
  CHECK(files.DeleteFile(root + "\\막는 파일"));
}

void TestFiles(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("files\n");
  const std::string folder = root + "\\가";
  const std::string original = folder + "\\원본 파일.txt";
  const std::string bytes = std::string("첫 줄\r\n\0\xFF\x01끝", 16);

  CHECK(files.WriteFile(original, bytes));
  CHECK(files.FileExists(original));
  CHECK(!files.DirectoryExists(original));
  CHECK(files.ReadFile(original) == bytes);

  CHECK(files.AppendFile(original, "추가"));
  CHECK(files.ReadFile(original) == bytes + "추가");
  CHECK(files.AppendFile(original, ""));
  CHECK(files.ReadFile(original) == bytes + "추가");

  const std::string log = folder + "\\새 로그.log";
  CHECK(files.AppendFile(log, "한 줄\r\n"));  // creates the file
  CHECK(files.AppendFile(log, "둘째 줄\r\n"));
  CHECK(files.ReadFile(log) == "한 줄\r\n둘째 줄\r\n");

  CHECK(files.WriteFile(original, "짧음"));  // replaces the longer content
  CHECK(files.ReadFile(original) == "짧음");
  CHECK(files.WriteFile(original, ""));
  CHECK(files.ReadFile(original).empty());
  CHECK(files.WriteFile(original, "원본"));

  const std::string copy = folder + "\\나\\복사본.txt";
  CHECK(files.CopyFile(original, copy));
  CHECK(files.ReadFile(copy) == "원본");
  CHECK(files.WriteFile(original, "새 내용"));
  CHECK(files.CopyFile(original, copy));  // over the existing copy
  CHECK(files.ReadFile(copy) == "새 내용");

  system.SetLastError(0);
  CHECK(!files.CopyFile(folder + "\\없는 파일.txt", copy));
  CHECK(system.GetLastError() == kErrorFileNotFound);

  uint32_t code = 0;
  std::string text;
  CHECK(RaisesPlatformError([&] { files.ReadFile(folder + "\\없는 파일.txt"); }, &code, &text));
  CHECK(code == kErrorFileNotFound);
  CHECK(text == Trim(system.SystemErrorText(kErrorFileNotFound)));
  CHECK(!text.empty());

  system.SetLastError(0);
  CHECK(!files.AppendFile(folder + "\\없는 폴더\\로그.log", "x"));
  CHECK(system.GetLastError() == kErrorPathNotFound);
  system.SetLastError(0);
  CHECK(!files.WriteFile(folder + "\\없는 폴더\\파일.txt", "x"));
  CHECK(system.GetLastError() == kErrorPathNotFound);

  // Another program writing the log keeps it readable (it shares reading and writing)...
  {
    const std::wstring wlog = ToWide(log);
    HANDLE writer = ::CreateFileW(wlog.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(writer != INVALID_HANDLE_VALUE);
    CHECK(files.ReadFile(log) == "한 줄\r\n둘째 줄\r\n");
    ::CloseHandle(writer);
  }
  // ...while a file held exclusively cannot be appended to: a sharing violation.
  {
    const std::wstring wlog = ToWide(log);
    HANDLE holder = ::CreateFileW(wlog.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(holder != INVALID_HANDLE_VALUE);
    system.SetLastError(0);
    CHECK(!files.AppendFile(log, "x"));
    CHECK(system.GetLastError() == kErrorSharingViolation);
    code = 0;
    CHECK(RaisesPlatformError([&] { files.ReadFile(log); }, &code));
    CHECK(code == kErrorSharingViolation);
    ::CloseHandle(holder);
  }

  CHECK(SameEntries(files.ListDirectory(folder),
                    {{"나", true}, {"원본 파일.txt", false}, {"새 로그.log", false}}));
  CHECK(SameEntries(files.ListDirectory(folder + "\\"),
                    {{"나", true}, {"원본 파일.txt", false}, {"새 로그.log", false}}));
  CHECK(files.ListDirectory(folder + "\\없는 폴더").empty());

  CHECK(files.DeleteFile(copy));
  CHECK(!files.FileExists(copy));
  system.SetLastError(0);
  CHECK(!files.DeleteFile(copy));
  CHECK(system.GetLastError() == kErrorFileNotFound);

  // Versions: kernel32 has one, a text file and a missing file have none.
  const std::string kernel32 = system.WindowsDirectory() + "\\system32\\kernel32.dll";
  const auto version = files.GetFileVersion(kernel32);
  CHECK(version.has_value());
  if (version) {
    CHECK(version->ms != 0);
    std::printf("  kernel32.dll version %u.%u.%u.%u\n", version->ms >> 16, version->ms & 0xFFFF, version->ls >> 16,
                version->ls & 0xFFFF);
  }
  CHECK(!files.GetFileVersion(original).has_value());
  CHECK(!files.GetFileVersion(folder + "\\없는 파일.dll").has_value());

  // The shell's delete: the content of a folder by wildcard, then the folder.
  CHECK(files.ForceDirectories(folder + "\\나\\깊은 곳"));
  CHECK(files.WriteFile(folder + "\\나\\깊은 곳\\파일.txt", "x"));
  CHECK(files.ShellDelete(folder + "\\*.*") == 0);
  CHECK(files.DirectoryExists(folder));
  CHECK(files.ListDirectory(folder).empty());
  CHECK(files.WriteFile(folder + "\\남은 파일.txt", "x"));
  CHECK(files.ShellDelete(folder) == 0);
  CHECK(!files.DirectoryExists(folder));
  const int missingResult = files.ShellDelete(folder);
  CHECK(missingResult != 0);
  std::printf("  ShellDelete of a missing folder: %d\n", missingResult);
}

// Prints what an optional text holds, for the record of what Windows (or Wine) did.
std::string Shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "(none)"; }

// A directory symbolic link made with CreateSymbolicLinkW (looked up: XP lacks it).
bool MakeFolderLink(const std::string& link, const std::string& target) {
  using Fn = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
  auto make = reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
  return make != nullptr && make(ToWide(link).c_str(), ToWide(target).c_str(), 1 /* a directory */) != 0;
}

// Every way of writing the Windows folder leads to it: the same identity and
// the same resolved path, by the final name of the handle and by the walk of
// Windows XP alike; names that only look alike lead elsewhere.
void TestPathResolution(Win32FileSystem& files, Win32System& system, const std::string& root) {
  const std::string windows = system.WindowsDirectory();  // "C:\windows" under Wine
  const std::optional<FileIdentity> id = files.Identity(windows);
  const std::optional<std::string> resolved = files.ResolvePath(windows);
  std::printf("  Windows folder %s resolves to %s\n", windows.c_str(), Shown(resolved).c_str());
  CHECK(id.has_value());
  CHECK(resolved.has_value());
  CHECK(ResolvePathByWalking(windows) == resolved);
  if (!id || !resolved) return;
  CHECK(LowerCase(*resolved) == LowerCase(windows));

  std::vector<std::string> aliases = {
      windows.substr(0, 2) + "\\\\" + windows.substr(3) + "\\",  // C:\\windows\ .
      windows + ".\\",
      windows + ".",
      windows + "  ",
      windows + "\\system32\\..\\",
      windows + "\\system32\\..\\.\\\\",
      windows.substr(0, 3) + "..\\..\\" + windows.substr(3),
      UpperCase(windows),
      "\\\\?\\" + windows,
      "\\\\?\\" + UpperCase(windows) + "\\",
      "\\\\.\\" + windows,
      "\\\\.\\" + windows + "\\system32\\..",
      "\\\\localhost\\" + windows.substr(0, 1) + "$\\" + windows.substr(3),
      "\\\\127.0.0.1\\" + windows.substr(0, 1) + "$\\" + windows.substr(3) + "\\",
  };
  {
    const std::wstring share = ToWide("\\\\localhost\\" + windows.substr(0, 1) + "$\\" + windows.substr(3));
    const DWORD attributes = ::GetFileAttributesW(share.c_str());
    std::printf("  GetFileAttributesW(%s): %s\n", FromWide(share).c_str(),
                attributes == INVALID_FILE_ATTRIBUTES ? ("error " + std::to_string(::GetLastError())).c_str() : "found");
  }
  // Short names: what the file system gives, if anything.
  std::wstring shortName(MAX_PATH, L'\0');
  const DWORD shortLength = ::GetShortPathNameW(ToWide(windows + "\\system32").c_str(), &shortName[0], MAX_PATH);
  const std::string shortText = FromWide(shortName.data(), shortLength);
  std::printf("  GetShortPathNameW(%s\\system32) = \"%s\"\n", windows.c_str(), shortText.c_str());
  if (shortLength > 0) aliases.push_back(shortText + "\\..");
  std::wstring progShort(MAX_PATH, L'\0');
  const std::string programFiles = windows.substr(0, 3) + "Program Files";
  const DWORD progLength = ::GetShortPathNameW(ToWide(programFiles).c_str(), &progShort[0], MAX_PATH);
  const std::string progText = FromWide(progShort.data(), progLength);
  std::printf("  GetShortPathNameW(%s) = \"%s\"\n", programFiles.c_str(), progText.c_str());
  if (progLength > 0 && LowerCase(progText) != LowerCase(programFiles)) {
    CHECK(files.ResolvePath(progText) == files.ResolvePath(programFiles));
    CHECK(ResolvePathByWalking(progText) == files.ResolvePath(programFiles));
    CHECK(files.Identity(progText) == files.Identity(programFiles));
  }

  // Links: one to the Windows folder, one to its drive's root a step deeper,
  // and a relative one to the first. Wine's CreateSymbolicLinkW reports
  // success and makes nothing, so under Wine the runner makes them as Unix
  // links in C:\corvalt-links before the test starts.
  std::string links = windows.substr(0, 3) + "corvalt-links";
  if (!files.DirectoryExists(links)) {
    links = root + "\\links";
    CHECK(files.ForceDirectories(links + "\\deep"));
    const bool made = MakeFolderLink(links + "\\winlink", windows) &&
                      MakeFolderLink(links + "\\deep\\drive", windows.substr(0, 3)) &&
                      MakeFolderLink(links + "\\deep\\relative", "..\\winlink");
    std::printf("  CreateSymbolicLinkW for folders: %s\n", made ? "made" : "refused");
  }
  {
    std::vector<DirEntry> entries = files.ListDirectory(links);
    CHECK(std::any_of(entries.begin(), entries.end(), [](const DirEntry& e) { return e.name == "winlink" && e.isLink; }));
  }
  for (const std::string& alias : {links + "\\winlink", links + "\\WINLINK\\system32\\..",
                                   links + "\\deep\\drive\\" + windows.substr(3), links + "\\deep\\relative\\"}) {
    // The walk of Windows XP reads links with FSCTL_GET_REPARSE_POINT, which
    // Wine 8 refuses for its Unix links (4390): it then gives no answer
    // rather than a wrong one.
    const std::optional<std::string> byWalk = ResolvePathByWalking(alias);
    const DWORD walkError = ::GetLastError();
    if (byWalk != resolved) std::printf("  walk of link %s: %s, error %lu\n", alias.c_str(), Shown(byWalk).c_str(),
                                        static_cast<unsigned long>(walkError));
    CHECK(byWalk == resolved || (!byWalk && walkError == ERROR_NOT_A_REPARSE_POINT));
    CHECK(files.ResolvePath(alias) == resolved);
    CHECK(files.Identity(alias) == id);
  }

  // A drive letter standing for the folder, as subst makes one.
  const DWORD drives = ::GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t c = L'R'; c <= L'Y' && letter == 0; ++c)
    if (!(drives & (1u << (c - L'A')))) letter = c;
  const std::wstring device = std::wstring(1, letter) + L":";
  const bool substituted = letter != 0 && ::DefineDosDeviceW(0, device.c_str(), ToWide(windows).c_str()) != 0;
  std::printf("  DefineDosDeviceW(%s, %s): %s (error %lu)\n", FromWide(device).c_str(), windows.c_str(),
              substituted ? "made" : "refused", static_cast<unsigned long>(substituted ? 0 : ::GetLastError()));
  if (substituted) {
    wchar_t target[512] = {};
    ::QueryDosDeviceW(device.c_str(), target, 512);
    std::printf("  QueryDosDeviceW(%s) = \"%s\"\n", FromWide(device).c_str(), FromWide(target).c_str());
    for (const std::string& alias : {FromWide(device) + "\\", FromWide(device) + "\\system32\\.."}) {
      CHECK(files.ResolvePath(alias) == resolved);
      CHECK(ResolvePathByWalking(alias) == resolved);
      // Wine 8 defines the name but cannot open files through it.
      const std::optional<FileIdentity> substId = files.Identity(alias);
      if (!substId) std::printf("  Identity(%s): none, error %lu\n", alias.c_str(), ::GetLastError());
      CHECK(substId == id || (!substId && ::GetFileAttributesW(ToWide(alias).c_str()) == INVALID_FILE_ATTRIBUTES));
    }
  }
  {
    wchar_t target[512] = {};
    const std::wstring drive = ToWide(windows.substr(0, 2));
    ::QueryDosDeviceW(drive.c_str(), target, 512);
    std::printf("  QueryDosDeviceW(%s) = \"%s\"\n", windows.substr(0, 2).c_str(), FromWide(target).c_str());
  }

  for (const std::string& alias : aliases) {
    const std::optional<std::string> byHandle = files.ResolvePath(alias);
    const std::optional<std::string> byWalk = ResolvePathByWalking(alias);
    const std::optional<FileIdentity> aliasId = files.Identity(alias);
    if (byHandle != resolved || byWalk != resolved || aliasId != id) {
      std::printf("  %s: final name %s, walk %s, identity %s\n", alias.c_str(), Shown(byHandle).c_str(),
                  Shown(byWalk).c_str(), aliasId ? (aliasId == id ? "same" : "other") : "(none)");
    }
    CHECK(byHandle == resolved);
    CHECK(byWalk == resolved);
    CHECK(aliasId == id);
  }
  if (substituted) CHECK(::DefineDosDeviceW(DDD_REMOVE_DEFINITION, device.c_str(), nullptr) != 0);

  // Names that only look alike, and missing rests appended as normalised.
  CHECK(files.ForceDirectories(root + "\\windowsbackup"));
  struct Case {
    std::string text, want;
  };
  const std::string system32 = files.ResolvePath(windows + "\\system32").value_or("?");
  CHECK(system32 == *resolved + "\\system32" || system32 == *resolved + "\\System32");
  const std::vector<Case> others = {
      {windows + " \\", *resolved + " "},
      {windows + "..\\", *resolved + "."},  // one dot goes, not both
      {"\\\\?\\" + windows + ".", *resolved + "."},  // taken literally
      {UpperCase(windows) + "\\SYSTEM32\\New.\\Sub. \\", system32 + "\\New\\Sub. "},
      {windows + "\\system32\\..\\..\\gone\\x.", windows.substr(0, 3) + "gone\\x"},
      {root + "\\WINDOWSBACKUP\\", root + "\\windowsbackup"},
  };
  for (const Case& c : others) {
    const std::optional<std::string> byHandle = files.ResolvePath(c.text);
    const std::optional<std::string> byWalk = ResolvePathByWalking(c.text);
    const std::optional<FileIdentity> otherId = files.Identity(c.text);
    if (byHandle != c.want || byWalk != c.want || otherId == id)
      std::printf("  %s: final name %s, walk %s, identity %s, wanted \"%s\"\n", c.text.c_str(),
                  Shown(byHandle).c_str(), Shown(byWalk).c_str(), otherId == id ? "of the Windows folder" : "other",
                  c.want.c_str());
    CHECK(byWalk == c.want);
    // Wine opens "\\?\C:\windows." as the Windows folder: then the final
    // name must say so too, as Identity does.
    CHECK(byHandle == (otherId == id ? *resolved : c.want));
  }

  // Texts that are no full paths, and paths that lead nowhere.
  for (const char* text : {"windows", "C:windows", "\\windows", "\\\\?\\C:\\windows\\system32\\..",
                           "\\\\.\\C:\\..\\windows"}) {
    wchar_t full[MAX_PATH] = {};
    ::GetFullPathNameW(ToWide(text).c_str(), MAX_PATH, full, nullptr);
    std::printf("  GetFullPathNameW(%s) = \"%s\"\n", text, FromWide(full).c_str());
    ::SetLastError(0);
    CHECK(!files.ResolvePath(text).has_value());
    CHECK(::GetLastError() == ERROR_INVALID_NAME);
    ::SetLastError(0);
    CHECK(!ResolvePathByWalking(text).has_value());
    CHECK(::GetLastError() == ERROR_INVALID_NAME);
  }
  ::SetLastError(0);
  CHECK(!files.Identity(windows + "\\system32\\no such file.dll").has_value());
  CHECK(::GetLastError() == ERROR_FILE_NOT_FOUND);
  CHECK(!files.Identity(windows + "\\no such folder\\x.dll").has_value());
  CHECK(::GetLastError() == ERROR_PATH_NOT_FOUND);

  if (links != windows.substr(0, 3) + "corvalt-links")
    for (const char* link : {"\\winlink", "\\deep\\drive", "\\deep\\relative"})
      ::RemoveDirectoryW(ToWide(links + link).c_str());  // the link only, never its target
  CHECK(files.DirectoryExists(windows + "\\system32"));
}

void TestDrives(Win32FileSystem& files, Win32System& system) {
  std::printf("drives\n");
  const std::string windows = system.WindowsDirectory();
  const std::string drive = windows.substr(0, 3);
  CHECK(files.GetDriveType(drive) == DriveType::Fixed);
  const int64_t free = files.FreeBytes(drive);
  CHECK(free > 0);
  std::printf("  %s free %lld bytes\n", drive.c_str(), static_cast<long long>(free));
}

// -------------------------------------------------------------------- system

const char* const kChildArguments[] = {"하나", "둘 셋", "C:\\Program Files\\코르발트\\", "--silent"};

// The program started as its own child: checks the arguments it was given.
int RunAsChild(Win32System& system) {
  const std::vector<std::string> arguments = system.CommandLineArguments();
  std::vector<std::string> want = {"--child"};
  for (const char* argument : kChildArguments) want.push_back(argument);
  if (arguments == want) return 0;
  for (const std::string& argument : arguments) std::printf("  child got [%s]\n", argument.c_str());
  return 3;
}

void TestCommandLine(Win32System& system) {
  std::printf("command line\n");
  // The C runtime splits the command line on its own: both must agree.
  std::vector<std::string> runtime;
  for (int i = 1; i < __argc; ++i) runtime.push_back(__argv[i]);
  CHECK(system.CommandLineArguments() == runtime);
  // The quoting CommandLineToArgvW undoes: a trailing backslash before the
  // closing quote is doubled.
  std::wstring command = L"\"" + ToWide(system.ModuleFileName()) + L"\" --child";
  command += L" 하나 \"둘 셋\" \"C:\\Program Files\\코르발트\\\\\" --silent";
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof(process));
  const BOOL started =
      ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  CHECK(started);
  if (!started) return;
  ::WaitForSingleObject(process.hProcess, 30000);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  CHECK(exitCode == 0);
}

// Programs named without a folder run from Windows' folders only; a program
// of that name in the current folder, in the user's App Paths or on PATH is
// never started.
void TestProgramsByName(Win32FileSystem& files, const std::string& root) {
  std::printf("programs by name\n");
  Win32Processes processes;
  auto run = [&](const std::string& file, const std::string& parameters) -> std::optional<uint32_t> {
    const std::optional<ProcessHandle> process = processes.Start(file, parameters, false);
    if (!process || *process == 0) return std::nullopt;
    for (int i = 0; i < 600 && processes.Wait(*process, 100) == WaitResult::TimedOut; ++i) {
    }
    const std::optional<uint32_t> code = processes.ExitCode(*process);
    processes.CloseHandle(*process);
    return code;
  };
  CHECK(run("cmd.exe", "/c exit 7") == std::optional<uint32_t>(7));
  CHECK(run("cmd", "/c exit 3") == std::optional<uint32_t>(3));

  // Copies of cmd.exe under names Windows does not have.
  wchar_t systemFolder[MAX_PATH];
  CHECK(::GetSystemDirectoryW(systemFolder, MAX_PATH) != 0);
  const std::string elsewhere = root + "\\elsewhere";
  CHECK(files.ForceDirectories(elsewhere));
  const std::wstring cmd = std::wstring(systemFolder) + L"\\cmd.exe";
  CHECK(::CopyFileW(cmd.c_str(), ToWide(root + "\\corvaltprobe.exe").c_str(), FALSE));
  CHECK(::CopyFileW(cmd.c_str(), ToWide(elsewhere + "\\corvaltprobe2.exe").c_str(), FALSE));
  CHECK(::CopyFileW(cmd.c_str(), ToWide(elsewhere + "\\corvaltprobe3.exe").c_str(), FALSE));
  // By its path it runs: the copies work.
  CHECK(run(elsewhere + "\\corvaltprobe2.exe", "/c exit 4") == std::optional<uint32_t>(4));

  wchar_t previousFolder[MAX_PATH];
  CHECK(::GetCurrentDirectoryW(MAX_PATH, previousFolder) != 0);
  std::vector<wchar_t> previousPath(32768);
  const DWORD pathLength = ::GetEnvironmentVariableW(L"PATH", previousPath.data(), 32768);
  const std::wstring appPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\corvaltprobe2.exe";
  HKEY key = nullptr;
  CHECK(::RegCreateKeyExW(HKEY_CURRENT_USER, appPaths.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS);
  const std::wstring target = ToWide(elsewhere + "\\corvaltprobe2.exe");
  if (key) {
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                     static_cast<DWORD>((target.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  CHECK(::SetCurrentDirectoryW(ToWide(root).c_str()));
  CHECK(::SetEnvironmentVariableW(L"PATH", (ToWide(elsewhere) + L";" + std::wstring(previousPath.data())).c_str()));

  struct Case {
    const char* where;
    const char* name;
  } cases[] = {{"the current folder", "corvaltprobe.exe"},
               {"the user's App Paths", "corvaltprobe2.exe"},
               {"PATH", "corvaltprobe3.exe"},
               {"PATH, no extension", "corvaltprobe3"}};
  for (const Case& c : cases) {
    ::SetLastError(0);
    const std::optional<ProcessHandle> process = processes.Start(c.name, "/c exit 5", false);
    const DWORD error = ::GetLastError();
    if (process) {
      std::printf("  started from %s: %s\n", c.where, c.name);
      if (*process != 0) processes.CloseHandle(*process);
    }
    CHECK(!process);
    CHECK(error == ERROR_FILE_NOT_FOUND);
  }

  ::SetCurrentDirectoryW(previousFolder);
  ::SetEnvironmentVariableW(L"PATH", pathLength ? previousPath.data() : nullptr);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, appPaths.c_str());
}

void TestSystem(Win32FileSystem& files, Win32System& system) {
  std::printf("system\n");
  const std::string windows = system.WindowsDirectory();
  CHECK(!windows.empty() && windows.back() != '\\');
  CHECK(files.DirectoryExists(windows));

  const std::string desktop = system.SpecialFolderPath(kCsidlDesktop);
  const std::string programFiles = system.FolderPath(kCsidlProgramFiles);
  const std::string systemX86 = system.SpecialFolderPath(kCsidlSystemX86);
  CHECK(!desktop.empty());
  CHECK(files.DirectoryExists(programFiles));
  CHECK(system.SpecialFolderPath(kCsidlProgramFiles) == programFiles);
  CHECK(system.FolderPath(0x7F).empty());  // no such folder id
  std::printf("  desktop [%s] program files [%s] system x86 [%s]\n", desktop.c_str(), programFiles.c_str(),
              systemX86.c_str());

  const auto version = system.GetVersionEx();
  CHECK(version.has_value());
  if (version) {
    CHECK(version->platformId == VER_PLATFORM_WIN32_NT);
    CHECK(version->major >= 5);
    std::printf("  Windows %u.%u build %u SP%u product type %u suite 0x%X\n", version->major, version->minor,
                version->build, version->servicePackMajor, version->productType, version->suiteMask);
  }

  // The logged-on user: the buffer's closing zero is not part of the name.
  const std::string user = system.UserName();
  CHECK(!user.empty() && user.find('\0') == std::string::npos);
  const std::string userVariable = system.Environment("USERNAME").value_or(user);
  CHECK(LowerCase(user) == LowerCase(userVariable));
  std::printf("  computer [%s] user [%s]\n", system.ComputerName().c_str(), user.c_str());

  const auto architecture = system.NativeProcessorArchitecture();
  CHECK(architecture.has_value());
#ifdef _WIN64
  CHECK(architecture == std::optional<uint16_t>(PROCESSOR_ARCHITECTURE_AMD64));  // a 64-bit program needs a 64-bit system
#endif

  const uint16_t language = system.SystemDefaultLangId();
  std::printf("  system language 0x%04X, ANSI code page %u\n", language, ::GetACP());
  if (::GetACP() == 949) CHECK(language == 0x0412);

  const std::string module = system.ModuleFileName();
  CHECK(EndsWith(LowerCase(module), ".exe"));
  CHECK(files.FileExists(module));

  CHECK(files.DirectoryExists(system.CurrentDirectory()));
  const std::string temp = system.TempPath();
  CHECK(EndsWith(temp, "\\"));
  CHECK(files.DirectoryExists(temp));

  ::SetEnvironmentVariableW(L"CORVALT_TEST_값", L"코르발트");
  CHECK(system.Environment("CORVALT_TEST_값") == std::optional<std::string>("코르발트"));
  const std::string longValue(1000, 'v');
  ::SetEnvironmentVariableW(L"CORVALT_TEST_LONG", ToWide(longValue).c_str());
  CHECK(system.Environment("CORVALT_TEST_LONG") == std::optional<std::string>(longValue));
  ::SetEnvironmentVariableW(L"CORVALT_TEST_EMPTY", L"");
  const auto empty = system.Environment("CORVALT_TEST_EMPTY");
  CHECK(empty == std::optional<std::string>(""));
  CHECK(!system.Environment("CORVALT_TEST_MISSING").has_value());

  SYSTEMTIME before;
  ::GetLocalTime(&before);
  const LocalTime now = system.Now();
  CHECK(now.year == before.wYear || now.year == before.wYear + 1);
  CHECK(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
  CHECK(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60 && now.second >= 0 && now.second < 61);

  // Measured with the performance counter: GetTickCount moves in steps of 10-16 ms.
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  system.Sleep(100);
  ::QueryPerformanceCounter(&end);
  const double slept = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  CHECK(slept >= 80.0);

  system.SetLastError(1234);
  CHECK(system.GetLastError() == 1234);
  CHECK(::GetLastError() == 1234);

  const std::string notFound = system.SystemErrorText(kErrorFileNotFound);
  CHECK(!Trim(notFound).empty());
  std::printf("  SystemErrorText(2) = [%s]\n", Trim(notFound).c_str());

  const std::string hangul = "가나다";
  const std::string ansi = system.ToAnsi(hangul);
  std::printf("  ToAnsi(가나다) = %s\n", Hex(ansi).c_str());
  if (::GetACP() == 949) {
    CHECK(ansi == "\xB0\xA1\xB3\xAA\xB4\xD9");
    CHECK(system.FromAnsi(ansi) == hangul);
  } else {
    std::printf("  note: the ANSI code page is not 949, Hangul conversion not checked\n");
  }
  CHECK(system.ToAnsi("").empty());
  CHECK(system.FromAnsi("").empty());
  CHECK(system.FromAnsi("plain ASCII") == "plain ASCII");
}

// ------------------------------------------------------ files written in pieces

// ------------------------------------------------------------ profile files

void TestProfiles(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("profile files\n");
  Win32ProfileFiles profiles;
  CHECK(files.ForceDirectories(root));
  const std::string file = root + "\\설정.ini";
  profiles.WriteString(file, "공통", "DB_IP", "127.0.0.1");  // creates the file
  profiles.WriteString(file, "공통", "매장코드", "0001");
  profiles.WriteString(file, "FTP", "UPDATE", "1");
  profiles.WriteString(file, "공통", "db_ip", "10.0.0.1");  // names ignore case
  const std::string bytes = files.ReadFile(file);
  CHECK(bytes.find(system.ToAnsi("[공통]")) != std::string::npos);  // the ANSI code page, no mark
  CHECK(bytes.find(system.ToAnsi("매장코드=0001")) != std::string::npos);
  CHECK((profiles.SectionKeys(file, "공통") == std::vector<std::string>{"DB_IP", "매장코드"}) ||
        (profiles.SectionKeys(file, "공통") == std::vector<std::string>{"db_ip", "매장코드"}));
  CHECK(files.ReadIniString(file, "공통", "DB_IP") == "10.0.0.1");
  CHECK(profiles.SectionKeys(file, "ftp") == std::vector<std::string>{"UPDATE"});
  CHECK(profiles.SectionKeys(file, "MAIN").empty());
  CHECK(profiles.SectionKeys(root + "\\없음.ini", "공통").empty());
  profiles.DeleteKey(file, "공통", "DB_IP");
  profiles.DeleteKey(file, "공통", "DATABASE");  // missing: nothing happens
  CHECK(profiles.SectionKeys(file, "공통") == std::vector<std::string>{"매장코드"});

  // More key names than the first buffer holds.
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i) {
    many.push_back("Key_" + std::to_string(i) + "_" + std::string(20, 'k'));
    profiles.WriteString(file, "MANY", many.back(), "v");
  }
  CHECK(profiles.SectionKeys(file, "MANY") == many);

  uint32_t code = 0;
  CHECK(RaisesPlatformError([&] { profiles.WriteString(root + "\\없는 폴더\\x.ini", "A", "b", "c"); }, &code));
  std::printf("  write into a missing folder: code %u\n", static_cast<unsigned>(code));
}

// -------------------------------------------------------------------- shell

void TestShell(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("shell links and COM servers\n");
  const HRESULT com = ::CoInitialize(nullptr);
  Win32Shell shell;
  CHECK(files.ForceDirectories(root));
  const std::string target = root + "\\대상 'A&B' 100%.exe";
  CHECK(files.WriteFile(target, "MZ"));
  const std::string link = root + "\\바로가기.lnk";
  shell.SaveLink(link, ShellLinkInfo{target, "/uninstall \"" + root + "\\\"", root, "코르발트포스 설명"});
  CHECK(files.FileExists(link));
  CHECK(shell.LinkTarget(link) == target);
  shell.SaveLink(link, ShellLinkInfo{root + "\\other.exe", "", root, ""});  // replaced
  CHECK(ExtractFileName(shell.LinkTarget(link)) == "other.exe");
  CHECK(files.WriteFile(root + "\\가짜.lnk", "not a shortcut"));
  CHECK(shell.LinkTarget(root + "\\가짜.lnk").empty());
  CHECK(shell.LinkTarget(root + "\\없음.lnk").empty());
  CHECK(RaisesPlatformError([&] { shell.SaveLink(root + "\\없는 폴더\\x.lnk", ShellLinkInfo{target, "", "", ""}); }));

  uint32_t code = 0;
  std::string text;
  CHECK(RaisesPlatformError([&] { shell.RegisterComServer(root + "\\없음.ocx"); }, &code, &text));
  CHECK(code == kErrorModNotFound);
  CHECK(text.find("없음.ocx") != std::string::npos);
  CHECK(files.WriteFile(root + "\\text.ocx", "no library"));
  CHECK(RaisesPlatformError([&] { shell.RegisterComServer(root + "\\text.ocx"); }, &code));
  std::printf("  a text file as a control: code %u\n", static_cast<unsigned>(code));
  // A real library without the export.
  const std::string kernel32 = system.WindowsDirectory() + "\\system32\\kernel32.dll";
  CHECK(RaisesPlatformError([&] { shell.RegisterComServer(kernel32); }, &code, &text));
  CHECK(code == kErrorProcNotFound);
  CHECK(text.find("DllRegisterServer") != std::string::npos);

  CHECK(files.ForceDirectories(root + "\\그룹\\하위"));
  CHECK(!shell.RemoveEmptyFolder(root + "\\그룹"));  // not empty
  CHECK(shell.RemoveEmptyFolder(root + "\\그룹\\하위"));
  CHECK(shell.RemoveEmptyFolder(root + "\\그룹"));
  CHECK(!files.DirectoryExists(root + "\\그룹"));
  if (SUCCEEDED(com)) ::CoUninitialize();
}

void TestFileWriter(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("file writer\n");
  CHECK(files.ForceDirectories(root + "\\쓰기"));
  const std::string path = root + "\\쓰기\\받은 파일.bin";
  const std::string first = "첫 조각\r\n";
  std::string second(3 * 1024 * 1024 + 17, '\0');  // more than one WriteFile call of the writer
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  const std::string third = std::string("끝\0", 4);

  auto writer = files.CreateFileWriter(path);
  CHECK(writer != nullptr);
  if (!writer) return;
  writer->Write(first.data(), first.size());
  writer->Write(second.data(), second.size());
  writer->Write("", 0);
  // Open for writing, the file can be read but not opened by a second writer.
  CHECK(files.ReadFile(path) == first + second);
  uint32_t code = 0;
  CHECK(RaisesPlatformError([&] { files.CreateFileWriter(path); }, &code));
  CHECK(code == kErrorSharingViolation);
  writer->Write(third.data(), third.size());
  writer->Close();
  writer->Close();  // a second Close does nothing
  CHECK(files.ReadFile(path) == first + second + third);
  code = 0;
  CHECK(RaisesPlatformError([&] { writer->Write("x", 1); }, &code));
  CHECK(code == ERROR_INVALID_HANDLE);
  writer.reset();

  // An existing file is cut to what the new writer writes; a writer dropped
  // without Close keeps its bytes.
  {
    auto again = files.CreateFileWriter(path);
    again->Write("짧음", std::string("짧음").size());
  }
  CHECK(files.ReadFile(path) == "짧음");
  {
    auto empty = files.CreateFileWriter(path);
    empty->Close();
  }
  CHECK(files.FileExists(path));
  CHECK(files.ReadFile(path).empty());

  code = 0;
  std::string text;
  CHECK(RaisesPlatformError([&] { files.CreateFileWriter(root + "\\없는 폴더\\파일.bin"); }, &code, &text));
  CHECK(code == kErrorPathNotFound);
  CHECK(text == Trim(system.SystemErrorText(kErrorPathNotFound)));
  CHECK(files.DeleteFile(path));
}

// A file read in pieces, as a medium's package is copied: pieces of at most
// 1 MiB in order; a sink that raises ends the read with its error and lets go
// of the file; a file open in a writer refuses the read, and a file being read
// refuses writing, deleting and replacing (the simulation holds them alike).
void TestReadFilePieces(Win32FileSystem& files, const std::string& root) {
  std::printf("read file pieces\n");
  CHECK(files.ForceDirectories(root + "\\조각 읽기"));
  const std::string path = root + "\\조각 읽기\\매체 파일.7z";
  std::string body(2 * 1024 * 1024 + 512 * 1024 + 9, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + i / 777) & 0xFF);
  CHECK(files.WriteFile(path, body));

  std::string seen;
  std::vector<size_t> sizes;
  files.ReadFilePieces(path, [&](const char* data, size_t size) {
    seen.append(data, size);
    sizes.push_back(size);
  });
  CHECK(seen == body);
  CHECK(sizes.size() == 3);
  for (size_t size : sizes) CHECK(size > 0 && size <= (1u << 20));

  // While it is read: no writer, no delete, no replace; other readers may read.
  struct Stop {};
  bool stopped = false;
  uint32_t code = 0;
  try {
    files.ReadFilePieces(path, [&](const char*, size_t) {
      CHECK(RaisesPlatformError([&] { files.CreateFileWriter(path); }, &code));
      CHECK(code == kErrorSharingViolation);
      CHECK(!files.DeleteFile(path));
      CHECK(!files.ReplaceFile(path, path + ".moved"));
      CHECK(files.ReadFileRange(path, 0, 4) == body.substr(0, 4));
      throw Stop();
    });
  } catch (const Stop&) {
    stopped = true;
  }
  CHECK(stopped);
  // The raising sink's read let go of the file.
  CHECK(files.ReplaceFile(path, path + ".moved"));
  CHECK(files.ReplaceFile(path + ".moved", path));

  // A file open in a writer cannot be read in pieces; once the writer is
  // gone (closed by its end), it can, and can be deleted.
  {
    auto writer = files.AppendFileWriter(path);
    code = 0;
    CHECK(RaisesPlatformError([&] { files.ReadFilePieces(path, [](const char*, size_t) {}); }, &code));
    CHECK(code == kErrorSharingViolation);
    CHECK(!files.DeleteFile(path));
  }
  size_t total = 0;
  files.ReadFilePieces(path, [&](const char*, size_t size) { total += size; });
  CHECK(total == body.size());
  CHECK(files.DeleteFile(path));
}

// A file followed while its writer appends to it: every byte reaches the
// sink once, in order, up to the length last named, on the follower's thread.
void TestFileFollower(Win32FileSystem& files, const std::string& root) {
  std::printf("file follower\n");
  CHECK(files.ForceDirectories(root + "\\따라 읽기"));
  const std::string path = root + "\\따라 읽기\\받는 중.part";
  std::string body(3 * 1024 * 1024 + 17, '\0');  // more than one read of the follower
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 13 + i / 1000) & 0xFF);
  const size_t kept = 1000001;
  CHECK(files.WriteFile(path, body.substr(0, kept)));

  // A kept part followed first, then continued by a writer: both open at once.
  std::string seen;
  DWORD sinkThread = 0;
  auto follower = files.FollowFile(path, [&](const char* data, size_t size) {
    seen.append(data, size);
    sinkThread = ::GetCurrentThreadId();
  });
  follower->Reach(kept);
  auto writer = files.AppendFileWriter(path);
  for (size_t at = kept; at < body.size(); at += 300000) {
    const size_t size = std::min<size_t>(300000, body.size() - at);
    writer->Write(body.data() + at, size);
    follower->Reach(static_cast<int64_t>(at + size));
  }
  writer->Close();
  CHECK(follower->Finished(10000));
  CHECK(seen == body);
  CHECK(sinkThread != 0 && sinkThread != ::GetCurrentThreadId());
  follower->Reach(100);  // never less than before
  CHECK(follower->Finished(0));
  follower.reset();
  CHECK(files.ReplaceFile(path, path + ".done"));  // the follower let go of the file

  // A new file, the writer first; bytes named beyond the end fail the follower.
  writer = files.CreateFileWriter(path);
  writer->Write("abc", 3);
  seen.clear();
  follower = files.FollowFile(path, [&](const char* data, size_t size) { seen.append(data, size); });
  follower->Reach(3);
  CHECK(follower->Finished(10000));
  CHECK(seen == "abc");
  follower->Reach(5);
  uint32_t code = 0;
  CHECK(RaisesPlatformError(
      [&] {
        while (!follower->Finished(10000)) {
        }
      },
      &code));
  CHECK(code == ERROR_HANDLE_EOF);
  follower.reset();
  writer.reset();

  // An error of the sink comes back unchanged from Finished.
  follower = files.FollowFile(path, [](const char*, size_t) { throw std::logic_error("sink"); });
  follower->Reach(1);
  bool thrown = false;
  try {
    follower->Finished(10000);
  } catch (const std::logic_error& error) {
    thrown = std::string(error.what()) == "sink";
  }
  CHECK(thrown);
  follower.reset();

  code = 0;
  CHECK(RaisesPlatformError([&] { files.FollowFile(path + ".없음", [](const char*, size_t) {}); }, &code));
  CHECK(code == kErrorFileNotFound);
  CHECK(files.DeleteFile(path));
  CHECK(files.DeleteFile(path + ".done"));
}

// Transfer pieces are kept for the next transfer, and never handed to two
// users at once, whichever threads take and give them back.
struct PieceUser {
  char mark;
  volatile LONG* go;
  volatile LONG* clashes;
};

unsigned __stdcall UsePieces(void* parameter) {
  const PieceUser& user = *static_cast<PieceUser*>(parameter);
  while (*user.go == 0) ::Sleep(0);
  for (int round = 0; round < 3000; ++round) {
    Piece a, b;
    for (char* p : {a.data(), b.data()}) p[0] = p[Piece::kSize / 2] = p[Piece::kSize - 1] = user.mark;
    ::Sleep(0);
    for (const char* p : {a.data(), b.data()}) {
      if (p[0] != user.mark || p[Piece::kSize / 2] != user.mark || p[Piece::kSize - 1] != user.mark)
        ::InterlockedIncrement(user.clashes);
    }
    if (a.data() == b.data()) ::InterlockedIncrement(user.clashes);
  }
  return 0;
}

void TestPieces() {
  std::printf("pieces\n");
  // The same megabyte as it was left, not a fresh one (which the heap may
  // well place at the same address, but zeroed by the system).
  const char* given = nullptr;
  {
    Piece piece;
    given = piece.data();
    std::memset(piece.data(), 'k', Piece::kSize);
  }
  {
    Piece again;
    CHECK(again.data() == given);
    CHECK(again.data()[0] == 'k' && again.data()[Piece::kSize / 2] == 'k' && again.data()[Piece::kSize - 1] == 'k');
  }
  volatile LONG go = 0;
  volatile LONG clashes = 0;
  PieceUser users[3] = {{'a', &go, &clashes}, {'b', &go, &clashes}, {'c', &go, &clashes}};
  HANDLE threads[3];
  for (int i = 0; i < 3; ++i) {
    threads[i] = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, UsePieces, &users[i], 0, nullptr));
    CHECK(threads[i] != nullptr);
  }
  ::InterlockedExchange(&go, 1);
  CHECK(::WaitForMultipleObjects(3, threads, TRUE, 60000) == WAIT_OBJECT_0);
  for (HANDLE thread : threads) ::CloseHandle(thread);
  CHECK(clashes == 0);
}

// The working folder of the packages: made with a protected access list in
// which only Administrators and SYSTEM may change anything; a folder made
// otherwise is remade. Wine keeps access lists but does not enforce them, so
// the list is read back, not tried by an ordinary user.
void TestPrivateFolder(Win32FileSystem& files, const std::string& root) {
  std::printf("private folder\n");
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr, system = nullptr, users = nullptr;
  CHECK(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
  CHECK(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  CHECK(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users));
  auto sddlOf = [](PSECURITY_DESCRIPTOR descriptor) {
    LPWSTR text = nullptr;
    std::string out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
      out = FromWide(text);
      LocalFree(text);
    }
    return out;
  };
  // Owner Administrators, protected, exactly: Administrators and SYSTEM full
  // control, Users no right that changes anything; each passed on inside.
  auto isTheSetupsList = [&](PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorControl(descriptor, &control, &revision))
      return false;
    if (!owner || !EqualSid(owner, admins) || !present || !dacl || !(control & SE_DACL_PROTECTED)) return false;
    const DWORD changing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                           FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    int adminsFull = 0, systemFull = 0, usersRead = 0, others = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) return false;
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      const bool inherits = (allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                            (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
      if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) ++others;
      else if (EqualSid(sid, admins) && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS && inherits) ++adminsFull;
      else if (EqualSid(sid, system) && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS && inherits) ++systemFull;
      else if (EqualSid(sid, users) && (allowed->Mask & changing) == 0 && inherits) ++usersRead;
      else ++others;
    }
    return adminsFull == 1 && systemFull == 1 && usersRead == 1 && others == 0;
  };

  // The list the folder is made with.
  PrivateFolderSecurity security;
  CHECK(security.Ok());
  std::printf("  made with: %s\n", sddlOf(security.Descriptor()).c_str());
  CHECK(isTheSetupsList(security.Descriptor()));
  CHECK(security.IsPrivate(security.Descriptor()));
  // What the check of an existing folder refuses.
  struct Sample {
    const wchar_t* sddl;
    bool isPrivate;
  };
  const Sample samples[] = {
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", true},
      {L"O:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;BU)", false},  // Users may change
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x100116;;;AU)", false},  // Authenticated Users may write
      {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},                        // inherits from above
      {L"O:BUD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},                       // owned by Users
      {L"O:BAD:P(A;OICI;GA;;;WD)", false},                                        // Everyone all
  };
  for (const Sample& sample : samples) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    CHECK(ConvertStringSecurityDescriptorToSecurityDescriptorW(sample.sddl, SDDL_REVISION_1, &descriptor, nullptr));
    const bool judged = security.IsPrivate(descriptor);
    if (judged != sample.isPrivate) std::printf("  misjudged: %s\n", FromWide(sample.sddl).c_str());
    CHECK(judged == sample.isPrivate);
    LocalFree(descriptor);
  }

  const std::string folder = root + "\\관리자 전용\\7ZipSfx.000";
  CHECK(files.MakePrivateFolder(folder + "\\"));
  CHECK(files.DirectoryExists(folder));
  PSECURITY_DESCRIPTOR readBack = nullptr;
  const std::wstring wide = ToWide(folder);
  CHECK(GetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &readBack) == ERROR_SUCCESS);
  // Windows keeps the list it was given; Wine 8 keeps none and answers with
  // one made from the Unix file mode (the user and SYSTEM with full control).
  const bool keepsLists = readBack && isTheSetupsList(readBack);
  std::printf("  read back: %s (%s)\n", readBack ? sddlOf(readBack).c_str() : "-",
              keepsLists ? "the list it was made with" : "not the list it was made with: lists are not kept here");
  CHECK(keepsLists || (readBack && !security.IsPrivate(readBack)));
  if (readBack) LocalFree(readBack);

  if (keepsLists) {
    // Made again, as it is: kept with what is in it.
    CHECK(files.WriteFile(folder + "\\pkg.exe", "MZ"));
    CHECK(files.MakePrivateFolder(folder));
    CHECK(files.FileExists(folder + "\\pkg.exe"));
  } else {
    // Where the list cannot be told, no folder counts as ours: it is left
    // as it is (the caller takes it away and asks again).
    CHECK(files.WriteFile(folder + "\\old.exe", "MZ"));
    SetLastError(0);
    CHECK(!files.MakePrivateFolder(folder));
    CHECK(GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(files.FileExists(folder + "\\old.exe"));
    CHECK(files.DeleteFile(folder + "\\old.exe") && RemoveDirectoryW(ToWide(folder).c_str()));
    CHECK(files.MakePrivateFolder(folder));
    CHECK(files.WriteFile(folder + "\\pkg.exe", "MZ"));
  }

  // A folder made without that list (by anyone): left as it is, refused.
  const std::string foreign = root + "\\관리자 전용\\7ZipSfx.001";
  CHECK(files.ForceDirectories(foreign));
  CHECK(files.WriteFile(foreign + "\\dotnetfx35.exe", "planted"));
  SetLastError(0);
  CHECK(!files.MakePrivateFolder(foreign));
  CHECK(GetLastError() == ERROR_ALREADY_EXISTS);
  CHECK(files.FileExists(foreign + "\\dotnetfx35.exe"));

  // Copies of plain files only: one name, no link, no folder; the time
  // stamp goes with the copy.
  const std::string plain = root + "\\관리자 전용\\plain.bin";
  CHECK(files.WriteFile(plain, "plain"));
  CHECK(files.SetModifiedTime(plain, 1700000000));
  CHECK(files.CopyPlainFile(plain, foreign + "\\plain.bin"));
  CHECK(files.ReadFile(foreign + "\\plain.bin") == "plain");
  CHECK(files.GetModifiedTime(foreign + "\\plain.bin") == std::optional<int64_t>(1700000000));
  const std::string second = root + "\\관리자 전용\\second name.bin";
  const bool linked = CreateHardLinkW(ToWide(second).c_str(), ToWide(plain).c_str(), nullptr) != FALSE;
  std::printf("  hard link made: %s\n", linked ? "yes" : "no");
  if (linked) {
    for (const std::string& name : {plain, second}) {
      SetLastError(0);
      CHECK(!files.CopyPlainFile(name, foreign + "\\linked.bin"));
      CHECK(GetLastError() == ERROR_TOO_MANY_LINKS);
      CHECK(!files.FileExists(foreign + "\\linked.bin"));
    }
  }
  SetLastError(0);
  CHECK(!files.CopyPlainFile(foreign, root + "\\관리자 전용\\folder.bin"));
  CHECK(GetLastError() == ERROR_ACCESS_DENIED);
  CHECK(!files.CopyPlainFile(root + "\\관리자 전용\\missing.bin", foreign + "\\missing.bin"));
  CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);

  // A held file: others may read it, nobody may write, rename or delete it.
  const std::string package = folder + "\\pkg.exe";
  {
    auto held = files.HoldFile(package);
    HANDLE writer = CreateFileW(ToWide(package).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    HANDLE reader = CreateFileW(ToWide(package).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(reader != INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    CHECK(!DeleteFileW(ToWide(package).c_str()));
    CHECK(!MoveFileExW(ToWide(package).c_str(), ToWide(package + ".old").c_str(), MOVEFILE_REPLACE_EXISTING));
    CHECK(!files.WriteFile(package, "MZ swapped"));
    std::string read;
    held->ReadPieces([&](const char* data, size_t size) { read.append(data, size); });
    held->ReadPieces([&](const char* data, size_t size) { read.append(data, size); });  // from the start again
    CHECK(read == "MZMZ");
  }
  CHECK(files.WriteFile(package, "MZ next"));
  // A file open for writing elsewhere cannot be held.
  HANDLE writer = CreateFileW(ToWide(package).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(writer != INVALID_HANDLE_VALUE);
  CHECK(RaisesPlatformError([&] { files.HoldFile(package); }));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  FreeSid(admins);
  FreeSid(system);
  FreeSid(users);
}

void TestReplaceFile(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("replace file\n");
  CHECK(files.ForceDirectories(root + "\\교체"));
  const std::string target = root + "\\교체\\설정 파일.ini";
  const std::string fresh = root + "\\교체\\설정 파일.ini.새것";
  CHECK(files.WriteFile(target, "[예전]\r\n값=1\r\n"));
  CHECK(files.WriteFile(fresh, "[새것]\r\n"));
  CHECK(files.ReplaceFile(fresh, target));
  CHECK(files.ReadFile(target) == "[새것]\r\n");
  CHECK(!files.FileExists(fresh));

  // To a name that does not exist yet: a plain rename.
  const std::string other = root + "\\교체\\다른 이름.ini";
  CHECK(files.ReplaceFile(target, other));
  CHECK(files.ReadFile(other) == "[새것]\r\n");
  CHECK(!files.FileExists(target));

  system.SetLastError(0);
  CHECK(!files.ReplaceFile(fresh, other));  // the source is gone
  CHECK(system.GetLastError() == kErrorFileNotFound);
  CHECK(files.ReadFile(other) == "[새것]\r\n");

  // Into a folder that does not exist.
  CHECK(files.WriteFile(fresh, "x"));
  system.SetLastError(0);
  CHECK(!files.ReplaceFile(fresh, root + "\\교체\\없는 폴더\\파일.ini"));
  CHECK(system.GetLastError() == kErrorPathNotFound);
  CHECK(files.ReadFile(fresh) == "x");
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar; the
// checks below compute expected times with it, independently of Windows.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int64_t UnixFromFields(const LocalTime& time) {
  return DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

std::string Format(const LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year, time.month, time.day, time.hour,
                time.minute, time.second, time.millisecond);
  return text;
}

void TestModifiedTime(Win32FileSystem& files, Win32System& system, const std::string& root) {
  std::printf("modification times\n");
  CHECK(files.ForceDirectories(root + "\\시각"));
  const std::string path = root + "\\시각\\날짜 파일.txt";
  CHECK(files.WriteFile(path, "x"));

  // A file written just now carries about the C library's clock.
  const auto written = files.GetModifiedTime(path);
  CHECK(written.has_value());
  const int64_t clock = static_cast<int64_t>(std::time(nullptr));
  if (written) CHECK(*written >= clock - 5 && *written <= clock + 5);

  // 2009, after 2038 (beyond 32 bits), before 1970, and the first of 1980 (DOS dates).
  for (const int64_t when : {int64_t{1234567890}, int64_t{4102444801}, int64_t{-31536000}, int64_t{315532800}}) {
    CHECK(files.SetModifiedTime(path, when));
    const auto read = files.GetModifiedTime(path);
    CHECK(read == std::optional<int64_t>(when));
    if (read != std::optional<int64_t>(when)) {
      std::printf("  set %lld, read %lld\n", static_cast<long long>(when), static_cast<long long>(read.value_or(-1)));
    }
    // The raw FILETIME, converted by hand.
    WIN32_FILE_ATTRIBUTE_DATA data;
    CHECK(::GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data));
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    CHECK(ticks == static_cast<uint64_t>(when + 11644473600LL) * 10000000u);
  }
  CHECK(files.ReadFile(path) == "x");  // only the time changed

  CHECK(files.SetModifiedTime(root + "\\시각", 1234567890));  // a folder takes a time as well
  CHECK(files.GetModifiedTime(root + "\\시각") == std::optional<int64_t>(1234567890));

  CHECK(!files.GetModifiedTime(root + "\\시각\\없는 파일.txt").has_value());
  system.SetLastError(0);
  CHECK(!files.SetModifiedTime(root + "\\시각\\없는 파일.txt", 1234567890));
  CHECK(system.GetLastError() == kErrorFileNotFound);
  system.SetLastError(0);
  CHECK(!files.SetModifiedTime(path, -11644473601LL));  // before 1601
  CHECK(system.GetLastError() == ERROR_INVALID_PARAMETER);
}

void TestLocalTime(Win32System& system) {
  std::printf("local time\n");
  TIME_ZONE_INFORMATION zone;
  const DWORD zoneId = ::GetTimeZoneInformation(&zone);
  const bool noDaylightSaving = zoneId == TIME_ZONE_ID_UNKNOWN || zone.DaylightDate.wMonth == 0;
  std::printf("  zone [%s] bias %ld min, daylight saving %s\n", FromWide(zone.StandardName).c_str(), zone.Bias,
              noDaylightSaving ? "none" : "yes");

  const int64_t times[] = {0, 951825600 /* 2000-02-29 12:00 */, 1234567890, 1700000000, 4102444801};
  for (const int64_t utc : times) {
    const LocalTime local = system.UtcToLocal(utc);
    CHECK(system.LocalToUtc(local) == utc);
    CHECK(local.millisecond == 0);
    if (noDaylightSaving) {
      // The fields, read as if they were UTC, lie the zone's bias away.
      CHECK(UnixFromFields(local) == utc - static_cast<int64_t>(zone.Bias) * 60);
    }
  }
  const LocalTime sample = system.UtcToLocal(1700000000);
  std::printf("  UtcToLocal(1700000000) = %s\n", Format(sample).c_str());
  if (noDaylightSaving && zone.Bias == -540) {  // Korea: UTC+9 all year
    CHECK(Format(sample) == "2023-11-15 07:13:20.000");
    LocalTime midnight;
    midnight.year = 2024;
    midnight.month = 1;
    midnight.day = 1;
    CHECK(system.LocalToUtc(midnight) == 1704034800);  // 2023-12-31 15:00 UTC
  }

  // The clock read both ways agrees with the C library's.
  const int64_t clock = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = system.LocalToUtc(system.Now());
  CHECK(now >= clock - 5 && now <= clock + 5);

  // Milliseconds are dropped, not rounded.
  LocalTime withMilliseconds = system.UtcToLocal(1234567890);
  withMilliseconds.millisecond = 999;
  CHECK(system.LocalToUtc(withMilliseconds) == 1234567890);

  LocalTime impossible;
  impossible.year = 2023;
  impossible.month = 2;
  impossible.day = 30;
  CHECK(system.LocalToUtc(impossible) == 0);
  impossible.month = 13;
  impossible.day = 1;
  CHECK(system.LocalToUtc(impossible) == 0);
  impossible.month = -1;
  CHECK(system.LocalToUtc(impossible) == 0);

  // Beyond what Windows represents: clamped, not garbage.
  const LocalTime early = system.UtcToLocal(-20000000000LL);
  CHECK(early.year == 1601);
  const LocalTime late = system.UtcToLocal(INT64_MAX);
  CHECK(late.year == 30828);
}

// ---------------------------------------------------------------------- HTTP
// What http_fixture.py serves; keep the two in step.

const char kSmallText[] = "코르발트 작은 파일\r\n";
const char kKoreanText[] = "한글 이름의 파일\r\n";
constexpr int64_t kDataSize = 16 * 65536 + 1234;
constexpr int64_t kFileTime = 1234567890;
constexpr int64_t kShortAnnounced = 100000;
constexpr int64_t kShortSent = 30000;
constexpr double kStallSeconds = 2.0;
constexpr int64_t kHugeLength = 5000000000LL;
constexpr int64_t kCutAt = 40000;
constexpr size_t kResumeSize = 300000;
constexpr int64_t kResumeCut = 120000;
constexpr int64_t kEndlessSize = 64 * 1024 * 1024;
constexpr int64_t kPacedSize = 36 * 65536;
const char kGoodBody[] = "a good package\r\n";
const char kFutureBody[] = "from the future\r\n";

unsigned char Pattern(uint64_t i) {
  return static_cast<unsigned char>(((i + (i >> 8) * 7 + (i >> 16) * 13) * 31 + 7) & 0xFF);
}

bool MatchesPattern(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != Pattern(i)) return false;
  }
  return true;
}

double Seconds() {
  LARGE_INTEGER frequency, now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs the request; true when it raised HttpError. Its status and text are handed back.
bool RaisesHttpError(const std::function<void()>& request, int* status = nullptr, std::string* text = nullptr,
                     double* seconds = nullptr) {
  const double start = Seconds();
  bool raised = false;
  try {
    request();
  } catch (const HttpError& error) {
    if (status != nullptr) *status = error.Status();
    if (text != nullptr) *text = error.what();
    raised = true;
  } catch (const std::exception& error) {
    std::printf("  unexpected exception: %s\n", error.what());
  }
  if (seconds != nullptr) *seconds = Seconds() - start;
  return raised;
}

struct Collected {
  std::string body;
  size_t pieces = 0;
  size_t largestPiece = 0;
  std::vector<int64_t> progress;
};

HttpGetReply GetInto(WinInetHttpClient& http, const std::string& url, Collected& collected,
                     uint32_t readTimeoutMs = 5000) {
  return http.Get(
      url, 2000, readTimeoutMs,
      [&](const char* data, size_t size) {
        collected.body.append(data, size);
        ++collected.pieces;
        collected.largestPiece = std::max(collected.largestPiece, size);
      },
      [&](int64_t bytesSoFar) { collected.progress.push_back(bytesSoFar); });
}

// Every piece is followed by a progress call with the body's bytes up to and
// including it (calls while the client waits repeat the count so far).
bool ProgressFollowsPieces(const Collected& collected) {
  std::vector<int64_t> progress;
  for (int64_t bytes : collected.progress) {
    const int64_t last = progress.empty() ? 0 : progress.back();
    if (bytes < last) return false;
    if (bytes != last) progress.push_back(bytes);
  }
  if (progress.size() != collected.pieces) return false;
  for (size_t i = 1; i < progress.size(); ++i) {
    if (progress[i] <= progress[i - 1]) return false;
  }
  return progress.empty() || progress.back() == static_cast<int64_t>(collected.body.size());
}

struct SinkStopped {
  int pieces;
};

struct EndlessGet {
  int64_t sent = -1;
  std::string state;  // "closed": the client went before the end; "whole"
};

// What the server did with each GET of an endless body since the last ask.
std::vector<EndlessGet> EndlessSeen(WinInetHttpClient& http, const std::string& base) {
  Collected collected;
  http.Get(base + "endless-seen", 2000, 30000, [&](const char* data, size_t size) { collected.body.append(data, size); },
           nullptr);
  std::vector<EndlessGet> gets;
  size_t at = 0;
  while (at < collected.body.size()) {
    const size_t end = collected.body.find('\n', at);
    const std::string line = collected.body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? collected.body.size() : end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    gets.push_back(EndlessGet{std::atoll(line.substr(0, blank).c_str()), line.substr(blank + 1)});
  }
  return gets;
}

void TestHttpFiles(Win32FileSystem& files, const std::string& base, const std::string& root) {
  std::printf("HTTP files (%s)\n", base.c_str());
  WinInetHttpClient http;

  std::vector<int64_t> headProgress;
  const HttpHeadReply head =
      http.Head(base + "small.txt", 2000, 5000, [&](int64_t bytes) { headProgress.push_back(bytes); });
  CHECK(head.status == 200);
  CHECK(head.contentLength == std::optional<int64_t>(std::string(kSmallText).size()));
  CHECK(head.lastModified == std::optional<int64_t>(kFileTime));
  CHECK(!headProgress.empty());
  CHECK(std::all_of(headProgress.begin(), headProgress.end(), [](int64_t bytes) { return bytes == 0; }));
  CHECK(http.Head(base + "small.txt", 2000, 5000, nullptr).status == 200);  // without a progress handler

  Collected small;
  const HttpGetReply smallReply = GetInto(http, base + "small.txt", small);
  CHECK(smallReply.status == 200);
  CHECK(small.body == kSmallText);
  CHECK(smallReply.received == static_cast<int64_t>(small.body.size()));
  CHECK(smallReply.contentLength == std::optional<int64_t>(small.body.size()));
  CHECK(ProgressFollowsPieces(small));

  // A body of many pieces, straight into a file.
  CHECK(files.ForceDirectories(root + "\\받기"));
  const std::string target = root + "\\받기\\data.bin";
  {
    auto writer = files.CreateFileWriter(target);
    Collected data;
    const HttpGetReply reply = http.Get(
        base + "data.bin", 2000, 5000,
        [&](const char* bytes, size_t size) {
          writer->Write(bytes, size);
          ++data.pieces;
          data.largestPiece = std::max(data.largestPiece, size);
          data.body.append(bytes, size);
        },
        [&](int64_t bytesSoFar) { data.progress.push_back(bytesSoFar); });
    writer->Close();
    CHECK(reply.status == 200);
    CHECK(reply.received == kDataSize);
    CHECK(reply.contentLength == std::optional<int64_t>(kDataSize));
    CHECK(data.largestPiece <= 1024 * 1024);
    CHECK(data.pieces >= 2);
    CHECK(ProgressFollowsPieces(data));
    std::printf("  data.bin: %zu pieces, largest %zu bytes\n", data.pieces, data.largestPiece);
  }
  const std::string saved = files.ReadFile(target);
  CHECK(static_cast<int64_t>(saved.size()) == kDataSize);
  CHECK(MatchesPattern(saved));

  // A Korean name with a space, in a Korean folder, written unescaped in the URL.
  const HttpHeadReply koreanHead = http.Head(base + "폴더/한글 파일.txt", 2000, 5000, nullptr);
  CHECK(koreanHead.status == 200);
  CHECK(koreanHead.contentLength == std::optional<int64_t>(std::string(kKoreanText).size()));
  Collected korean;
  CHECK(GetInto(http, base + "폴더/한글 파일.txt", korean).status == 200);
  CHECK(korean.body == kKoreanText);

  // The request asks every cache to step aside, and names the setup.
  Collected echo;
  GetInto(http, base + "echo-headers", echo);
  const std::string headers = LowerCase(echo.body);
  CHECK(headers.find("pragma: no-cache") != std::string::npos);
  CHECK(headers.find("user-agent: corvaltpos setup") != std::string::npos);
  CHECK(headers.find("if-modified-since") == std::string::npos);
}

void TestHttpReplies(const std::string& base) {
  std::printf("HTTP replies of other kinds\n");
  WinInetHttpClient http;

  // Redirects are followed, for HEAD and GET alike.
  const HttpHeadReply redirectedHead = http.Head(base + "redirect", 2000, 5000, nullptr);
  CHECK(redirectedHead.status == 200);
  CHECK(redirectedHead.contentLength == std::optional<int64_t>(kDataSize));
  Collected redirected;
  const HttpGetReply redirectReply = GetInto(http, base + "redirect", redirected);
  CHECK(redirectReply.status == 200);
  CHECK(static_cast<int64_t>(redirected.body.size()) == kDataSize);
  CHECK(MatchesPattern(redirected.body));

  const HttpHeadReply noDate = http.Head(base + "no-date", 2000, 5000, nullptr);
  CHECK(noDate.status == 200);
  CHECK(!noDate.lastModified.has_value());
  CHECK(noDate.contentLength == std::optional<int64_t>(8));
  // Last-Modified in each form HTTP allows, and texts that are no date.
  const struct {
    const char* form;
    std::optional<int64_t> time;
  } dated[] = {
      {"imf", kFileTime},      {"imf-no-zone", kFileTime},  {"rfc850", kFileTime},     {"asctime", kFileTime},
      {"1900", -2208988800LL}, {"feb-31", std::nullopt},     {"garbage", std::nullopt}, {"empty", std::nullopt},
  };
  for (const auto& form : dated) {
    const HttpHeadReply reply = http.Head(base + "dated/" + form.form, 2000, 5000, nullptr);
    CHECK(reply.status == 200);
    CHECK(reply.lastModified == form.time);
    if (reply.lastModified != form.time) {
      std::printf("  Last-Modified of form %s read as %lld\n", form.form,
                  static_cast<long long>(reply.lastModified.value_or(-1)));
    }
  }

  const HttpHeadReply huge = http.Head(base + "huge", 2000, 5000, nullptr);
  CHECK(huge.contentLength == std::optional<int64_t>(kHugeLength));
  CHECK(huge.lastModified == std::optional<int64_t>(kFileTime));

  // No length: the body runs until the server closes, and that is no error.
  const HttpHeadReply noLengthHead = http.Head(base + "no-length", 2000, 5000, nullptr);
  CHECK(noLengthHead.status == 200);
  CHECK(!noLengthHead.contentLength.has_value());
  Collected noLength;
  const HttpGetReply noLengthReply = GetInto(http, base + "no-length", noLength);
  CHECK(!noLengthReply.contentLength.has_value());
  CHECK(noLengthReply.received == 1400);
  CHECK(noLength.body.size() == 1400);

  // 404: an error with the status, for HEAD and GET, and no body reaches the sink.
  int status = 0;
  std::string text;
  CHECK(RaisesHttpError([&] { http.Head(base + "gone", 2000, 5000, nullptr); }, &status, &text));
  CHECK(status == 404);
  CHECK(text == "HTTP 404 Not Found");
  std::printf("  HEAD 404: \"%s\"\n", text.c_str());
  Collected gone;
  status = 0;
  CHECK(RaisesHttpError([&] { GetInto(http, base + "gone", gone); }, &status, &text));
  CHECK(status == 404);
  CHECK(gone.pieces == 0);
  CHECK(gone.progress.empty());
  status = 0;
  CHECK(RaisesHttpError([&] { GetInto(http, base + "없는 파일.7z", gone); }, &status));
  CHECK(status == 404);
  status = 0;
  CHECK(RaisesHttpError([&] { http.Get(base + "huge", 2000, 5000, nullptr, nullptr); }, &status, &text));
  CHECK(status == 501);

  // A body cut short of its announced length.
  Collected cut;
  status = -1;
  CHECK(RaisesHttpError([&] { GetInto(http, base + "short", cut); }, &status, &text));
  CHECK(status == 200);
  CHECK(!text.empty());
  CHECK(static_cast<int64_t>(cut.body.size()) <= kShortSent);
  CHECK(static_cast<int64_t>(cut.body.size()) < kShortAnnounced);
  std::printf("  short body: %zu bytes reached the sink, \"%s\"\n", cut.body.size(), text.c_str());

  // The client stays usable after each of those.
  Collected after;
  CHECK(GetInto(http, base + "small.txt", after).status == 200);
  CHECK(after.body == kSmallText);
}

void TestHttpHandlersThrow(const std::string& base) {
  std::printf("HTTP sink and progress handler raising\n");
  WinInetHttpClient http;
  int pieces = 0;
  bool stoppedBySink = false;
  try {
    http.Get(
        base + "data.bin", 2000, 5000,
        [&](const char*, size_t) {
          if (++pieces == 2) throw SinkStopped{pieces};
        },
        nullptr);
  } catch (const SinkStopped& stop) {
    stoppedBySink = stop.pieces == 2;
  } catch (...) {
  }
  CHECK(stoppedBySink);
  CHECK(pieces == 2);

  bool stoppedByProgress = false;
  try {
    http.Get(base + "data.bin", 2000, 5000, nullptr, [&](int64_t bytesSoFar) {
      if (bytesSoFar > 0) throw std::out_of_range("cancelled at " + std::to_string(bytesSoFar));
    });
  } catch (const std::out_of_range& error) {
    stoppedByProgress = std::string(error.what()).rfind("cancelled at ", 0) == 0;
  } catch (...) {
  }
  CHECK(stoppedByProgress);

  bool headStopped = false;
  try {
    http.Head(base + "small.txt", 2000, 5000, [](int64_t) { throw SinkStopped{0}; });
  } catch (const SinkStopped&) {
    headStopped = true;
  } catch (...) {
  }
  CHECK(headStopped);

  // A sink that raises in the middle of a body that runs on: the GET ends
  // at once, and its connection with it, long before the body would.
  EndlessSeen(http, base);  // forget earlier ones
  int endlessPieces = 0;
  bool endlessStopped = false;
  const double endlessStart = Seconds();
  try {
    http.Get(
        base + "endless", 2000, 5000,
        [&](const char*, size_t) {
          if (++endlessPieces == 1) throw SinkStopped{1};
        },
        nullptr);
  } catch (const SinkStopped&) {
    endlessStopped = true;
  } catch (...) {
  }
  const double endlessSeconds = Seconds() - endlessStart;
  CHECK(endlessStopped);
  CHECK(endlessPieces == 1);
  CHECK(endlessSeconds < 2.0);
  const std::vector<EndlessGet> endless = EndlessSeen(http, base);
  CHECK(endless.size() == 1);
  for (const EndlessGet& get : endless) {
    CHECK(get.state == "closed");
    CHECK(get.sent < kEndlessSize / 8);
    std::printf("  sink raising in an endless body: back after %.2f s, the server got %lld of %lld bytes out\n",
                endlessSeconds, static_cast<long long>(get.sent), static_cast<long long>(kEndlessSize));
  }

  Collected after;
  const HttpGetReply reply = GetInto(http, base + "data.bin", after);
  CHECK(reply.received == kDataSize);
  CHECK(MatchesPattern(after.body));
}

// Told the file's length, the client refuses another Content-Length before
// the sink sees a byte, and reads a body that runs on only one byte past it.
void TestHttpFileLength(const std::string& base) {
  std::printf("HTTP with the file's length known\n");
  WinInetHttpClient http;
  auto get = [&](const std::string& path, int64_t fileLength, Collected& collected) {
    return http.Get(
        base + path, 2000, 5000,
        [&](const char* data, size_t size) {
          collected.body.append(data, size);
          ++collected.pieces;
        },
        nullptr, nullptr, fileLength);
  };
  Collected whole;
  CHECK(get("data.bin", kDataSize, whole).received == kDataSize);
  CHECK(MatchesPattern(whole.body));
  for (const int64_t wrong : {kDataSize - 1, kDataSize + 1}) {
    Collected refused;
    int status = -1;
    std::string text;
    CHECK(RaisesHttpError([&] { get("data.bin", wrong, refused); }, &status, &text));
    CHECK(status == 200);
    CHECK(refused.pieces == 0);
    CHECK(text == "응답의 Content-Length(" + std::to_string(kDataSize) + ")가 파일의 크기(" + std::to_string(wrong) +
                      ")와 다릅니다");
  }
  // A chunked body of the very length is whole.
  Collected chunked;
  CHECK(get("chunked", kCutAt, chunked).received == kCutAt);

  EndlessSeen(http, base);
  Collected runsOn;
  int status = -1;
  std::string text;
  double seconds = 0;
  CHECK(RaisesHttpError([&] { get("endless", 10, runsOn); }, &status, &text, &seconds));
  CHECK(status == 200);
  CHECK(text.find("본문이 파일의 크기(10)를 넘습니다") != std::string::npos);
  CHECK(runsOn.body.size() == 11);
  CHECK(MatchesPattern(runsOn.body));
  CHECK(seconds < 2.0);
  const std::vector<EndlessGet> endless = EndlessSeen(http, base);
  CHECK(endless.size() == 1);
  for (const EndlessGet& seen : endless) {
    CHECK(seen.state == "closed");
    CHECK(seen.sent < kEndlessSize / 8);
    std::printf("  endless body for a file of 10 bytes: %zu bytes reached the sink, the server got %lld out, %.2f s\n",
                runsOn.body.size(), static_cast<long long>(seen.sent), seconds);
  }
}

// The floor of a body's pace, as the libcurl client applies it: a trickle
// fails within about a window, whatever the read time-out; a body that keeps
// pace arrives whole even when a whole piece of 1 MiB takes longer than a
// window to come.
void TestHttpSpeedFloor(const std::string& base) {
  std::printf("HTTP speed floor\n");
  WinInetHttpClient http;
  http.SetSpeedFloor(HttpSpeedFloor{1000, 1500});
  Collected trickle;
  int status = -1;
  std::string text;
  double seconds = 0;
  CHECK(RaisesHttpError([&] { GetInto(http, base + "trickle", trickle, 10000); }, &status, &text, &seconds));
  CHECK(status == 200);
  CHECK(text.find("전송 속도가 너무 느립니다: ") == 0);
  CHECK(text.find("바이트 (최소 초당 1000바이트, 1500 ms마다)") != std::string::npos);
  CHECK(seconds >= 1.4);
  CHECK(seconds < 3.0);
  std::printf("  trickle of 40 bytes/s, floor 1000 bytes/s over 1.5 s: failed after %.2f s, \"%s\"\n", seconds,
              text.c_str());

  // A body that comes at its pace is never cut. The window is wider here:
  // on a machine loaded by other builds the fixture can stall for a second
  // and a half, which is no fault of the client.
  http.SetSpeedFloor(HttpSpeedFloor{1000, 5000});
  Collected paced;
  const double start = Seconds();
  const HttpGetReply reply = GetInto(http, base + "paced", paced, 10000);
  seconds = Seconds() - start;
  CHECK(reply.received == kPacedSize);
  CHECK(static_cast<int64_t>(paced.body.size()) == kPacedSize);
  CHECK(MatchesPattern(paced.body));
  CHECK(seconds >= 3.5);  // it did come at its pace
  std::printf("  %lld bytes at about 530 KiB/s in %zu pieces: whole after %.2f s\n", static_cast<long long>(kPacedSize),
              paced.pieces, seconds);

  // Still usable.
  Collected after;
  CHECK(GetInto(http, base + "small.txt", after).status == 200);
  CHECK(after.body == kSmallText);
}

void TestHttpTwoClients(Win32FileSystem& files, const std::string& base, const std::string& root) {
  std::printf("HTTP: two clients at the same time\n");
  WinInetHttpClient http;
  http.SetSpeedFloor(HttpSpeedFloor{1000, 5000});
  // The worker fetches the paced file (about 4 s) with a client made by the
  // window's one, into a folder of this PC, while the window's client
  // fetches other files.
  std::string paced;
  for (int64_t i = 0; i < kPacedSize; ++i) paced += static_cast<char>(Pattern(static_cast<uint64_t>(i)));
  CHECK(files.ForceDirectories(root));
  const TAheadJob job{base + "paced", root + "\\paced.bin", Sha256Hex(paced), kPacedSize};
  TFetchAhead ahead;
  CHECK(ahead.Start(http.NewClient(), files, {job}));
  Collected data;
  CHECK(GetInto(http, base + "data.bin", data).status == 200);
  CHECK(static_cast<int64_t>(data.body.size()) == kDataSize && MatchesPattern(data.body));
  Collected small;
  CHECK(GetInto(http, base + "small.txt", small).status == 200);
  CHECK(small.body == kSmallText);
  // Both came while the worker's transfer was still under way.
  CHECK(ahead.StateOf(job.target) == std::optional<TAheadState>(TAheadState::Running));
  CHECK(ahead.WaitFor(job.target, 20000));
  CHECK(ahead.StateOf(job.target) == std::optional<TAheadState>(TAheadState::Done));
  CHECK(files.ReadFile(job.target) == paced);
  CHECK(!files.FileExists(job.target + TFetchAhead::kTempSuffix));
  for (const TAheadLogLine& line : ahead.TakeLog()) std::printf("  %s\n", line.text.c_str());

  // A cancel ends the worker's transfer at once and leaves nothing.
  const TAheadJob again{base + "paced", root + "\\again.bin", Sha256Hex(paced), kPacedSize};
  CHECK(ahead.Start(http.NewClient(), files, {again}) == false);  // one worker at a time
  ahead.Stop();
  CHECK(ahead.Start(http.NewClient(), files, {again}));
  const double start = Seconds();
  while (ahead.Current().empty() && Seconds() - start < 5) ::Sleep(10);
  ::Sleep(300);
  const double stopping = Seconds();
  ahead.Stop();
  const double took = Seconds() - stopping;
  CHECK(took < 1.0);
  CHECK(ahead.StateOf(again.target) == std::optional<TAheadState>(TAheadState::Failed));
  CHECK(!files.FileExists(again.target));
  CHECK(!files.FileExists(again.target + TFetchAhead::kTempSuffix));
  std::printf("  cancelled transfer ended %.2f s after the stop\n", took);
}

void TestHttpFailures(const std::string& base, const std::string& blackHole) {
  std::printf("HTTP failures and time-outs\n");
  WinInetHttpClient http;
  int status = -1;
  std::string text;
  double seconds = 0;

  // The reply waits longer than the read time-out.
  CHECK(RaisesHttpError([&] { http.Head(base + "stall-reply", 1000, 1000, nullptr); }, &status, &text, &seconds));
  CHECK(status == 0);
  CHECK(!text.empty());
  CHECK(seconds < kStallSeconds - 0.2);
  std::printf("  reply later than the 1 s read time-out: %.2f s, \"%s\"\n", seconds, text.c_str());

  // The body stops in the middle for longer than the read time-out.
  Collected stalled;
  status = -1;
  CHECK(RaisesHttpError([&] { GetInto(http, base + "stall-body", stalled, 1000); }, &status, &text, &seconds));
  CHECK(status == 200);
  CHECK(!text.empty());
  CHECK(seconds < kStallSeconds - 0.2);
  CHECK(stalled.body.size() < 1000);
  std::printf("  body stalled past the 1 s read time-out: %.2f s, %zu bytes, \"%s\"\n", seconds,
              stalled.body.size(), text.c_str());

  // Slow, but within the read time-out: the short connect time-out does not
  // cut a reply that is merely late, on a fresh or on a kept-alive connection.
  for (int round = 0; round < 2; ++round) {
    double start = Seconds();
    const HttpHeadReply late = http.Head(base + "stall-reply", 1000, 10000, nullptr);
    seconds = Seconds() - start;
    CHECK(late.status == 200);
    CHECK(seconds >= kStallSeconds - 0.5);
    Collected slow;
    start = Seconds();
    const HttpGetReply slowReply = http.Get(
        base + "stall-body", 1000, 10000, [&](const char* data, size_t size) { slow.body.append(data, size); },
        nullptr);
    CHECK(slowReply.received == 1000);
    CHECK(slow.body == std::string(100, 'b') + std::string(900, 'b'));
    CHECK(Seconds() - start >= kStallSeconds - 0.5);
  }

  // Nobody listens: refused at once.
  status = -1;
  CHECK(RaisesHttpError([&] { http.Head("http://127.0.0.1:1/small.txt", 1000, 1000, nullptr); }, &status, &text,
                        &seconds));
  CHECK(status == 0);
  CHECK(!text.empty());
  CHECK(seconds < 5.0);
  std::printf("  refused connection: %.2f s, \"%s\"\n", seconds, text.c_str());

  // A connection that is never answered: the connect time-out ends it.
  if (!blackHole.empty()) {
    status = -1;
    CHECK(RaisesHttpError([&] { http.Head(blackHole + "small.txt", 1000, 1000, nullptr); }, &status, &text,
                          &seconds));
    CHECK(status == 0);
    CHECK(!text.empty());
    CHECK(seconds < 2.5);
    std::printf("  unanswered connection, 1 s connect time-out: %.2f s, \"%s\"\n", seconds, text.c_str());
  }

  // Addresses the client does not take.
  for (const char* url : {"https://127.0.0.1/", "ftp://127.0.0.1/file", "no address at all", ""}) {
    status = -1;
    CHECK(RaisesHttpError([&] { http.Head(url, 1000, 1000, nullptr); }, &status, &text));
    CHECK(status == 0);
    CHECK(!text.empty());
  }

  // Still usable afterwards.
  Collected after;
  CHECK(GetInto(http, base + "small.txt", after).status == 200);
  CHECK(after.body == kSmallText);
}


// Replies a real server may send that deliver no file, and waits that keep
// the caller's message loop running.
void TestHttpMisbehaving(const std::string& base) {
  std::printf("HTTP replies that deliver no file\n");
  WinInetHttpClient http;
  const struct {
    const char* path;
    int status;
  } refused[] = {{"loop", 302}, {"moved", 301}, {"no-content", 204}, {"not-modified", 304}};
  for (const auto& reply : refused) {
    for (int method = 0; method < 2; ++method) {
      int status = -1;
      std::string text;
      double seconds = 0;
      Collected body;
      const bool raised = RaisesHttpError(
          [&] {
            if (method == 0) {
              http.Head(base + reply.path, 2000, 5000, nullptr);
            } else {
              GetInto(http, base + reply.path, body);
            }
          },
          &status, &text, &seconds);
      CHECK(raised);
      CHECK(status == reply.status);
      CHECK(body.body.empty());
      CHECK(seconds < 10.0);
      std::printf("  %s %s: %d after %.2f s, \"%s\"\n", method == 0 ? "HEAD" : "GET", reply.path, status, seconds,
                  text.c_str());
    }
  }
  Collected whole;
  CHECK(GetInto(http, base + "chunked", whole).received == kCutAt);

  // While the reply is late, progress runs (the window's message loop with it).
  std::vector<int64_t> waiting;
  const double start = Seconds();
  const HttpHeadReply late =
      http.Head(base + "stall-reply", 1000, 10000, [&](int64_t bytes) { waiting.push_back(bytes); });
  CHECK(late.status == 200);
  CHECK(waiting.size() >= 10);
  std::printf("  late reply: %zu progress calls in %.2f s\n", waiting.size(), Seconds() - start);
  // And while the body stalls in the middle.
  Collected stalled;
  const double bodyStart = Seconds();
  const HttpGetReply slow = GetInto(http, base + "stall-body", stalled, 10000);
  CHECK(slow.received == 1000);
  CHECK(stalled.progress.size() >= 10);
  CHECK(ProgressFollowsPieces(stalled));
  std::printf("  stalled body: %zu progress calls in %.2f s\n", stalled.progress.size(), Seconds() - bodyStart);
}

// ---------------------------------------------------------------- the download call

// The setup's window over the Win32 platform with WinINet, a quiet desktop
// and the fixture's settings, for the download call: the target folder
// <root>\설치\ and the files folder <root>\<folderName>\.
struct DownloadRig {
  DownloadRig(Win32Registry& registry, Win32FileSystem& files, Win32System& system, const std::string& root,
              const std::string& folderName)
      : platform{registry, files, system, desktop, processes, http, shell, profiles, services, database},
        application(platform),
        form(platform, application, FixtureSettings()) {
    form.SetupFolderEdit.SetText(root + "\\설치\\");
    form.SourceFolder = root + "\\" + folderName + "\\";
  }
  Win32Processes processes;
  WinInetHttpClient http;
  QuietDesktop desktop;
  Win32Shell shell;
  Win32ProfileFiles profiles;
  Win32ServiceManager services;
  OdbcDatabase database;
  Platform platform;
  TApplication application;
  TSetupMainForm form;
};

// HTTPDownload itself, with WinINet and the Win32 file system, against a
// server that misbehaves: nothing but a whole file lands under its name, and
// an abort leaves code 59 for the caller.
void TestDownloadCall(Win32Registry& registry, Win32FileSystem& files, Win32System& system, const std::string& base,
                      const std::string& root) {
  std::printf("the download call against a misbehaving server\n");
  DownloadRig rig(registry, files, system, root, "받은 파일");
  WinInetHttpClient& http = rig.http;
  QuietDesktop& desktop = rig.desktop;
  TSetupMainForm& form = rig.form;
  const std::string folder = form.SourceFolder;

  auto download = [&](const std::string& entry, const std::string& baseFolder, bool onlyIfNewer = false) {
    THTTPResult results;
    system.SetLastError(0);
    const double start = Seconds();
    form.HTTPDownload("Test", "", {entry}, onlyIfNewer, base + baseFolder, "", results);
    const uint32_t code = system.GetLastError();
    std::printf("  %s%s: %s, code %u, %.2f s\n", baseFolder.c_str(), entry.c_str(),
                results.size() == 1 && results[0] ? "in place" : "not in place", code, Seconds() - start);
    system.SetLastError(code);
    return results.size() == 1 && results[0];
  };

  // Each fails all three attempts and leaves nothing under its name.
  for (const char* entry :
       {"chunked-cut.bin", "no-length-cut.bin", "html-page.bin", "moved.bin", "loop.bin", "no-content.bin"}) {
    CHECK(!download(entry, "dl/"));
    CHECK(system.GetLastError() == 59);
    CHECK(!files.FileExists(folder + entry));
  }
  // A list of sums that fails, or is no list: the attempt fails, code 59.
  for (const char* baseFolder : {"dl-bad-sums/", "dl-html-sums/"}) {
    CHECK(!download("a.bin", baseFolder));
    CHECK(system.GetLastError() == 59);
    CHECK(!files.FileExists(folder + "a.bin"));
  }
  // A folder where the file cannot be written: code 59 still.
  CHECK(files.ForceDirectories(folder + "good.bin.part"));
  CHECK(!download("good.bin", "dl/"));
  CHECK(system.GetLastError() == 59);
  files.ShellDelete(folder + "good.bin.part");

  // Good files, names with dots and Korean names among them.
  CHECK(download("good.bin", "dl/"));
  CHECK(files.ReadFile(folder + "good.bin") == kGoodBody);
  CHECK(download("Data/any..v2.bin", "dl/"));
  CHECK(files.ReadFile(folder + "any..v2.bin") == kGoodBody);
  CHECK(download("설치 파일.bin", "dl/"));
  CHECK(files.ReadFile(folder + "설치 파일.bin") == kGoodBody);
  // Device names are refused without a request.
  for (const char* device : {"NUL", "COM1.bin", "aux.txt"}) {
    CHECK(!download(device, "dl/"));
  }
  // A date after 2107 is newer than the file that is there.
  CHECK(files.WriteFile(folder + "future.bin", "old"));
  CHECK(download("future.bin", "dl/", true));
  CHECK(files.ReadFile(folder + "future.bin") == kFutureBody);

  // Where the signed list gives the length, a body that runs on past it is
  // stopped at once and never lands, not even as a part; a probe that
  // announces another length is not believed; the very length lands.
  CHECK(download("good.bin", "dl-size/"));
  CHECK(files.ReadFile(folder + "good.bin") == kGoodBody);
  EndlessSeen(http, base);
  CHECK(!download("endless.bin", "dl-size/"));
  CHECK(system.GetLastError() == 59);
  CHECK(!files.FileExists(folder + "endless.bin"));
  CHECK(!files.FileExists(folder + "endless.bin.part"));
  const std::vector<EndlessGet> endless = EndlessSeen(http, base);
  CHECK(endless.size() == 3);  // three attempts
  for (const EndlessGet& get : endless) {
    CHECK(get.state == "closed");
    CHECK(get.sent < kEndlessSize / 8);
    std::printf("  endless.bin: the server got %lld of %lld bytes out\n", static_cast<long long>(get.sent),
                static_cast<long long>(kEndlessSize));
  }
  CHECK(!download("head-lies.bin", "dl-size/"));
  CHECK(system.GetLastError() == 59);
  CHECK(!files.FileExists(folder + "head-lies.bin"));

  // A transfer that breaks is continued by the next attempt: Range with If-Range, 206.
  CHECK(download("big.bin", "dl-resume/"));
  const std::string resumed = files.ReadFile(folder + "big.bin");
  CHECK(resumed.size() == kResumeSize);
  CHECK(MatchesPattern(resumed));
  CHECK(!files.FileExists(folder + "big.bin.part"));
  Collected seen;
  GetInto(http, base + "dl-resume/seen", seen);
  CHECK(seen.body == "-|\nbytes=" + std::to_string(kResumeCut) + "-|\"resume-1\"\n");
  CHECK(desktop.boxes == 0);
  CHECK(desktop.processed > 0);
}

// ---------------------------------------------------------------- a close during a request
// What http_fixture.py serves under /cancel/ and /cancel-listed/: i & 0xFF.
constexpr int64_t kMiB = 1024 * 1024;

bool MatchesCancelBody(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != (i & 0xFF)) return false;
  }
  return true;
}

struct CancelGet {
  std::string path;
  int64_t sent = -1;
  std::string state;   // "closed": the client went before the end; "whole"
  double ago = -1;     // seconds from the end of the GET to the ask
};

// What the server did with each GET of a /cancel*/ file since the last ask.
std::vector<CancelGet> CancelSeen(WinInetHttpClient& http, const std::string& base, bool peek = false) {
  Collected collected;
  http.Get(base + (peek ? "cancel-seen?peek" : "cancel-seen"), 2000, 90000, [&](const char* data, size_t size) { collected.body.append(data, size); },
           nullptr);
  std::vector<CancelGet> gets;
  size_t at = 0;
  while (at < collected.body.size()) {
    const size_t end = collected.body.find('\n', at);
    const std::string line = collected.body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? collected.body.size() : end + 1;
    char path[200] = {0}, state[20] = {0};
    long long sent = -1;
    double ago = -1;
    if (std::sscanf(line.c_str(), "%199s %lld %19s %lf", path, &sent, state, &ago) == 4)
      gets.push_back(CancelGet{path, sent, state, ago});
  }
  return gets;
}

// The user presses "취소" or the close box while a request runs: the call
// ends within a second of the press, whatever the server's pace, nothing
// lands under the file's name, no last-error code is set, and a part stays
// only where the signed list names the file. Every server here would take 20 s
// or more to finish what the press interrupts (the HEAD 30 s; WinINet's own
// guard would end it after 2 s, twice the limit), so a request that the press
// does not end fails the time limit, and the fast body, which the client
// reads in a few seconds, would land whole. Prints, for each, the time from
// the press to the end of the call, and what the server got out.
void TestCloseDuringARequest(Win32Registry& registry, Win32FileSystem& files, Win32System& system,
                             const std::string& base, const std::string& root) {
  std::printf("a close during a request\n");
  struct Case {
    const char* name;
    const char* pace;
    const char* folder;
    const char* file;
    int64_t size;
    // The press: at this many seconds into the call (the click then waits
    // for the window's next look at its messages), or else once the bytes
    // handed on reach `atBytes` (seen as they come).
    double atSeconds;
    int64_t atBytes;
    bool closeBox;  // the close box; else "취소"
    bool listed;    // the folder's signed list names the file
    bool getSent;   // the GET was sent before the press
  };
  const Case cases[] = {
      {"during the HEAD", "slow", "cancel/", "slow-head.bin", kMiB, 0.3, 0, false,
       false, false},
      {"during the HEAD (close box)", "slow", "cancel-listed/", "slow-head.bin", kMiB,
       0.3, 0, true, true, false},
      {"early in the body", "slow", "cancel/", "slow-early.bin", 4 * kMiB, 2.0, 0,
       false, false, true},
      {"early in the body (listed)", "slow", "cancel-listed/", "slow-early.bin", 4 * kMiB,
       2.0, 0, true, true, true},
      {"late in the body", "slow", "cancel/", "slow-late.bin", 8 * kMiB,
       0, 7 * kMiB, true, false, true},
      {"late in the body (listed)", "slow", "cancel-listed/", "slow-late.bin", 8 * kMiB,
       0, 7 * kMiB, false, true, true},
      {"late in the body", "fast", "cancel/", "fast.bin", 256 * kMiB,
       0, 224 * kMiB, true, false, true},
      {"early in the body", "fast", "cancel/", "fast.bin", 256 * kMiB,
       0, 16 * kMiB, false, false, true},
  };
  WinInetHttpClient seen;
  CancelSeen(seen, base);  // forget earlier ones
  for (const Case& c : cases) {
    std::printf("  %s server, %s%s\n", c.pace, c.folder, c.file);
    // A window of its own for each: a closed window stays closed.
    DownloadRig rig(registry, files, system, root, "취소");
    TSetupMainForm& form = rig.form;
    const std::string target = form.SourceFolder + c.file;
    files.ShellDelete(form.SourceFolder);

    const double start = Seconds();
    double pressed = -1;
    int64_t bytesAtPress = -1;
    rig.desktop.onMessages = [&] {
      const int64_t bytes = form.ProgressBar.Position();
      if (pressed >= 0 || (c.atSeconds > 0 ? Seconds() - start < c.atSeconds : bytes < c.atBytes)) return;
      pressed = c.atSeconds > 0 ? start + c.atSeconds : Seconds();
      bytesAtPress = bytes;
      if (c.closeBox) form.Close();
      else form.CloseButtonClick(form.CloseButton);
    };
    THTTPResult results;
    system.SetLastError(0);
    form.HTTPDownload("Test", "", {c.file}, false, base + c.folder, "", results);
    const uint32_t code = system.GetLastError();
    const double returned = Seconds();
    rig.desktop.onMessages = nullptr;

    CHECK(pressed >= 0);
    if (pressed < 0) continue;
    const double afterPress = returned - pressed;
    std::printf("  WinINet, %s server, %s: pressed after %.2f s at %lld bytes of %lld, the call ended %.3f s later\n",
                c.pace, c.name, pressed - start, static_cast<long long>(bytesAtPress),
                static_cast<long long>(c.size), afterPress);
    CHECK(afterPress < 1.0);
    CHECK(results.size() == 1 && !results[0]);
    CHECK(code != 59);  // the code of a call that gave up (the one after a close is not defined)
    CHECK(form.Closing());
    CHECK(!files.FileExists(target));
    const bool partKept = files.FileExists(target + ".part");
    // WinINet hands on a piece of up to 1 MiB once it is whole: before the
    // first, nothing was written, and there is no part to keep.
    CHECK(partKept == (c.listed && c.getSent && bytesAtPress > 0));
    CHECK(files.FileExists(target + ".part.id") == partKept);
    if (partKept) {
      const std::string part = files.ReadFile(target + ".part");
      CHECK(static_cast<int64_t>(part.size()) >= bytesAtPress);
      CHECK(static_cast<int64_t>(part.size()) < c.size);
      CHECK(MatchesCancelBody(part));
    }

    // The server's side, at once: what it got out of the GET so far. The
    // request may go on in WinINet beside the program (see
    // WinInetHttpClient.cpp, CloseElsewhere): Wine's WinINet, closing a
    // request whose body keeps arriving, reads the rest, and a read under
    // way when the body slowed waits for its bytes; both end with the
    // program at the latest. For a fast body the pace of that reading on,
    // over a second, is printed (the fast cases come last).
    const double asked = Seconds();
    std::vector<CancelGet> gets = CancelSeen(seen, base, true);
    if (!gets.empty()) gets.erase(gets.begin(), gets.end() - 1);  // this case's
    CHECK(gets.size() == (c.getSent ? 1u : 0u));
    for (const CancelGet& get : gets) {
      CHECK(get.path == std::string("/") + c.folder + c.file);
      CHECK(get.sent < c.size);
      std::printf("    the server got %lld of %lld bytes out %.2f s after the press (%s)", static_cast<long long>(get.sent),
                  static_cast<long long>(c.size), asked - pressed, get.state.c_str());
      if (std::string(c.pace) == "fast" && get.state == "sending") {
        ::Sleep(1000);
        const std::vector<CancelGet> later = CancelSeen(seen, base, true);
        const double laterAt = Seconds();
        const int64_t sentLater = later.empty() ? -1 : later.back().sent;
        std::printf(", %lld %.2f s after it: %.1f MiB/s read on", static_cast<long long>(sentLater), laterAt - pressed,
                    static_cast<double>(sentLater - get.sent) / (laterAt - asked) / kMiB);
      }
      std::printf("\n");
    }
  }
  files.ShellDelete(root + "\\취소\\");
}

// Signed lists of every size up to the most a setup takes, and one byte more
// (http_fixture.py, /lists/): only a good signature on a list within the
// limit lets the file in, and the program lives on whatever the list's size
// (libgcrypt ends the process on a datum of 64 KiB or more).
void TestListSizes(Win32Registry& registry, Win32FileSystem& files, Win32System& system, const std::string& base,
                   const std::string& root) {
  std::printf("signed lists of every size\n");
  DownloadRig rig(registry, files, system, root, "목록 크기");
  WinInetHttpClient& http = rig.http;
  QuietDesktop& desktop = rig.desktop;
  TSetupMainForm& form = rig.form;
  const std::string folder = form.SourceFolder;
  const size_t limit = 4u << 20;
  for (const size_t size : {size_t{1024}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{1} << 20, limit,
                            limit + 1}) {
    for (const char* signature : {"good", "wrong", "random"}) {
      const std::string where = "lists/" + std::to_string(size) + "-" + signature + "/";
      files.ShellDelete(folder + "a.bin");
      THTTPResult results;
      system.SetLastError(0);
      const double start = Seconds();
      form.HTTPDownload("Test", "", {"a.bin"}, false, base + where, "", results);
      const uint32_t code = system.GetLastError();
      const bool taken = results.size() == 1 && results[0];
      std::printf("  %s: %s, code %u, %.2f s\n", where.c_str(), taken ? "in place" : "not in place", code,
                  Seconds() - start);
      const bool good = size <= limit && std::string(signature) == "good";
      CHECK(taken == good);
      CHECK(code == (good ? 0u : 59u));
      CHECK(good ? files.ReadFile(folder + "a.bin") == kGoodBody : !files.FileExists(folder + "a.bin"));
    }
  }
  // What the check of the largest list costs, apart from its transfer.
  Collected list, signature;
  GetInto(http, base + "lists/" + std::to_string(limit) + "-good/SHA256SUMS", list);
  GetInto(http, base + "lists/" + std::to_string(limit) + "-good/SHA256SUMS.sig", signature);
  const double start = Seconds();
  const SignatureCheck check = CheckSignatures("/lists/" + std::to_string(limit) + "-good/", list.body,
                                               signature.body, {kTestOnlyKeyHex}, true);
  const double checkSeconds = Seconds() - start;
  CHECK(check.good);
  std::string problem;
  const double parseStart = Seconds();
  CHECK(Manifest::Parse(list.body, &problem).has_value());
  std::printf("  a list of %zu bytes: signature checked in %.3f s, parsed in %.3f s\n", list.body.size(),
              checkSeconds, Seconds() - parseStart);
  CHECK(desktop.boxes == 0);
}

// The same call against a server whose Range answers are wrong in each way
// a careless server or proxy can be (http_fixture.py, /adv-*), with a list
// of sums naming the file and without one: a file lands only whole and
// right; a kept part is continued only by a 206 that agrees in every point
// and only where the list's sum checks the splice.
void TestDownloadRanges(Win32Registry& registry, Win32FileSystem& files, Win32System& system,
                        const std::string& base, const std::string& root) {
  std::printf("the download call against wrong answers to Range\n");
  DownloadRig rig(registry, files, system, root, "범위");
  WinInetHttpClient& http = rig.http;
  QuietDesktop& desktop = rig.desktop;
  TSetupMainForm& form = rig.form;
  const std::string folder = form.SourceFolder;
  const std::string cut = "bytes=" + std::to_string(kResumeCut) + "-|\"v1\"";

  for (const bool listed : {true, false}) {
    const std::string where = listed ? "list" : "nolist";
    files.ShellDelete(folder);  // each round starts without earlier files
    auto download = [&](const std::string& name) {
      THTTPResult results;
      system.SetLastError(0);
      const double start = Seconds();
      form.HTTPDownload("Test", "", {name + ".bin"}, false, base + "adv-" + where + "/", "", results);
      const uint32_t code = system.GetLastError();
      std::printf("  adv-%s/%s.bin: %s, code %u, %.2f s\n", where.c_str(), name.c_str(),
                  results.size() == 1 && results[0] ? "in place" : "not in place", code, Seconds() - start);
      system.SetLastError(code);
      return results.size() == 1 && results[0];
    };
    auto seen = [&](const std::string& name) {
      Collected collected;
      GetInto(http, base + "adv-seen/" + where + "/" + name, collected);
      return collected.body;
    };
    auto landed = [&](const std::string& name) {
      const std::string path = folder + name + ".bin";
      return files.FileExists(path) && files.ReadFile(path).size() == kResumeSize &&
             MatchesPattern(files.ReadFile(path)) && !files.FileExists(path + ".part") &&
             !files.FileExists(path + ".part.id");
    };

    // The server's answers. Each file's first GET breaks (the first two plain
    // ones where the Range answer is wrong): with a list the next attempt asks
    // for the rest; a wrong answer drops the part and the same attempt asks
    // for the whole file (broken once more, so a wrong answer taken shows).
    const struct {
      const char* name;
      bool honest;
    } cases[] = {{"honest", true},       {"other-etag", false},  {"older-date", false},
                 {"other-total", false}, {"other-start", false}, {"range-503", false}};
    for (const auto& c : cases) {
      CHECK(download(c.name));
      CHECK(landed(c.name));
      std::string expected;
      if (!listed) expected = "-|\n-|\n-|\n";
      else if (c.honest) expected = "-|\n" + cut + "\n";
      else if (std::string(c.name) == "older-date")
        expected = "-|\nbytes=" + std::to_string(kResumeCut) + "-|Fri, 13 Feb 2009 23:31:30 GMT\n-|\n" + "bytes=" +
                   std::to_string(kResumeCut) + "-|Fri, 13 Feb 2009 23:31:30 GMT\n-|\n";
      else expected = "-|\n" + cut + "\n-|\n" + cut + "\n-|\n";
      const std::string got = seen(c.name);
      CHECK(got == expected);
      if (got != expected) std::printf("  %s: requests \"%s\"\n", c.name, got.c_str());
    }

    // An encoded body is not the file, whatever its length.
    CHECK(!download("gzip"));
    CHECK(system.GetLastError() == 59);
    CHECK(!files.FileExists(folder + "gzip.bin"));
    CHECK(!files.FileExists(folder + "gzip.bin.part"));
    CHECK(seen("gzip") == "-|\n-|\n-|\n");

    // Kept bytes spoilt on the PC: with a list the sum finds them and the
    // file comes again whole; without one nothing is kept to be spoilt.
    CHECK(!download("damaged"));
    CHECK(files.FileExists(folder + "damaged.bin.part") == listed);
    if (listed) CHECK(files.WriteFile(folder + "damaged.bin.part", std::string(kResumeCut, 'x')));
    CHECK(download("damaged"));
    CHECK(landed("damaged"));
    CHECK(seen("damaged") == (listed ? "-|\n" + cut + "\n" + cut + "\n" + cut + "\n-|\n" : "-|\n-|\n-|\n-|\n"));

    // An identity of 64 KiB is no identity: it goes with its part.
    CHECK(!download("huge-id"));
    if (listed) {
      CHECK(files.FileExists(folder + "huge-id.bin.part.id"));
      CHECK(files.WriteFile(folder + "huge-id.bin.part.id", std::string(64 * 1024, 'i')));
    }
    CHECK(download("huge-id"));
    CHECK(landed("huge-id"));
    const std::string hugeSeen = seen("huge-id");
    CHECK(hugeSeen.size() > 4 && hugeSeen.compare(hugeSeen.size() - 4, 4, "\n-|\n") == 0);

    // A folder where the part's identity (or the part) goes: the attempts
    // fail with nothing asked for and the kept part untouched.
    const std::string held = folder + "folder.bin";
    if (listed) {
      CHECK(!download("folder"));
      CHECK(files.DeleteFile(held + ".part.id"));
      CHECK(files.ForceDirectories(held + ".part.id"));
    } else {
      CHECK(files.ForceDirectories(held + ".part"));
    }
    const std::string before = seen("folder");
    CHECK(!download("folder"));
    CHECK(system.GetLastError() == 59);
    CHECK(seen("folder") == before);
    if (listed) {
      CHECK(files.FileSize(held + ".part") == std::optional<int64_t>(kResumeCut));
      CHECK(files.DirectoryExists(held + ".part.id"));
    } else {
      CHECK(files.DirectoryExists(held + ".part"));
    }
  }
  CHECK(desktop.boxes == 0);
}


// The profile functions: key names of a section in file order, one key
// removed at once, the rest of the file untouched; Korean names in a UTF-16 file.
}  // namespace

int main() {
  RemoveProgramFolderFromDllSearch();
  Win32Registry registry;
  Win32FileSystem files;
  Win32System system;

  const std::vector<std::string> arguments = system.CommandLineArguments();
  if (!arguments.empty() && arguments[0] == "--child") return RunAsChild(system);
  // The HTTP checks need the server of http_fixture.py: its address, and
  // the address of its port that never answers.
  std::string base = arguments.size() >= 1 ? arguments[0] : std::string();
  std::string blackHole = arguments.size() >= 2 ? arguments[1] : std::string();
  if (!base.empty() && base.back() != '/') base += '/';
  if (!blackHole.empty() && blackHole.back() != '/') blackHole += '/';

  // A check that raises ends its group; the other groups still run.
  auto run = [](const char* group, const std::function<void()>& test) {
    try {
      test();
    } catch (const std::exception& error) {
      ++g_failures;
      std::printf("FAILED %s: unexpected exception: %s\n", group, error.what());
    }
  };
  auto removeTestKeys = [&] {
    registry.DeleteKey(RegRoot::CurrentUser, kTestKey, RegView::Default);
    registry.DeleteKey(RegRoot::LocalMachine, kTestKey, RegView::Default);
    registry.DeleteKey(RegRoot::LocalMachine, kTestKey, RegView::Wow64_64);
  };

  removeTestKeys();  // leftovers of a broken run
  run("registry Default", [&] { TestRegistryRoundTrip(registry, system, RegView::Default); });
  run("registry Wow64_64", [&] { TestRegistryRoundTrip(registry, system, RegView::Wow64_64); });
  run("registry raw values", [&] { TestRegistryForeignValues(registry); });
  run("registry delete", [&] { TestRegistryDelete(registry, system); });
  run("registry views", [&] { TestRegistryViews(registry); });
  run("registry writable opens", [&] { TestRegistryWritableOpen(registry, system); });
  removeTestKeys();

  const std::string root = system.TempPath() + "코르발트 테스트 " + std::to_string(::GetCurrentProcessId());
  run("folders", [&] { TestFolders(files, system, root); });
  run("files", [&] { TestFiles(files, system, root); });
  run("file writer", [&] { TestFileWriter(files, system, root); });
  run("file follower", [&] { TestFileFollower(files, root); });
  run("read file pieces", [&] { TestReadFilePieces(files, root); });
  run("pieces", [&] { TestPieces(); });
  run("replace file", [&] { TestReplaceFile(files, system, root); });
  run("private folder", [&] { TestPrivateFolder(files, root); });
  run("modification times", [&] { TestModifiedTime(files, system, root); });
  run("profile files", [&] { TestProfiles(files, system, root); });
  run("shell", [&] { TestShell(files, system, root); });
  run("path resolution", [&] { TestPathResolution(files, system, root); });
  run("programs by name", [&] { TestProgramsByName(files, root); });
  if (!base.empty()) run("HTTP files", [&] { TestHttpFiles(files, base, root); });
  if (!base.empty()) run("download call", [&] { TestDownloadCall(registry, files, system, base, root); });
  if (!base.empty()) run("download ranges", [&] { TestDownloadRanges(registry, files, system, base, root); });
  if (!base.empty()) run("list sizes", [&] { TestListSizes(registry, files, system, base, root); });

  files.ShellDelete(root);
  CHECK(!files.DirectoryExists(root));
  run("drives", [&] { TestDrives(files, system); });

  run("command line", [&] { TestCommandLine(system); });
  run("system", [&] { TestSystem(files, system); });
  run("local time", [&] { TestLocalTime(system); });

  if (base.empty()) {
    std::printf("HTTP checks skipped: no server address given\n");
  } else {
    run("HTTP replies", [&] { TestHttpReplies(base); });
    run("HTTP handlers raising", [&] { TestHttpHandlersThrow(base); });
    run("HTTP file length", [&] { TestHttpFileLength(base); });
    run("HTTP speed floor", [&] { TestHttpSpeedFloor(base); });
    run("HTTP two clients", [&] {
      const std::string aheadRoot = system.TempPath() + "코르발트 미리 " + std::to_string(::GetCurrentProcessId());
      TestHttpTwoClients(files, base, aheadRoot);
      files.ShellDelete(aheadRoot);
      CHECK(!files.DirectoryExists(aheadRoot));
    });
    run("HTTP misbehaving", [&] { TestHttpMisbehaving(base); });
    run("HTTP failures", [&] { TestHttpFailures(base, blackHole); });
    // Last: a fast body closed leaves WinINet reading it on (see there).
    run("close during a request", [&] {
      const std::string closeRoot = system.TempPath() + "코르발트 취소 " + std::to_string(::GetCurrentProcessId());
      files.ForceDirectories(closeRoot);
      TestCloseDuringARequest(registry, files, system, base, closeRoot);
      files.ShellDelete(closeRoot);
    });
  }

  std::printf("%d checks, %d failed\n", g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}

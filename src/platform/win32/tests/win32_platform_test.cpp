// Runs the Win32 platform implementation against a real Windows (or Wine):
// registry in both views, files and folders with Korean names, and the
// system queries. Prints every failed check and exits non-zero when any
// failed.
//
// Build (x86_64 for Wine, or i686 for a real 32-bit PC):
//   x86_64-w64-mingw32-g++ -std=c++17 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0501
//     -DWINVER=0x0501 -DNOMINMAX -Wall -Wextra -Werror -Isrc -static -o win32_platform_test.exe
//     src/platform/win32/tests/win32_platform_test.cpp src/platform/win32/Win32Registry.cpp
//     src/platform/win32/Win32FileSystem.cpp src/platform/win32/Win32System.cpp src/platform/Unicode.cpp
//     -ladvapi32 -lshell32 -lversion
// Run: WINEPREFIX=$(mktemp -d) WINEDEBUG=-all LC_ALL=ko_KR.UTF-8 /usr/lib/wine/wine64 win32_platform_test.exe
// Wine maps file names to Linux through the C library's locale: without a
// compiled ko_KR.UTF-8 locale every Korean file name fails with "file not
// found". One without touching the system:
//   localedef -i ko_KR -f UTF-8 "$dir/ko_KR.UTF-8" and run with LOCPATH="$dir".

#include "platform/win32/Win32Platform.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

using namespace corvalt;

namespace {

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
  CHECK(system.CommandLineArguments().empty());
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

}  // namespace

int main() {
  Win32Registry registry;
  Win32FileSystem files;
  Win32System system;

  const std::vector<std::string> arguments = system.CommandLineArguments();
  if (!arguments.empty() && arguments[0] == "--child") return RunAsChild(system);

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
  removeTestKeys();

  const std::string root = system.TempPath() + "코르발트 테스트 " + std::to_string(::GetCurrentProcessId());
  run("folders", [&] { TestFolders(files, system, root); });
  run("files", [&] { TestFiles(files, system, root); });
  files.ShellDelete(root);
  CHECK(!files.DirectoryExists(root));
  run("drives", [&] { TestDrives(files, system); });

  run("command line", [&] { TestCommandLine(system); });
  run("system", [&] { TestSystem(files, system); });

  std::printf("%d checks, %d failed\n", g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}

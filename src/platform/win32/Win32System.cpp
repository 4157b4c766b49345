// What the setup asks of Windows itself: folders, version, language, the
// command line, the environment, the clock, error texts and the ANSI code
// page.

#include "platform/win32/Win32Platform.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>

namespace corvalt {
namespace {

// Calls a W function that fills a buffer and returns the length it wrote, or
// the size it needs (with the closing zero) when the buffer is too small;
// 0 means failure.
template <typename Call>
std::string FillBuffer(DWORD firstSize, Call call) {
  std::wstring buffer(firstSize, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = call(&buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.assign(length + 1, L'\0');
  }
  return std::string();
}

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// The last second whose FILETIME still fits in 63 bits (FileTimeToSystemTime
// refuses the others), in the year 30828.
constexpr int64_t kLastFileTimeSecond =
    std::numeric_limits<int64_t>::max() / kFileTimeTicksPerSecond - kSecondsFrom1601To1970;

LocalTime FromSystemTime(const SYSTEMTIME& time) {
  LocalTime result;
  result.year = time.wYear;
  result.month = time.wMonth;
  result.day = time.wDay;
  result.hour = time.wHour;
  result.minute = time.wMinute;
  result.second = time.wSecond;
  result.millisecond = time.wMilliseconds;
  return result;
}

bool FitsWord(int value) { return value >= 0 && value <= 0xFFFF; }

}  // namespace

bool UnixTimeToFileTime(int64_t unixTime, FILETIME* fileTime) {
  if (unixTime < -kSecondsFrom1601To1970 || unixTime > kLastFileTimeSecond) return false;
  const uint64_t ticks = static_cast<uint64_t>(unixTime + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond;
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

int64_t FileTimeToUnixTime(const FILETIME& fileTime) {
  const uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  // Unsigned division rounds down, as wanted: every FILETIME lies after 1601.
  return static_cast<int64_t>(ticks / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
}

std::string Win32ErrorText(uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = length > 0 ? FromWide(text, length) : std::string();
  if (text != nullptr) ::LocalFree(text);
  return result;
}

void ThrowWin32Error(uint32_t code) {
  std::string text = Trim(Win32ErrorText(code));
  if (text.empty()) text = "Windows error " + std::to_string(code);
  throw PlatformError(text, code);
}

std::string Win32System::WindowsDirectory() {
  return FillBuffer(MAX_PATH, [](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
}

std::string Win32System::SpecialFolderPath(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return std::string();
  return FromWide(path);
}

std::string Win32System::FolderPath(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // S_FALSE (a known folder that does not exist) counts as failure as well.
  if (::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return std::string();
  return FromWide(path);
}

// GetVersionExW is declared deprecated by newer SDK headers; for this program
// it is exactly the wanted call: the version as Windows reports it to us.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::optional<OsVersion> Win32System::GetVersionEx() {
  OSVERSIONINFOEXW info;
  static_assert(sizeof(info) == 284, "OSVERSIONINFOEXW as Windows expects it");
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return std::nullopt;
  OsVersion version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  version.platformId = info.dwPlatformId;
  version.servicePackMajor = info.wServicePackMajor;
  version.suiteMask = info.wSuiteMask;
  version.productType = info.wProductType;
  return version;
}
#pragma GCC diagnostic pop

std::optional<uint16_t> Win32System::NativeProcessorArchitecture() {
  using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return std::nullopt;
  // Through the generic function pointer type, which GCC accepts as a cast
  // source for any function type.
  auto proc = reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetNativeSystemInfo"));
  if (proc == nullptr) return std::nullopt;
  SYSTEM_INFO info;
  ZeroMemory(&info, sizeof(info));
  reinterpret_cast<GetNativeSystemInfoFn>(proc)(&info);
  return static_cast<uint16_t>(info.wProcessorArchitecture);
}

uint16_t Win32System::SystemDefaultLangId() { return ::GetSystemDefaultLangID(); }

std::string Win32System::ModuleFileName() {
  // The name is cut to the buffer when it does not fit (XP then even leaves
  // out the closing zero), so the buffer grows until the name is shorter.
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 32768) {
    const DWORD length = ::GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.assign(buffer.size() * 2, L'\0');
  }
  return std::string();
}

std::vector<std::string> Win32System::CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(FromWide(argv[i]));  // argv[0] is the program
  ::LocalFree(argv);
  return arguments;
}

std::string Win32System::CommandLine() { return FromWide(::GetCommandLineW()); }

std::string Win32System::CurrentDirectory() {
  return FillBuffer(MAX_PATH, [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

std::string Win32System::ComputerName() {
  wchar_t buffer[260];  // more than MAX_COMPUTERNAME_LENGTH + 1
  DWORD size = sizeof(buffer) / sizeof(buffer[0]);
  if (!::GetComputerNameW(buffer, &size)) return std::string();
  return FromWide(buffer, size);
}

std::string Win32System::UserName() {
  wchar_t buffer[260];
  DWORD size = sizeof(buffer) / sizeof(buffer[0]);
  if (!::GetUserNameW(buffer, &size) || size == 0) return std::string();
  return FromWide(buffer, size - 1);  // the count includes the closing zero
}

std::string Win32System::TempPath() {
  return FillBuffer(MAX_PATH, [](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
}

std::optional<std::string> Win32System::Environment(const std::string& name) {
  const std::wstring wname = ToWide(name);
  std::wstring buffer(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // 0 is both "missing" and "empty": only the error code tells them apart.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wname.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.assign(length + 1, L'\0');
  }
  return std::nullopt;
}

LocalTime Win32System::Now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  LocalTime time;
  time.year = now.wYear;
  time.month = now.wMonth;
  time.day = now.wDay;
  time.hour = now.wHour;
  time.minute = now.wMinute;
  time.second = now.wSecond;
  time.millisecond = now.wMilliseconds;
  return time;
}

LocalTime Win32System::UtcToLocal(int64_t unixTime) {
  // A day of margin at both ends leaves room for the zone's offset.
  const int64_t first = -kSecondsFrom1601To1970 + 86400;
  const int64_t last = kLastFileTimeSecond - 86400;
  unixTime = std::min(std::max(unixTime, first), last);
  FILETIME fileTime;
  SYSTEMTIME utc;
  if (!UnixTimeToFileTime(unixTime, &fileTime) || !::FileTimeToSystemTime(&fileTime, &utc)) return LocalTime();
  SYSTEMTIME local;
  // The zone's rules for that date (XP applies this year's daylight-saving
  // dates to every year; later systems know the history as well).
  if (::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return FromSystemTime(local);
  // Otherwise the zone's offset of today.
  FILETIME localFileTime;
  if (::FileTimeToLocalFileTime(&fileTime, &localFileTime) && ::FileTimeToSystemTime(&localFileTime, &local)) {
    return FromSystemTime(local);
  }
  return FromSystemTime(utc);
}

int64_t Win32System::LocalToUtc(const LocalTime& local) {
  if (!FitsWord(local.year) || !FitsWord(local.month) || !FitsWord(local.day) || !FitsWord(local.hour) ||
      !FitsWord(local.minute) || !FitsWord(local.second) || !FitsWord(local.millisecond)) {
    return 0;
  }
  SYSTEMTIME localTime;
  ZeroMemory(&localTime, sizeof(localTime));
  localTime.wYear = static_cast<WORD>(local.year);
  localTime.wMonth = static_cast<WORD>(local.month);
  localTime.wDay = static_cast<WORD>(local.day);
  localTime.wHour = static_cast<WORD>(local.hour);
  localTime.wMinute = static_cast<WORD>(local.minute);
  localTime.wSecond = static_cast<WORD>(local.second);
  localTime.wMilliseconds = static_cast<WORD>(local.millisecond);
  // SystemTimeToFileTime is the check that the fields name a real moment.
  FILETIME check;
  if (!::SystemTimeToFileTime(&localTime, &check)) return 0;
  SYSTEMTIME utc;
  FILETIME fileTime;
  if (::TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utc) && ::SystemTimeToFileTime(&utc, &fileTime)) {
    return FileTimeToUnixTime(fileTime);
  }
  // Otherwise the zone's offset of today.
  if (::LocalFileTimeToFileTime(&check, &fileTime)) return FileTimeToUnixTime(fileTime);
  return FileTimeToUnixTime(check);
}

void Win32System::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

uint32_t Win32System::GetLastError() { return ::GetLastError(); }

void Win32System::SetLastError(uint32_t code) { ::SetLastError(code); }

std::string Win32System::SystemErrorText(uint32_t code) { return Win32ErrorText(code); }

std::string Win32System::ToAnsi(const std::string& text) {
  if (text.empty()) return std::string();
  const std::wstring wide = ToWide(text);
  const int count = static_cast<int>(wide.size());
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), count, &bytes[0], size, nullptr, nullptr);
  return bytes;
}

std::string Win32System::FromAnsi(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  const int count = static_cast<int>(bytes.size());
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
  if (size <= 0) return std::string();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, &wide[0], size);
  return FromWide(wide);
}

}  // namespace corvalt

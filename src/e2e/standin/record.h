// What the stand-in programs share: their records as UTF-8 JSON, written whole.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::string Json(const std::wstring& w) {
  std::string out = "\"";
  for (char c : Utf8(w)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Writes the whole file at once under a temporary name, then renames it, so
// a reader never sees half a record.
[[maybe_unused]] bool WriteWhole(const std::wstring& path, const std::string& data) {
  const std::wstring temp = path + L".tmp";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                  written == data.size();
  CloseHandle(f);
  return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The time an installer stand-in takes, for the benchmark of a whole run
// (scripts/bench-run.sh); off unless its settings are there:
//   CORVALT_E2E_STANDIN_SECONDS  "name=seconds;name=seconds": the stand-in
//                                started under that file name (any case)
//                                waits that long (decimals allowed) first
//   CORVALT_E2E_STANDIN_TIMES    a file: each stand-in appends one JSON line
//                                {"program", "start", "end"} in Unix seconds
//                                (start as it began, end as it returns)
// Declared first in wWinMain, so its end is written on every return.
class StandInTime {
 public:
  StandInTime() : start_(Now()) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    name_.assign(self, n);
    name_ = name_.substr(name_.find_last_of(L"\\/") + 1);
    times_ = Setting(L"CORVALT_E2E_STANDIN_TIMES");
    const std::wstring list = L";" + Lower(Setting(L"CORVALT_E2E_STANDIN_SECONDS"));
    const size_t at = list.find(L";" + Lower(name_) + L"=");
    if (at != std::wstring::npos) {
      const double seconds = wcstod(list.c_str() + at + name_.size() + 2, nullptr);
      if (seconds > 0) Sleep(static_cast<DWORD>(seconds * 1000));
    }
  }
  ~StandInTime() {
    if (times_.empty()) return;
    char line[160];
    snprintf(line, sizeof line, ", \"start\": %.3f, \"end\": %.3f}\n", start_, Now());
    const std::string text = "{\"program\": " + Json(name_) + line;
    HANDLE f = CreateFileW(times_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
  }
  StandInTime(const StandInTime&) = delete;
  StandInTime& operator=(const StandInTime&) = delete;

 private:
  static double Now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(t - 116444736000000000ULL) / 1e7;  // 100 ns steps since 1601 -> Unix seconds
  }
  static std::wstring Setting(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
  }
  static std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
  }
  double start_;
  std::wstring name_, times_;
};

}  // namespace

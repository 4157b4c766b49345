// Helpers at the Win32 edge: <windows.h> as the win32 platform files need it,
// and conversion between the logic's UTF-8 texts and the W functions' UTF-16.
//
// Include this header (or Win32Platform.h, which includes it) before
// "platform/Platform.h" in every file that also sees <windows.h>: with
// UNICODE defined, <windows.h> turns DeleteFile, CopyFile, ReplaceFile,
// GetDriveType, GetVersionEx and MessageBox into macros for their W functions, and those
// are also method names of the platform interfaces. They are undefined here,
// so code in these files calls the W functions by their full names.
#pragma once

#include <windows.h>

#undef DeleteFile
#undef CopyFile
#undef ReplaceFile
#undef GetDriveType
#undef GetVersionEx
#undef MessageBox

#include <cstddef>
#include <string>

#include "platform/Unicode.h"

namespace corvalt {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is a UTF-16 code unit");

// The conversions are plain C++: they never touch the thread's last-error code.
inline std::wstring ToWide(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string FromWide(const wchar_t* text, size_t length) {
  if (text == nullptr || length == 0) return std::string();
  return Utf16ToUtf8(std::u16string(text, text + length));
}

inline std::string FromWide(const wchar_t* text) {
  return text == nullptr ? std::string() : FromWide(text, std::char_traits<wchar_t>::length(text));
}

inline std::string FromWide(const std::wstring& text) { return FromWide(text.data(), text.size()); }

}  // namespace corvalt

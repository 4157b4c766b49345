// INI files through the private-profile functions.
#include "platform/win32/Win32Platform.h"

namespace corvalt {

std::vector<std::string> Win32ProfileFiles::SectionKeys(const std::string& file, const std::string& section) {
  const std::wstring wfile = ToWide(file);
  const std::wstring wsection = ToWide(section);
  // The key names come as a list of texts ended by an empty one; a result of
  // the buffer's size less two means the list was cut.
  std::wstring buf(4096, L'\0');
  DWORD len = 0;
  for (;;) {
    len = ::GetPrivateProfileStringW(wsection.c_str(), nullptr, L"", &buf[0], static_cast<DWORD>(buf.size()),
                                     wfile.c_str());
    if (len + 2 < buf.size() || buf.size() >= (1u << 24)) break;
    buf.assign(buf.size() * 4, L'\0');
  }
  std::vector<std::string> keys;
  size_t start = 0;
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] != L'\0') continue;
    if (i > start) keys.push_back(FromWide(buf.data() + start, i - start));
    start = i + 1;
  }
  if (start < len) keys.push_back(FromWide(buf.data() + start, len - start));
  return keys;
}

void Win32ProfileFiles::WriteString(const std::string& file, const std::string& section, const std::string& key,
                                    const std::string& value) {
  if (!::WritePrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), ToWide(value).c_str(),
                                    ToWide(file).c_str()))
    ThrowWin32Error(::GetLastError());
}

void Win32ProfileFiles::DeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  if (!::WritePrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), nullptr, ToWide(file).c_str()))
    ThrowWin32Error(::GetLastError());
}

}  // namespace corvalt

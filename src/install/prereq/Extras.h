// Rules of the shared extras that depend on the Windows version.
#pragma once

#include <cstdint>
#include <string>

namespace corvalt {

// The visual themes are unpacked on Windows XP (5.1) that is not a server.
bool ThemesApply(int major, int minor, bool server);
// MSVCP71.dll and MSVCR71.dll go into the Windows folder on Windows 7 (6.1)
// and every later major version, into the 32-bit system folder otherwise.
std::string RuntimeLibraryFolder(int major, int minor, const std::string& windowsFolder,
                                 const std::string& systemFolder);

// TCP/IP values, written in this order.
struct TTcpipValue {
  const char* name;
  int32_t data;
};
inline constexpr TTcpipValue kTcpipValues[] = {
    {"MaxFreeTcbs", 2000}, {"MaxHashTableSize", 2048}, {"MaxUserPort", 65534}, {"TcpTimedWaitDelay", 30}};

}  // namespace corvalt

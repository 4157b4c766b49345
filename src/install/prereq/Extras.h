// Rules of the shared extras that depend on the Windows version, and the
// files the extras and fonts steps fetch from the common folder.
#pragma once

#include <cstdint>
#include <string>

namespace corvalt {

// 7-Zip, which unpacks every archive of the run.
inline constexpr const char* kSevenZip = "7za.exe";
inline constexpr const char* kThemesArchive = "Themes.7z";
inline constexpr const char* kRemoteControl = "ezHelpClientCotrol.ocx";
inline constexpr const char* kRemoteInf = "ezHelpClient.inf";
inline constexpr const char* kRuntimeLibraries[] = {"MSVCP71.dll", "MSVCR71.dll"};
// Microsoft's Korean font pack (Malgun Gothic for older Windows) and the
// programs' own font collection.
inline constexpr const char* kFontPack = "VistaFont_KOR.exe";
inline constexpr const char* kCollectionFile = "hmfmmuex.ttc";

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

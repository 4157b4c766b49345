/*
 * Maps a Windows version, bitness and edition to the file name of a prerequisite package. The
 * install steps download and run the name they get; where a table can end in an empty name, that
 * tells them to skip the package. Nothing is kept between calls.
 */
#include "install/prereq/PrereqPackages.h"

namespace corvalt {
namespace {

bool Is(const TWindowsKind& w, int major, int minor) { return w.major == major && w.minor == minor; }

}  // namespace

std::string DotNet20Package(const TWindowsKind& w) {
  return w.is64bit ? "NetFx20SP2_x64.exe" : "NetFx20SP2_x86.exe";
}

std::string DotNet20Hotfix(const TWindowsKind& w) {
  // Tests the major number alone, so 5.1 and 5.2 share these files.
  if (w.major == 5) return w.is64bit ? "NDP20SP2-KB958481-x64.exe" : "NDP20SP2-KB958481-x86.exe";
  if (Is(w, 6, 0)) return w.is64bit ? "Windows6.0-KB958481-x64.msu" : "Windows6.0-KB958481-x86.msu";
  return "";
}

std::string DotNet35Hotfix(const TWindowsKind& w) {
  // Never empty, and InstallDotNetFx relies on that: it runs this hotfix without a check.
  return w.is64bit ? "NDP35SP1-KB958484-x64.exe" : "NDP35SP1-KB958484-x86.exe";
}

std::string DotNet35VistaHotfix(const TWindowsKind& w) {
  return Is(w, 6, 0) && w.is64bit ? "Windows6.0-KB967190-x64.msu" : "";
}

std::string InstallerPackage(const TWindowsKind& w) {
  if (Is(w, 5, 1)) return "WindowsXP-KB942288-v3-x86.exe";
  if (Is(w, 5, 2))
    return w.is64bit ? "WindowsServer2003-KB942288-v4-x64.exe" : "WindowsServer2003-KB942288-v4-x86.exe";
  if (Is(w, 6, 0)) return w.is64bit ? "Windows6.0-KB942288-v2-x64.msu" : "Windows6.0-KB942288-v2-x86.msu";
  // On 6.1, for instance, the empty name makes InstallInstaller record version 4.50 without
  // installing anything.
  return "";
}

std::string PowerShell1Package(const TWindowsKind& w) {
  if (Is(w, 5, 1)) {
    // Bitness is decided before edition: a 64-bit 5.1 gets this file even when embedded.
    if (w.is64bit) return "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe";
    return w.embedded ? "WindowsXP-KB926139-v2-x86-ENU.exe" : "WindowsXP-KB926140-v5-x86-KOR.exe";
  }
  if (Is(w, 5, 2))
    return w.is64bit ? "WindowsServer2003.WindowsXP-KB926139-v2-x64-ENU.exe"
                     : "WindowsServer2003-KB926140-v5-x86-KOR.exe";
  if (Is(w, 6, 0)) return w.is64bit ? "Windows6.0-KB928439-x64.msu" : "Windows6.0-KB928439-x86.msu";
  return "";
}

std::string PowerShell2Package(const TWindowsKind& w) {
  // On 5.1 only the edition counts; is64bit is not looked at.
  if (Is(w, 5, 1)) return w.embedded ? "WindowsXP-KB968930-x86-ENG.exe" : "WindowsXP-KB968930-x86-KOR.exe";
  if (Is(w, 5, 2))
    return w.is64bit ? "WindowsServer2003-KB968930-x64-KOR.exe" : "WindowsServer2003-KB968930-x86-KOR.exe";
  if (Is(w, 6, 0)) return w.is64bit ? "Windows6.0-KB968930-x64.msu" : "Windows6.0-KB968930-x86.msu";
  return "";
}

}  // namespace corvalt

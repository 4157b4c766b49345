// Which Microsoft package fits which Windows: the prerequisites' tables.
// An empty name means the Windows version needs no package.
#pragma once

#include <string>

namespace corvalt {

// A Windows the tables tell apart.
struct TWindowsKind {
  int major = 0, minor = 0;
  bool is64bit = false;
  bool embedded = false;
};

// .NET Framework 2.0 SP2 and its hotfix (KB958481 on Windows 5.x and 6.0).
std::string DotNet20Package(const TWindowsKind& w);
std::string DotNet20Hotfix(const TWindowsKind& w);
// .NET Framework 3.5 SP1: the imaging component (embedded editions), the
// package and its hotfixes (KB958484 everywhere, KB967190 on 64-bit 6.0).
inline constexpr const char* kImagingComponentPackage = "wic_x86_enu.exe";
inline constexpr const char* kDotNet35Package = "dotnetfx35.exe";
std::string DotNet35Hotfix(const TWindowsKind& w);
std::string DotNet35VistaHotfix(const TWindowsKind& w);

// Windows Installer 4.5 (KB942288).
std::string InstallerPackage(const TWindowsKind& w);
// Windows PowerShell 1.0, before the 2008 R2 engine.
std::string PowerShell1Package(const TWindowsKind& w);
// Windows PowerShell 2.0 (KB968930), the package the 2014 engine would take.
std::string PowerShell2Package(const TWindowsKind& w);

}  // namespace corvalt

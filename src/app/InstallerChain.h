// The installers of the setup run, in their fixed order. Each step names
// its installer and when it applies; a step whose installer has not been
// built into this program yet is passed over.
#pragma once

#include <array>
#include <cstddef>

namespace corvalt {

class TSetupMainForm;

enum class TChainStep {
  DotNetFx2,  // .NET Framework 2.0, for the 2005 engine
  DotNetFx3,  // .NET Framework 3.5, for the 2008 R2 and 2014 engines
  Installer,
  PowerShell,
  SQL,
  DBFile,
  Program,
  VanModule,
  Font,
  Etc,
  Config,
  ICReader,
};

struct TChainEntry {
  TChainStep step;
  const char* name;
  // nullptr: the step always applies (the installer decides for itself).
  bool (*applies)(const TSetupMainForm& form);
  // nullptr: the installer is not part of this program yet.
  bool (*install)(TSetupMainForm& form);
};

inline constexpr size_t kChainLength = 12;

// The chain, in the order the run calls it.
const std::array<TChainEntry, kChainLength>& InstallerChain();

}  // namespace corvalt

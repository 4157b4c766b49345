// The Microsoft runtime libraries that the card-payment modules need, in the
// order they are checked and installed before a module is unpacked.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "install/payment/VanCatalogue.h"

namespace corvalt {

// One runtime package: the file fetched from the common setup folder and the
// parameters it is started with.
struct TVanRuntime {
  std::string file;
  std::string parameters;
  // The packed product code the package installs, by which it is found
  // installed once it ran; empty for the Universal C Runtime update, which
  // is no Windows Installer product (found by kUniversalCrtFile instead).
  std::string productCode;
};

// The library the Universal C Runtime update puts into the system folder.
inline constexpr const char* kUniversalCrtFile = "ucrtbase.dll";

// The Windows the module goes onto, as far as the runtime steps look at it.
struct TVanRuntimeTarget {
  TVanType van;
  int windowsMajor = 0;
  int windowsMinor = 0;
  bool windows64 = false;
};

constexpr int kVanRuntimeSteps = 5;

// Whether a Windows Installer product (packed product code) is installed.
using TProductInstalled = std::function<bool(const std::string& packedCode)>;

// Step 0..4: the package to install now, or nothing when the step does not
// apply. Each step is decided when its turn comes, after the earlier ones
// ran, so `installed` is asked then.
std::optional<TVanRuntime> VanRuntimeStep(int step, const TVanRuntimeTarget& target,
                                          const TProductInstalled& installed);

// The name of the Universal C Runtime update for Windows 6.x:
// Windows6.0/6.1/8.0/8.1-KB2999226-x64/x86.msu.
std::string UniversalCrtUpdateName(int windowsMinor, bool windows64);

}  // namespace corvalt

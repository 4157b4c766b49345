/*
 * Picks the Microsoft runtime package a card-payment module still needs, one step per call.
 * VanRuntimeStep asks the caller's `installed` about the product codes and returns a file with its
 * parameters, or nothing. No state is kept here, so each package must have run before the next
 * step is asked.
 */
#include "install/payment/VanRuntimes.h"

namespace corvalt {
namespace {

// Packed product codes (the key names below SOFTWARE\Classes\Installer\Products).
constexpr const char* kVc2005Sp1 = "c1c4f01781cc94c4c8fb1542c0981a2a";    // {710F4C1C-CC18-4C49-8CBF-51240C89A1A2}
// Packing reverses the digits within each of the first three GUID groups and swaps every digit
// pair in the rest: 0C91 becomes 19C0, B258 becomes 2B85.
constexpr const char* kVc2005 = "F942F94A19C0F79468FD2B85E5E8677B";       // {A49F249F-0C91-497F-86DF-B2585E8E76B7}
constexpr const char* kVc2008 = "D20352A90C039D93DBF6126ECE614057";       // {9A25302D-30C0-39D9-BD6F-21E6EC160475}
constexpr const char* kVc2015 = "47BCE44836B9C5D359C803DB321FE94E";       // {844ECB74-9B63-3D5C-958C-30BD23F19EE4}
constexpr const char* kQuiet = "/q ";

std::string Vc2005File(const std::string& variant) { return "vcredist2005" + variant + "_x86.exe"; }

}  // namespace

std::string UniversalCrtUpdateName(int windowsMinor, bool windows64) {
  // Windows 6.3 takes the 8 branch and 3 % 2 gives 1, so its file starts with Windows8.1.
  const int first = (windowsMinor == 0 || windowsMinor == 1) ? 6 : 8;
  return "Windows" + std::to_string(first) + "." + std::to_string(windowsMinor % 2) + "-KB2999226-x" +
         (windows64 ? "64" : "86") + ".msu";
}

std::optional<TVanRuntime> VanRuntimeStep(int step, const TVanRuntimeTarget& target,
                                          const TProductInstalled& installed) {
  const bool jtnet = target.van == TVanType::vanJTNET;
  switch (step) {
    case 0:
      if (!installed(kVc2005Sp1) && !installed(kVc2005)) return TVanRuntime{Vc2005File(""), kQuiet, kVc2005};
      break;
    case 1:
      if (!installed(kVc2005Sp1)) return TVanRuntime{Vc2005File("sp1"), kQuiet, kVc2005Sp1};
      break;
    case 2:
      if (!installed(kVc2008)) return TVanRuntime{"vcredist2008_x86.exe", kQuiet, kVc2008};
      break;
    case 3:
      // Has to come before step 4: once the 2015 runtime is installed, this update is skipped.
      if (jtnet && target.windowsMajor == 6 && !installed(kVc2015))
        return TVanRuntime{UniversalCrtUpdateName(target.windowsMinor, target.windows64), "/quiet /norestart ", ""};
      break;
    case 4:
      if (jtnet && !installed(kVc2015)) return TVanRuntime{"vcredist2015_x86.exe", kQuiet, kVc2015};
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace corvalt

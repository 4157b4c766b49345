// Windows version facts and file version readers.
#include <cstdio>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {
constexpr uint32_t kVerPlatformWin32Nt = 2;
constexpr uint32_t kVerNtWorkstation = 1;
constexpr uint32_t kVerSuiteEmbeddedNt = 0x0040;
constexpr uint16_t kProcessorArchitectureIa64 = 6;
constexpr uint16_t kProcessorArchitectureAmd64 = 9;
}  // namespace

// Works in two layers: GetVersionEx decides whether there is a usable answer at all and supplies
// service pack, product type and suite, then the version of kernel32.dll replaces major and minor.
// The server test below therefore uses the replaced numbers.
void TSetupMainForm::GetWindowsVersion(int& major, int& minor, int& servicePack, bool& server, bool& is64bit,
                                       bool& embedded) {
  ISystem& sys = platform_.system;
  // Fallback: the version this program was built for; only a Windows that is
  // refused anyway ends up with it.
  major = 5;
  minor = 1;
  servicePack = 0;
  server = is64bit = embedded = false;

  const std::optional<OsVersion> reported = sys.GetVersionEx();
  if (!reported || reported->platformId != kVerPlatformWin32Nt || reported->major < 5) return;

  major = static_cast<int>(reported->major);
  minor = static_cast<int>(reported->minor);
  servicePack = static_cast<int>(reported->servicePackMajor);
  // Kept before major and minor may be replaced, so these two hold what Windows reports to this
  // program, compatibility mode included.
  WinCompMajorVersion = major;
  WinCompMinorVersion = minor;

  // The real version: kernel32.dll carries it whatever compatibility mode
  // Windows applies to this program.
  const std::string kernel32 = SystemFolder + "kernel32.dll";
  if (platform_.files.FileExists(kernel32)) {
    const std::string v = GetFileVersionText(kernel32);
    const size_t dot = v.find('.');
    if (!v.empty() && dot != std::string::npos) {
      // v holds just "major.minor", so cutting at the one dot is enough: "6.1" gives 6 and 1.
      major = StrToIntSafe(v.substr(0, dot));
      minor = StrToIntSafe(v.substr(dot + 1));
    }
  }

  if (major >= 6) {
    server = reported->productType != kVerNtWorkstation;
  } else if (major == 5) {
    server = minor == 2;
  }

  if (auto arch = sys.NativeProcessorArchitecture())
    is64bit = *arch == kProcessorArchitectureAmd64 || *arch == kProcessorArchitectureIa64;

  embedded = (reported->suiteMask & kVerSuiteEmbeddedNt) != 0;
}

std::string TSetupMainForm::GetFileVersionText(const std::string& path) {
  if (!platform_.files.FileExists(path)) return {};
  // A file that exists but yields no version keeps this value and comes back as "65535.65535"; a
  // missing file gives an empty string.
  uint32_t ms = 0xFFFFFFFFu;
  if (auto v = platform_.files.GetFileVersion(path)) ms = v->ms;
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF);
}

std::string TSetupMainForm::GetSetupVersion(const std::string& path) {
  const std::optional<FixedFileVersion> v = platform_.files.GetFileVersion(path);
  if (!v) return {};
  char buf[64];
  // The longest result is four 16-bit numbers of five digits and three dots, 23 characters, so it
  // fits buf. ms 0x00010002 with ls 0x00030004 prints 0001.02.03.4.
  std::snprintf(buf, sizeof buf, "%04u.%02u.%02u.%u", v->ms >> 16, v->ms & 0xFFFF, v->ls >> 16, v->ls & 0xFFFF);
  return buf;
}

}  // namespace corvalt

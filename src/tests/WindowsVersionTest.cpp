/*
 * Checks what the form finds out about a simulated Windows, and the texts it makes from a file's
 * version numbers. Each detection test first shapes pc.system, then calls Read(), and compares the
 * returned facts or the WinComp pair that the call leaves on the form.
 */
#include "TestSupport.h"

namespace corvalt::testing {
namespace {

class WindowsVersionTest : public SimFormTest {
 protected:
  struct Facts {
    int major, minor, sp;
    bool server, is64, embedded;
  };
  // Facts r{} starts at zero and false, so an output the call leaves alone reads as 0.
  // SystemFolder is set first and must name the folder Kernel32() writes to.
  Facts Read() {
    auto& f = form();
    f.SystemFolder = "C:\\Windows\\SysWOW64\\";
    Facts r{};
    f.GetWindowsVersion(r.major, r.minor, r.sp, r.server, r.is64, r.embedded);
    return r;
  }
  // Packs the version as a file resource does, major in the high 16 bits: 10.0 becomes 0x000A0000.
  // Takes effect only if called before Read().
  void Kernel32(uint16_t major, uint16_t minor) {
    pc.files.Put("C:\\Windows\\SysWOW64\\kernel32.dll", "MZ");
    pc.files.SetVersion("C:\\Windows\\SysWOW64\\kernel32.dll",
                        FixedFileVersion{(uint32_t(major) << 16) | minor, 0});
  }
};

TEST_F(WindowsVersionTest, RealVersionComesFromKernel32) {
  // Windows 10 running the program in a Windows 7 compatibility mode.
  pc.system.SetWindows(6, 1, 1);
  Kernel32(10, 0);
  Facts r = Read();
  EXPECT_EQ(r.major, 10);
  EXPECT_EQ(r.minor, 0);
  EXPECT_EQ(r.sp, 1);
  // The version pair Windows reported is kept beside the real one; the service pack above also
  // comes from the report.
  EXPECT_EQ(form().WinCompMajorVersion, 6);
  EXPECT_EQ(form().WinCompMinorVersion, 1);
}

TEST_F(WindowsVersionTest, WithoutKernel32TheReportedVersionStays) {
  pc.system.SetWindows(6, 3, 0);
  Facts r = Read();
  EXPECT_EQ(r.major, 6);
  EXPECT_EQ(r.minor, 3);
  EXPECT_EQ(form().WinCompMajorVersion, 6);
}

TEST_F(WindowsVersionTest, FailingOrNonNtVersionLeavesFallbackAndNoCompatPair) {
  pc.system.version.reset();
  Facts r = Read();
  EXPECT_EQ(form().WinCompMajorVersion, 0);
  EXPECT_FALSE(r.server || r.is64 || r.embedded);
  EXPECT_EQ(r.sp, 0);

  OsVersion v9x;
  v9x.major = 4;
  v9x.minor = 10;
  // Platform id 1 is the Windows 9x family, so 4.10 must not reach the pair as major 4.
  v9x.platformId = 1;
  pc.system.version = v9x;
  Read();
  EXPECT_EQ(form().WinCompMajorVersion, 0);
}

TEST_F(WindowsVersionTest, ServerEditions) {
  struct Case {
    uint32_t major, minor;
    uint32_t productType;
    bool server;
  } cases[] = {
      {5, 2, 1, true},    // Windows Server 2003 and XP x64 count as servers whatever the type
      {5, 1, 1, false},   // XP
      {5, 1, 3, false},   // 5.1 is never a server
      {6, 1, 1, false},   // Windows 7
      {6, 1, 3, true},    // Server 2008 R2
      {10, 0, 2, true},   // domain controller
  };
  for (const Case& c : cases) {
    pc.system.SetWindows(c.major, c.minor, 2);
    // Set after SetWindows, because -> needs version to hold a value.
    pc.system.version->productType = c.productType;
    EXPECT_EQ(Read().server, c.server) << c.major << "." << c.minor << " type " << c.productType;
  }
}

TEST_F(WindowsVersionTest, SixtyFourBitAndEmbedded) {
  pc.system.nativeArchitecture = uint16_t{0};  // x86
  EXPECT_FALSE(Read().is64);
  pc.system.nativeArchitecture = uint16_t{6};  // Itanium
  EXPECT_TRUE(Read().is64);
  pc.system.nativeArchitecture.reset();  // no GetNativeSystemInfo
  EXPECT_FALSE(Read().is64);
  pc.system.version->suiteMask = 0x0040;
  EXPECT_TRUE(Read().embedded);
}

TEST_F(WindowsVersionTest, FileVersionTexts) {
  auto& f = form();
  pc.files.Put("C:\\a.exe", "MZ");
  // Two numbers per 32-bit word, giving 1.2.3.4.
  pc.files.SetVersion("C:\\a.exe", FixedFileVersion{(1u << 16) | 2u, (3u << 16) | 4u});
  pc.files.Put("C:\\plain.txt", "text");
  EXPECT_EQ(f.GetFileVersionText("C:\\a.exe"), "1.2");
  // A file without version data gives 0xFFFF twice, while a missing file gives an empty text.
  EXPECT_EQ(f.GetFileVersionText("C:\\plain.txt"), "65535.65535");
  EXPECT_EQ(f.GetFileVersionText("C:\\missing.exe"), "");
  // Padded to widths 4, 2 and 2; the last number stays unpadded.
  EXPECT_EQ(f.GetSetupVersion("C:\\a.exe"), "0001.02.03.4");
  EXPECT_EQ(f.GetSetupVersion("C:\\plain.txt"), "");
  pc.files.SetVersion("C:\\a.exe", FixedFileVersion{(2025u << 16) | 7u, (23u << 16) | 1u});
  EXPECT_EQ(f.GetSetupVersion("C:\\a.exe"), "2025.07.23.1");
}

}  // namespace
}  // namespace corvalt::testing

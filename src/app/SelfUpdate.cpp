// The setup version check: a newer setup on the server ends this one.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kVersionFile = "SetupVersion.ini";

// The first line of a text file: a byte-order mark selects the encoding,
// anything else is in the ANSI code page.
std::string FirstLine(ISystem& system, const std::string& bytes) {
  std::string text;
  if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    text = bytes.substr(3);
  } else if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
    const bool little = bytes[0] == '\xFF';
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      units += static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    }
    text = Utf16ToUtf8(units);
  } else {
    text = system.FromAnsi(bytes);
  }
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

void TSetupMainForm::SelfUpdate() {
  std::string serverVersion;
  if (DownloadFile("SelfUpdate", Caption, kVersionFile, true, CommonBaseUrl(), "") &&
      platform_.files.FileExists(SourceFolder + kVersionFile)) {
    try {
      serverVersion = FirstLine(platform_.system, platform_.files.ReadFile(SourceFolder + kVersionFile));
    } catch (const PlatformError& e) {
      WriteLog("SelfUpdate", e.what(), true);
    }
  }
  // Textual comparison, code unit by code unit, as the versions are written.
  if (!serverVersion.empty() && Utf8ToUtf16(serverVersion) > Utf8ToUtf16(VersionLabel.Caption())) {
    MsgBox(Caption + " 새 버전이 등록되었습니다.\r코르발트포스 홈페이지(" + settings_.HomepageAddress +
               ")에서 새 버전을 다운로드 받은 후 설치 하십시오.",
           "SelfUpdate");
    Close();
  }
  CloseButton.SetEnabled(true);
}

}  // namespace corvalt

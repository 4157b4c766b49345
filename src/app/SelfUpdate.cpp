// The setup version check: a newer setup on the server ends this one. So
// does a server whose list is signed only by keys this program does not know:
// the maker has moved to a key that only a newer setup knows.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/TextFile.h"

namespace corvalt {

void TSetupMainForm::SelfUpdate() {
  std::string serverVersion;
  bool newer = false;
  const bool fetched = DownloadFile("SelfUpdate", Caption, kVersionFile, true, CommonBaseUrl(), "");
  // The folder's list is asked for also where the file was present and not
  // older than the server's (or an earlier copy stood in for a failed one):
  // a list signed only by keys this program does not know means a newer setup.
  CheckFolderList("SelfUpdate", CommonBaseUrl());
  if (ListSignedByUnknownKeys(CommonBaseUrl())) {
    WriteLog("SelfUpdate", "서버 목록이 이 설치 프로그램이 모르는 키로만 서명됨: 새 버전의 설치 프로그램이 필요합니다",
             true);
    newer = true;
  } else if (fetched && platform_.files.FileExists(SourceFolder + kVersionFile)) {
    try {
      const std::vector<std::string> lines =
          TextLines(platform_.system, platform_.files.ReadFile(SourceFolder + kVersionFile));
      if (!lines.empty()) serverVersion = lines.front();
    } catch (const PlatformError& e) {
      WriteLog("SelfUpdate", e.what(), true);
    }
  }
  // Textual comparison, code unit by code unit, as the versions are written.
  if (!serverVersion.empty() && Utf8ToUtf16(serverVersion) > Utf8ToUtf16(VersionLabel.Caption())) newer = true;
  if (newer) {
    MsgBox(Caption + " 새 버전이 등록되었습니다.\r코르발트포스 홈페이지(" + settings_.HomepageAddress +
               ")에서 새 버전을 다운로드 받은 후 설치 하십시오.",
           "SelfUpdate");
    Close();
  }
  CloseButton.SetEnabled(true);
}

}  // namespace corvalt

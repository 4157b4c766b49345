/*
 * Stands in for the dialogs of an unattended run: each one shown here returns a fixed or preset
 * reply at once, and most leave a log line.
 */
#include "unattended/SilentDesktop.h"

#include "app/LicenseDialog.h"

namespace corvalt {

int SilentDesktop::MessageBox(const std::string& text, const std::string& /*caption*/, unsigned flags) {
  log_(text, (flags & kMbIconError) != 0);
  // The low four bits of flags hold the button set; masking keeps the icon bits out of the
  // comparison.
  return (flags & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
}

std::string SilentDesktop::BrowseFolder(const std::string& /*title*/) { return {}; }

// Without an earlier SetLicenceAgreed(true) the reply is Cancel.
ModalResult SilentDesktop::ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) {
  log_(dialog.Caption + (licenceAgreed_ ? ": 응답 파일에서 동의함 (LicenseAgreed)" : ": 동의 안 함"), false);
  return licenceAgreed_ ? ModalResult::Ok : ModalResult::Cancel;
}

ModalResult SilentDesktop::ShowDBConfigDialog(TSetupDBConfigForm& /*dialog*/) {
  log_("데이터베이스 서버 설정 창: 표시하지 않음, 설정 파일의 값(없으면 기본값)을 그대로 씁니다.", false);
  return ModalResult::Cancel;
}

int SilentDesktop::DialogQuestion(const std::string& text, const std::string& caption) {
  return MessageBox(text, caption, kMbYesNo | kMbIconQuestion);
}

}  // namespace corvalt

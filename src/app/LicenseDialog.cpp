/*
 * Fills the licence dialog's public fields from a terms file and hands the dialog to the desktop;
 * ShowModal relies on an earlier successful ShowLicenseFile, since a missing file leaves the
 * fields as they were.
 */
#include "app/LicenseDialog.h"

#include "app/SetupMainForm.h"

namespace corvalt {

bool TSetupSQLLicenseForm::ShowLicenseFile(const std::string& fileName) {
  IFileSystem& fs = owner_.platform().files;
  if (!fs.FileExists(fileName)) return false;
  RichText = fs.ReadFile(fileName);
  Caption = "Microsoft SQL Server 소프트웨어 사용권 계약서";
  CommentCaption =
      "Microsoft SQL Server® Express의 저작권은 Microsoft®에 있으며 프로그램 사용 시 발생할 수 있는 모든 저작권 "
      "관련 문제에 관하여 배포사는 아무런 책임이 없음을 확인합니다.";
  AgreeCaption = "동의";
  DisagreeCaption = "동의 안 함";
  return true;
}

ModalResult TSetupSQLLicenseForm::ShowModal() { return owner_.platform().desktop.ShowLicenseDialog(*this); }

}  // namespace corvalt

// The SQL Server licence dialog: the terms as rich text, agree or not.
#pragma once

#include <string>

namespace corvalt {

class TSetupMainForm;

enum class ModalResult { None, Ok, Cancel };

class TSetupSQLLicenseForm {
 public:
  explicit TSetupSQLLicenseForm(TSetupMainForm& owner) : owner_(owner) {}

  // Loads the terms and sets the captions; False when the file does not
  // exist. A file that exists but cannot be read raises.
  bool ShowLicenseFile(const std::string& fileName);
  // Shows the dialog modally, owned by the setup window.
  ModalResult ShowModal();

  std::string Caption;
  std::string CommentCaption;
  std::string AgreeCaption;
  std::string DisagreeCaption;
  std::string RichText;  // the RTF document as loaded

  static constexpr int kClientWidth = 614;
  static constexpr int kClientHeight = 441;

 private:
  TSetupMainForm& owner_;
};

}  // namespace corvalt

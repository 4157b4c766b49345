/*
 * Plays the user and the message loop of a Windows desktop. Message boxes, folder pickers and
 * licence dialogs are logged and answered from queues filled beforehand, with a fixed fallback
 * once a queue is empty. The main form and the database dialog are driven by script callbacks and
 * then closed.
 */
#include "app/SetupMainForm.h"
#include "install/database/DBConfigForm.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {

int SimDesktop::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  boxes.push_back(Box{text, caption, flags});
  // Runs before an answer is taken, so the callback can still queue the answer to this very box.
  if (onBox) onBox(boxes.back());
  if (!answers.empty()) {
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // The low four bits of the flags select the buttons: an unanswered Yes/No box counts as No,
  // other boxes as OK.
  return (flags & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
}

void SimDesktop::ProcessMessages() {
  ++processMessagesCalls;
  if (beforeMessages) beforeMessages();
  while (!pendingEvents.empty()) {
    // Taken off the queue before it runs, so a nested ProcessMessages cannot run it twice; events
    // it queues are served by this loop.
    auto event = std::move(pendingEvents.front());
    pendingEvents.pop_front();
    if (form_) {
      form_->application().Dispatch(event);
    } else {
      event();
    }
  }
}

void SimDesktop::RunMainForm() {
  if (!form_) return;
  windowShown = true;
  form_->application().Dispatch([this] { form_->FormShow(); });
  if (form_->Closed()) return;
  if (userScript) form_->application().Dispatch([this] { userScript(*form_); });
  ProcessMessages();
  // The user ends the session with the title bar's close box.
  if (!form_->Closed()) form_->Close();
}

ModalResult SimDesktop::ShowDBConfigDialog(TSetupDBConfigForm& dialog) {
  ++dbConfigShown;
  dialog.FormShow();
  if (dbConfigScript) dbConfigScript(dialog);
  // The user ends with the close box; a No to its question keeps the dialog,
  // and the next close is answered as scripted again.
  for (int attempts = 0; !dialog.Closed() && attempts < 8; ++attempts) dialog.Close(ModalResult::Cancel);
  // A dialog that refuses all eight closes is reported as Cancel.
  return dialog.Closed() ? dialog.Result() : ModalResult::Cancel;
}

int SimDesktop::DialogQuestion(const std::string& text, const std::string& caption) {
  return MessageBox(text, caption, kMbYesNo | kMbIconQuestion);
}

}  // namespace corvalt::sim

namespace corvalt::sim {

std::string SimDesktop::BrowseFolder(const std::string& title) {
  folderPickerTitles.push_back(title);
  if (folderAnswers.empty()) return {};
  std::string folder = folderAnswers.front();
  folderAnswers.pop_front();
  return folder;
}

}  // namespace corvalt::sim

namespace corvalt::sim {

ModalResult SimDesktop::ShowLicenseDialog(const TSetupSQLLicenseForm& dialog) {
  licences.push_back(Licence{dialog.Caption, dialog.CommentCaption, dialog.AgreeCaption, dialog.DisagreeCaption,
                             dialog.RichText});
  if (licenceAnswers.empty()) return ModalResult::Cancel;
  const ModalResult answer = licenceAnswers.front();
  licenceAnswers.pop_front();
  return answer;
}

}  // namespace corvalt::sim

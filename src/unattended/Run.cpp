/*
 * Carries an unattended run from parsed options to an exit code by driving the hidden main form
 * through its own handlers: FormCreate, FormShow, then a click on the setup button. RunUnattended
 * builds a platform that differs from the real one in its desktop, a SilentDesktop, and RunWith
 * picks the path: usage, refusal, medium, removal or setup. The handlers report through the form's
 * RunResult, which ExitCodeOf translates. FormDestroy and the exit-code log line follow whichever
 * path RunWith returns from.
 */
#include "unattended/Run.h"

#include "app/Application.h"
#include "app/SetupMainForm.h"
#include "unattended/AnswerFile.h"
#include "unattended/SilentDesktop.h"

namespace corvalt {

int ExitCodeOf(TRunResult result) {
  switch (result) {
    case TRunResult::Done: return kExitDone;
    case TRunResult::RestartNeeded: return kExitRestartNeeded;
    // None means that no run recorded a result, for example because a check stopped it first; it
    // counts as refused (1602), not failed.
    case TRunResult::None:
    case TRunResult::Refused: return kExitRefused;
    case TRunResult::Failed: return kExitFailed;
  }
  return kExitFailed;
}

// MediumRequest is set only on success, so after a refusal the form has no new request to act on.
// Without /answers= the request carries no answers.
bool PrepareMedium(TSetupMainForm& form, const TUnattendedOptions& options, std::string& refusal) {
  // The log goes beside the medium, but only once its folder is accepted (MakeMedium).
  if (form.LogCopyFile.empty()) form.MediumLogFile = IncludeBackslash(options.layoutFolder) + "layout.log";
  TSetupMainForm::TMediumRequest request{options.layoutFolder, std::nullopt, options.mediumWindows};
  if (!options.answerFile.empty()) {
    const TAnswerFileResult read = ReadAnswerFile(form.platform().files, form.platform().system, options.answerFile);
    if (!read.answers) {
      refusal = read.refusal;
      return false;
    }
    request.answers = read.answers;
  }
  form.MediumRequest = request;
  return true;
}

namespace {

// The run itself; the window is created and destroyed around it.
int RunWith(TSetupMainForm& form, TApplication& application, SilentDesktop& desktop,
            const TUnattendedOptions& options) {
  // Tells whether the handler ran to its end: ended stays false when an exception leaves the
  // handler early.
  auto dispatch = [&](const std::function<void()>& handler) {
    bool ended = false;
    application.Dispatch([&] {
      handler();
      ended = true;
    });
    return ended;
  };
  // Looked at before refusal, so "/? /silent" prints the usage and returns 0 although /answers= is
  // absent. An unknown option outranks /?: both together give 1602.
  if (options.help || !options.unknown.empty()) {
    const bool unknown = !options.unknown.empty();
    form.WriteLog(kUnattendedTag, (unknown ? "모르는 옵션입니다: " + options.unknown + "\r" : std::string()) + UsageText(),
                  unknown);
    return unknown ? kExitRefused : kExitDone;
  }
  if (!options.refusal.empty()) {
    form.WriteLog(kUnattendedTag, options.refusal, true);
    return kExitRefused;
  }
  if (!options.layoutFolder.empty()) {
    if (!options.answerFile.empty()) form.WriteLog(kUnattendedTag, "응답 파일: " + options.answerFile, false);
    std::string refusal;
    if (!PrepareMedium(form, options, refusal)) {
      form.WriteLog(kUnattendedTag, refusal, true);
      return kExitRefused;
    }
    const TSetupMainForm::TMediumRequest& medium = *form.MediumRequest;
    // Stays 1603 when MakeMedium throws before its result is assigned.
    int code = kExitFailed;
    dispatch([&] { code = ExitCodeOf(form.MakeMedium(medium.folder, medium.answers, medium.windows)); });
    return code;
  }
  // Windows version, language; a removal runs here whole.
  if (!dispatch([&] { form.FormCreate(); })) return kExitFailed;
  // The removal has already finished inside FormCreate, so its result is final and no answer file
  // is read.
  if (form.UninstallMode) return ExitCodeOf(form.RunResult);
  if (application.Terminated()) return kExitRefused;

  // The answer file, before anything on the PC changes.
  form.WriteLog(kUnattendedTag, "응답 파일: " + options.answerFile, false);
  const TAnswerFileResult read = ReadAnswerFile(form.platform().files, form.platform().system, options.answerFile);
  if (!read.answers) {
    form.WriteLog(kUnattendedTag, read.refusal, true);
    return kExitRefused;
  }
  // The folder, judged now by the one judgement the setup run and the
  // removal use: a file that installs is one whose installation can be removed.
  if (!read.answers->folder.empty()) {
    const std::string folder = IncludeBackslash(read.answers->folder);
    const TFolderVerdict verdict = form.JudgeProductFolder(folder);
    if (verdict.Refused()) {
      form.WriteLog(kUnattendedTag, "응답 파일의 'Folder': " + folder + " 폴더에는 설치할 수 없습니다. " +
                                        TSetupMainForm::ProtectionText(verdict.refusal) +
                                        (verdict.detail.empty() ? "" : " (" + verdict.detail + ")"),
                    true);
      return kExitRefused;
    }
  }
  // These three must be set before FormShow, which may start the setup itself after a restart and
  // would otherwise run without the answers, the resume arguments or the licence agreement.
  form.Answers = read.answers;
  form.RunOnceArguments = ResumeArguments(options);
  desktop.SetLicenceAgreed(read.answers->licenseAgreed);

  // The window's start-up: the network marker, the lists, the folders, the
  // inventory, the version check; stored choices after a restart run at once.
  if (!dispatch([&] { form.FormShow(); })) return kExitFailed;
  // A result here means FormShow already ran the setup; going on to the click would start it a
  // second time.
  if (form.RunResult != TRunResult::None) return ExitCodeOf(form.RunResult);
  if (form.Closed()) return kExitRefused;

  // RunResult is still None at this point, so a click that ends without recording a result gives
  // 1602.
  dispatch([&] { form.SetupButton.Click(); });
  return ExitCodeOf(form.RunResult);
}

}  // namespace

int RunUnattended(Platform& platform, const TUnattendedOptions& options) {
  TSetupMainForm* log = nullptr;
  // The desktop is needed to build the form, yet logs through it. The pointer breaks that circle:
  // text arriving before it is set below is dropped.
  SilentDesktop desktop(platform.desktop, [&log](const std::string& text, bool error) {
    if (log) log->WriteLog(kUnattendedTag, text, error);
  });
  Platform silent{platform.registry, platform.files, platform.system, desktop,          platform.processes,
                  platform.http,     platform.shell, platform.profiles, platform.services, platform.database};
  TApplication application(silent);
  application.MainFormOnTaskBar = true;
  application.Title = kApplicationTitle;
  application.ShowMainForm = false;

  TSetupMainForm form(silent, application, LoadSettings(platform.registry, platform.system));
  form.Unattended = true;
  form.LogCopyFile = options.logFile;
  log = &form;
  const int code = RunWith(form, application, desktop, options);
  // Also runs after the usage, refusal and medium paths, where FormCreate was not called, so
  // FormDestroy must not count on it.
  application.Dispatch([&] { form.FormDestroy(); });
  // 0 and 3010 are logged as plain lines, other codes as errors.
  form.WriteLog(kUnattendedTag, "종료 코드 " + std::to_string(code), code != kExitDone && code != kExitRestartNeeded);
  return code;
}

}  // namespace corvalt

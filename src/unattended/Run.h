// The unattended run: the window's own start-up, checks and setup run, with
// no window shown and no box waiting for a person, ending in an exit code.
#pragma once

#include "platform/Platform.h"
#include "unattended/Options.h"

namespace corvalt {

enum class TRunResult;
class TSetupMainForm;

// Exit codes, as Windows Installer gives them.
constexpr int kExitDone = 0;
constexpr int kExitRestartNeeded = 3010;  // done so far; Windows restarts and the run goes on after it
constexpr int kExitRefused = 1602;        // refused by a check, an answer or a No, an unknown option, or cancelled
constexpr int kExitFailed = 1603;         // a step failed

int ExitCodeOf(TRunResult result);

// The medium that /layout= asks for, as the form's MediumRequest: its
// folder, /windows= and the answers of /answers= (read as the unattended
// run reads them); the form's log goes beside the medium unless /log=
// names a file. False, with the answer file's refusal, when it is refused.
bool PrepareMedium(TSetupMainForm& form, const TUnattendedOptions& options, std::string& refusal);

// Runs the setup unattended; the answer file is read and checked (its
// folder too) before anything on the PC is changed. With /uninstall, the
// removal instead: 0 removed, 3010 some files go at the next start of
// Windows, 1602 the folder refused or no installation of this product,
// 1603 failed.
int RunUnattended(Platform& platform, const TUnattendedOptions& options);

}  // namespace corvalt

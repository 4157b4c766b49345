// The unattended run: the window's own start-up, checks and setup run, with
// no window shown and no box waiting for a person, ending in an exit code.
#pragma once

#include "platform/Platform.h"
#include "unattended/Options.h"

namespace corvalt {

enum class TRunResult;

// Exit codes, as Windows Installer gives them.
constexpr int kExitDone = 0;
constexpr int kExitRestartNeeded = 3010;  // done so far; Windows restarts and the run goes on after it
constexpr int kExitRefused = 1602;        // refused by a check, an answer or a No, or cancelled
constexpr int kExitFailed = 1603;         // a step failed

int ExitCodeOf(TRunResult result);

// Runs the setup unattended; the answer file is read and checked before
// anything on the PC is changed.
int RunUnattended(Platform& platform, const TUnattendedOptions& options);

}  // namespace corvalt

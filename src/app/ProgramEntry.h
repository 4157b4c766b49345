#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

// The program entry: application object, setup window, message loop.
// Returns the process exit code: 0 for the window; with /silent, the
// unattended run's or removal's code (unattended/Run.h); for /? 0 and for
// an unknown option 1602, after the options are shown (a box, or a log line
// with /silent).
int RunSetup(Platform& platform);

// A command line split as this setup's own entries write it: blanks and
// control characters separate the parts, a double quote opens and closes a
// group (blanks inside it belong to the part, the quote itself is dropped),
// a backslash is an ordinary character, and "" is an empty part. The first
// part is the program.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The parts after the program. A command line that begins with the
// program's own path unquoted (the uninstall entry writes it so) loses
// exactly that path, blanks in it included.
std::vector<std::string> ProgramArguments(const std::string& commandLine, const std::string& programPath);
std::vector<std::string> ProgramArguments(ISystem& system);

}  // namespace corvalt

// The program's command-line options:
//   /silent             no window, no box waiting for a person
//   /answers=<file>     the answer file (required with /silent, unless removing)
//   /uninstall <folder> removes the product from that folder (the box asks
//                       first; with /silent the command itself is the Yes)
//   /log=<file>         every log line also goes to this file
//   /layout=<folder>    makes an installation medium in that folder (in the
//                       window with its progress, or with /silent log lines
//                       only), see MakeMedium; with /answers= only what that
//                       run fetches, and with
//   /windows=<names>    only for those Windows (xp,7-x64,10 ...)
//   /?                  the options and exit codes
// Letter case of the option names is ignored; a path with blanks goes in
// double quotes (/answers="D:\My Files\store.ini"). Any other argument that
// starts with "/" is an unknown option; other arguments (the folder a
// self-extracting package passes, the product word after the removal's
// folder) are left to the window.
#pragma once

#include <string>
#include <vector>

#include "app/RunPackages.h"

namespace corvalt {

struct TUnattendedOptions {
  bool silent = false;
  std::string answerFile;  // full path
  std::string logFile;     // full path; empty: none
  bool uninstall = false;
  std::string uninstallFolder;  // as given
  std::string layoutFolder;     // full path; empty: no medium to make
  std::vector<TMediumWindows> mediumWindows;  // /windows=; empty: every one
  bool help = false;            // /?
  std::string unknown;          // the first unknown option; empty: none
  std::string refusal;          // one line when the options cannot be used
};

// The options and exit codes, for /? and an unknown option (lines end in CR).
std::string UsageText();

// The options among the program's arguments; relative paths are taken from
// the current folder.
TUnattendedOptions UnattendedOptionsOf(const std::vector<std::string>& arguments,
                                       const std::string& currentDirectory);

// The arguments the run-once value adds after the program, so that the run
// after a restart stays unattended: each path in double quotes, as the
// program splits its own command line.
std::string ResumeArguments(const TUnattendedOptions& options);

}  // namespace corvalt

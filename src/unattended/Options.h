// The command-line options of an unattended run:
//   /silent           no window, no box waiting for a person
//   /answers=<file>   the answer file (required with /silent)
//   /log=<file>       every log line also goes to this file
// Letter case of the option names is ignored; a path with blanks goes in
// double quotes (/answers="D:\My Files\store.ini").
#pragma once

#include <string>
#include <vector>

namespace corvalt {

struct TUnattendedOptions {
  bool silent = false;
  std::string answerFile;  // full path
  std::string logFile;     // full path; empty: none
  std::string refusal;     // one line when the options cannot be used
};

// The options among the program's arguments; relative paths are taken from
// the current folder.
TUnattendedOptions UnattendedOptionsOf(const std::vector<std::string>& arguments,
                                       const std::string& currentDirectory);

// The arguments the run-once value adds after the program, so that the run
// after a restart stays unattended: each path in double quotes, as the
// program splits its own command line.
std::string ResumeArguments(const TUnattendedOptions& options);

}  // namespace corvalt

/*
 * Turns the command line into an unattended run, a message box, or the setup window with its
 * message loop. ProgramArguments takes the program's own path off the command line,
 * SplitCommandLine cuts the rest into parts, and RunSetup acts on the options read from them. The
 * application and the form live on RunSetup's stack, so the form attached to the desktop is gone
 * once it returns.
 */
#include "app/ProgramEntry.h"

#include "app/Application.h"
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "unattended/Options.h"
#include "unattended/Run.h"

namespace corvalt {

int RunSetup(Platform& platform) {
  const TUnattendedOptions options = UnattendedOptionsOf(ProgramArguments(platform.system), platform.system.CurrentDirectory());
  // Tested before help and unknown options, so with /silent those are left to RunUnattended and no
  // box opens here.
  if (options.silent) return RunUnattended(platform, options);
  if (options.help || !options.unknown.empty()) {
    const bool unknown = !options.unknown.empty();
    platform.desktop.MessageBox((unknown ? "모르는 옵션입니다: " + options.unknown + "\r\r" : std::string()) + UsageText(),
                                kApplicationTitle, kMbOk | (unknown ? kMbIconError : kMbIconInformation));
    return unknown ? kExitRefused : kExitDone;
  }

  auto refuse = [&](const std::string& why) {
    platform.desktop.MessageBox(why, kApplicationTitle, kMbOk | kMbIconError);
    return kExitRefused;
  };
  if (!options.layoutFolder.empty() && !options.refusal.empty()) return refuse(options.refusal);

  TApplication application(platform);
  application.MainFormOnTaskBar = true;
  application.Title = kApplicationTitle;

  TSetupMainForm form(platform, application, LoadSettings(platform.registry, platform.system));
  form.LogCopyFile = options.logFile;
  std::string refusal;
  // Comes before AttachForm and FormCreate, so a medium that cannot be prepared ends with a box
  // and no window.
  if (!options.layoutFolder.empty() && !PrepareMedium(form, options, refusal))
    return refuse(options.answerFile + "\r" + refusal);
  platform.desktop.AttachForm(form);
  application.Dispatch([&] { form.FormCreate(); });

  // FormCreate may already have ended the application or turned the main form off; the loop is
  // then skipped, but FormDestroy still runs.
  if (!application.Terminated() && application.ShowMainForm) platform.desktop.RunMainForm();

  application.Dispatch([&] { form.FormDestroy(); });
  // A medium request reports its result as the exit code, and a result still at None counts as
  // refused. Without one the window returns 0 whatever RunResult holds.
  if (form.MediumRequest) return form.RunResult == TRunResult::None ? kExitRefused : ExitCodeOf(form.RunResult);
  return 0;
}

namespace {
// The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, and so as blanks, where char
// is signed.
bool Separator(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> parts;
  size_t i = 0;
  const size_t n = commandLine.size();
  for (;;) {
    while (i < n && Separator(commandLine[i])) ++i;
    if (i >= n) break;
    std::string part;
    bool quoted = false;
    // A quote only toggles the group, so a"b c"d gives the single part ab cd, and an unclosed
    // quote runs to the end of the line.
    for (; i < n && (quoted || !Separator(commandLine[i])); ++i) {
      if (commandLine[i] == '"') {
        quoted = !quoted;
      } else {
        part += commandLine[i];
      }
    }
    parts.push_back(part);
  }
  return parts;
}

std::vector<std::string> ProgramArguments(const std::string& commandLine, const std::string& programPath) {
  size_t start = 0;
  while (start < commandLine.size() && Separator(commandLine[start])) ++start;
  const std::string rest = commandLine.substr(start);
  // The path must end at a separator or the end of the line, so C:\a.exe is not cut from
  // C:\a.exe2.
  if (!programPath.empty() && LowerCase(rest.substr(0, programPath.size())) == LowerCase(programPath) &&
      (rest.size() == programPath.size() || Separator(rest[programPath.size()])))
    return SplitCommandLine(rest.substr(programPath.size()));
  // A quoted program path does not match above, as it starts with the quote; it is split off here
  // as the first part.
  std::vector<std::string> parts = SplitCommandLine(rest);
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

std::vector<std::string> ProgramArguments(ISystem& system) {
  return ProgramArguments(system.CommandLine(), system.ModuleFileName());
}

}  // namespace corvalt

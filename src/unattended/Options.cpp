/*
 * Turns the argument list into TUnattendedOptions in two steps: a loop records what was given,
 * then a chain of checks stores at most one reason in refusal. Nothing is shown or thrown on bad
 * input here; the caller looks at help, unknown and refusal before acting. ResumeArguments goes
 * the other way and writes options back as command-line text.
 */
#include "unattended/Options.h"

#include <cctype>

#include "platform/Unicode.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

bool Absolute(const std::string& path) {
  return (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
          path[2] == '\\') ||
         StartsWith(path, "\\\\");
}

std::string FullPath(const std::string& path, const std::string& currentDirectory) {
  // An empty path stays empty instead of becoming the current folder; the refusal checks rely on
  // that to notice "/answers=" with nothing after it.
  if (path.empty() || Absolute(path)) return path;
  return IncludeBackslash(currentDirectory) + path;
}

// The value of "/name=value" when the argument is that option.
bool OptionValue(const std::string& argument, const std::string& name, std::string& value) {
  // name must be in lower case, as only the argument is lowered. "/LOG=D:\A.txt" matches the five
  // characters "/log=" and yields "D:\A.txt" with its case kept.
  const std::string prefix = "/" + name + "=";
  if (LowerCase(argument.substr(0, prefix.size())) != prefix) return false;
  value = argument.substr(prefix.size());
  return true;
}

}  // namespace

TUnattendedOptions UnattendedOptionsOf(const std::vector<std::string>& arguments,
                                       const std::string& currentDirectory) {
  TUnattendedOptions options;
  // These tell an option given without a value from one not given at all; the path is empty in
  // both cases.
  bool answersGiven = false, logGiven = false, layoutGiven = false, windowsGiven = false;
  bool windowsKnown = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string value;
    if (LowerCase(argument) == "/silent") {
      options.silent = true;
    } else if (OptionValue(argument, "answers", value)) {
      options.answerFile = FullPath(value, currentDirectory);
      answersGiven = true;
    } else if (OptionValue(argument, "layout", value)) {
      options.layoutFolder = FullPath(value, currentDirectory);
      layoutGiven = true;
    } else if (OptionValue(argument, "windows", value)) {
      windowsGiven = true;
      const auto windows = MediumWindowsOf(value);
      windowsKnown = windows.has_value();
      if (windows) options.mediumWindows = *windows;
    } else if (OptionValue(argument, "log", value)) {
      options.logFile = FullPath(value, currentDirectory);
      logGiven = true;
    } else if (LowerCase(argument) == "/uninstall") {
      options.uninstall = true;
      // The folder is the next argument, consumed by ++i. In "/uninstall /silent" the folder stays
      // empty and "/silent" is still read as an option.
      if (i + 1 < arguments.size() && !StartsWith(arguments[i + 1], "/")) options.uninstallFolder = arguments[++i];
    } else if (argument == "/?") {
      options.help = true;
    } else if (StartsWith(argument, "/") && options.unknown.empty()) {
      // A known name without its "=", such as "/layout", ends up here too.
      options.unknown = argument;
    }
  }
  // The first match wins, so the order picks the message: "/windows=abc" without /layout= is told
  // about the missing /layout=, not about the name.
  if (layoutGiven && options.layoutFolder.empty())
    options.refusal = "/layout= 에 폴더가 없습니다.";
  else if (layoutGiven && options.uninstall)
    options.refusal = "/layout= 은 /uninstall 과 함께 쓸 수 없습니다.";
  else if (layoutGiven && answersGiven && options.answerFile.empty())
    options.refusal = "/answers= 에 응답 파일이 없습니다.";
  else if (windowsGiven && !layoutGiven)
    options.refusal = "/windows= 는 /layout= 과 함께 씁니다.";
  else if (!windowsKnown)
    options.refusal = "/windows= 에 모르는 Windows가 있습니다 (xp, 2003, vista, 2008, 7, 8, 8.1, 10, 11, "
                      "뒤에 -x86 또는 -x64).";
  else if (options.uninstall && answersGiven)
    options.refusal = "/uninstall 과 /answers= 는 함께 쓸 수 없습니다.";
  else if (options.silent && options.uninstall && options.uninstallFolder.empty())
    options.refusal = "/uninstall 에는 제품 폴더가 필요합니다.";
  else if (options.silent && !options.uninstall && !layoutGiven && options.answerFile.empty())
    options.refusal = answersGiven ? "/answers= 에 응답 파일이 없습니다." : "/silent 에는 /answers=<응답 파일>이 필요합니다.";
  else if (logGiven && options.logFile.empty())
    options.refusal = "/log= 에 로그 파일이 없습니다.";
  return options;
}

// The exit codes in the last line repeat the kExit constants of Run.h by hand and must change with
// them.
std::string UsageText() {
  return "사용법:\r"
         "  SaunaSetup.exe  (설치 창)\r"
         "  SaunaSetup.exe /silent /answers=<응답 파일> [/log=<로그 파일>]  (무인 설치)\r"
         "  SaunaSetup.exe /uninstall \"<제품 폴더>\"  (제거)\r"
         "  SaunaSetup.exe /silent /uninstall \"<제품 폴더>\" [/log=<로그 파일>]  (무인 제거)\r"
         "  SaunaSetup.exe /layout=<폴더> [/answers=<응답 파일>] [/windows=xp,7,10] [/log=<로그 파일>]  "
         "(설치 매체 만들기)\r"
         "  SaunaSetup.exe /?  (이 도움말)\r"
         "공백이 있는 경로는 큰따옴표로 묶습니다.\r"
         "/silent 종료 코드: 0 완료, 3010 완료 (재부팅 필요), 1602 거부 또는 취소, 1603 실패";
}

// Both paths were made full when the options were read, so the resumed run does not depend on its
// current folder.
std::string ResumeArguments(const TUnattendedOptions& options) {
  std::string text = "/silent /answers=\"" + options.answerFile + "\"";
  if (!options.logFile.empty()) text += " /log=\"" + options.logFile + "\"";
  return text;
}

}  // namespace corvalt

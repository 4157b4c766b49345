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
  if (path.empty() || Absolute(path)) return path;
  return IncludeBackslash(currentDirectory) + path;
}

// The value of "/name=value" when the argument is that option.
bool OptionValue(const std::string& argument, const std::string& name, std::string& value) {
  const std::string prefix = "/" + name + "=";
  if (LowerCase(argument.substr(0, prefix.size())) != prefix) return false;
  value = argument.substr(prefix.size());
  return true;
}

}  // namespace

TUnattendedOptions UnattendedOptionsOf(const std::vector<std::string>& arguments,
                                       const std::string& currentDirectory) {
  TUnattendedOptions options;
  bool answersGiven = false, logGiven = false;
  for (const std::string& argument : arguments) {
    std::string value;
    if (LowerCase(argument) == "/silent") {
      options.silent = true;
    } else if (OptionValue(argument, "answers", value)) {
      options.answerFile = FullPath(value, currentDirectory);
      answersGiven = true;
    } else if (OptionValue(argument, "log", value)) {
      options.logFile = FullPath(value, currentDirectory);
      logGiven = true;
    }
  }
  if (options.silent && options.answerFile.empty())
    options.refusal = answersGiven ? "/answers= 에 응답 파일이 없습니다." : "/silent 에는 /answers=<응답 파일>이 필요합니다.";
  else if (logGiven && options.logFile.empty())
    options.refusal = "/log= 에 로그 파일이 없습니다.";
  return options;
}

std::string ResumeArguments(const TUnattendedOptions& options) {
  std::string text = "/silent /answers=\"" + options.answerFile + "\"";
  if (!options.logFile.empty()) text += " /log=\"" + options.logFile + "\"";
  return text;
}

}  // namespace corvalt

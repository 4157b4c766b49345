// The command line as the uninstall entry and the shortcuts write it.
#include <gtest/gtest.h>

#include "app/ProgramEntry.h"

namespace corvalt::testing {
namespace {

using Parts = std::vector<std::string>;

TEST(CommandLineTest, SplitsAsTheSetupsOwnEntriesWriteIt) {
  struct Case {
    const char* what;
    std::string text;
    Parts parts;
  };
  // An empty pair of quotes still makes a part, so a.exe "" x "" gives four, while empty or blank
  // text gives none.
  const std::vector<Case> cases = {
      {"uninstall entry: the folder's trailing backslash stays inside its quotes",
       "C:\\Windows\\SaunaSetup.exe /uninstall \"D:\\Shop\\\" Sauna",
       {"C:\\Windows\\SaunaSetup.exe", "/uninstall", "D:\\Shop\\", "Sauna"}},
      {"uninstall shortcut: no word after the folder", "C:\\Windows\\SaunaSetup.exe /uninstall \"D:\\Shop\\\"",
       {"C:\\Windows\\SaunaSetup.exe", "/uninstall", "D:\\Shop\\"}},
      {"two backslashes before the quote are two backslashes", "a.exe \"D:\\Shop\\\\\" x",
       {"a.exe", "D:\\Shop\\\\", "x"}},
      {"a backslash before a quote escapes nothing", "a.exe \\\"b c\\\"", {"a.exe", "\\b c\\"}},
      {"unquoted trailing backslash", "a.exe /uninstall D:\\Shop\\", {"a.exe", "/uninstall", "D:\\Shop\\"}},
      {"blanks and tabs between parts, and around the text", "  a.exe \t /uninstall   x  ", {"a.exe", "/uninstall", "x"}},
      {"empty parts", "a.exe \"\" x \"\"", {"a.exe", "", "x", ""}},
      {"a quote in the middle of a part groups from there", "a.exe D:\\\"My Shop\"\\x", {"a.exe", "D:\\My Shop\\x"}},
      {"an unclosed quote runs to the end", "a.exe \"D:\\Shop\\ Sauna", {"a.exe", "D:\\Shop\\ Sauna"}},
      {"quoted program with blanks", "\"C:\\Program Files\\Setup.exe\" /uninstall \"D:\\My Shop\\\" Sauna",
       {"C:\\Program Files\\Setup.exe", "/uninstall", "D:\\My Shop\\", "Sauna"}},
      {"blanks, apostrophe, ampersand, percent", "a.exe \"D:\\Bob's & Co 100%\\\" Sauna",
       {"a.exe", "D:\\Bob's & Co 100%\\", "Sauna"}},
      {"Korean folder", "a.exe /uninstall \"D:\\코르발트 매장\\사우나\\\" Sauna",
       {"a.exe", "/uninstall", "D:\\코르발트 매장\\사우나\\", "Sauna"}},
      {"nothing", "", {}},
      {"only blanks", "   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.parts) << c.what;
}

// Splitting alone would cut C:\My Windows\SaunaSetup.exe at its blank and leave
// Windows\SaunaSetup.exe among the arguments. Knowing the program's full path lets the whole of it
// be skipped.
TEST(CommandLineTest, ArgumentsFollowTheProgramEvenWhenItsUnquotedPathHasBlanks) {
  struct Case {
    std::string text, program;
    Parts arguments;
  };
  // The path is matched without regard to case and must end where a part ends: SaunaSetup.exeX is
  // no match. Then, as with the bare SaunaSetup.exe, the first part is dropped as the program,
  // leaving /a in one case and nothing in the other.
  const std::vector<Case> cases = {
      {"C:\\Windows\\SaunaSetup.exe /uninstall \"D:\\Shop\\\" Sauna", "C:\\Windows\\SaunaSetup.exe",
       {"/uninstall", "D:\\Shop\\", "Sauna"}},
      {"C:\\My Windows\\SaunaSetup.exe /uninstall \"D:\\Shop\\\" Sauna", "C:\\My Windows\\SaunaSetup.exe",
       {"/uninstall", "D:\\Shop\\", "Sauna"}},
      {"c:\\windows\\SAUNASETUP.EXE /uninstall \"D:\\Shop\\\"", "C:\\Windows\\SaunaSetup.exe",
       {"/uninstall", "D:\\Shop\\"}},
      {"\"C:\\Setup\\SaunaSetup.exe\" C:\\Pkg", "C:\\Setup\\SaunaSetup.exe", {"C:\\Pkg"}},
      {"SaunaSetup.exe", "C:\\Setup\\SaunaSetup.exe", {}},
      {"C:\\Windows\\SaunaSetup.exeX /a", "C:\\Windows\\SaunaSetup.exe", {"/a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramArguments(c.text, c.program), c.arguments) << c.text;
}

}  // namespace
}  // namespace corvalt::testing

/*
 * Checks, on text held in memory, how a program list is split into files, which file keys are
 * accepted, which folder a code leads to, and how INI text is edited. The list tests hand the text
 * and the two program flags to ProgramFileList and flatten the result to plain strings before
 * comparing. Most checks run from tables, so a label, key or code goes into the failure message to
 * tell which row failed. No form, disk or server takes part.
 */
#include <gtest/gtest.h>

#include "install/program/ProgramFileList.h"
#include "services/IniText.h"

namespace corvalt::testing {
namespace {

// The order of the entries counts, because whole vectors are compared.
struct ListCase {
  const char* what;
  const char* text;
  bool pos, back;
  std::vector<std::vector<std::string>> files;  // key, name, folder code
};

// Plain strings let the expected files be written as braced lists. Only the three fields copied
// here are compared by the table test.
std::vector<std::vector<std::string>> Flatten(const std::vector<TProgramFile>& files) {
  std::vector<std::vector<std::string>> out;
  for (const TProgramFile& f : files) out.push_back({f.key, f.name, f.folderCode});
  return out;
}

// COMMON stands first here but its files come last in the result, so the order follows the program
// and not the text. The lines also vary on purpose: manual.chm has no "=" and gets APP, "app" and
// "Pop" keep their case, and "Van.dll = DLL " loses its spaces.
const char* kFullList =
    "; program files\r\n"
    "[COMMON]\r\nUpdater.exe=APP\r\nmanual.chm\r\n"
    "[POS]\r\nRudivEVI.exe=app\r\nSign.ocx=SYS\r\n"
    "[BACK]\r\nCorvaltSauna.exe=APP\r\nFORM/Receipt.frm=Pop\r\nVan.dll = DLL \r\n";

TEST(ProgramFileList, SectionsInOrderWithTheirFolderCodes) {
  const std::vector<ListCase> cases = {
      {"both programs: POS, then BACK, then COMMON", kFullList, true, true,
       {{"RudivEVI.exe", "RudivEVI.exe", "app"},
        {"Sign.ocx", "Sign.ocx", "SYS"},
        {"CorvaltSauna.exe", "CorvaltSauna.exe", "APP"},
        {"FORM/Receipt.frm", "Receipt.frm", "Pop"},
        {"Van.dll", "Van.dll", "DLL"},
        {"Updater.exe", "Updater.exe", "APP"},
        {"manual.chm", "manual.chm", "APP"}}},
      {"back office only: POS is not read", kFullList, false, true,
       {{"CorvaltSauna.exe", "CorvaltSauna.exe", "APP"},
        {"FORM/Receipt.frm", "Receipt.frm", "Pop"},
        {"Van.dll", "Van.dll", "DLL"},
        {"Updater.exe", "Updater.exe", "APP"},
        {"manual.chm", "manual.chm", "APP"}}},
      {"POS only", kFullList, true, false,
       {{"RudivEVI.exe", "RudivEVI.exe", "app"},
        {"Sign.ocx", "Sign.ocx", "SYS"},
        {"Updater.exe", "Updater.exe", "APP"},
        {"manual.chm", "manual.chm", "APP"}}},
      {"nothing chosen", kFullList, false, false, {}},
      {"a file in two sections comes twice", "[POS]\nA.dll=DLL\n[COMMON]\na.dll=SYS\n", true, false,
       {{"A.dll", "A.dll", "DLL"}, {"a.dll", "a.dll", "SYS"}}},
      {"a key with two slashes keeps all after the first", "[POS]\nX/Y/z.frm=POP\n", true, false,
       {{"X/Y/z.frm", "Y/z.frm", "POP"}}},
      {"section names ignore case", "[pos]\nA.exe=WIN\n", true, false, {{"A.exe", "A.exe", "WIN"}}},
      {"empty sections", "[POS]\n[BACK]\n[COMMON]\n; nothing\n", true, true, {}},
      {"missing sections", "[OTHER]\nA.exe=APP\n", true, true, {}},
      {"an empty file", "", true, true, {}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(Flatten(ProgramFileList(c.text, c.pos, c.back)), c.files) << c.what;
}

TEST(ProgramFileList, VeryLongLinesStayWhole) {
  // The key is 5004 characters and its code 3000. B.exe behind them shows that reading goes on at
  // the right line.
  const std::string longName = std::string(5000, 'a') + ".dll";
  const auto files = ProgramFileList("[POS]\r\n" + longName + "=" + std::string(3000, 'x') + "\r\nB.exe=APP\r\n", true,
                                     false);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].key, longName);
  EXPECT_EQ(files[0].folderCode, std::string(3000, 'x'));
  EXPECT_EQ(files[1].key, "B.exe");
}

TEST(ProgramFileList, KeysThatLeaveTheirFolderAreRefused) {
  // The bool is the expected answer. One slash is accepted if a proper folder name stands before
  // it and a file name after it; dots inside a name and Korean letters are fine.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"Main.exe", true},
      {"FORM/Receipt.frm", true},
      {"매뉴얼.chm", true},
      {"a.b.c.dll", true},
      {"", false},
      {"..", false},
      {"../Main.exe", false},
      {"FORM/../Main.exe", false},
      {"FORM/..", false},
      {"a/b/c.exe", false},          // the local name would be a path
      {"/Main.exe", false},          // rooted on the server
      {"C:Main.exe", false},         // a drive
      {"C:\\Windows\\x.dll", false},
      {"\\\\server\\share\\x.dll", false},
      {"Main.exe:stream", false},
      {"FORM\\x.frm", false},
      {"FORM/", false},
      {"FORM//x.frm", false},
      {"./x.exe", false},
      {"... /x.exe", false},
      {"x?.exe", false},
      {"x\t.exe", false},
  };
  for (const auto& [key, safe] : cases) EXPECT_EQ(SafeProgramFileKey(key), safe) << key;
}

TEST(ProgramFileList, FolderCodes) {
  // Three different folders make a mix-up visible. Codes ignore case, POP leads two levels down to
  // POP\FORM, and an unknown or empty code falls back to the target folder.
  const std::string t = "D:\\Shop\\", w = "C:\\Windows\\", s = "C:\\Windows\\SysWOW64\\";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"WIN", w},          {"win", w},
      {"SYS", s},          {"sys", s},
      {"DLL", t + "DLL\\"}, {"Download", t + "Download\\"},
      {"DOWNLOAD", t + "Download\\"}, {"POP", t + "POP\\FORM\\"},
      {"Pop", t + "POP\\FORM\\"}, {"APP", t},
      {"BIN", t},          {"", t},
  };
  for (const auto& [code, folder] : cases) EXPECT_EQ(ProgramFileFolder(code, t, w, s), folder) << code;
}

TEST(IniEditing, WritesAsTheProfileFunctionsDo) {
  const std::string text = "[공통]\r\nDB_IP=10.0.0.1\r\n\r\n[POS]\r\nPOS_IP=1.2.3.4\r\n";
  // A present key keeps its place; a new key follows the last line of its section.
  EXPECT_EQ(IniWithValue(text, "공통", "db_ip", "127.0.0.1"),
            "[공통]\r\ndb_ip=127.0.0.1\r\n\r\n[POS]\r\nPOS_IP=1.2.3.4\r\n");
  // The new line goes before the blank line that closes the section, not after it.
  EXPECT_EQ(IniWithValue(text, "공통", "DB_NAME", "CorvaltSauna"),
            "[공통]\r\nDB_IP=10.0.0.1\r\nDB_NAME=CorvaltSauna\r\n\r\n[POS]\r\nPOS_IP=1.2.3.4\r\n");
  // A last line without a line break gets one before the new key, while the existing "\n" stays as
  // it is.
  EXPECT_EQ(IniWithValue("[A]\nx=1", "A", "y", "2"), "[A]\nx=1\r\ny=2\r\n");
  EXPECT_EQ(IniWithValue("[A]\r\nx=1", "FTP", "UPDATE", "1"), "[A]\r\nx=1\r\n[FTP]\r\nUPDATE=1\r\n");
  EXPECT_EQ(IniWithValue("", "FTP", "UPDATE", "1"), "[FTP]\r\nUPDATE=1\r\n");
  // Removing the only key leaves the section header and the blank line in place.
  EXPECT_EQ(IniWithoutKey(text, "공통", "DB_IP"), "[공통]\r\n\r\n[POS]\r\nPOS_IP=1.2.3.4\r\n");
  EXPECT_EQ(IniWithoutKey(text, "공통", "DATABASE"), text);
  EXPECT_EQ(IniWithoutKey(text, "MAIN", "DB_IP"), text);
  // When a section name occurs twice, only the first one is read, so LATER does not appear.
  EXPECT_EQ(IniSectionKeys(text + "[공통]\r\nLATER=1\r\n", "공통"), std::vector<std::string>{"DB_IP"});
}

}  // namespace
}  // namespace corvalt::testing

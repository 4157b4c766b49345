// The answer file of an unattended run: encodings, every refusal naming its
// key, and the choices it makes through the window's own controls.
#include <new>

#include "TestSupport.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"
#include "unattended/AnswerFile.h"
#include "unattended/Options.h"
#include "app/ProgramEntry.h"

namespace corvalt::testing {
namespace {

constexpr const char* kFile = "C:\\Setup\\store.ini";
constexpr const char* kBom = "\xEF\xBB\xBF";

// The typical store, one line per key.
std::string Typical() {
  // The section line stands first, so each key has a line feed before it, which With() relies on
  // to find a key. Network holds only the short code; the answers are expected to carry the list's
  // full text for it.
  return "[Setup]\r\n"
         "BackOffice=yes\r\n"
         "POS=yes\r\n"
         "Network=KCP\r\n"
         "Engine=Microsoft SQL Server 2014 (SP3) Express\r\n"
         "DatabaseFiles=yes\r\n"
         "LicenseAgreed=yes\r\n"
         "Folder=D:\\CorvaltPOS\\Sauna\\\r\n"
         "AgencyName=한빛 대리점\r\n"
         "AgencyPhone=02-555-0100\r\n";
}

// The typical text with lines changed: "Key=value" replaces that key's line
// (or is added), "Key" alone removes it.
std::string With(std::initializer_list<std::string> changes) {
  std::string text = Typical();
  for (const std::string& change : changes) {
    // Without a "=", find gives npos and substr takes the whole change, so "Folder" alone is the
    // key "Folder".
    const std::string key = change.substr(0, change.find('='));
    // The line feed before and the "=" after make this match a whole key name. Letter case matters
    // here: "network" does not find the "Network" line, which is why a test that wants another
    // spelling first removes the original and then adds its own.
    const size_t at = text.find("\n" + key + "=");
    const std::string line = change.find('=') == std::string::npos ? "" : change + "\r\n";
    // The new line goes to the end of the text, which still belongs to [Setup], the one section
    // there. Removing a key that is not there adds an empty line text and so changes nothing.
    if (at == std::string::npos) {
      text += line;
      continue;
    }
    const size_t end = text.find('\n', at + 1);
    // The part up to at + 1 keeps the line feed of the line before, and end + 1 skips the old
    // line's own, since the replacement brings its CR LF along. With an empty replacement the
    // whole line is gone and no blank line stays behind.
    text = text.substr(0, at + 1) + line + text.substr(end + 1);
  }
  return text;
}
// The braces select the initializer_list overload; passing the plain string would call this
// function again without end.
std::string With(const std::string& change) { return With({change}); }

// The text in UTF-16 with its byte-order mark.
std::string Utf16(const std::string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : Utf8ToUtf16(text)) {
    // The "[" of the section line, U+005B, is written as 5B 00 in little endian and as 00 5B in
    // big endian.
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// The typical text padded with comment lines to exactly `size` bytes.
std::string OfSize(size_t size) {
  std::string text = Typical();
  while (text.size() + 84 < size) text += "; " + std::string(76, 'x') + "\r\n";
  // A filler line is 80 bytes: "; ", 76 letters and CR LF. The loop adds one while more than 84
  // bytes are missing, so it leaves 5 to 84 for this last line, whose own 4 fixed bytes then
  // always fit. The size asked for must exceed the typical text by at least 4 bytes, or the
  // subtraction wraps around.
  text += "; " + std::string(size - text.size() - 4, 'x') + "\r\n";
  return text;
}

// The same store is written in several encodings and spellings, and each must read back as the
// same answers. The values are compared as UTF-8, so a wrong guess of the encoding shows up in the
// Hangul of the network and agency names.
TEST(AnswerFileTest, EncodingsGiveTheSameAnswers) {
  sim::SimPc pc;
  // In the letter-case row, replace works on the result of With() before the mark is put in front,
  // so offset 0 is the "[" and the 7 bytes are exactly "[Setup]".
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"code page 949", pc.system.ToAnsi(Typical())},
      {"UTF-8 with its mark", kBom + Typical()},
      {"949 with the network's list text", pc.system.ToAnsi(With("Network=KCP (NHN한국사이버결제)"))},
      {"names in any letter case", kBom + With({"Network", "network=kcp", "POS", "pos=YES"}).replace(0, 7, "[SETUP]")},
      // Notepad of Windows 10 1903 and later saves UTF-8 without a mark.
      {"UTF-8 without a mark, as Notepad saves it", With("Network=KCP (NHN한국사이버결제)")},
      {"UTF-16 little endian with its mark", Utf16(Typical(), false)},
      {"UTF-16 big endian with its mark", Utf16(Typical(), true)},
      {"a value in one pair of quotes loses them, as the profile functions do",
       pc.system.ToAnsi(With("Folder=\"D:\\CorvaltPOS\\Sauna\\\""))},
  };
  for (const Case& c : cases) {
    pc.files.Put(kFile, c.bytes);
    const TAnswerFileResult r = ReadAnswerFile(pc.files, pc.system, kFile);
    // Stops the test on a refusal, because the checks below dereference r.answers.
    ASSERT_TRUE(r.answers) << c.what << ": " << r.refusal;
    EXPECT_TRUE(r.answers->backOffice && r.answers->pos && r.answers->databaseFiles && r.answers->licenseAgreed)
        << c.what;
    // Some rows say "KCP" or "kcp", others the full text; all must end up as the list's full text.
    EXPECT_EQ(r.answers->network, "KCP (NHN한국사이버결제)") << c.what;
    EXPECT_EQ(r.answers->engine, kEngine2014) << c.what;
    EXPECT_EQ(r.answers->folder, "D:\\CorvaltPOS\\Sauna\\") << c.what;
    EXPECT_EQ(r.answers->agencyName.value_or("<none>"), "한빛 대리점") << c.what;
    EXPECT_EQ(r.answers->agencyPhone.value_or("<none>"), "02-555-0100") << c.what;
  }
}

// These texts go straight to ParseAnswers, with no file or encoding involved. Among them they show
// that "none" becomes an empty text, that 0, false and true are taken as flags, that a bare LF
// ends a line, and that an engine name in lower case comes back in the list's spelling.
// LicenseAgreed may be left out when there is no engine, and Folder when neither program is
// installed.
TEST(AnswerFileTest, OtherChoicesAndOptionalKeys) {
  struct Case {
    const char* what;
    std::string text;
    std::string network, engine;
    bool databaseFiles;
    // Whether an agency name is expected. The rows keep or drop name and phone together, so only
    // the name is checked.
    bool agency;
  } cases[] = {
      {"no network, no engine", With({"Network=none", "Engine=none", "DatabaseFiles=no", "LicenseAgreed"}), "", "",
       false, true},
      {"the list's order-only entry is no engine",
       With({std::string("Engine=") + kEngineNone, "DatabaseFiles=no", "AgencyName", "AgencyPhone"}),
       "KCP (NHN한국사이버결제)", "", false, false},
      {"an engine alone needs no folder",
       "[Setup]\nBackOffice=no\nPOS=0\nNetwork=NONE\nEngine=microsoft sql server 2008 r2 (sp2) express\n"
       "DatabaseFiles=false\nLicenseAgreed=true\n",
       "", kEngine2008R2, false, false},
      {"comments and blank lines",
       "; store 12\r\n\r\n" + With({"Engine=none", "DatabaseFiles=no", "LicenseAgreed"}) + "; end\r\n",
       "KCP (NHN한국사이버결제)", "", false, true},
  };
  for (const Case& c : cases) {
    const TAnswerFileResult r = ParseAnswers(c.text);
    ASSERT_TRUE(r.answers) << c.what << ": " << r.refusal;
    EXPECT_EQ(r.answers->network, c.network) << c.what;
    EXPECT_EQ(r.answers->engine, c.engine) << c.what;
    EXPECT_EQ(r.answers->databaseFiles, c.databaseFiles) << c.what;
    EXPECT_EQ(r.answers->agencyName.has_value(), c.agency) << c.what;
  }
}

// Each text has a problem that must be reported under the right key. Where two apply, the order of
// the checks shows: with "Folders" in place of "Folder", the unknown key is named and not the
// missing one, and a key in a text without [Setup] is answered with the missing section. An empty
// value gets the same refusal as an absent key.
TEST(AnswerFileTest, RefusalsNameTheKey) {
  sim::SimPc pc;
  struct Case {
    const char* what;
    std::string text;
    const char* line;  // the whole refusal line
  } cases[] = {
      {"unknown key", With({"Folder", "Folders=D:\\Shop\\"}), "응답 파일의 'Folders': 모르는 키입니다."},
      {"a key without =", Typical() + "Silent\r\n", "응답 파일의 'Silent': 모르는 키입니다."},
      {"unknown section", Typical() + "[Extra]\r\nA=1\r\n", "응답 파일의 '[Extra]': 모르는 구역입니다."},
      {"no section", "BackOffice=yes\r\n", "응답 파일의 '[Setup]': 구역이 없습니다."},
      {"empty file", "", "응답 파일의 '[Setup]': 구역이 없습니다."},
      {"required flag missing", With("BackOffice"), "응답 파일의 'BackOffice': 값이 없습니다 (yes 또는 no)."},
      {"required flag empty", With("POS="), "응답 파일의 'POS': 값이 없습니다 (yes 또는 no)."},
      {"flag not yes or no", With("POS=maybe"), "응답 파일의 'POS': 'maybe'은(는) yes 또는 no가 아닙니다."},
      {"network missing", With("Network"), "응답 파일의 'Network': 값이 없습니다 (VAN 코드, 목록의 이름 또는 none)."},
      {"network that does not exist", With("Network=KCP2"), "응답 파일의 'Network': 'KCP2'은(는) 없는 VAN입니다."},
      {"network text cut short", With("Network=KCP (NHN"), "응답 파일의 'Network': 'KCP (NHN'은(는) 없는 VAN입니다."},
      {"engine missing", With("Engine="), "응답 파일의 'Engine': 값이 없습니다 (목록의 DB 엔진 이름 또는 none)."},
      {"engine that does not exist", With("Engine=Microsoft SQL Server 2019 Express"),
       "응답 파일의 'Engine': 'Microsoft SQL Server 2019 Express'은(는) 없는 DB 엔진입니다."},
      {"engine by a short name", With("Engine=2014"), "응답 파일의 'Engine': '2014'은(는) 없는 DB 엔진입니다."},
      {"database files without an engine", With("Engine=none"),
       "응답 파일의 'DatabaseFiles': 데이터베이스 파일에는 DB 엔진이 필요합니다."},
      {"engine without the licence", With("LicenseAgreed"), "응답 파일의 'LicenseAgreed': 값이 없습니다 (yes 또는 no)."},
      {"licence declined", With("LicenseAgreed=no"),
       "응답 파일의 'LicenseAgreed': DB 엔진을 설치하려면 사용권 계약에 동의해야 합니다 (yes)."},
      {"folder missing", With("Folder"), "응답 파일의 'Folder': 값이 없습니다 (설치 폴더)."},
      {"nothing to install", "[Setup]\nBackOffice=no\nPOS=no\nNetwork=none\nEngine=none\nDatabaseFiles=no\n",
       "응답 파일의 'BackOffice, POS, Network, Engine': 설치할 항목이 없습니다."},
  };
  for (const Case& c : cases) {
    const TAnswerFileResult r = ParseAnswers(c.text);
    EXPECT_FALSE(r.answers) << c.what;
    // The whole line is compared, so a change of wording has to be made here too.
    EXPECT_EQ(r.refusal, c.line) << c.what;
  }
  // A file that cannot be read.
  EXPECT_TRUE(StartsWith(ReadAnswerFile(pc.files, pc.system, "C:\\Setup\\none.ini").refusal,
                         "응답 파일 'C:\\Setup\\none.ini'을(를) 읽을 수 없습니다. "));
}

// A script's typing error must not install somewhere else: every file that
// is not exactly one [Setup] of known keys, each once, in the encoding it
// claims, is refused with one line naming the problem.
TEST(AnswerFileTest, StrictReadingRefusesWithOneLine) {
  sim::SimPc pc;
  // Start of the refusals that concern the file as a whole; those about one key or section begin
  // differently. The size row cuts the last two characters, the colon and the blank, because its
  // sentence runs on from the closing quote.
  const std::string file = std::string("응답 파일 '") + kFile + "': ";
  // Used twice: in code page 949 behind a UTF-8 mark it must be refused, and as UTF-8 without a
  // mark, at the end of the test, it must be read.
  const std::string hangulFolder = "Folder=D:\\한빛\\";
  // The lone surrogate is built with an explicit length of 2, as its first byte is zero and would
  // end a C string at once; 00 D8 in little endian is 0xD800, a high surrogate with no low one
  // after it. The row without a mark drops the 2 mark bytes with substr(2). For a repeated key or
  // section, the refusal quotes the later spelling, hence "FOLDER" after "folder".
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;  // the whole refusal line
  } cases[] = {
      // Encodings: a mark must match the bytes after it.
      {"UTF-8 mark before code page 949 bytes", kBom + pc.system.ToAnsi(With(hangulFolder)),
       file + "UTF-8 표시(BOM)가 있지만 내용이 UTF-8이 아닙니다."},
      {"UTF-16 mark before one odd byte", Utf16(Typical(), false) + "x",
       file + "UTF-16 표시(BOM)가 있지만 내용이 UTF-16이 아닙니다."},
      {"UTF-16 mark before 8-bit text", "\xFF\xFE" + Typical(),
       file + "UTF-16 표시(BOM)가 있지만 내용이 UTF-16이 아닙니다."},
      {"UTF-16 with a lone surrogate", Utf16(Typical(), false) + std::string("\x00\xD8", 2),
       file + "UTF-16 표시(BOM)가 있지만 내용이 UTF-16이 아닙니다."},
      {"UTF-16 without a mark", Utf16(Typical(), false).substr(2),
       file + "텍스트 파일이 아닙니다 (표시 없는 UTF-16은 읽지 않습니다)."},
      // Duplicates: neither the first nor the last may silently win.
      {"a key twice", Typical() + "POS=no\r\n", "응답 파일의 'POS': 키가 두 번 있습니다."},
      {"a key twice in another letter case", With("Folder") + "folder=D:\\A\\\r\nFOLDER=D:\\B\\\r\n",
       "응답 파일의 'FOLDER': 키가 두 번 있습니다."},
      {"a second [Setup] with an unknown key", Typical() + "[Setup]\r\nColour=blue\r\n",
       "응답 파일의 '[Setup]': 구역이 두 번 있습니다."},
      {"a second [setup], empty", Typical() + "[setup]\r\n", "응답 파일의 '[setup]': 구역이 두 번 있습니다."},
      {"a key before the section", "POS=no\r\n" + Typical(), "응답 파일의 'POS': [Setup] 구역 밖에 있습니다."},
      // Quotes and steps.
      {"quoted folder with .. steps", With("Folder=\"D:\\Shop\\..\\..\\\""),
       "응답 파일의 'Folder': 'D:\\Shop\\..\\..\\'에 '.' 또는 '..' 단계가 있습니다."},
      {"folder with a .. step", With("Folder=D:\\Shop\\..\\Other\\"),
       "응답 파일의 'Folder': 'D:\\Shop\\..\\Other\\'에 '.' 또는 '..' 단계가 있습니다."},
      {"folder with a . step", With("Folder=D:\\Shop\\.\\"),
       "응답 파일의 'Folder': 'D:\\Shop\\.\\'에 '.' 또는 '..' 단계가 있습니다."},
      {"folder with a step Windows trims to ..", With("Folder=D:\\Shop\\. .\\"),
       "응답 파일의 'Folder': 'D:\\Shop\\. .\\'에 '.' 또는 '..' 단계가 있습니다."},
      {"folder with forward slashes and ..", With("Folder=D:/Shop/../"),
       "응답 파일의 'Folder': 'D:/Shop/../'에 '.' 또는 '..' 단계가 있습니다."},
      {"folder with an opening quote only", With("Folder=\"D:\\Shop\\"), "응답 파일의 'Folder': 값 안에 따옴표가 있습니다."},
      {"folder with a quote inside", With("Folder=D:\\Sh\"op\\"), "응답 파일의 'Folder': 값 안에 따옴표가 있습니다."},
      {"agency with quotes inside", With("AgencyName=한빛 \"대리점\""),
       "응답 파일의 'AgencyName': 값 안에 따옴표가 있습니다."},
      // Size: an answer file is a few hundred bytes.
      {"one byte over 64 KiB", OfSize(64 * 1024 + 1), file.substr(0, file.size() - 2) + "이(가) 64 KiB보다 큽니다."},
  };
  for (const Case& c : cases) {
    pc.files.Put(kFile, c.bytes);
    // Read as a file and not through ParseAnswers, which gets text already decoded: marks and the
    // size limit can only be judged on the raw bytes.
    const TAnswerFileResult r = ReadAnswerFile(pc.files, pc.system, kFile);
    EXPECT_FALSE(r.answers) << c.what;
    EXPECT_EQ(r.refusal, c.line) << c.what;
  }
  // The limit itself is accepted, and UTF-8 without a mark keeps its Hangul folder.
  pc.files.Put(kFile, OfSize(64 * 1024));
  // Exactly 65536 bytes pass, while the row above with 65537 is refused. The second read runs only
  // when the check fails, to print the reason.
  EXPECT_TRUE(ReadAnswerFile(pc.files, pc.system, kFile).answers) << ReadAnswerFile(pc.files, pc.system, kFile).refusal;
  pc.files.Put(kFile, With(hangulFolder));
  const TAnswerFileResult hangul = ReadAnswerFile(pc.files, pc.system, kFile);
  ASSERT_TRUE(hangul.answers) << hangul.refusal;
  EXPECT_EQ(hangul.answers->folder, "D:\\한빛\\");
}

// A file system whose read runs out of memory, as a 32-bit process can.
class OutOfMemoryFiles : public sim::SimFileSystem {
 public:
  using sim::SimFileSystem::SimFileSystem;
  // Throws for whatever file, offset or size is asked for, so no read through this function can
  // succeed.
  std::string ReadFileRange(const std::string&, int64_t, size_t) override { throw std::bad_alloc(); }
};

// An unattended run has nobody to see an exception, so failures must come back as a refusal text.
// The first half lets the read throw bad_alloc; the second offers a file of 4 MiB, 64 times the
// limit.
TEST(AnswerFileTest, ReadingRaisesNothing) {
  sim::SimPc pc;
  OutOfMemoryFiles files(pc.system);
  files.Put(kFile, Typical());
  // Declared outside the macro, so that the result assigned inside it can still be checked.
  TAnswerFileResult r;
  EXPECT_NO_THROW(r = ReadAnswerFile(files, pc.system, kFile));
  EXPECT_FALSE(r.answers);
  // Only the start is fixed; the cause that follows it is left open.
  EXPECT_TRUE(StartsWith(r.refusal, std::string("응답 파일 '") + kFile + "'을(를) 읽을 수 없습니다. ")) << r.refusal;
  // A file of any size is read no further than one byte past the limit.
  pc.files.Put(kFile, OfSize(4 * 1024 * 1024));
  EXPECT_TRUE(Contains(ReadAnswerFile(pc.files, pc.system, kFile).refusal, "64 KiB보다 큽니다."));
}

// First the switches are read from whole command lines, then a set of options is turned into
// resume arguments and read back, which must lose nothing.
TEST(UnattendedOptionsTest, CommandLineAndResumeArguments) {
  // As Windows hands the command line over, split by the program's own rules.
  const std::string program = "C:\\Setup\\SaunaSetup.exe";
  // The rows fix these rules: switch names ignore letter case, a relative file name is joined to
  // the current folder C:\Work, and a path with a drive or a server name stays as it is. /silent
  // without an answer file, or with an empty one, is refused, while /log alone is fine. "/silentx"
  // does not count as /silent and brings no refusal.
  struct Case {
    const char* commandLine;
    bool silent;
    const char* answers;
    const char* log;
    bool refused;
  } cases[] = {
      {"\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=store.ini", true, "C:\\Work\\store.ini", "", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /SILENT \"/answers=D:\\My Files\\s.ini\" /Log=\"D:\\My Logs\\run.log\"", true,
       "D:\\My Files\\s.ini", "D:\\My Logs\\run.log", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=\\\\srv\\share\\s.ini", true, "\\\\srv\\share\\s.ini", "", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /silent", true, "", "", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=", true, "", "", true},
      {"\"C:\\Setup\\SaunaSetup.exe\" /log=run.log", false, "", "C:\\Work\\run.log", false},
      {"\"C:\\Setup\\SaunaSetup.exe\" /silentx /answers=a.ini", false, "C:\\Work\\a.ini", "", false},
  };
  for (const Case& c : cases) {
    const TUnattendedOptions o = UnattendedOptionsOf(ProgramArguments(c.commandLine, program), "C:\\Work");
    EXPECT_EQ(o.silent, c.silent) << c.commandLine;
    EXPECT_EQ(o.answerFile, c.answers) << c.commandLine;
    EXPECT_EQ(o.logFile, c.log) << c.commandLine;
    // Only whether there is a refusal is compared, not its wording.
    EXPECT_EQ(!o.refusal.empty(), c.refused) << c.commandLine;
  }
  // The run-once text splits back into the same options.
  TUnattendedOptions o;
  o.silent = true;
  o.answerFile = "D:\\My Files\\s.ini";
  o.logFile = "D:\\Logs\\";  // a folder with its trailing backslash
  o.logFile += "run.log";
  // ResumeArguments gives the switches alone, so the quoted program path is put in front to make a
  // full command line.
  const std::string runOnce = "\"" + program + "\" " + ResumeArguments(o);
  // The quotes go round the value and not round the whole switch, and the log path has them
  // although it contains no blank.
  EXPECT_EQ(runOnce, "\"C:\\Setup\\SaunaSetup.exe\" /silent /answers=\"D:\\My Files\\s.ini\" /log=\"D:\\Logs\\run.log\"");
  // Another current folder than in the rows above: full paths must come back unchanged wherever
  // the resumed run starts.
  const TUnattendedOptions back = UnattendedOptionsOf(ProgramArguments(runOnce, program), "C:\\Elsewhere");
  EXPECT_TRUE(back.silent);
  EXPECT_EQ(back.answerFile, o.answerFile);
  EXPECT_EQ(back.logFile, o.logFile);
}

}  // namespace
}  // namespace corvalt::testing

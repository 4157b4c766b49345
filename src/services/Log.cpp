// The setup log and the three message boxes.
//
// Each line goes to "<target folder>Log\Setup_yyyymmdd.log" (the date taken
// anew for every line). We append rather than rewrite the day's file; the
// content is the same as rewriting it whole: lines end in CR LF, a message's
// own line breaks become CR LF, a file with a byte-order mark keeps its
// encoding, any other file is written in the ANSI code page. The file is
// closed before WriteLog returns, so the line is on disk.
#include <cstdio>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/LastError.h"
#include "services/TextFile.h"
#include "unattended/Questions.h"

namespace corvalt {
namespace {

std::string DateStamp(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

std::string TimeStamp(const LocalTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buf;
}

// Every kind of line break becomes CR LF, as a reload of the file would make it.
std::string NormaliseLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether the file's last line is already closed by a line break.
bool EndsWithLineBreak(const std::string& bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf16Le:
      return bytes.size() >= 2 && (bytes.compare(bytes.size() - 2, 2, std::string("\n\0", 2)) == 0 ||
                                   bytes.compare(bytes.size() - 2, 2, std::string("\r\0", 2)) == 0);
    case TextEncoding::Utf16Be:
      return bytes.size() >= 2 && (bytes.compare(bytes.size() - 2, 2, std::string("\0\n", 2)) == 0 ||
                                   bytes.compare(bytes.size() - 2, 2, std::string("\0\r", 2)) == 0);
    default:
      return !bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r');
  }
}

}  // namespace

void TSetupMainForm::WriteLog(const std::string& tag, const std::string& message, bool error) {
  ISystem& sys = platform_.system;
  IFileSystem& fs = platform_.files;
  LastErrorKeeper keeper(sys);

  const LocalTime now = sys.Now();
  const std::string line = std::string(error ? "Err" : "Msg") + " " + TimeStamp(now) + " <" + PadOrCut(tag, 40) +
                           "> " + message;
  // The file named by /log= takes every line as well, also before the target
  // folder is known; a problem with it costs its own line only.
  if (!LogCopyFile.empty()) {
    try {
      AppendLogLine(LogCopyFile, line);
    } catch (const std::exception&) {
    }
  }

  const std::string folder = SetupFolderEdit.Text();
  if (folder.empty()) return;
  const std::string logFolder = folder + "Log";
  if (!fs.DirectoryExists(logFolder)) {
    // The log may be what makes the target folder: then the folder is the
    // setup's own, and so is its log folder (the record of what the setup
    // made needs to know).
    const bool folderThere = fs.DirectoryExists(folder);
    if (!fs.ForceDirectories(logFolder)) return;
    (folderThere ? logMadeLogFolderIn_ : logMadeFolders_).push_back(LowerCase(folder));
  }
  AppendLogLine(logFolder + "\\Setup_" + DateStamp(now) + ".log", line);
}

void TSetupMainForm::AppendLogLine(const std::string& fileName, const std::string& line) {
  ISystem& sys = platform_.system;
  IFileSystem& fs = platform_.files;
  std::string prefix;
  TextEncoding encoding = TextEncoding::Ansi;
  if (fs.FileExists(fileName)) {
    const std::string existing = fs.ReadFile(fileName);  // an unreadable file reaches the caller
    encoding = EncodingOf(existing);
    if (existing.size() > MarkLength(encoding) && !EndsWithLineBreak(existing, encoding)) prefix = "\r\n";
  }

  try {
    fs.AppendFile(fileName, EncodeText(sys, encoding, prefix + NormaliseLineBreaks(line) + "\r\n"));
  } catch (const std::exception&) {
    // A locked or full disk costs this one line; the caller goes on.
  }
}

namespace {
struct BoxKind {
  const char* suffix;
  bool error;
  unsigned flags;
};
constexpr BoxKind kMsg{"-MsgBox", false, kMbOk | kMbIconInformation};
constexpr BoxKind kErr{"-ErrBox", true, kMbOk | kMbIconError};
constexpr BoxKind kAsk{"-AskBox", false, kMbYesNo | kMbIconQuestion};
}  // namespace

// An unattended run shows no box: each becomes a log line (also one that
// the window would show without logging it), and a question takes its
// unattended answer.
void TSetupMainForm::MsgBox(const std::string& message, const std::string& tag) {
  if (Unattended) return WriteLog((tag.empty() ? std::string(kUnattendedTag) : tag) + kMsg.suffix, message, kMsg.error);
  if (!tag.empty()) WriteLog(tag + kMsg.suffix, message, kMsg.error);
  platform_.desktop.MessageBox(message, WindowCaption(), kMsg.flags);
}

void TSetupMainForm::ErrBox(const std::string& message, const std::string& tag) {
  if (Unattended) return WriteLog((tag.empty() ? std::string(kUnattendedTag) : tag) + kErr.suffix, message, kErr.error);
  if (!tag.empty()) WriteLog(tag + kErr.suffix, message, kErr.error);
  platform_.desktop.MessageBox(message, WindowCaption(), kErr.flags);
}

bool TSetupMainForm::AskBox(const std::string& message, const std::string& tag, TQuestion question) {
  if (Unattended) {
    const std::string logTag = (tag.empty() ? std::string(kUnattendedTag) : tag) + kAsk.suffix;
    const bool yes = UnattendedAnswer(question);
    WriteLog(logTag, message, kAsk.error);
    WriteLog(logTag, std::string("무인 설치의 답: ") + (yes ? "예" : "아니요"), kAsk.error);
    return yes;
  }
  if (!tag.empty()) WriteLog(tag + kAsk.suffix, message, kAsk.error);
  return platform_.desktop.MessageBox(message, WindowCaption(), kAsk.flags) == kIdYes;
}

void TSetupMainForm::ShowProgress(const std::string& tag, const std::string& text) {
  ProgressLabel.SetCaption(text);
  platform_.desktop.RepaintNow(ProgressLabel);
  WriteLog(tag, text, false);
}

}  // namespace corvalt

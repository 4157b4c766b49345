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

namespace corvalt {
namespace {

class LastErrorKeeper {
 public:
  explicit LastErrorKeeper(ISystem& system) : system_(system), code_(system.GetLastError()) {}
  ~LastErrorKeeper() { system_.SetLastError(code_); }

 private:
  ISystem& system_;
  uint32_t code_;
};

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

enum class LogEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

LogEncoding EncodingOf(const std::string& bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return LogEncoding::Utf8;
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) return LogEncoding::Utf16Le;
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) return LogEncoding::Utf16Be;
  return LogEncoding::Ansi;
}

std::string Encode(ISystem& system, LogEncoding encoding, const std::string& text) {
  switch (encoding) {
    case LogEncoding::Utf8:
      return text;
    case LogEncoding::Utf16Le:
    case LogEncoding::Utf16Be: {
      std::string out;
      for (char16_t u : Utf8ToUtf16(text)) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if (encoding == LogEncoding::Utf16Le) {
          out += lo;
          out += hi;
        } else {
          out += hi;
          out += lo;
        }
      }
      return out;
    }
    case LogEncoding::Ansi:
      break;
  }
  return system.ToAnsi(text);
}

// Whether the file's last line is already closed by a line break.
bool EndsWithLineBreak(const std::string& bytes, LogEncoding encoding) {
  switch (encoding) {
    case LogEncoding::Utf16Le:
      return bytes.size() >= 2 && (bytes.compare(bytes.size() - 2, 2, std::string("\n\0", 2)) == 0 ||
                                   bytes.compare(bytes.size() - 2, 2, std::string("\r\0", 2)) == 0);
    case LogEncoding::Utf16Be:
      return bytes.size() >= 2 && (bytes.compare(bytes.size() - 2, 2, std::string("\0\n", 2)) == 0 ||
                                   bytes.compare(bytes.size() - 2, 2, std::string("\0\r", 2)) == 0);
    default:
      return !bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r');
  }
}

size_t MarkLength(LogEncoding encoding) {
  switch (encoding) {
    case LogEncoding::Utf8:
      return 3;
    case LogEncoding::Utf16Le:
    case LogEncoding::Utf16Be:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::string TSetupMainForm::LogFileName() {
  const std::string folder = SetupFolderEdit.Text();
  if (folder.empty()) return {};
  return folder + "Log\\Setup_" + DateStamp(platform_.system.Now()) + ".log";
}

void TSetupMainForm::WriteLog(const std::string& tag, const std::string& message, bool error) {
  ISystem& sys = platform_.system;
  IFileSystem& fs = platform_.files;
  LastErrorKeeper keeper(sys);

  const std::string folder = SetupFolderEdit.Text();
  if (folder.empty()) return;
  const std::string logFolder = folder + "Log";
  if (!fs.DirectoryExists(logFolder) && !fs.ForceDirectories(logFolder)) return;

  const LocalTime now = sys.Now();
  const std::string fileName = logFolder + "\\Setup_" + DateStamp(now) + ".log";

  std::string prefix;
  LogEncoding encoding = LogEncoding::Ansi;
  if (fs.FileExists(fileName)) {
    const std::string existing = fs.ReadFile(fileName);  // an unreadable file reaches the caller
    encoding = EncodingOf(existing);
    if (existing.size() > MarkLength(encoding) && !EndsWithLineBreak(existing, encoding)) prefix = "\r\n";
  }

  const std::string line = std::string(error ? "Err" : "Msg") + " " + TimeStamp(now) + " <" + PadOrCut(tag, 40) +
                           "> " + message;
  try {
    fs.AppendFile(fileName, Encode(sys, encoding, prefix + NormaliseLineBreaks(line) + "\r\n"));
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

void TSetupMainForm::MsgBox(const std::string& message, const std::string& tag) {
  if (!tag.empty()) WriteLog(tag + kMsg.suffix, message, kMsg.error);
  platform_.desktop.MessageBox(message, WindowCaption(), kMsg.flags);
}

void TSetupMainForm::ErrBox(const std::string& message, const std::string& tag) {
  if (!tag.empty()) WriteLog(tag + kErr.suffix, message, kErr.error);
  platform_.desktop.MessageBox(message, WindowCaption(), kErr.flags);
}

bool TSetupMainForm::AskBox(const std::string& message, const std::string& tag) {
  if (!tag.empty()) WriteLog(tag + kAsk.suffix, message, kAsk.error);
  return platform_.desktop.MessageBox(message, WindowCaption(), kAsk.flags) == kIdYes;
}

void TSetupMainForm::ShowProgress(const std::string& tag, const std::string& text) {
  ProgressLabel.SetCaption(text);
  platform_.desktop.RepaintNow(ProgressLabel);
  WriteLog(tag, text, false);
}

}  // namespace corvalt

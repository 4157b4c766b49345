/*
 * Answers the program's questions about the system from plain fields that can be set beforehand:
 * Windows version, folders, command line, environment and clock. Sleeping does not wait; it moves
 * the simulated clock forward. Text conversion goes through iconv between UTF-8 and code page 949,
 * first as a whole and, if that fails, piece by piece with replacement characters. Conversion
 * between UTC and local time depends only on the fixed offset field, not on the simulated clock.
 */
#include <iconv.h>

#include "platform/CivilTime.h"
#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {
namespace {

// Converts one piece of text with iconv; nullopt when it cannot be converted.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  // An unsupported conversion gives nullopt just as unconvertible text does, so callers fall back
  // in both cases.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = text;
  // Sized for the worst growth in one call, so no loop is needed. A Hangul syllable of 3 UTF-8
  // bytes gets 3 * 4 + 8 = 20 bytes; 2 are written, outLeft ends at 18, and the result is cut to
  // 2.
  std::string out(text.size() * 4 + 8, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  // Closed before the result is checked, so a failed conversion does not leak the descriptor.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// Splits UTF-8 text into code points (as UTF-8 pieces).
std::vector<std::string> CodePoints(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    // The lead byte gives the length. A stray continuation byte keeps length 1 and becomes a piece
    // of its own, so the loop moves on even in broken text.
    size_t len = 1;
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xF0) len = 4;
    else if (b >= 0xE0) len = 3;
    else if (b >= 0xC0) len = 2;
    // substr clips a sequence cut off at the end of the text, and i then passes the end and stops
    // the loop.
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

SimSystem::SimSystem() { SetWindows(10, 0, 0); }

void SimSystem::SetWindows(uint32_t major, uint32_t minor, uint32_t servicePack, bool server) {
  OsVersion v;
  v.major = major;
  v.minor = minor;
  // 2 is the NT platform id; in the product type below, 3 means server and 1 workstation.
  v.platformId = 2;
  v.servicePackMajor = servicePack;
  v.productType = server ? 3 : 1;
  // Replaces the whole structure, so fields not set above return to their defaults.
  version = v;
}

std::string SimSystem::SpecialFolderPath(int csidl) {
  if (csidl == kCsidlFonts) return fontsDirectory;
  return csidl == kCsidlSystemX86 ? systemX86Directory : std::string();
}

std::string SimSystem::FolderPath(int csidl) {
  switch (csidl) {
    case kCsidlProgramFiles:
      return programFilesDirectory;
    case kCsidlCommonDesktopDirectory:
      return commonDesktopDirectory;
    case kCsidlCommonPrograms:
      return commonProgramsDirectory;
    default: {
      // Folders without a field of their own come from the map; an unknown id gives an empty path,
      // not an error.
      auto it = shellFolders.find(csidl);
      return it == shellFolders.end() ? std::string() : it->second;
    }
  }
}

std::string SimSystem::CommandLine() {
  // A command line set explicitly wins over the one put together from the module name and
  // arguments.
  if (!commandLine.empty()) return commandLine;
  auto quoted = [](const std::string& text) {
    // An empty argument is quoted too, or it would vanish between the spaces. Quotes inside an
    // argument are not escaped.
    return text.empty() || text.find_first_of(" \t") != std::string::npos ? "\"" + text + "\"" : text;
  };
  std::string text = quoted(moduleFileName);
  for (const std::string& argument : arguments) text += " " + quoted(argument);
  return text;
}

std::optional<std::string> SimSystem::Environment(const std::string& name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

void SimSystem::Sleep(uint32_t milliseconds) {
  sleptMilliseconds += milliseconds;
  Advance(milliseconds);
}

void SimSystem::Advance(uint64_t milliseconds) {
  // Enough calendar for the tests: days roll over, months of 31 days.
  uint64_t ms = static_cast<uint64_t>(clock.millisecond) + milliseconds;
  // Each unit keeps its remainder and carries the rest upward: 59.900 s plus 250 ms makes 1150 ms,
  // which leaves 150 ms and carries 1 s, and the resulting 60 s become 0 s and one more minute.
  clock.millisecond = static_cast<int>(ms % 1000);
  uint64_t s = static_cast<uint64_t>(clock.second) + ms / 1000;
  clock.second = static_cast<int>(s % 60);
  uint64_t m = static_cast<uint64_t>(clock.minute) + s / 60;
  clock.minute = static_cast<int>(m % 60);
  uint64_t h = static_cast<uint64_t>(clock.hour) + m / 60;
  clock.hour = static_cast<int>(h % 24);
  for (uint64_t d = h / 24; d > 0; --d) {
    if (++clock.day > 31) {
      clock.day = 1;
      if (++clock.month > 12) {
        clock.month = 1;
        ++clock.year;
      }
    }
  }
}

// The texts end in a line break like those of FormatMessage, which is why callers trim them before
// building a message.
std::string SimSystem::SystemErrorText(uint32_t code) {
  switch (code) {
    case 0: return "작업을 완료했습니다.\r\n";
    case 2: return "지정된 파일을 찾을 수 없습니다.\r\n";
    case 3: return "지정된 경로를 찾을 수 없습니다.\r\n";
    case 5: return "액세스가 거부되었습니다.\r\n";
    case 32: return "다른 프로세스가 파일을 사용 중이기 때문에 프로세스가 액세스 할 수 없습니다.\r\n";
    case 112: return "디스크 공간이 부족합니다.\r\n";
    case 123: return "파일 이름, 디렉터리 이름 또는 볼륨 레이블 구문이 잘못되었습니다.\r\n";
    case 126: return "지정된 모듈을 찾을 수 없습니다.\r\n";
    case 127: return "지정된 프로시저를 찾을 수 없습니다.\r\n";
    case 193: return "%1은(는) 올바른 Win32 응용 프로그램이 아닙니다.\r\n";
    default: return "알 수 없는 오류 (" + std::to_string(code) + ").\r\n";
  }
}

std::string SimSystem::ToAnsi(const std::string& text) {
  if (auto whole = Iconv("CP949", "UTF-8", text)) return *whole;
  // Characters the code page lacks become '?', as WideCharToMultiByte does.
  std::string out;
  // Going one code point at a time limits the loss to the characters that cannot be converted.
  for (const std::string& cp : CodePoints(text)) {
    auto one = Iconv("CP949", "UTF-8", cp);
    out += one ? *one : std::string("?");
  }
  return out;
}

std::string SimSystem::FromAnsi(const std::string& bytes) {
  if (auto whole = Iconv("UTF-8", "CP949", bytes)) return *whole;
  std::string out;
  // Once the whole conversion has failed, each byte from 0x80 up becomes its own U+FFFD, so a
  // valid two-byte character turns into two of them; ASCII survives.
  for (char c : bytes) out += (static_cast<unsigned char>(c) < 0x80) ? std::string(1, c) : std::string("\xEF\xBF\xBD");
  return out;
}

}  // namespace corvalt::sim

namespace corvalt::sim {

LocalTime SimSystem::UtcToLocal(int64_t unixTime) {
  int64_t t = unixTime + int64_t(utcOffsetMinutes) * 60;
  // Rounds down for times before 1970 as well. For t = -1 this gives day -1 and 86399 seconds,
  // 23:59:59 of the day before; plain division would give day 0 and a negative time.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  const CivilDate date = CivilFromDays(days);
  LocalTime lt;
  lt.year = static_cast<int>(date.year);
  lt.month = static_cast<int>(date.month);
  lt.day = static_cast<int>(date.day);
  lt.hour = static_cast<int>(secs / 3600);
  lt.minute = static_cast<int>(secs / 60 % 60);
  lt.second = static_cast<int>(secs % 60);
  lt.millisecond = 0;
  return lt;
}

int64_t SimSystem::LocalToUtc(const LocalTime& local) {
  // Undoes UtcToLocal, except that milliseconds are dropped. With an offset of 540 minutes, 09:00
  // on 1 January 1970 gives 32400 - 32400 = 0.
  return DaysFromCivil(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day)) * 86400 +
         local.hour * 3600 + local.minute * 60 + local.second - int64_t(utcOffsetMinutes) * 60;
}

}  // namespace corvalt::sim

#include "unattended/AnswerFile.h"

#include <vector>

#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "services/TextFile.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

constexpr const char* kSection = "Setup";
constexpr const char* kKeys[] = {"BackOffice",    "POS",           "Network", "Engine",     "DatabaseFiles",
                                 "LicenseAgreed", "Folder",        "AgencyName", "AgencyPhone"};
// The word for "no network" or "no engine".
constexpr const char* kNone = "none";

std::string Refused(const std::string& key, const std::string& why) {
  return "응답 파일의 '" + key + "': " + why;
}

bool KnownKey(const std::string& key) {
  for (const char* known : kKeys)
    if (LowerCase(key) == LowerCase(known)) return true;
  return false;
}

// yes/no, 1/0, true/false in any letter case.
std::optional<bool> YesNo(const std::string& value) {
  const std::string v = LowerCase(value);
  if (v == "yes" || v == "1" || v == "true") return true;
  if (v == "no" || v == "0" || v == "false") return false;
  return std::nullopt;
}

std::optional<std::string> NetworkText(const std::string& value) {
  for (int i = 0; i < kVanCount; ++i) {
    const auto van = static_cast<TVanType>(i);
    if (LowerCase(value) == LowerCase(VanCode(van)) || LowerCase(value) == LowerCase(VanDisplayName(van)))
      return std::string(VanDisplayName(van));
  }
  return std::nullopt;
}

std::optional<std::string> EngineText(const std::string& value) {
  for (const char* engine : {kEngineNone, kEngine2014, kEngine2008R2, kEngine2005, kEngine2000})
    if (LowerCase(value) == LowerCase(engine)) return std::string(engine == kEngineNone ? "" : engine);
  return std::nullopt;
}


bool IsAscii(const std::string& bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The value as the profile functions give it: blanks around it dropped and
// one pair of matching quotes around the whole of it taken away.
std::string Unquoted(const std::string& raw) {
  std::string value = Trim(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// The layout of the file: one [Setup] section, every line in it a known key
// given once, no key outside it, no double quote inside a value. Empty when
// the layout holds; else the refusal.
std::string LayoutRefusal(const std::string& text) {
  bool inSection = false, sectionSeen = false;
  std::vector<std::string> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      if (LowerCase(name) != LowerCase(kSection)) return Refused("[" + name + "]", "모르는 구역입니다.");
      if (sectionSeen) return Refused("[" + name + "]", "구역이 두 번 있습니다.");
      inSection = sectionSeen = true;
      continue;
    }
    const size_t eq = line.find('=');
    const std::string key = Trim(line.substr(0, eq));
    if (!inSection) return Refused(key, std::string("[") + kSection + "] 구역 밖에 있습니다.");
    if (!KnownKey(key)) return Refused(key, "모르는 키입니다.");
    for (const std::string& other : seen)
      if (LowerCase(other) == LowerCase(key)) return Refused(key, "키가 두 번 있습니다.");
    seen.push_back(key);
    if (eq != std::string::npos && Unquoted(line.substr(eq + 1)).find('"') != std::string::npos)
      return Refused(key, "값 안에 따옴표가 있습니다.");
  }
  return std::string();
}

// The file's bytes as UTF-8 text: a byte-order mark names the encoding and
// must match the bytes after it; without one, UTF-8 (as Notepad saves it)
// when the bytes are UTF-8, else the ANSI code page. nullopt (with the
// reason) when the bytes are no text in the encoding they claim.
std::optional<std::string> AnswerText(ISystem& system, const std::string& bytes, std::string& why) {
  const TextEncoding encoding = EncodingOf(bytes);
  const std::string body = bytes.substr(MarkLength(encoding));
  switch (encoding) {
    case TextEncoding::Utf8:
      if (IsAscii(body) || LooksLikeUtf8(body)) return body;
      why = "UTF-8 표시(BOM)가 있지만 내용이 UTF-8이 아닙니다.";
      return std::nullopt;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      // An INI text always has ASCII ("[", "=", line breaks): 8-bit text
      // behind the mark reads as units of two letters, none of them ASCII.
      bool fits = body.size() % 2 == 0, pendingHigh = false, ascii = body.empty();
      for (size_t i = 0; fits && i + 1 < body.size(); i += 2) {
        const auto x = static_cast<unsigned char>(body[i]), y = static_cast<unsigned char>(body[i + 1]);
        const auto unit = static_cast<char16_t>(encoding == TextEncoding::Utf16Le ? (x | (y << 8)) : ((x << 8) | y));
        // No NUL, and every surrogate in its pair.
        const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unit == 0 || (low != pendingHigh)) fits = false;
        pendingHigh = high;
        ascii = ascii || unit < 0x80;
      }
      if (pendingHigh || !ascii) fits = false;
      if (fits) return DecodeText(system, bytes);
      why = "UTF-16 표시(BOM)가 있지만 내용이 UTF-16이 아닙니다.";
      return std::nullopt;
    }
    case TextEncoding::Ansi:
      break;
  }
  if (body.find('\0') != std::string::npos) {
    why = "텍스트 파일이 아닙니다 (표시 없는 UTF-16은 읽지 않습니다).";
    return std::nullopt;
  }
  return LooksLikeUtf8(body) ? body : system.FromAnsi(body);
}

}  // namespace

TAnswerFileResult ParseAnswers(const std::string& text) {
  TAnswerFileResult result;
  auto refuse = [&](const std::string& key, const std::string& why) {
    result.refusal = Refused(key, why);
    return result;
  };

  if (IniSectionNames(text).empty()) return refuse(std::string("[") + kSection + "]", "구역이 없습니다.");
  const std::string layout = LayoutRefusal(text);
  if (!layout.empty()) {
    result.refusal = layout;
    return result;
  }

  auto value = [&](const char* key) { return IniValue(text, kSection, key); };
  auto required = [&](const char* key) -> std::optional<std::string> {
    const auto v = value(key);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  auto flag = [&](const char* key, bool& out) -> bool {
    const auto v = required(key);
    if (!v) {
      refuse(key, "값이 없습니다 (yes 또는 no).");
      return false;
    }
    const auto b = YesNo(*v);
    if (!b) {
      refuse(key, "'" + *v + "'은(는) yes 또는 no가 아닙니다.");
      return false;
    }
    out = *b;
    return true;
  };

  TAnswers a;
  if (!flag("BackOffice", a.backOffice) || !flag("POS", a.pos)) return result;

  const auto network = required("Network");
  if (!network) return refuse("Network", "값이 없습니다 (VAN 코드, 목록의 이름 또는 none).");
  if (LowerCase(*network) != kNone) {
    const auto known = NetworkText(*network);
    if (!known) return refuse("Network", "'" + *network + "'은(는) 없는 VAN입니다.");
    a.network = *known;
  }

  const auto engine = required("Engine");
  if (!engine) return refuse("Engine", "값이 없습니다 (목록의 DB 엔진 이름 또는 none).");
  if (LowerCase(*engine) != kNone) {
    const auto known = EngineText(*engine);
    if (!known) return refuse("Engine", "'" + *engine + "'은(는) 없는 DB 엔진입니다.");
    a.engine = *known;
  }

  if (!flag("DatabaseFiles", a.databaseFiles)) return result;
  if (a.databaseFiles && a.engine.empty()) return refuse("DatabaseFiles", "데이터베이스 파일에는 DB 엔진이 필요합니다.");

  if (!a.engine.empty()) {
    if (!flag("LicenseAgreed", a.licenseAgreed)) return result;
    if (!a.licenseAgreed) return refuse("LicenseAgreed", "DB 엔진을 설치하려면 사용권 계약에 동의해야 합니다 (yes).");
  } else if (value("LicenseAgreed") && !value("LicenseAgreed")->empty() && !YesNo(*value("LicenseAgreed"))) {
    return refuse("LicenseAgreed", "'" + *value("LicenseAgreed") + "'은(는) yes 또는 no가 아닙니다.");
  }

  const bool needsFolder = a.backOffice || a.pos || !a.network.empty() || a.databaseFiles;
  a.folder = value("Folder").value_or("");
  if (needsFolder && a.folder.empty()) return refuse("Folder", "값이 없습니다 (설치 폴더).");
  if (HasDotStep(a.folder)) return refuse("Folder", "'" + a.folder + "'에 '.' 또는 '..' 단계가 있습니다.");
  if (!a.backOffice && !a.pos && a.network.empty() && a.engine.empty())
    return refuse("BackOffice, POS, Network, Engine", "설치할 항목이 없습니다.");

  a.agencyName = value("AgencyName");
  a.agencyPhone = value("AgencyPhone");
  result.answers = a;
  return result;
}

TAnswerFileResult ReadAnswerFile(IFileSystem& files, ISystem& system, const std::string& path) {
  TAnswerFileResult result;
  // Everything from the first read on stays inside: a file that cannot be
  // read, or memory that runs out, is one refusal line like any other.
  try {
    const std::string bytes = files.ReadFileRange(path, 0, kMaxAnswerFileBytes + 1);
    if (bytes.size() > kMaxAnswerFileBytes) {
      result.refusal = "응답 파일 '" + path + "'이(가) " + std::to_string(kMaxAnswerFileBytes / 1024) +
                       " KiB보다 큽니다.";
      return result;
    }
    std::string why;
    const std::optional<std::string> text = AnswerText(system, bytes, why);
    if (!text) {
      result.refusal = "응답 파일 '" + path + "': " + why;
      return result;
    }
    return ParseAnswers(*text);
  } catch (const std::exception& error) {
    result.answers.reset();
    result.refusal = "응답 파일 '" + path + "'을(를) 읽을 수 없습니다. " + error.what();
    return result;
  }
}

}  // namespace corvalt

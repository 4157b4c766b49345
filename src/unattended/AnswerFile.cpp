#include "unattended/AnswerFile.h"

#include <vector>

#include "app/SetupMainForm.h"
#include "install/payment/VanCatalogue.h"
#include "platform/Unicode.h"
#include "services/IniText.h"
#include "services/TextFile.h"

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

}  // namespace

TAnswerFileResult ParseAnswers(const std::string& text) {
  TAnswerFileResult result;
  auto refuse = [&](const std::string& key, const std::string& why) {
    result.refusal = Refused(key, why);
    return result;
  };

  for (const std::string& section : IniSectionNames(text))
    if (LowerCase(section) != LowerCase(kSection)) return refuse("[" + section + "]", "모르는 구역입니다.");
  if (IniSectionNames(text).empty()) return refuse(std::string("[") + kSection + "]", "구역이 없습니다.");
  for (const std::string& key : IniSectionKeys(text, kSection))
    if (!KnownKey(key)) return refuse(key, "모르는 키입니다.");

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
  if (!a.backOffice && !a.pos && a.network.empty() && a.engine.empty())
    return refuse("BackOffice, POS, Network, Engine", "설치할 항목이 없습니다.");

  a.agencyName = value("AgencyName");
  a.agencyPhone = value("AgencyPhone");
  result.answers = a;
  return result;
}

TAnswerFileResult ReadAnswerFile(IFileSystem& files, ISystem& system, const std::string& path) {
  std::string bytes;
  try {
    bytes = files.ReadFile(path);
  } catch (const std::exception& error) {
    TAnswerFileResult result;
    result.refusal = "응답 파일 '" + path + "'을(를) 읽을 수 없습니다. " + error.what();
    return result;
  }
  return ParseAnswers(DecodeText(system, bytes));
}

}  // namespace corvalt

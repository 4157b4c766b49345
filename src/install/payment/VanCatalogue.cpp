/*
 * Keeps one fixed table of network facts, read by enum value or searched by code.
 */
#include "install/payment/VanCatalogue.h"

namespace corvalt {
namespace {

struct VanFacts {
  const char* code;
  const char* displayName;
  const char* numericCode;
};

// Rows must stay in TVanType order, because the enum value is the index: vanKCP is 3 and gives
// "6". A missing row would still compile, leaving null pointers in the last one.
constexpr VanFacts kVans[kVanCount] = {
    {"Daou", "DAOU (다우데이타)", "1"},
    {"FDK", "FDK (파이서브)", "7"},
    {"JTNET", "JTNet (제이티넷)", "8"},
    {"KCP", "KCP (NHN한국사이버결제)", "6"},
    {"KFTC", "KFTC (금융결제원)", "9"},
    {"KICC", "KICC (한국정보통신)", "3"},
    {"KIS", "KIS정보통신", "4"},
    {"KOCES", "KOCES (한국신용카드결제)", "0"},
    {"KOVAN", "KOVAN (코밴)", "11"},
    {"KSNET", "KSNET (케이에스넷)", "5"},
    {"NICE", "NICE정보통신", "2"},
    {"SMARTRO", "Smartro (스마트로)", "10"},
    {"SPC", "SPC네트웍스", "12"},
};

const VanFacts& Facts(TVanType van) { return kVans[static_cast<int>(van)]; }

}  // namespace

const char* VanCode(TVanType van) { return Facts(van).code; }
const char* VanDisplayName(TVanType van) { return Facts(van).displayName; }
const char* VanNumericCode(TVanType van) { return Facts(van).numericCode; }

// "SMARTRO" gives vanSmartro, while the display spelling "Smartro" matches no row and gives
// nullopt.
std::optional<TVanType> VanByCode(const std::string& code) {
  for (int i = 0; i < kVanCount; ++i)
    if (code == kVans[i].code) return static_cast<TVanType>(i);
  return std::nullopt;
}

}  // namespace corvalt

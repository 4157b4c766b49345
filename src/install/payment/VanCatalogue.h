// The thirteen Korean card-payment networks (VAN) and their fixed facts.
#pragma once

#include <optional>
#include <string>

namespace corvalt {

enum class TVanType {
  vanDaou,
  vanFDK,
  vanJTNET,
  vanKCP,
  vanKFTC,
  vanKICC,
  vanKIS,
  vanKOCES,
  vanKOVAN,
  vanKSNET,
  vanNICE,
  vanSmartro,
  vanSPC,
};

constexpr int kVanCount = 13;

// Lookups by index 0..12; callers never pass another index.
const char* VanCode(TVanType van);
const char* VanDisplayName(TVanType van);
const char* VanNumericCode(TVanType van);

// The network whose code equals the text exactly (letter case counts).
std::optional<TVanType> VanByCode(const std::string& code);

// Registry place of the marker that a network's own setup leaves on a PC.
inline constexpr const char* kSnvKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio";
inline constexpr const char* kSnvValue = "SNV";

}  // namespace corvalt

// SHA-256 (FIPS 180-4), fed piece by piece, so a download is hashed as it
// streams to disk. Written here because the oldest Windows we support has no
// SHA-256 in its CryptoAPI. Where the processor has the SHA instructions
// (asked at run time), they do the blocks: about four times as fast.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace corvalt {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // Lower-case hexadecimal digest; the object is spent afterwards.
  std::string HexDigest();

  // Whether the blocks go through the processor's SHA instructions.
  static bool UsesShaInstructions();
  // For tests and benchmarks: false makes every hash take the portable code.
  static void AllowShaInstructions(bool allow);

 private:
  void Blocks(const uint8_t* p, size_t count);
  void Block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

std::string Sha256Hex(const std::string& data);

}  // namespace corvalt

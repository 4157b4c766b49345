// The setup's former hand-written SHA-256 (FIPS 180-4; the processor's SHA
// instructions where present, asked at run time), kept only as the
// benchmark's reference for libgcrypt's (scripts/bench-sha256.sh).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace corvalt::bench {

class HandWrittenSha256 {
 public:
  HandWrittenSha256();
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



}  // namespace corvalt::bench

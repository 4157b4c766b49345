// SHA-256, fed piece by piece, so a download is hashed as it streams to
// disk: libgcrypt's (the oldest Windows we support has no SHA-256 in its
// CryptoAPI). libgcrypt picks the processor's SHA instructions at run time
// where present; measured against the former hand-written code in the README.
#pragma once

#include <string>

namespace corvalt {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  // Lower-case hexadecimal digest; the object is spent afterwards.
  std::string HexDigest();
  // Back to the state of a new object (nothing hashed yet).
  void Reset();

 private:
  void* handle_ = nullptr;  // gcry_md_hd_t
};

std::string Sha256Hex(const std::string& data);

}  // namespace corvalt

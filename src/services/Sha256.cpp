/*
 * Streams bytes through one libgcrypt digest context, which each object opens in its constructor
 * and closes in its destructor. Update may run many times before HexDigest finalises the hash, and
 * Reset readies the same context for new data.
 */
#include "services/Sha256.h"

#include <gcrypt.h>

#include <stdexcept>

#include "services/Signature.h"

namespace corvalt {

Sha256::Sha256() {
  LibgcryptReady();
  gcry_md_hd_t hd = nullptr;
  if (gcry_md_open(&hd, GCRY_MD_SHA256, 0) != 0) throw std::runtime_error("SHA-256 unavailable");
  handle_ = hd;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::Update(const void* data, size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

void Sha256::Reset() { gcry_md_reset(static_cast<gcry_md_hd_t>(handle_)); }

std::string Sha256::HexDigest() {
  static const char* const kDigits = "0123456789abcdef";
  const unsigned char* digest = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256);
  std::string out;
  for (int i = 0; i < 32; ++i) {
    // High four bits first: byte 0xA7 gives "a7".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  Sha256 h;
  h.Update(data.data(), data.size());
  return h.HexDigest();
}

}  // namespace corvalt

// Signing for the tests' update servers, with the TEST-ONLY key of
// src/tests/keys/ (never trusted by the program unless the key setting names
// it) and the published keys of RFC 8032's test vectors.
#pragma once

#include <gcrypt.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/Settings.h"
#include "services/Sha256.h"
#include "services/Signature.h"

namespace corvalt::testing {

// The TEST-ONLY key (src/tests/keys/TEST-ONLY-signing-key.pem): its private key bytes and public key.
inline constexpr const char* kTestOnlySecret = "e1489f0d9299ed1b4bf7a0df33f1924080a23c4b3d2524c1b8e1f6c9666764ef";
inline constexpr const char* kTestOnlyPublicKey = "ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916";
// Two further key pairs: RFC 8032 section 7.1, tests 2 and 3.
inline constexpr const char* kOtherSecret = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline constexpr const char* kOtherPublicKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
inline constexpr const char* kNewSecret = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";
inline constexpr const char* kNewPublicKey = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";

// The Ed25519 signature (64 bytes) of `message` with the key of `secretHex`.
inline std::string SignEd25519(const std::string& message, const std::string& secretHex = kTestOnlySecret) {
  const std::string secret = FromHex(secretHex).value();
  LibgcryptReady();
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                      static_cast<int>(secret.size()), secret.data()) != 0 ||
      gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_pk_sign(&sig, data, key) != 0)
    throw std::runtime_error("test signing failed");
  std::string out;
  for (const char* part : {"r", "s"}) {
    gcry_sexp_t token = gcry_sexp_find_token(sig, part, 0);
    size_t length = 0;
    const char* bytes = gcry_sexp_nth_data(token, 1, &length);
    out += std::string(32 - std::min<size_t>(length, 32), '\0') + std::string(bytes, length);
    gcry_sexp_release(token);
  }
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  gcry_sexp_release(key);
  return out;
}

// A key pair made afresh for one test, so on no list of published keys:
// {secret, public key}, both in hexadecimal.
inline std::pair<std::string, std::string> FreshKeyPair() {
  LibgcryptReady();
  gcry_sexp_t params = nullptr, pair = nullptr;
  if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0 ||
      gcry_pk_genkey(&pair, params) != 0)
    throw std::runtime_error("test key generation failed");
  auto part = [&](const char* name) {
    gcry_sexp_t token = gcry_sexp_find_token(pair, name, 0);
    size_t length = 0;
    const char* bytes = token ? gcry_sexp_nth_data(token, 1, &length) : nullptr;
    std::string value = bytes ? std::string(bytes, length) : std::string();
    gcry_sexp_release(token);
    // A point may come with the 0x40 prefix of its compact form.
    if (value.size() == 33 && value[0] == 0x40) value.erase(0, 1);
    if (value.size() != 32) throw std::runtime_error(std::string("test key without its ") + name);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : value) hex += std::string{kHex[c >> 4], kHex[c & 15]};
    return hex;
  };
  std::pair<std::string, std::string> keys{part("d"), part("q")};
  gcry_sexp_release(pair);
  gcry_sexp_release(params);
  return keys;
}

// SHA256SUMS.sig for a folder's list.
inline std::string SignList(const std::string& folderPath, const std::string& list,
                            const std::string& secretHex = kTestOnlySecret) {
  return SignEd25519(SignedStatement(folderPath, list), secretHex);
}

// SHA256SUMS.sig with one signature by each key, in the order given.
inline std::string SignListBy(const std::string& folderPath, const std::string& list,
                              const std::vector<std::string>& secrets) {
  std::string out;
  for (const std::string& secret : secrets) out += SignList(folderPath, list, secret);
  return out;
}

// The expiry of the tests' lists unless a test gives its own: within the
// 400 days a list may run ahead of the simulated PC's clock (2025-07-23).
inline constexpr const char* kTestListExpiry = "2026-06-30T00:00:00Z";

// A list with the serial and expiry lines every list needs to count.
inline std::string Fresh(const std::string& sums, uint64_t serial = 1, const std::string& expires = kTestListExpiry) {
  return "# serial: " + std::to_string(serial) + "\n# expires: " + expires + "\n" + sums;
}

// A file's lines in a list: its sum and its size, as the maker's script writes them.
inline std::string Listed(const std::string& path, const std::string& body) {
  return Sha256Hex(body) + "  " + path + "\n# size: " + std::to_string(body.size()) + " " + path + "\n";
}

// Settings that trust the TEST-ONLY key (as the key setting makes them).
inline Settings TestSettings() {
  Settings s = DefaultSettings();
  s.SigningKeys = {kTestOnlyPublicKey};
  return s;
}

}  // namespace corvalt::testing

#include "services/Signature.h"

#include <gcrypt.h>

namespace corvalt {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;
// libgcrypt keeps the length of each datum of an S-expression in 16 bits and
// ends the process (not an error code) on a longer one: nothing near that
// size is ever handed to it. The statements signed are a few hundred bytes.
constexpr size_t kMaxSignedMessage = 4096;
constexpr const char* kStatementTag = "corvalt-sha256sums-v2";

}  // namespace

// libgcrypt is set up once, before its first use: no secure memory (only
// public keys are handled, and the pool would need rights to lock memory).
bool LibgcryptReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

namespace {

// Releases an S-expression on every way out.
struct Sexp {
  gcry_sexp_t value = nullptr;
  ~Sexp() { gcry_sexp_release(value); }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether anyone can sign with the key (32 bytes): the TEST-ONLY key or one
// whose private half is published.
bool PublishedPrivateKey(const std::string& key) {
  if (key == FromHex(TestOnlySigningKey()).value_or(std::string())) return true;
  for (const std::string& hex : PublishedPrivateKeys())
    if (key == FromHex(hex).value_or(std::string())) return true;
  return false;
}

}  // namespace

bool UsableKey(const std::string& publicKey) {
  if (publicKey.size() != kKeySize) return false;
  // libgcrypt (1.10) aborts the process on a key whose y is one machine word
  // shorter than the field (its 4 highest bytes zero, the sign bit aside):
  // no key made at random looks like that (odds 1 in 2^31), so such a key is refused.
  return (publicKey[28] | publicKey[29] | publicKey[30] | (publicKey[31] & 0x7F)) != 0;
}

bool TestBuild() {
#ifdef CORVALT_TEST_BUILD
  return true;
#else
  return false;
#endif
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool VerifyEd25519(const std::string& publicKey, const std::string& message, const std::string& signature) {
  if (!UsableKey(publicKey) || signature.size() != kSignatureSize || message.size() > kMaxSignedMessage ||
      !LibgcryptReady())
    return false;
  Sexp key, sig, data;
  if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(kKeySize), publicKey.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", static_cast<int>(kKeySize),
                      signature.data(), static_cast<int>(kKeySize), signature.data() + kKeySize) != 0)
    return false;
  if (gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

std::string Sha512Hex(const std::string& data) {
  unsigned char digest[64];
  if (!LibgcryptReady()) return std::string();
  gcry_md_hash_buffer(GCRY_MD_SHA512, digest, data.data(), data.size());
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string SignedStatement(const std::string& folderPath, const std::string& list) {
  return std::string(kStatementTag) + "\n" + folderPath + "\n" + Sha512Hex(list) + "\n";
}

std::string UrlPath(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

SignatureCheck CheckSignatures(const std::string& folderPath, const std::string& list, const std::string& signature,
                               const std::vector<std::string>& keys, bool trustTestKey) {
  SignatureCheck check;
  if (signature.empty() || signature.size() % kSignatureSize != 0 ||
      signature.size() > kSignatureSize * kMaxSignatures) {
    check.why = "서명 형식 오류 (" + std::to_string(signature.size()) + "바이트, 64바이트의 1~" +
                std::to_string(kMaxSignatures) + "배여야 함)";
    return check;
  }
  if (list.size() > kMaxSignedList) {
    check.why = "목록이 너무 큼 (" + std::to_string(list.size()) + "바이트, 최대 " + std::to_string(kMaxSignedList) +
                "바이트)";
    return check;
  }
  std::vector<std::string> trusted;
  for (const std::string& hex : keys) {
    const std::optional<std::string> key = FromHex(hex);
    if (!key || !UsableKey(*key)) continue;
    if (!trustTestKey && PublishedPrivateKey(*key)) continue;
    trusted.push_back(*key);
  }
  if (trusted.empty()) {
    check.why = "신뢰하는 서명 키 없음";
    return check;
  }
  const std::string statement = SignedStatement(folderPath, list);
  if (statement.size() > kMaxSignedMessage) {
    check.why = "폴더 경로가 너무 김 (" + std::to_string(folderPath.size()) + "바이트)";
    return check;
  }
  for (size_t at = 0; at < signature.size(); at += kSignatureSize) {
    const std::string one = signature.substr(at, kSignatureSize);
    for (const std::string& key : trusted)
      if (VerifyEd25519(key, statement, one)) {
        check.good = true;
        return check;
      }
  }
  check.unknownKeys = true;
  check.why = "서명이 신뢰하는 키와 맞지 않음";
  return check;
}

SignatureCheck CheckListSignature(const std::string& folderPath, const std::string& list, const std::string& signature,
                                  const std::vector<std::string>& keys) {
  return CheckSignatures(folderPath, list, signature, keys, TestBuild());
}

}  // namespace corvalt

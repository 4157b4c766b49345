// Signed lists of sums: each folder's "SHA256SUMS" comes with
// "SHA256SUMS.sig", one or more detached Ed25519 signatures (64 bytes each, as
// `openssl pkeyutl -sign -rawin` writes them, simply put one after the other,
// so that a server can be signed by an old and a new key while keys change)
// over the statement (three lines, each ending in a line feed)
//   corvalt-sha256sums-v2
//   <the folder's URL path, e.g. "/FTP/Update/Sauna/Setup/">
//   <the SHA-512 of the list's bytes, 128 lower-case hex digits>
// so that a list signed for one folder proves nothing in another. The list
// itself is not signed directly but through its SHA-512, so that what is
// signed stays a few hundred bytes however long the list (libgcrypt, which
// verifies, cannot take a datum of 64 KiB or more); the first line names the
// format. A list is trusted when one of its signatures verifies with one of
// the trusted keys.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvalt {

inline constexpr const char* kSignatureName = "SHA256SUMS.sig";

// At most this many signatures in one SHA256SUMS.sig.
inline constexpr size_t kMaxSignatures = 16;
// The longest list taken (also the most the downloads fetch of one).
inline constexpr size_t kMaxSignedList = 4 * 1024 * 1024;

// The maker's public keys (hexadecimal, 32 bytes each), built into the
// program from the key file named at configure time (generated code); only a
// test build lets a setting replace them.
const std::vector<std::string>& BuiltInSigningKeys();
// The TEST-ONLY public key (src/tests/keys/), which only a test build trusts.
const char* TestOnlySigningKey();
// Public keys (hexadecimal) whose private halves are published, such as
// RFC 8032's test vectors (keys/published-private-keys.txt): like the
// TEST-ONLY key, only a test build trusts them.
const std::vector<std::string>& PublishedPrivateKeys();
// Whether this is a test build (native tests, the x86_64 Wine build): only
// those read the test switches and may trust the TEST-ONLY key.
bool TestBuild();

// Sets libgcrypt up (once; safe to call again); false when it cannot be used.
bool LibgcryptReady();

// Bytes from hexadecimal; nullopt for anything else (odd length, a non-hex digit).
std::optional<std::string> FromHex(const std::string& hex);

// Whether a public key (32 bytes) can be used: the right size, and not one of
// the degenerate values the library cannot take.
bool UsableKey(const std::string& publicKey);

// Whether `signature` (64 bytes) is the Ed25519 signature of `message` by the
// holder of `publicKey` (32 bytes). False for any malformed input and for a
// message longer than a signed statement can be (4 KiB).
bool VerifyEd25519(const std::string& publicKey, const std::string& message, const std::string& signature);

// The SHA-512 of `data` in lower-case hex.
std::string Sha512Hex(const std::string& data);

// What a folder's list is signed over.
std::string SignedStatement(const std::string& folderPath, const std::string& list);

// The URL path of a folder URL ("http://host:84/FTP/A/" -> "/FTP/A/").
std::string UrlPath(const std::string& url);

// What the check of a list's signatures found.
struct SignatureCheck {
  bool good = false;         // one signature verifies with a trusted key
  bool unknownKeys = false;  // well-formed signatures, none by a trusted key (a key this program does not know)
  std::string why;           // why not good; empty when good
};

// Checks SHA256SUMS.sig (one or more 64-byte signatures, at most
// kMaxSignatures) against `keys` (hexadecimal public keys). The TEST-ONLY key
// and the published ones count only when `trustTestKey` says so;
// CheckListSignature passes TestBuild().
SignatureCheck CheckSignatures(const std::string& folderPath, const std::string& list, const std::string& signature,
                               const std::vector<std::string>& keys, bool trustTestKey);
SignatureCheck CheckListSignature(const std::string& folderPath, const std::string& list, const std::string& signature,
                                  const std::vector<std::string>& keys);

}  // namespace corvalt

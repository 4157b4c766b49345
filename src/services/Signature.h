// Signed lists of sums: each folder's "SHA256SUMS" comes with
// "SHA256SUMS.sig", a detached Ed25519 signature (64 bytes, as `openssl
// pkeyutl -sign -rawin` writes it) over the statement
//   <the folder's URL path, e.g. "/FTP/Update/Sauna/Setup/"><line break><the list's bytes>
// so that a list signed for one folder proves nothing in another. A list is
// trusted only when its signature verifies with one of the trusted keys.
// The verification is libgcrypt's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvalt {

inline constexpr const char* kSignatureName = "SHA256SUMS.sig";

// The maker's public keys (hexadecimal, 32 bytes each), built into the
// program; the setting of trusted keys replaces them.
const std::vector<std::string>& BuiltInSigningKeys();

// Sets libgcrypt up (once; safe to call again); false when it cannot be used.
bool LibgcryptReady();

// Bytes from hexadecimal; nullopt for anything else (odd length, a non-hex digit).
std::optional<std::string> FromHex(const std::string& hex);

// Whether a public key (32 bytes) can be used: the right size, and not one of
// the degenerate values the library cannot take.
bool UsableKey(const std::string& publicKey);

// Whether `signature` (64 bytes) is the Ed25519 signature of `message` by the
// holder of `publicKey` (32 bytes). False for any malformed input.
bool VerifyEd25519(const std::string& publicKey, const std::string& message, const std::string& signature);

// What a folder's list is signed over.
std::string SignedStatement(const std::string& folderPath, const std::string& list);

// The URL path of a folder URL ("http://host:84/FTP/A/" -> "/FTP/A/").
std::string UrlPath(const std::string& url);

// Why the list's signature is not good (empty when it verifies with one of
// `keys`, hexadecimal public keys).
std::string CheckListSignature(const std::string& folderPath, const std::string& list, const std::string& signature,
                               const std::vector<std::string>& keys);

}  // namespace corvalt

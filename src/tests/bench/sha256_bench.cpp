// SHA-256 of one file, in memory, by the setup's own code (with and without
// the processor's SHA instructions) and by libgcrypt: the best of a few
// rounds each, in MiB/s. Built natively and for Windows (run under Wine).
//   sha256_bench <file> [rounds]
#include <gcrypt.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "services/Sha256.h"
#include "services/Signature.h"

using corvalt::Sha256;

namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Fed in 1 MiB pieces, as a download arrives.
constexpr size_t kPiece = 1 << 20;

std::string Ours(const std::string& data) {
  Sha256 hash;
  for (size_t pos = 0; pos < data.size(); pos += kPiece) hash.Update(data.data() + pos, std::min(kPiece, data.size() - pos));
  return hash.HexDigest();
}

std::string Libgcrypt(const std::string& data) {
  gcry_md_hd_t hd = nullptr;
  if (gcry_md_open(&hd, GCRY_MD_SHA256, 0) != 0) return "open failed";
  for (size_t pos = 0; pos < data.size(); pos += kPiece) gcry_md_write(hd, data.data() + pos, std::min(kPiece, data.size() - pos));
  const std::string out = Hex(gcry_md_read(hd, GCRY_MD_SHA256), 32);
  gcry_md_close(hd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sha256_bench <file> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) {
    std::fprintf(stderr, "sha256_bench: %s is empty or unreadable\n", argv[1]);
    return 2;
  }
  corvalt::VerifyEd25519(std::string(31, '\0') + "\x01", "", std::string(64, '\0'));  // sets libgcrypt up
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  std::printf("%.0f MiB, best of %d; this processor %s the SHA instructions\n", mib, rounds,
              Sha256::UsesShaInstructions() ? "has" : "lacks");
  struct Way {
    const char* name;
    std::function<std::string()> run;
    bool shaInstructions;
  } ways[] = {
      {"own (SHA instructions where present)", [&] { return Ours(data); }, true},
      {"own (portable code)", [&] { return Ours(data); }, false},
      {"libgcrypt", [&] { return Libgcrypt(data); }, true},
  };
  std::string first;
  int rc = 0;
  for (const Way& way : ways) {
    Sha256::AllowShaInstructions(way.shaInstructions);
    double best = 1e30;
    std::string digest;
    for (int r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      digest = way.run();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (first.empty()) first = digest;
    if (digest != first) rc = 1;
    std::printf("%-40s %8.1f MiB/s  %s\n", way.name, mib / best, digest == first ? "" : "DIGEST DIFFERS");
  }
  Sha256::AllowShaInstructions(true);
  return rc;
}

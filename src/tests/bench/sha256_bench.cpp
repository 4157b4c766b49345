// SHA-256 of one file, in memory, by the former hand-written code (with and
// without the processor's SHA instructions) and by libgcrypt, which the setup
// uses now (through Sha256): the best of a few rounds each, in MiB/s. Built
// natively and for Windows (run under Wine).
//   sha256_bench <file> [rounds]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "services/Sha256.h"
#include "services/Signature.h"
#include "tests/bench/HandWrittenSha256.h"

using corvalt::bench::HandWrittenSha256;

namespace {

// Fed in 1 MiB pieces, as a download arrives.
constexpr size_t kPiece = 1 << 20;

std::string HandWritten(const std::string& data) {
  HandWrittenSha256 hash;
  for (size_t pos = 0; pos < data.size(); pos += kPiece) hash.Update(data.data() + pos, std::min(kPiece, data.size() - pos));
  return hash.HexDigest();
}

std::string Libgcrypt(const std::string& data) {
  corvalt::Sha256 hash;
  for (size_t pos = 0; pos < data.size(); pos += kPiece) hash.Update(data.data() + pos, std::min(kPiece, data.size() - pos));
  return hash.HexDigest();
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
  corvalt::LibgcryptReady();
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  std::printf("%.0f MiB, best of %d; this processor %s the SHA instructions\n", mib, rounds,
              HandWrittenSha256::UsesShaInstructions() ? "has" : "lacks");
  struct Way {
    const char* name;
    std::function<std::string()> run;
    bool shaInstructions;
  } ways[] = {
      {"hand-written (SHA instructions where present)", [&] { return HandWritten(data); }, true},
      {"hand-written (portable code)", [&] { return HandWritten(data); }, false},
      {"libgcrypt (the setup's Sha256)", [&] { return Libgcrypt(data); }, true},
  };
  std::string first;
  int rc = 0;
  for (const Way& way : ways) {
    HandWrittenSha256::AllowShaInstructions(way.shaInstructions);
    double best = 1e30;
    std::string digest;
    for (int r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      digest = way.run();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (first.empty()) first = digest;
    if (digest != first) rc = 1;
    std::printf("%-48s %8.1f MiB/s  %s\n", way.name, mib / best, digest == first ? "" : "DIGEST DIFFERS");
  }
  HandWrittenSha256::AllowShaInstructions(true);
  return rc;
}

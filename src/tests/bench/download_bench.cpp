// Download benchmark, native side (used by scripts/bench-download.sh).
//
//   download_bench client <url> <output-file>
//       The bare libcurl client streaming into a file.
//   download_bench call <base-url> <entry> [half]
//       The setup's own download call (HTTPDownload) on the simulated PC with
//       the libcurl client: probe, list of sums, .part, hash, rename. Its
//       drive lies in TMPDIR. With "half", a first call breaks at half of the
//       file (not timed) and the timed call continues the kept part.
//
// Prints one line: elapsed_s <seconds> bytes <size> peak_rss_kib <VmHWM>
// (plus " sha <which>" for the call) and exits 0; 1 on a failure.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/Application.h"
#include "app/SetupMainForm.h"
#include "platform/sim/CurlHttpClient.h"
#include "platform/sim/SimPlatform.h"
#include "tests/bench/BreakingAtHalf.h"
#include "services/Settings.h"
#include "services/Sha256.h"

namespace {

// The benchmark's server is signed with the TEST-ONLY key (src/tests/keys/).
corvalt::Settings BenchSettings() {
  corvalt::Settings s = corvalt::DefaultSettings();
  s.SigningKeys = {"ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916"};
  return s;
}

using namespace corvalt;

// The process's peak resident set (VmHWM) in KiB, -1 when unreadable.
long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Client(const std::string& url, const std::string& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + file);
  sim::CurlHttpClient client;
  int64_t lastProgress = 0;
  const auto start = std::chrono::steady_clock::now();
  const HttpGetReply reply = client.Get(
      url, 10000, 30000,
      [&](const char* data, size_t size) {
        if (!out.write(data, static_cast<std::streamsize>(size))) throw std::runtime_error("write failed");
      },
      [&](int64_t soFar) { lastProgress = soFar; });
  out.close();
  if (!out) throw std::runtime_error("closing the output failed");
  const double elapsed = Since(start);
  if (lastProgress != reply.received) throw std::runtime_error("progress did not reach the end");
  std::printf("elapsed_s %.3f bytes %lld peak_rss_kib %ld\n", elapsed, static_cast<long long>(reply.received),
              PeakRssKib());
  return 0;
}

int Call(const std::string& base, const std::string& entry, bool half) {
  sim::SimPc pc;
  sim::CurlHttpClient curl;
  BreakingAtHalf breaking(curl);
  Platform platform = pc.platform();
  TApplication application(platform);
  TSetupMainForm form(platform, application, BenchSettings());
  pc.desktop.AttachForm(form);
  form.SourceFolder = "C:\\Setup\\";
  THTTPResult results;
  if (half) {
    pc.network.client = &breaking;
    form.HTTPDownload("Bench", "", {entry}, false, base, "", results);
    if (results.empty() || results[0]) throw std::runtime_error("the first call did not break");
  }
  pc.network.client = &curl;
  const auto start = std::chrono::steady_clock::now();
  form.HTTPDownload("Bench", "", {entry}, false, base, "", results);
  const double elapsed = Since(start);
  if (results.size() != 1 || !results[0])
    throw std::runtime_error("the download failed, last error " + std::to_string(pc.system.lastError));
  const std::string name = entry.substr(entry.rfind('/') + 1);
  const std::optional<int64_t> size = pc.files.FileSize("C:\\Setup\\" + name);
  std::printf("elapsed_s %.3f bytes %lld peak_rss_kib %ld\n", elapsed,
              static_cast<long long>(size.value_or(-1)), PeakRssKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client" && argc == 4) return Client(argv[2], argv[3]);
    if (mode == "call" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "half")))
      return Call(argv[2], argv[3], argc == 5);
    std::cerr << "usage: download_bench client <url> <file> | call <base-url> <entry> [half]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "download_bench: " << e.what() << "\n";
    return 1;
  }
}

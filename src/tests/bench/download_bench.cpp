// Downloads one URL to a file with the libcurl client, the way the setup
// program streams an update, and prints what it cost:
//   elapsed_s <seconds> bytes <received> peak_rss_kib <VmHWM>
// Used by scripts/bench-download.sh.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/sim/CurlHttpClient.h"

namespace {

// The process's peak resident set (VmHWM) in KiB, -1 when unreadable.
long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: download_bench <url> <output-file>\n";
    return 2;
  }
  try {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(std::string("cannot create ") + argv[2]);
    corvalt::sim::CurlHttpClient client;
    int64_t lastProgress = 0;
    const auto start = std::chrono::steady_clock::now();
    const corvalt::HttpGetReply reply = client.Get(
        argv[1], 10000, 30000,
        [&](const char* data, size_t size) {
          if (!out.write(data, static_cast<std::streamsize>(size))) throw std::runtime_error("write failed");
        },
        [&](int64_t soFar) { lastProgress = soFar; });
    out.close();
    if (!out) throw std::runtime_error("closing the output failed");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (lastProgress != reply.received) throw std::runtime_error("progress did not reach the end");
    std::printf("elapsed_s %.3f bytes %lld peak_rss_kib %ld\n", elapsed.count(),
                static_cast<long long>(reply.received), PeakRssKib());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "download_bench: " << e.what() << "\n";
    return 1;
  }
}

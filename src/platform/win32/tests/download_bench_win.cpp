// Times one download the way the setup's Windows build does it: WinINet
// (WinInetHttpClient) streaming into a file (Win32FileSystem::CreateFileWriter),
// then prints the elapsed time and the peak working set of this process.
//
// Usage: download_bench_win.exe <http URL> <target file> [read time-out ms]
// A target of "-" drops the body: the cost of the transfer alone (Wine's NUL
// device refuses the writer's flush).
// Prints one line, in the shape of the native download_bench's:
//   elapsed_s <seconds> bytes <n> peak_working_set_mib <MiB>
// and exits 0; on a failure prints the error to stderr, removes the partial
// file and exits 1 (2 for wrong arguments). The connect time-out is 1 s, the
// read time-out 600 s unless given.

#include "platform/win32/Win32Platform.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

using namespace corvalt;

namespace {

double PeakWorkingSetMiB() {
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof(counters));
  counters.cb = sizeof(counters);
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return -1.0;
  return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
  Win32System system;
  Win32FileSystem files;
  const std::vector<std::string> arguments = system.CommandLineArguments();
  if (arguments.size() < 2 || arguments.size() > 3) {
    std::fprintf(stderr, "usage: download_bench_win <http URL> <target file> [read time-out ms]\n");
    return 2;
  }
  const std::string& url = arguments[0];
  const std::string& target = arguments[1];
  const uint32_t readTimeoutMs =
      arguments.size() == 3 ? static_cast<uint32_t>(std::strtoul(arguments[2].c_str(), nullptr, 10)) : 600000;

  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  HttpGetReply reply;
  std::unique_ptr<IFileWriter> writer;
  try {
    WinInetHttpClient http;
    const bool discard = target == "-";
    if (!discard) writer = files.CreateFileWriter(target);
    reply = http.Get(
        url, 1000, readTimeoutMs,
        [&](const char* data, size_t size) {
          if (writer) writer->Write(data, size);
        },
        nullptr);
    if (writer) writer->Close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download_bench_win: %s\n", error.what());
    if (writer) {
      writer.reset();
      files.DeleteFile(target);  // no half file left behind
    }
    return 1;
  }
  ::QueryPerformanceCounter(&end);
  const double seconds =
      static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("elapsed_s %.3f bytes %lld peak_working_set_mib %.1f\n", seconds,
              static_cast<long long>(reply.received), PeakWorkingSetMiB());
  return 0;
}

// Download benchmark, Windows side (run under Wine by scripts/bench-download.sh).
//
//   download_bench_win.exe client <url> <target file | ->
//       WinInetHttpClient streaming into a file (Win32FileSystem's writer);
//       "-" drops the body.
//   download_bench_win.exe bare <url> <target file> [flush]
//       The platform's own limit: a bare WinINet loop (InternetOpenUrlW,
//       InternetReadFile with 1 MiB reads, WriteFile), no hash, no checks;
//       with "flush", FlushFileBuffers at the end, as the call's writer does
//       so that a file renamed into place is on the disk.
//   download_bench_win.exe call <base URL> <entry> <folder> [break]
//       The setup's own download call (HTTPDownload) with WinINet and the
//       Win32 file system, timed. With "break", the call breaks at half of
//       the file and leaves its part; the next call (in a process of its own,
//       so that nothing of the broken request runs beside it) continues it.
//   download_bench_win.exe follow <file>
//       What a resumed call's hash costs at most: the whole file read back
//       through FollowFile into SHA-256 (the file is in the page cache after
//       a first, untimed pass); then SHA-256 alone over 256 MiB in memory.
//
// Prints one line: elapsed_s <seconds> bytes <n> peak_working_set_mib <MiB>
// and exits 0; on a failure prints the error to stderr and exits 1 (2 for
// wrong arguments).

#include "platform/win32/Win32Platform.h"
#include "platform/win32/SystemDlls.h"
#include "platform/odbc/OdbcDatabase.h"

#include <psapi.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/SetupMainForm.h"
#include "platform/win32/tests/QuietDesktop.h"
#include "tests/bench/BreakingAtHalf.h"
#include "services/Settings.h"
#include "services/Sha256.h"

using namespace corvalt;

namespace {

// The benchmark's server is signed with the TEST-ONLY key (src/tests/keys/).
corvalt::Settings BenchSettings() {
  corvalt::Settings s = corvalt::DefaultSettings();
  s.SigningKeys = {"ee11d6aebbef5eef8dcf5a15df3782c35e05a73da04e6a803d946b63ae673916"};
  return s;
}

double PeakWorkingSetMiB() {
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof(counters));
  counters.cb = sizeof(counters);
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return -1.0;
  return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

double Now() {
  LARGE_INTEGER frequency, now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Print(double seconds, int64_t bytes) {
  std::printf("elapsed_s %.3f bytes %lld peak_working_set_mib %.1f\n", seconds, static_cast<long long>(bytes),
              PeakWorkingSetMiB());
}

int Client(Win32FileSystem& files, const std::string& url, const std::string& target) {
  const double start = Now();
  std::unique_ptr<IFileWriter> writer;
  HttpGetReply reply;
  try {
    WinInetHttpClient http;
    if (target != "-") writer = files.CreateFileWriter(target);
    reply = http.Get(
        url, 1000, 600000,
        [&](const char* data, size_t size) {
          if (writer) writer->Write(data, size);
        },
        nullptr);
    if (writer) writer->Close();
  } catch (...) {
    if (writer) {
      writer.reset();
      files.DeleteFile(target);  // no half file left behind
    }
    throw;
  }
  Print(Now() - start, reply.received);
  return 0;
}

int Bare(const std::string& url, const std::string& target, bool flush) {
  const double start = Now();
  HINTERNET session = ::InternetOpenW(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) throw std::runtime_error("InternetOpenW failed");
  HINTERNET request = ::InternetOpenUrlW(session, ToWide(url).c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (request == nullptr) throw std::runtime_error("InternetOpenUrlW failed");
  HANDLE file = ::CreateFileW(ToWide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW failed");
  std::vector<char> piece(1024 * 1024);
  int64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!::InternetReadFile(request, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
      throw std::runtime_error("InternetReadFile failed");
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!::WriteFile(file, piece.data(), got, &written, nullptr) || written != got) {
      throw std::runtime_error("WriteFile failed");
    }
    total += got;
  }
  if (flush && !::FlushFileBuffers(file)) throw std::runtime_error("FlushFileBuffers failed");
  ::CloseHandle(file);
  ::InternetCloseHandle(request);
  ::InternetCloseHandle(session);
  Print(Now() - start, total);
  return 0;
}

int Call(Win32FileSystem& files, Win32System& system, const std::string& base, const std::string& entry,
         const std::string& folder, bool breakAtHalf) {
  Win32Registry registry;
  Win32Processes processes;
  WinInetHttpClient wininet;
  BreakingAtHalf breaking(wininet);
  QuietDesktop desktop;
  Win32Shell shell;
  Win32ProfileFiles profiles;
  Win32ServiceManager services;
  OdbcDatabase database;
  IHttpClient& http = breakAtHalf ? static_cast<IHttpClient&>(breaking) : wininet;
  Platform platform{registry, files, system, desktop, processes, http, shell, profiles, services, database};
  TApplication application(platform);
  TSetupMainForm form(platform, application, BenchSettings());
  form.SourceFolder = folder;
  THTTPResult results;
  const double start = Now();
  form.HTTPDownload("Bench", "", {entry}, false, base, "", results);
  const double elapsed = Now() - start;
  const std::string name = entry.substr(entry.rfind('/') + 1);
  std::string path = folder;
  if (!path.empty() && path.back() != '\\') path += '\\';
  if (breakAtHalf) {
    if (results.empty() || results[0]) throw std::runtime_error("the call did not break");
    Print(elapsed, files.FileSize(path + name + ".part").value_or(-1));
    return 0;
  }
  if (results.size() != 1 || !results[0]) {
    throw std::runtime_error("the download failed, last error " + std::to_string(system.GetLastError()));
  }
  Print(elapsed, files.FileSize(path + name).value_or(-1));
  return 0;
}

int Follow(Win32FileSystem& files, const std::string& path) {
  const int64_t size = files.FileSize(path).value_or(-1);
  if (size <= 0) throw std::runtime_error(path + ": no such file");
  double best = 0;
  for (int pass = 0; pass < 2; ++pass) {
    Sha256 hash;
    const double start = Now();
    std::unique_ptr<IFileFollower> follower =
        files.FollowFile(path, [&hash](const char* data, size_t n) { hash.Update(data, n); });
    follower->Reach(size);
    while (!follower->Finished(1000)) {
    }
    hash.HexDigest();
    best = Now() - start;
  }
  std::vector<char> block(256u << 20, 'x');
  Sha256 hash;
  const double start = Now();
  hash.Update(block.data(), block.size());
  hash.HexDigest();
  const double alone = Now() - start;
  std::printf("follow_s %.3f follow_mib_s %.0f sha256_mib_s %.0f peak_working_set_mib %.1f\n", best,
              static_cast<double>(size) / (1024.0 * 1024.0) / best, 256.0 / alone, PeakWorkingSetMiB());
  return 0;
}

}  // namespace

int main() {
  RemoveProgramFolderFromDllSearch();
  Win32System system;
  Win32FileSystem files;
  const std::vector<std::string> a = system.CommandLineArguments();
  try {
    if (a.size() == 3 && a[0] == "client") return Client(files, a[1], a[2]);
    if ((a.size() == 3 || (a.size() == 4 && a[3] == "flush")) && a[0] == "bare") return Bare(a[1], a[2], a.size() == 4);
    if (a.size() == 2 && a[0] == "follow") return Follow(files, a[1]);
    if ((a.size() == 4 || (a.size() == 5 && a[4] == "break")) && a[0] == "call")
      return Call(files, system, a[1], a[2], a[3], a.size() == 5);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download_bench_win: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: download_bench_win client <url> <file|-> | bare <url> <file> [flush] | "
               "call <base URL> <entry> <folder> [break] | follow <file>\n");
  return 2;
}

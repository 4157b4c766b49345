/*
 * Plays scripted programs and windows without starting anything real. Start files a running entry
 * under a new handle, Wait uses up its remaining milliseconds by moving the simulated clock, and
 * CloseHandle drops it. A window's handle is its position plus one, so erasing a window shifts the
 * handles of those after it.
 */
#include <algorithm>
#include <thread>

#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {

std::optional<ProcessHandle> SimProcesses::Start(const std::string& file, const std::string& parameters,
                                                 bool showWindow) {
  started.push_back(Started{file, parameters, showWindow});
  // A copy, so a callback that edits `programs` cannot disturb this start. An unlisted file keeps
  // the defaults: it starts, ends at once and exits with 0.
  Program program;
  auto it = programs.find(LowerCase(file));
  if (it != programs.end()) program = it->second;
  if (program.refuses) {
    system_.SetLastError(program.error);
    return std::nullopt;
  }
  if (program.onStart) program.onStart();
  uint32_t exitCode = program.exitCode;
  if (program.exitCodeAtStart)
    if (const std::optional<uint32_t> code = program.exitCodeAtStart()) exitCode = *code;
  const ProcessHandle handle = next_++;
  running_[handle] = Running{program.runMilliseconds, exitCode, program.runsUntil, std::chrono::steady_clock::now()};
  ++openHandles;
  return handle;
}

WaitResult SimProcesses::Wait(ProcessHandle process, uint32_t milliseconds) {
  ++waits;
  auto it = running_.find(process);
  if (it == running_.end()) return WaitResult::Failed;
  // The simulated clock stands still in this phase; `remaining` starts to count only once the
  // condition is dropped.
  if (it->second.runsUntil) {
    if (!it->second.runsUntil() && std::chrono::steady_clock::now() - it->second.started < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return WaitResult::TimedOut;
    }
    it->second.runsUntil = nullptr;
  }
  if (it->second.remaining == 0) return WaitResult::Ended;
  // Never moves the clock past the program's end: with 250 ms left, waits of 100 advance 100, 100
  // and 50, and the third returns Ended.
  const uint64_t step = std::min<uint64_t>(milliseconds, it->second.remaining);
  system_.Advance(step);
  it->second.remaining -= step;
  return it->second.remaining == 0 ? WaitResult::Ended : WaitResult::TimedOut;
}

std::optional<uint32_t> SimProcesses::ExitCode(ProcessHandle process) {
  auto it = running_.find(process);
  // A program still running has no exit code yet (STILL_ACTIVE), as on Windows.
  if (it == running_.end() || it->second.remaining != 0) return std::nullopt;
  return it->second.exitCode;
}

void SimProcesses::CloseHandle(ProcessHandle process) {
  if (running_.erase(process)) --openHandles;
}

WindowHandle SimProcesses::FindTopWindow(const std::string& title, const std::string& windowClass) {
  for (size_t i = 0; i < windows.size(); ++i) {
    const Window& w = windows[i];
    const bool titleOk = title.empty() || w.title == title;
    const bool classOk = windowClass.empty() || w.windowClass == windowClass;
    // An empty title or class matches any window, but both empty match none.
    if (titleOk && classOk && (!title.empty() || !windowClass.empty())) return i + 1;
  }
  return 0;
}

void SimProcesses::SendQueryEndSession(WindowHandle window) {
  if (window == 0 || window > windows.size()) return;
  Window& w = windows[window - 1];
  queriedWindows.push_back(w.title);
  // The count is already 1 at the first query, so a limit of 0 is never met.
  if (++w.queries == w.closesAfterQueries) windows.erase(windows.begin() + static_cast<long>(window - 1));
}

}  // namespace corvalt::sim

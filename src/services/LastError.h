// Keeps the thread's last-error code across a block that may change it
// (logging, window updates), so callers can still show the system's text
// for the failure that mattered.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace corvalt {

class LastErrorKeeper {
 public:
  explicit LastErrorKeeper(ISystem& system) : system_(system), code_(system.GetLastError()) {}
  ~LastErrorKeeper() { system_.SetLastError(code_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  ISystem& system_;
  uint32_t code_;
};

}  // namespace corvalt

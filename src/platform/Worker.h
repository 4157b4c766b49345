// Work on a thread of the program's own (_beginthreadex on Windows: the
// MinGW runtime has no std::thread), and the lock that data shared with it
// takes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvalt {

class Worker {
 public:
  // Starts `work` at once; raises PlatformError when no thread can be had.
  explicit Worker(std::function<void()> work);
  // Waits for the work to end.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // True once the work has ended; waits at most `milliseconds` for it. With
  // `messages`, a message for the calling thread (a window's) ends the wait
  // at once on Windows, so that the caller can handle it without delay.
  bool Wait(uint32_t milliseconds, bool messages);
  // The calling thread sleeps.
  static void Nap(uint32_t milliseconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class WorkerLock {
 public:
  WorkerLock();
  ~WorkerLock();
  WorkerLock(const WorkerLock&) = delete;
  WorkerLock& operator=(const WorkerLock&) = delete;
  void Lock();
  void Unlock();

  // Holds the lock for its lifetime.
  class Held {
   public:
    explicit Held(WorkerLock& lock) : lock_(lock) { lock_.Lock(); }
    ~Held() { lock_.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    WorkerLock& lock_;
  };

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvalt

/*
 * Runs one function on its own thread and provides a lock, with a Win32 and a standard C++
 * implementation of the same interface. The constructor stores the work in a heap-allocated Impl
 * before starting the thread, which reads it from there. Wait only reports whether the work has
 * ended; the destructor blocks until it has, so Impl outlives the thread.
 */
#include "platform/Worker.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#endif

#include "platform/Platform.h"

namespace corvalt {

#ifdef _WIN32
struct Worker::Impl {
  std::function<void()> work;
  HANDLE thread = nullptr;
  static unsigned __stdcall Entry(void* self) {
    static_cast<Impl*>(self)->work();
    return 0;
  }
};

Worker::Worker(std::function<void()> work) : impl_(std::make_unique<Impl>()) {
  impl_->work = std::move(work);
  // The C runtime's own start, as the work uses it.
  impl_->thread = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &Impl::Entry, impl_.get(), 0, nullptr));
  // Throwing here means the destructor never runs, so it never waits on a null handle.
  if (impl_->thread == nullptr) throw PlatformError("no thread for the work", ::GetLastError());
}

Worker::~Worker() {
  ::WaitForSingleObject(impl_->thread, INFINITE);
  ::CloseHandle(impl_->thread);
}

bool Worker::Wait(uint32_t milliseconds, bool messages) {
  const DWORD result = messages ? ::MsgWaitForMultipleObjects(1, &impl_->thread, FALSE, milliseconds, QS_ALLINPUT)
                                : ::WaitForSingleObject(impl_->thread, milliseconds);
  // A waiting message gives WAIT_OBJECT_0 + 1 and a time-out WAIT_TIMEOUT, so both return false.
  return result == WAIT_OBJECT_0;
}

void Worker::Nap(uint32_t milliseconds) { ::Sleep(milliseconds); }

struct WorkerLock::Impl {
  CRITICAL_SECTION section;
};

WorkerLock::WorkerLock() : impl_(std::make_unique<Impl>()) { ::InitializeCriticalSection(&impl_->section); }
WorkerLock::~WorkerLock() { ::DeleteCriticalSection(&impl_->section); }
void WorkerLock::Lock() { ::EnterCriticalSection(&impl_->section); }
void WorkerLock::Unlock() { ::LeaveCriticalSection(&impl_->section); }
#else
struct Worker::Impl {
  std::function<void()> work;
  // std::thread has no timed join, so Wait polls this flag; it is atomic because two threads use
  // it.
  std::atomic<bool> done{false};
  std::thread thread;
};

Worker::Worker(std::function<void()> work) : impl_(std::make_unique<Impl>()) {
  impl_->work = std::move(work);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] {
    // An exception leaving the work would end the program through std::terminate.
    impl->work();
    impl->done = true;
  });
}

Worker::~Worker() { impl_->thread.join(); }

bool Worker::Wait(uint32_t milliseconds, bool /*messages*/) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // With 0 milliseconds the loop is skipped and the current state returned.
  while (!impl_->done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return impl_->done;
}

void Worker::Nap(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Unlike a critical section, std::mutex may not be locked again by the thread holding it, so
// callers must not nest the lock.
struct WorkerLock::Impl {
  std::mutex mutex;
};

WorkerLock::WorkerLock() : impl_(std::make_unique<Impl>()) {}
WorkerLock::~WorkerLock() = default;
void WorkerLock::Lock() { impl_->mutex.lock(); }
void WorkerLock::Unlock() { impl_->mutex.unlock(); }
#endif

}  // namespace corvalt

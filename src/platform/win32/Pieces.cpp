#include "platform/win32/Pieces.h"

#include <windows.h>

#include <new>

namespace corvalt {
namespace {

// The kept pieces; taken and given back from any thread.
class Kept {
 public:
  Kept() { ::InitializeCriticalSection(&lock_); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  // The critical section stays: a piece may be given back while the process ends.

  char* Take() {
    ::EnterCriticalSection(&lock_);
    char* piece = count_ > 0 ? pieces_[--count_] : nullptr;
    ::LeaveCriticalSection(&lock_);
    return piece;
  }
  // False when enough are kept (the caller frees the piece).
  bool Give(char* piece) {
    ::EnterCriticalSection(&lock_);
    const bool kept = count_ < Piece::kKeptPieces;
    if (kept) pieces_[count_++] = piece;
    ::LeaveCriticalSection(&lock_);
    return kept;
  }

 private:
  CRITICAL_SECTION lock_;
  char* pieces_[Piece::kKeptPieces] = {};
  size_t count_ = 0;
};

Kept& KeptPieces() {
  static Kept* kept = new Kept;  // never destroyed: pieces come back from threads until the end
  return *kept;
}

}  // namespace

Piece::Piece() : data_(KeptPieces().Take()) {
  if (data_ == nullptr) data_ = new char[kSize];
}

Piece::~Piece() {
  if (!KeptPieces().Give(data_)) delete[] data_;
}

}  // namespace corvalt

// Buffers of one transfer piece (1 MiB), kept between transfers.
//
// A fresh megabyte costs a page fault on every 4 KiB at its first touch:
// under Wine in a VM, about 9 ms between two requests of a download for
// the two body pieces of WinINet's reader (measured with
// WINEDEBUG=+timestamp,+wininet), which made a small file's request cost
// four times what the request itself does. So the pieces are kept for the
// next transfer, at most kKeptPieces of them, for the life of the process.
#pragma once

#include <cstddef>

namespace corvalt {

class Piece {
 public:
  static constexpr size_t kSize = 1u << 20;
  static constexpr size_t kKeptPieces = 4;

  // A kept piece, or a new one; its content is whatever the last user left.
  // Raises std::bad_alloc when no memory is left.
  Piece();
  ~Piece();  // kept for the next user, or freed when enough are kept
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }

 private:
  char* data_;
};

}  // namespace corvalt

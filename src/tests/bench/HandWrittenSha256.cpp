/*
 * Computes SHA-256 over data arriving in pieces of any size. Update() gathers bytes into 64-byte
 * blocks and hands them to Blocks(), which chooses between the processor's instructions and the
 * portable Block(). Both paths keep the running state in h_ as the same eight words, so they are
 * interchangeable from one call to the next. HexDigest() pads through Update() itself and so
 * alters the state, which nothing resets.
 */
#include "tests/bench/HandWrittenSha256.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define CORVALT_SHA_INSTRUCTIONS 1
#endif

namespace corvalt::bench {
namespace {

// Used by both paths; the instruction path loads four at a time, without needing alignment.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#ifdef CORVALT_SHA_INSTRUCTIONS
// Whether the processor has the SHA extensions (and SSSE3 and SSE4.1, which
// the code around them uses); asked once, at run time, so that the program
// still runs on processors without them (and on Windows XP).
bool ProcessorHasSha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  // Overwrites c, so the SSSE3 and SSE4.1 bits had to be taken before. A processor without leaf 7
  // ends up on the portable path.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Blocks of 64 bytes with the SHA-256 instructions. The state is kept as the
// instructions want it (ABEF and CDGH) across all the blocks.
#if defined(__i386__)
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))  // 32-bit Windows keeps 4-byte stacks
#else
__attribute__((target("sha,sse4.1,ssse3")))
#endif
void BlocksWithShaInstructions(uint32_t* h, const uint8_t* p, size_t blocks) {
  // Reverses the bytes within each 32-bit word, since SHA-256 reads its message big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);    // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);     // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);          // CDGH
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    for (int g = 0; g < 4; ++g)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteSwap);
    // Sixteen groups of four rounds. w is a ring of the last four groups, so the first four use
    // the block's own words and later ones overwrite the oldest slot.
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // W[g] from W[g-4] (in its slot), W[g-3], W[g-2] and W[g-1].
        const __m128i m1 = _mm_sha256msg1_epu32(w[g & 3], w[(g - 3) & 3]);
        // The shifted pair supplies the W[i-7] terms: at g = 4 it yields W[9] to W[12] for W[16]
        // to W[19].
        const __m128i sum = _mm_add_epi32(m1, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(sum, w[(g - 1) & 3]);
      }
      __m128i message = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Does two rounds with the lower two words of message; the shuffle then brings down the
      // upper two. Each result is the new ABEF and the old ABEF serves as CDGH, so the two
      // variables swap roles and are back in place after the second call.
      state1 = _mm_sha256rnds2_epu32(state1, state0, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, message);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);         // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);      // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);   // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);      // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}
#endif

bool g_allowShaInstructions = true;

}  // namespace

bool HandWrittenSha256::UsesShaInstructions() {
#ifdef CORVALT_SHA_INSTRUCTIONS
  // The processor is asked once, but the switch is read on every call, so AllowShaInstructions()
  // acts from the next Blocks() on.
  static const bool has = ProcessorHasSha();
  return has && g_allowShaInstructions;
#else
  return false;
#endif
}

void HandWrittenSha256::AllowShaInstructions(bool allow) { g_allowShaInstructions = allow; }

void HandWrittenSha256::Blocks(const uint8_t* p, size_t count) {
#ifdef CORVALT_SHA_INSTRUCTIONS
  if (UsesShaInstructions()) {
    BlocksWithShaInstructions(h_.data(), p, count);
    return;
  }
#endif
  for (; count > 0; --count, p += 64) Block(p);
}

HandWrittenSha256::HandWrittenSha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void HandWrittenSha256::Block(const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
  // Extends the 16 message words to 64, each from four earlier ones; sums wrap modulo 2^32 as the
  // standard wants.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

// Between calls buffered_ stays below 64. With 10 bytes kept, 20 more only make 30 and return
// early; 150 bytes on an empty buffer hash two blocks straight from the caller's memory and keep
// 22.
void HandWrittenSha256::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += size;
  if (buffered_ > 0) {
    const size_t take = std::min(size, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < buffer_.size()) return;
    Blocks(buffer_.data(), 1);
    buffered_ = 0;
  }
  Blocks(p, size / 64);
  p += size / 64 * 64;
  size %= 64;
  std::memcpy(buffer_.data(), p, size);
  buffered_ = size;
}

std::string HandWrittenSha256::HexDigest() {
  // Taken before the padding, because Update() adds the padding bytes to length_ too.
  const uint64_t bits = length_ * 8;
  const uint8_t pad = 0x80;
  Update(&pad, 1);
  // Stops at 56 to leave 8 bytes for the length. A 3-byte message gets 52 zeros; a 60-byte one has
  // no room left, so 59 zeros run on into a second block.
  const uint8_t zero = 0;
  while (buffered_ != 56) Update(&zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // Fills the block to exactly 64, which makes Update() hash it and completes h_.
  Update(len, 8);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Highest four bits first, keeping leading zeros, so the text is 64 digits long.
  for (uint32_t v : h_)
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  return out;
}

}  // namespace corvalt::bench

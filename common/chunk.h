// The bytes that the match finders' long scans (runs, stretches that repeat
// far) compare at once: a vector register where the host has one, else a
// machine word, which the compiler keeps in one register where a wider
// value would be split over too few of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bits.h"

namespace common {

#if defined(__SSE2__) || defined(__ARM_NEON)
#define PACKCODECS_VECTOR_CHUNK 1
typedef uint8_t Chunk __attribute__((vector_size(16)));
#else
typedef uintptr_t Chunk;
#endif

// Bit 7 of each byte of the result set where that byte of x is zero, every
// other bit clear; no carry crosses a byte, so the bits are exact.
template <typename Word>
inline Word zero_bytes(Word x) {
  constexpr Word low7 = Word(~Word(0)) / 0xFF * 0x7F;
  return Word(~(((x & low7) + low7) | x | low7));
}

inline Chunk load_chunk(const uint8_t* at) {
  Chunk chunk;
  std::memcpy(&chunk, at, sizeof chunk);
  return chunk;
}

// A chunk with every byte b.
inline Chunk splat_chunk(uint8_t b) {
  Chunk chunk;
  std::memset(&chunk, b, sizeof chunk);
  return chunk;
}

// Whether every byte of the chunk is zero.
inline bool is_zero(Chunk chunk) {
  uintptr_t words[sizeof chunk / sizeof(uintptr_t)];
  std::memcpy(words, &chunk, sizeof words);
  uintptr_t any = 0;
  for (const uintptr_t word : words) any |= word;
  return any == 0;
}

// A chunk whose bytes are not zero where those of a and b are equal, and
// zero elsewhere.
inline Chunk equal_bytes(Chunk a, Chunk b) {
#ifdef PACKCODECS_VECTOR_CHUNK
  return Chunk(a == b);
#else
  return zero_bytes(a ^ b);
#endif
}

// The offset of the first byte of a chunk that is not zero; 0 when all are.
inline size_t first_nonzero_byte(Chunk chunk) {
  uintptr_t words[sizeof chunk / sizeof(uintptr_t)];
  std::memcpy(words, &chunk, sizeof words);
  for (size_t i = 0; i < sizeof chunk / sizeof(uintptr_t); ++i) {
    if (words[i] != 0) return i * sizeof(uintptr_t) + (trailing_zeros(words[i]) >> 3);
  }
  return 0;
}

}  // namespace common

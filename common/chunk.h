// The bytes that the match finders' long scans (runs, stretches that repeat
// far) compare at once: a vector register where the host has one, else a
// machine word, which the compiler keeps in one register where a wider
// value would be split over too few of them.
#pragma once

#include <cstdint>
#include <cstring>

namespace common {

#if defined(__SSE2__) || defined(__ARM_NEON)
typedef uint8_t Chunk __attribute__((vector_size(16)));
#else
typedef uintptr_t Chunk;
#endif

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

}  // namespace common

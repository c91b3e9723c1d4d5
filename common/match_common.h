// What the match finders share: loads, the measure of a match in either
// direction, runs of one byte value, hashing of short keys, the match they
// report and the checks of their invariants.
//
// Vocabulary. A key is up to 8 input bytes read as one little-endian word;
// its hash is the top bits of the key times kHashMultiplier. A match's
// length is a number of equal bytes; a forward match compares a[0], a[1], ...
// with b[0], b[1], ...; a backward one compares a[0], a[-1], ... with b[0],
// b[-1], ... Every measure reads only the bytes it may count: no load passes
// the limit it is given, so a caller needs no padding after (or before) its
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bits.h"
#include "common/chunk.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The match finders read the input as little-endian words."
#endif

// PACKCODECS_INVARIANT(condition): in the sanitizer and fuzz builds, which
// define PACKCODECS_CHECKS, a condition that the finders' prose states and
// that must hold; a failure names it and aborts. Elsewhere it compiles to
// nothing and its condition is not evaluated.
#ifdef PACKCODECS_CHECKS
#define PACKCODECS_INVARIANT(condition) \
  ((condition) ? void(0) : common::invariant_failed(#condition, __FILE__, __LINE__))
#else
#define PACKCODECS_INVARIANT(condition) void(sizeof(!(condition)))
#endif

namespace common {

[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, condition);
  std::abort();
}

// A match as a finder reports it; a length below the format's shortest
// match means none.
struct Match {
  size_t length;
  size_t distance;
};

inline uint32_t load32(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

inline uint64_t load64(const uint8_t* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// A machine word's bytes: where a scan takes whatever width one register
// holds, 64-bit words split over two registers on 32-bit hosts.
inline uintptr_t load_word(const uint8_t* at) {
  uintptr_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The first min(available, 8) bytes at `at` as a key; the rest zero.
inline uint64_t load_key(const uint8_t* at, size_t available) {
  if (available >= sizeof(uint64_t)) return load64(at);
  uint64_t key = 0;
  std::memcpy(&key, at, available);
  return key;
}

// Every byte of a word equal to b.
inline uint64_t every_byte(uint8_t b) { return b * 0x0101010101010101ull; }

// Whether the first k bytes of a word (in memory order) are one byte
// repeated: each of bytes 1 to k - 1 equals the one before it.
template <uint32_t k>
inline bool starts_run(uint64_t word) {
  static_assert(k >= 2 && k <= 8, "a run within the word");
  constexpr uint64_t kAfterFirst = (~0ull >> (64 - 8 * k)) & ~0xFFull;
  return ((word ^ word << 8) & kAfterFirst) == 0;
}

constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

// The top `bits` bits of a word, 1 to 32 of them. On 32-bit hosts a shift
// of a 64-bit word by a count known only when the code runs takes two
// shifts, a test and a conditional move; the top half alone takes one. A
// count known when the code is compiled is left to the 64-bit shift, which
// the compiler makes cheap itself: the top half there ran LZ 1-2% slower on
// 32-bit x86. (A template, so that each caller's count keeps its type.)
template <typename Count>
inline uint32_t top_bits(uint64_t word, Count bits) {
#if UINTPTR_MAX == UINT32_MAX
  if (!__builtin_constant_p(bits)) return uint32_t(word >> 32) >> (32 - bits);
#endif
  return uint32_t(word >> (64 - bits));
}

// Hash of the low kBytes bytes of a key, `bits` wide. The shift drops the
// other bytes (one instruction, where a mask takes two).
template <unsigned kBytes>
inline uint32_t hash_key(uint64_t key, unsigned bits) {
  static_assert(kBytes >= 1 && kBytes <= 8, "a key holds 1 to 8 bytes");
  return top_bits((key << (64 - 8 * kBytes)) * kHashMultiplier, bits);
}

// Once this many bytes agree, a match is expected to run far (a run, a
// copied stretch) and is compared a whole vector of chunks at a time.
constexpr size_t kLongMatch = 16;
constexpr size_t kLongStep = 8 * sizeof(Chunk);

// Whether the kLongStep bytes at a and b are equal.
inline bool equal_long_step(const uint8_t* a, const uint8_t* b) {
  Chunk differ{};
#pragma GCC unroll 8
  for (size_t at = 0; at < kLongStep; at += sizeof(Chunk)) differ |= load_chunk(a + at) ^ load_chunk(b + at);
  return is_zero(differ);
}

// Whether every byte of a vector is zero, read as words.
template <typename Vector>
[[gnu::always_inline]] inline bool all_zero(const Vector& vector) {
  uintptr_t words[sizeof vector / sizeof(uintptr_t)];
  std::memcpy(words, &vector, sizeof words);
  uintptr_t any = 0;
  for (const uintptr_t word : words) any |= word;
  return any == 0;
}

// The long steps of a forward match: from `length` on, as many whole steps
// of eight vectors as are within the limit and equal at a and b, for the
// wider vectors of long_match_length. match_length keeps equal_long_step:
// this template in its place cost LZ10 13% on period 2 with a byte changed
// every 12-30, whose searches measure many candidates.
template <typename Vector>
[[gnu::always_inline]] inline size_t equal_steps(const uint8_t* a, const uint8_t* b, size_t length, size_t limit) {
  constexpr size_t kStep = 8 * sizeof(Vector);
  while (limit - length >= kStep) {
    Vector differ{};
#pragma GCC unroll 8
    for (size_t offset = 0; offset < kStep; offset += sizeof(Vector)) {
      Vector from_a, from_b;
      std::memcpy(&from_a, a + length + offset, sizeof from_a);
      std::memcpy(&from_b, b + length + offset, sizeof from_b);
      differ |= from_a ^ from_b;
    }
    if (!all_zero(differ)) break;
    length += kStep;
  }
  return length;
}

// Forward match of a and b, at most limit bytes: words while they agree,
// kLongStep bytes a step past kLongMatch, the last few bytes one by one.
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t length = 0;
  while (limit - length >= sizeof(uint64_t)) {
    const uint64_t diff = load64(a + length) ^ load64(b + length);
    if (diff != 0) return length + (trailing_zeros(diff) >> 3);
    length += sizeof(uint64_t);
    if (length == kLongMatch) {
      while (limit - length >= kLongStep && equal_long_step(a + length, b + length)) length += kLongStep;
    }
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// Backward match of a and b (a[0] with b[0], then a[-1] with b[-1], ...),
// at most limit bytes; reads nothing below a - limit + 1 or b - limit + 1.
inline size_t match_length_backward(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t length = 0;
  while (limit - length >= sizeof(uint64_t)) {
    const size_t low = length + sizeof(uint64_t) - 1;
    const uint64_t diff = load64(a - low) ^ load64(b - low);
    if (diff != 0) return length + (__builtin_clzll(diff) >> 3);
    length += sizeof(uint64_t);
    if (length == kLongMatch) {
      while (limit - length >= kLongStep &&
             equal_long_step(a - length - kLongStep + 1, b - length - kLongStep + 1)) {
        length += kLongStep;
      }
    }
  }
  while (length < limit && a[-ptrdiff_t(length)] == b[-ptrdiff_t(length)]) ++length;
  return length;
}

// Bytes equal to at[0] from `at` on, at[0] included, at most limit (>= 1):
// a run is a stretch that matches itself one byte further on.
inline size_t run_length(const uint8_t* at, size_t limit) {
  return 1 + match_length(at + 1, at, limit - 1);
}

// The long steps of a backward run: from `length` on, as many whole steps
// of eight vectors as are within the limit and hold only the byte at[0].
// One template for every vector width, so that each width runs the same
// code.
template <typename Vector>
[[gnu::always_inline]] inline size_t run_steps_backward(const uint8_t* at, size_t length, size_t limit) {
  constexpr size_t kStep = 8 * sizeof(Vector);
  Vector every;
  std::memset(&every, at[0], sizeof every);
  while (limit - length >= kStep) {
    const uint8_t* const low = at - length - kStep + 1;
    Vector differ{};
#pragma GCC unroll 8
    for (size_t offset = 0; offset < kStep; offset += sizeof(Vector)) {
      Vector vector;
      std::memcpy(&vector, low + offset, sizeof vector);
      differ |= vector ^ every;
    }
    if (!all_zero(differ)) break;
    length += kStep;
  }
  return length;
}

// Where the host can run 32-byte vectors, a long run is read at twice the
// width of Chunk: on zeros that ran 1.4 times as fast (a megabyte of one
// byte value, measured on an x86-64 host with AVX2). The build's own target
// may lack them, so they are chosen when the code runs.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
#define PACKCODECS_WIDE_RUNS 1
typedef uint8_t WideChunk __attribute__((vector_size(32)));

[[gnu::target("avx2")]] inline size_t run_steps_backward_wide(const uint8_t* at, size_t length,
                                                              size_t limit) {
  return run_steps_backward<WideChunk>(at, length, limit);
}

// The same width, and where the host has 64-byte vectors those, for the
// forward matches of long_match_length.
typedef uint8_t WidestChunk __attribute__((vector_size(64)));

[[gnu::target("avx2")]] inline size_t equal_steps_wide(const uint8_t* a, const uint8_t* b, size_t length,
                                                       size_t limit) {
  return equal_steps<WideChunk>(a, b, length, limit);
}

[[gnu::target("avx512f")]] inline size_t equal_steps_widest(const uint8_t* a, const uint8_t* b,
                                                            size_t length, size_t limit) {
  return equal_steps<WidestChunk>(a, b, length, limit);
}
#endif

// Forward match of a and b where the bytes may agree for kilobytes (an
// input of one byte value, a period that divides the window): past the
// first kWideMatch bytes, whole steps of the widest vectors the host runs,
// then match_length for the rest. On a megabyte of zeros that took 0.54 of
// match_length's time with 64-byte vectors and 0.77 with 32-byte ones
// (measured on an x86-64 host with AVX-512); the first bytes by words, so
// that a match that ends soon costs what it did.
constexpr size_t kWideMatch = 256;

inline size_t long_match_length(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t length = match_length(a, b, limit < kWideMatch ? limit : kWideMatch);
  if (length < kWideMatch) return length;
#ifdef PACKCODECS_WIDE_RUNS
  if (__builtin_cpu_supports("avx512f")) {
    length = equal_steps_widest(a, b, length, limit);
  } else if (__builtin_cpu_supports("avx2")) {
    length = equal_steps_wide(a, b, length, limit);
  }
#endif
  return length + match_length(a + length, b + length, limit - length);
}

// Once this many bytes of a backward run agree, it is read a vector step at
// a time: tuned (16 to 256) on zeros with a random byte every 30-100 and
// every 8-24, runs of 1-300 of 3 symbols and 4 MB of zeros; runs of tens of
// bytes, which a step would overshoot, stay with words.
constexpr size_t kLongRun = 128;

// Bytes equal to at[0] from `at` toward the front, at[0] included, at most
// limit (>= 1). Compared with the byte itself rather than with the bytes
// one further on, so that a long run takes one load per vector, not two.
inline size_t run_length_backward(const uint8_t* at, size_t limit) {
  const uint64_t every = every_byte(at[0]);
  size_t length = 0;
  while (limit - length >= sizeof(uint64_t)) {
    const uint64_t diff = load64(at - length - (sizeof(uint64_t) - 1)) ^ every;
    if (diff != 0) return length + (__builtin_clzll(diff) >> 3);
    length += sizeof(uint64_t);
    if (length == kLongRun) {
#ifdef PACKCODECS_WIDE_RUNS
      if (__builtin_cpu_supports("avx2")) {
        length = run_steps_backward_wide(at, length, limit);
      }
#endif
      length = run_steps_backward<Chunk>(at, length, limit);
    }
  }
  while (length < limit && at[-ptrdiff_t(length)] == at[0]) ++length;
  return length;
}

}  // namespace common

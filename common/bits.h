// Counts of the bits of a 64-bit word, as the match finders take them to
// find the first byte of a word that differs or the first candidate of a
// bitmap.
#pragma once

#include <cstdint>

namespace common {

// The number of zero bits below the lowest set bit of a word that is not
// zero. On 32-bit hosts the compiler's own 64-bit count is a call to its
// runtime library; two 32-bit counts are a few instructions.
inline int trailing_zeros(uint64_t word) {
#if UINTPTR_MAX == UINT32_MAX
  uint32_t low = uint32_t(word);
  return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(uint32_t(word >> 32));
#else
  return __builtin_ctzll(word);
#endif
}

}  // namespace common

// Constants of the LZ10 and LZ11 streams: blocks of one flag byte, most
// significant bit first, and up to eight tokens, each a literal or a
// back-reference into the last 4096 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace slidepack {

constexpr uint32_t kWindow = 4096;            // farthest distance an encoder writes
constexpr uint32_t kMinMatch = 3;             // shortest back-reference of both formats
constexpr uint32_t kLz10MaxMatch = 18;        // 4-bit length field + 3
constexpr uint32_t kLz11MaxMatch = 65808;     // 16-bit length field + 273
constexpr int kTokensPerBlock = 8;

// Where work on the positions up to `done` goes on for a search at p: the
// positions before p's window are never read again.
inline size_t resume_in_window(size_t done, size_t p) {
  size_t window_start = p > kWindow ? p - kWindow : 0;
  return done > window_start ? done : window_start;
}

// LZ11 back-reference forms, chosen by the high nibble of the first byte.
constexpr uint32_t kLz11ShortBias = 1;        // nibble 2..15: length 3..16
constexpr uint32_t kLz11MediumBias = 17;      // nibble 0: 8-bit field, 17..272
constexpr uint32_t kLz11LongBias = 273;       // nibble 1: 16-bit field, 273..65808

}  // namespace slidepack

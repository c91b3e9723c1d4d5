// Occurrence maps of the LZ match finder: for each byte value, a bitmap of
// the recent positions that hold it. They let a search test one offset of
// every candidate of the window at once, 64 candidates per word operation,
// so that its cost does not grow with the number of candidates tied at a
// length (see "Crowded searches" in lz_match.h).
//
// The ring. Position x has bit x mod kRingBits of the map of byte in[x].
// The ring is twice the window, so it holds the window of a search and the
// bytes the search compares beyond it. A search reads a whole window of
// bits from any slot on, straight through: the first kMirrorWords words of
// each map are mirrored past its end.
//
// What they hold. The maps hold a contiguous range of positions, [start,
// end), of which the last kRingBits are in the ring. The range is extended
// only on demand (by a search of the maps), one position at a time: the
// position that last had its slot leaves as it enters. A request that
// starts past the range's end, after a stretch the maps were not used,
// clears the positions held and starts afresh there. Upkeep is thus at most
// two bit operations per position of the input, paid only where the maps
// are used. A map is cleared the first time a position enters with its
// byte value, so the maps need no clearing up front and a map is read only
// after that (every map read is that of a byte the request held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "lz_format.h"

namespace slidepack {

constexpr uint32_t kRingBits = 2 * kWindow;
constexpr uint32_t kRingWords = kRingBits / 64;
// A search reads kWindow / 64 words from its first one on and one more for
// the shift.
constexpr uint32_t kMirrorWords = kWindow / 64 + 1;
constexpr uint32_t kMapWords = kRingWords + kMirrorWords;

struct OccurrenceMaps {
  uint64_t words[256][kMapWords];        // [byte value][word]
  uint64_t cleared[256 / 64];            // map b has been cleared: bit b
};

class OccurrenceRange {
 public:
  explicit OccurrenceRange(const uint8_t* in) : in_(in) {}

  // Brings the maps to hold every position of [from, to); to - from is at
  // most kRingBits.
  void hold(OccurrenceMaps* maps, size_t from, size_t to) {
    PACKCODECS_INVARIANT(to - from <= kRingBits);
    if (!started_) {
      std::memset(maps->cleared, 0, sizeof maps->cleared);
      start_ = end_ = from;
      started_ = true;
    }
    if (end_ < from) {
      size_t held = end_ - start_ < kRingBits ? end_ - start_ : kRingBits;
      for (size_t x = end_ - held; x < end_; ++x) flip(maps, in_[x], x);
      start_ = end_ = from;
    }
    for (size_t x = end_; x < to; ++x) {
      if (x >= start_ + kRingBits) flip(maps, in_[x - kRingBits], x);
      uint8_t b = in_[x];
      if (!(maps->cleared[b / 64] >> (b % 64) & 1)) {
        std::memset(maps->words[b], 0, sizeof maps->words[b]);
        maps->cleared[b / 64] |= 1ull << (b % 64);
      }
      flip(maps, b, x);
    }
    if (to > end_) end_ = to;
  }

  // Whether position x is held, with its bit set in its byte's map (and in
  // the mirror).
  bool holds(const OccurrenceMaps& maps, size_t x) const {
    uint32_t slot = uint32_t(x % kRingBits);
    const uint64_t* map = maps.words[in_[x]];
    bool mirrored = slot / 64 >= kMirrorWords || (map[kRingWords + slot / 64] >> (slot % 64) & 1);
    return x >= start_ && x < end_ && x + kRingBits >= end_ && (map[slot / 64] >> (slot % 64) & 1) && mirrored;
  }

 private:
  // Sets or clears the bit of position x (or of the position a ring
  // before, which has the same slot) in the map of b.
  static void flip(OccurrenceMaps* maps, uint8_t b, size_t x) {
    uint32_t slot = uint32_t(x % kRingBits);
    uint64_t bit = 1ull << (slot % 64);
    uint64_t* map = maps->words[b];
    map[slot / 64] ^= bit;
    if (slot / 64 < kMirrorWords) map[kRingWords + slot / 64] ^= bit;
  }

  const uint8_t* in_;
  bool started_ = false;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace slidepack

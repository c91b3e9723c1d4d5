// Occurrence maps of the LZ match finder: for each byte value, a bitmap of
// the recent positions that hold it. They let a search test one offset of
// every candidate of the window at once, 64 candidates per word operation,
// so that its cost does not grow with the number of candidates tied at a
// length. The finder gives them the searches whose chains are crowded (see
// "Crowded searches" in lz_match.h).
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
//
// The search. The live set starts as every candidate, from dmin to W; pass
// k keeps those whose byte at offset k equals p's, so after k passes it
// holds exactly the candidates with K >= k. When a pass empties it, the set
// before it held the longest, and its lowest bit is the farthest of them.
// Candidates still alive after kMapPasses passes are measured directly,
// farthest first, keeping strictly longer ones: the exhaustive rule on a
// superset of the longest. When every pass up to the limit leaves some, K
// is the limit and again the lowest bit is the answer. The maps hold every
// position a pass reads, from the farthest candidate to p plus the passes
// (a match may run into the bytes being encoded). A pass costs a word
// operation per 64 candidates, and the set shrinks from both ends as words
// empty; once most words between its ends are empty, the passes go over a
// list of the others only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "lz_candidates.h"
#include "lz_format.h"

namespace slidepack {

using common::Match;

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

  // Whether the maps were brought up to within a window of p: if not, a
  // search at p clears what they hold and starts afresh.
  bool recent(size_t p) const { return started_ && end_ + kWindow >= p; }

  // The positions that hold() would enter to bring the maps up to p: a
  // window's when they are not recent (and the held ones are cleared too).
  size_t behind(size_t p) const {
    if (!started_ || end_ + kWindow < p) return kWindow;
    return p > end_ ? p - end_ : 0;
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

// The cost of the maps in the chains' visits: kMapWorkPerVisit word
// operations of a pass make a visit, and a bit flip of their upkeep costs
// kFlipWork word operations. Tuned (1 and 2 each) on a random unit of 5
// with a byte changed every 4-8, zeros with 1-3 random bytes every 2-8 at
// mindisp 0 to 4096, bytes 0 and 1 with one in ten a 1, and the periods
// with a byte changed every 12-30.
constexpr size_t kMapWorkPerVisit = 1;
constexpr size_t kFlipWork = 1;

// Offsets a search of the maps compares before it measures the candidates
// still alive directly (LZ11 only: LZ10's cap is below it). Tuned (16 to 256)
// on period 2 with a byte changed every 12-30, 20-40 and 100-300, phase
// shifted every 12-30 and 100-300, and "ab" repeated 5-50 times then "c":
// at 16 the first ones lost a third, from 64 on the last three up to a sixth.
constexpr uint32_t kMapPasses = 32;
static_assert(kWindow + kMapPasses <= kRingBits, "the ring holds what one search reads");

// 32-bit x86 does not assume SSE2. Without it the maps' 64-bit words and
// vector steps compile to pairs of 32-bit operations, which ran LZ on the
// inputs of crowded searches up to five times slower, so there the search
// has a second copy compiled for SSE2, taken where the processor has it. Only this copy: the rest of
// the module compiled for SSE2 ran the typical files 3-10% slower.
#if defined(__i386__) && !defined(__SSE2__)
#define PACKCODECS_MAPS_SSE2_COPY 1
#else
#define PACKCODECS_MAPS_SSE2_COPY 0
#endif

// Searches of the maps, over the range of positions they hold.
class OccurrenceSearch {
 public:
  OccurrenceSearch(const uint8_t* in, OccurrenceMaps* maps) : in_(in), maps_(maps), range_(in) {}

  // Whether the maps were brought up to within a window of p.
  bool recent(size_t p) const { return range_.recent(p); }

  // What the upkeep of the maps for a search at p would cost, in the
  // chains' visits: two bit flips a position entered (the one that leaves
  // its slot and itself).
  size_t upkeep_visits(size_t p) const { return range_.behind(p) * 2 * kFlipWork / kMapWorkPerVisit; }

  // The answer at p among the candidates from farthest to nearest, with
  // `limit` the most bytes a match may have. Out of line and aligned to 64
  // bytes (each copy, where it has two), so that where its loops fall within
  // the processor's fetch lines follows from its own code alone, not from
  // the code of the module before it (see keep_equal).
#if PACKCODECS_MAPS_SSE2_COPY
  Match search(size_t p, uint32_t limit, size_t farthest, size_t nearest) {
    if (!sse2_) return search_default(p, limit, farthest, nearest);
    Match match = search_sse2(p, limit, farthest, nearest);
#ifdef PACKCODECS_CHECKS
    // Processors without SSE2 are rare enough that the other copy would go
    // untried: the checks run it too, on the positions already held.
    Match other = search_default(p, limit, farthest, nearest);
    PACKCODECS_INVARIANT(other.length == match.length && other.distance == match.distance);
#endif
    return match;
  }

 private:
  __attribute__((noinline, aligned(64), target("sse2"))) Match search_sse2(size_t p, uint32_t limit, size_t farthest,
                                                                           size_t nearest) {
    return answer(p, limit, farthest, nearest);
  }
  __attribute__((noinline, aligned(64))) Match search_default(size_t p, uint32_t limit, size_t farthest,
                                                             size_t nearest) {
    return answer(p, limit, farthest, nearest);
  }
  __attribute__((always_inline)) Match answer(size_t p, uint32_t limit, size_t farthest, size_t nearest) {
#else
  __attribute__((noinline, aligned(64))) Match search(size_t p, uint32_t limit, size_t farthest, size_t nearest) {
#endif
    uint32_t passes = limit < kMapPasses ? limit : kMapPasses;
    // Held from the window's start even when the farthest distances were
    // tried in place: the held range only moves forward.
    range_.hold(maps_, p > kWindow ? p - kWindow : 0, p + passes);
    PACKCODECS_INVARIANT(range_.holds(*maps_, farthest) && range_.holds(*maps_, p + passes - 1));
    uint64_t alive[kWindow / 64];
    uint32_t span = uint32_t(nearest - farthest + 1);
    uint32_t first = 0;
    uint32_t end = (span + 63) / 64;
    for (uint32_t word = 0; word < kWindow / 64; ++word) alive[word] = word < end ? ~0ull : 0;
    if (span % 64 != 0) alive[end - 1] = (1ull << (span % 64)) - 1;
    uint32_t length = 0;
    // Passes over every word between the first and last live ones, while
    // most of them hold candidates.
    for (; length < passes; ++length) {
      size_t farthest_alive = farthest + 64 * first + common::trailing_zeros(alive[first]);
      uint32_t live = keep_equal(alive, first, end, map_at(in_[p + length], farthest + length));
      while (first < end && alive[first] == 0) ++first;
      while (end > first && alive[end - 1] == 0) --end;
      if (first == end) return length >= kMinMatch ? Match{length, p - farthest_alive} : Match{0, 0};
      if (2 * live < end - first) {
        ++length;
        break;
      }
    }
    // Then passes over a list of the words that still hold some.
    if (length < passes) {
      // The first word holds some: the set's ends stop at words that do.
      PACKCODECS_INVARIANT(alive[first] != 0);
      uint8_t live[kWindow / 64];
      live[0] = uint8_t(first);
      uint32_t count = 1;
      for (uint32_t word = first + 1; word < end; ++word) {
        if (alive[word] != 0) live[count++] = uint8_t(word);
      }
      for (; length < passes; ++length) {
        size_t farthest_alive = farthest + 64 * live[0] + common::trailing_zeros(alive[live[0]]);
        MapBits bits = map_at(in_[p + length], farthest + length);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t word = live[i];
          alive[word] &= bits.word(word);
          if (alive[word] != 0) live[kept++] = uint8_t(word);
        }
        count = kept;
        if (count == 0) return length >= kMinMatch ? Match{length, p - farthest_alive} : Match{0, 0};
      }
      first = live[0];
      end = live[count - 1] + 1u;
    }
    Match match{limit, 0};
    if (passes == limit) {
      match.distance = p - farthest - 64 * first - common::trailing_zeros(alive[first]);
    } else {
      CandidateRanking ranking(in_, p, limit, passes - 1);
      for (uint32_t word = first; word < end; ++word) {
        for (uint64_t bits = alive[word]; bits != 0; bits &= bits - 1) {
          size_t q = farthest + 64 * word + common::trailing_zeros(bits);
          if (ranking.may_be_longer(q) && ranking.weigh(q)) goto done;
        }
      }
    done:
      match = ranking.match();
    }
    return match;
  }

 private:
  // The bits of a map from a position on: word i of them holds the map's
  // 64 bits from that position + 64 i on, as bit i of alive stands for the
  // candidate at farthest + i. The shift takes two steps so that a shift of
  // 0 takes no bit of the next word.
  struct MapBits {
    const uint64_t* words;
    uint32_t shift;
    uint64_t word(uint32_t i) const { return words[i] >> shift | (words[i + 1] << 1) << (63 - shift); }
  };
  MapBits map_at(uint8_t value, size_t from) const {
    uint32_t slot = uint32_t(from % kRingBits);
    return MapBits{maps_->words[value] + slot / 64, slot % 64};
  }

  // Two words of candidates, in one SSE register where the host has one;
  // never passed by value, whose calling convention depends on that. As
  // halves, for the test of which words are empty, which SSE2 makes on
  // 32-bit lanes.
  typedef uint64_t WordPair __attribute__((vector_size(16)));
  typedef uint32_t Halves __attribute__((vector_size(16)));

  // Keeps in alive[first, end) the candidates whose bit in `bits` is set
  // and returns how many of its words still hold some. On the near-periodic
  // inputs with scattered changes this loop is most of the time, and it
  // runs at the front end's pace. Four words a step, the emptied ones
  // counted in a vector register (-1 in the lanes of both their halves): a
  // step of two words that moved its counts to general registers ran 12%
  // slower or faster on the same instructions, with where the loop landed
  // in its cache lines, and one of two words that counted them in the
  // vector ran 0.9 times as fast as that at 0 bytes into a line and 1.2 at
  // 16 to 48; this one is within 5% wherever it lands (placed at every 8
  // bytes of a line, on x86-64 Zen 5), and faster than either. Reads alive
  // in whole steps: it has a multiple of four words, zero outside [first,
  // end).
  static uint32_t keep_equal(uint64_t* alive, uint32_t first, uint32_t end, MapBits bits) {
    static_assert(kWindow / 64 % 4 == 0, "alive is read four words a step");
    size_t from = first & ~3u;
    size_t to = (end + 3) & ~3u;
    Halves emptied{};
    for (size_t step = from; step < to; step += 4) {
#pragma GCC unroll 2
      for (size_t word = step; word < step + 4; word += 2) {
        WordPair kept, here, next;
        std::memcpy(&kept, alive + word, sizeof kept);
        std::memcpy(&here, bits.words + word, sizeof here);
        std::memcpy(&next, bits.words + word + 1, sizeof next);
        kept &= here >> bits.shift | (next << 1) << (63 - bits.shift);
        std::memcpy(alive + word, &kept, sizeof kept);
        Halves zero = Halves(kept) == 0;
        emptied += zero & __builtin_shufflevector(zero, zero, 1, 0, 3, 2);
      }
    }
    // Lanes 0 and 2 are halves of different words: each emptied word once.
    return uint32_t(to - from) + emptied[0] + emptied[2];
  }

  const uint8_t* in_;
  OccurrenceMaps* maps_;
  OccurrenceRange range_;
#if PACKCODECS_MAPS_SSE2_COPY
  bool sse2_ = __builtin_cpu_supports("sse2");
#endif
};

}  // namespace slidepack

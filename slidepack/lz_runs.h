// The LZ match finder's run searches: the searches whose first bytes are
// one byte value repeated, answered from an index of the window's runs. On
// sparse data (zeros with a scattered byte, records padded with zeros)
// every run of the window is a tied candidate of a search that starts 8
// such bytes, and the chains read them all; on images with flat colours,
// a search that starts 3 to 7 bytes of one value finds an entry in every
// run of that value at the levels whose keys are those bytes alone, and
// the chains cross each run. Here a search reads only the runs that can
// beat the tie, whatever their number. There are two indexes, one for each
// kind of search (RunSearch<kLongRun> and RunSearch<kShortRun>), kept
// apart so that the first kind reads none of the shorter runs and the
// upkeep of the second is paid only where it is used.
//
// Why the answer is exact. Let p start z >= kShortestRun bytes b, counted
// up to the limit M, and let x = in[p + z] end p's run (when z < M). A
// candidate that starts k < z bytes b measures k; one that starts z bytes b
// measures z, or more only if its byte at offset z is x, and then it lies z
// bytes before the end of a run of b of at least z bytes ended by x. The
// index names those runs, and the longest of their candidates, the
// farthest among equals, is the answer. Without one, every candidate
// measures the bytes b it starts, up to z: the answer is the farthest of
// the most, and in a run its first position in the window stands for the
// run (the later ones start fewer). The runs that end before p are all
// held but those under kShortestRun bytes, whose candidates measure less;
// p's own run, which ends past p and so is not held, gives z at its first
// allowed position. So only when neither p's own run nor a held one has a
// candidate of kShortestRun bytes is the search left to the chains; with
// kShortestRun = kMinMatch, that is when no candidate has a match. The
// searches that start 3 to 7 bytes b are made here only below the chain
// levels whose keys hold more than p's run (see lz_match.h), so that M is
// below those keys' length.
//
// What is held. A run is a maximal stretch [end - length, end) of one byte
// b; the byte at `end` ends it. The index holds a record of every run of
// at least kShortestRun bytes that ends before the position of the last
// search, made in the order of their ends: record k (from 1; 0 is "none")
// lies at slot k mod kSlots. Runs of kShortestRun bytes or more do not
// overlap, so their ends lie at least kShortestRun apart and the last
// kSlots records hold every run that a search can use. A run is reached
// two ways:
// - by its byte and the byte that ends it: chains, newest first, from
//   newest_of_end[hash]; a link to a record no longer held ends a chain;
// - by its byte alone: lists, oldest first, from oldest_of_byte[b]. A
//   record's slot is taken only after every older one's, so when it is, its
//   list drops it if it is still the first.
// A length is measured back at most a window: a longer run reaches past
// the window of every search that reads it, which is all a search needs to
// know. A run that ends within kShortestRun bytes of a window's start holds
// no candidate of kShortestRun bytes for that search or any later one, so
// its list drops it.
//
// Upkeep. Runs are found by reading the input, once, from the window's
// start on, only when a search needs them: a word every kRunStride
// positions is tested for kFoundRun equal bytes in a row starting in its
// first kRunStride bytes, so that every run that long holds one; a run
// found is measured (from the word when it ends within it), held if it
// has kShortestRun bytes, and skipped whole. A run that goes on to the
// search's position is left for a later search, from a point whose next
// kFoundRun bytes are in it.
//
// Cost. A search reads the runs of b ended by x in its window, and from the
// oldest run of b on those shorter than z; the upkeep costs a word per
// kRunStride bytes of input, paid only where run searches are made. The
// tables are cleared when a run search is first made. Inputs up to
// kRunIndexedLength never make one, nor windows of fewer than
// kRunDistances allowed distances, whose chains cost less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "lz_format.h"

namespace slidepack {

using common::Match;

// Inputs up to this length leave the run searches to the chains: tuned on
// the small inputs of bench.py.
constexpr size_t kRunIndexedLength = 4096;
// So do windows of fewer allowed distances than this (a large mindisp),
// whose chains are short: tuned (0 to 1024) on tiles-8bpp.bin and on zeros
// with a random byte every 8-24, 16-17 and 33-37, at mindisp 2000 to 4050.
constexpr uint32_t kRunDistances = 256;
// The two indexes: of the runs that start the 8-byte key of a search with
// one byte repeated, and of those that start the shortest key. Kept apart,
// so that the searches of the first read none of the shorter runs, and
// the upkeep of the second is paid only where searches use it.
constexpr uint32_t kLongRun = sizeof(uint64_t);
constexpr uint32_t kShortRun = kMinMatch;
// Records held: the runs that a search at p can use end from its window's
// start + kShortestRun to p - 1, at least kShortestRun apart: a power of
// two at least their most.
template <uint32_t kShortestRun>
constexpr uint32_t kRunSlots = kShortestRun == kLongRun ? 512 : 2048;
// The input is read a word at a time, kRunStride bytes apart: the words
// overlap by kFoundRun - 1 bytes, so each run of kFoundRun bytes or more
// holds a word's first kFoundRun equal bytes in a row.
constexpr uint32_t kFoundRun = 3;
constexpr uint32_t kRunStride = sizeof(uint64_t) - (kFoundRun - 1);
// Hash size of the chains by byte and ending byte: tuned (8 to 12 bits) on
// zeros with a random byte every 8-24 and 33-37.
constexpr int kRunEndBits = 9;

struct RunRecord {
  size_t end;                           // the position of the byte that ends the run
  size_t older_same_end;                // next older record of the same end hash; 0: none
  size_t newer_same_byte;               // next newer record of the same byte; 0: none yet
  uint32_t length;                      // measured back at most a window
  uint8_t byte;
  uint8_t ended_by;                     // the byte at end
};

// Only newest_of_end[] and oldest_of_byte[] are read before they are
// written; they are cleared before the first run search.
template <uint32_t kShortestRun>
struct RunTables {
  RunRecord records[kRunSlots<kShortestRun>];  // [number mod their count]
  size_t newest_of_end[1u << kRunEndBits];
  size_t oldest_of_byte[256];           // 0: no run of the byte held
  size_t newest_of_byte[256];           // read only where oldest_of_byte[] is not 0
};

// A candidate in a run: its position and the bytes of the run from it on,
// counted up to some limit.
struct RunStart {
  size_t start;
  uint32_t length;
};

// The index of the window's runs of at least kShortestRun bytes, and the
// searches it answers.
template <uint32_t kShortestRun>
class RunSearch {
  static_assert(kShortestRun >= kFoundRun, "the words find every run held");
  static constexpr uint32_t kSlots = kRunSlots<kShortestRun>;
  static_assert(kSlots >= (kWindow - kShortestRun - 1) / kShortestRun + 1, "every usable run is held");

 public:
  RunSearch(const uint8_t* in, size_t n, uint32_t min_distance, RunTables<kShortestRun>* tables)
      : in_(in),
        n_(n),
        min_distance_(min_distance),
        used_(n > kRunIndexedLength && min_distance + kRunDistances <= kWindow),
        tables_(tables) {}

  // Whether the search at p, whose first bytes (up to 8) are `key`, starts
  // 8 bytes of one value (the searches of the index of kLongRun).
  bool wanted(size_t p, uint64_t key) const {
    return used_ && n_ - p >= sizeof(uint64_t) && key == common::every_byte(uint8_t(key));
  }

  // The bytes of one value that start the search at p, whose first 8
  // bytes are `key`, when they are from kShortestRun to 7 and the index
  // answers for them; else 0.
  uint32_t short_run(size_t p, uint64_t key) const {
    if (!common::starts_run<kShortestRun>(key) || !used_ || n_ - p < sizeof(uint64_t)) return 0;
    uint64_t differ = key ^ common::every_byte(uint8_t(key));
    return differ == 0 ? 0 : uint32_t(common::trailing_zeros(differ)) >> 3;
  }

  // How many bytes the upkeep would read for a search at p.
  size_t upkeep_due(size_t p) const {
    return p - resume_in_window(scanned_, p);
  }

  // The answer at p among the distances from min_distance to window, with
  // `limit` bytes to match; false, with match untouched, when it is left to
  // the chains.
  bool search(size_t p, uint32_t limit, uint32_t window, Match* match) {
    if (!ready_) prepare();
    size_t window_start = p > kWindow ? p - kWindow : 0;
    record_runs(window_start, p);
    uint32_t z = uint32_t(common::run_length(in_ + p, limit));
    size_t lo = p - window;
    size_t hi = p - min_distance_;
    if (z < limit) {
      Match longer = best_ended_like(p, z, limit, lo, hi);
      if (longer.length > 0) {
        *match = longer;
        return true;
      }
    }
    RunStart best = longest_start(in_[p], z, window_start, lo, hi);
    if (best.length < z) {
      size_t own = p + 1 - common::run_length_backward(in_ + p, p - lo + 1);
      if (own <= hi) best = RunStart{own, z};
    }
    if (best.length < kShortestRun) return false;
    *match = Match{best.length, p - best.start};
    return true;
  }

 private:
  __attribute__((noinline, cold)) void prepare() {
    std::memset(tables_->newest_of_end, 0, sizeof tables_->newest_of_end);
    std::memset(tables_->oldest_of_byte, 0, sizeof tables_->oldest_of_byte);
    ready_ = true;
  }

  // Records every run of at least kShortestRun bytes that ends before
  // `end` and past window_start + kShortestRun (no farther ones are read).
  // The input has a word after `end`.
  void record_runs(size_t window_start, size_t end) {
    if constexpr (kShortestRun == kLongRun) {
      record_long_runs(window_start, end);
      return;
    }
    size_t point = scanned_ > window_start ? scanned_ : window_start;
    while (point < end) {
      uint32_t offset = first_run_in_word(point);
      if (offset == sizeof(uint64_t)) {
        point += kRunStride;
        continue;
      }
      point += offset;
      if (point >= end) break;  // starts at `end` or past it: left for a later search
      uint64_t differ = common::load64(in_ + point) ^ common::every_byte(in_[point]);
      uint32_t forward = differ == 0 ? uint32_t(sizeof(uint64_t)) : uint32_t(common::trailing_zeros(differ)) >> 3;
      // The word tells a run that ends within it; a longer one is read on.
      size_t ahead = forward < sizeof(uint64_t) && forward <= end - point
                         ? forward
                         : common::run_length(in_ + point, end - point);
      if (point + ahead == end) {
        // Goes on to `end`: left for a later search, from a point whose
        // next kFoundRun bytes are still in it.
        if (end - point > kFoundRun) point = end - kFoundRun;
        break;
      }
      // A run found past the word's first byte starts there: were the byte
      // before it equal, the run would start a byte earlier in the word.
      size_t behind = offset != 0 ? 1 : common::run_length_backward(in_ + point, point < kWindow ? point + 1 : kWindow);
      if (ahead + behind > kShortestRun) add(point + ahead, uint32_t(ahead + behind - 1));
      point += ahead;
    }
    scanned_ = point;
  }

  // The same for runs of a word or more: a point every kLongRun positions
  // is tested for a run through it (one word each side of it), so that
  // every run that long holds a point, which passes over the shorter runs
  // at a word's cost.
  void record_long_runs(size_t window_start, size_t end) {
    size_t point = scanned_ > window_start ? scanned_ : window_start;
    if (point < kLongRun - 1) point = kLongRun - 1;
    while (point < end) {
      uint8_t b = in_[point];
      uint64_t every = common::every_byte(b);
      if (equal_around(point, every) < kLongRun + 1) {
        point += kLongRun;
        continue;
      }
      size_t ahead = common::run_length(in_ + point, end - point);
      if (point + ahead == end) {
        // Goes on to `end`: left for a later search, from its last point.
        point += (end - 1 - point) / kLongRun * kLongRun;
        break;
      }
      size_t behind = common::run_length_backward(in_ + point, point < kWindow ? point + 1 : kWindow);
      add(point + ahead, uint32_t(ahead + behind - 1));
      point += ahead;
    }
    scanned_ = point;
  }

  // The bytes equal to `every`'s around `point`: up to a word from it on
  // plus up to a word that ends at it, so that a run of at least kLongRun
  // bytes through `point` gives more than kLongRun.
  uint32_t equal_around(size_t point, uint64_t every) const {
    uint64_t ahead = common::load64(in_ + point) ^ every;
    uint64_t behind = common::load64(in_ + point + 1 - sizeof(uint64_t)) ^ every;
    uint32_t forward = ahead == 0 ? 8 : uint32_t(common::trailing_zeros(ahead)) >> 3;
    uint32_t backward = behind == 0 ? 8 : uint32_t(__builtin_clzll(behind)) >> 3;
    return forward + backward;
  }

  // Where the first kFoundRun equal bytes in a row start among the
  // first kRunStride bytes of the word at `point`; sizeof(uint64_t) when
  // none do.
  uint32_t first_run_in_word(size_t point) const {
#if UINTPTR_MAX == UINT32_MAX
    // On 32-bit hosts the 64-bit shifts and sums below split over register
    // pairs and spill; the same starts come from two halves. The first
    // four are read from words one and two bytes on, the last two from
    // the word's high half shifted: no byte past the word is read.
    static_assert(kFoundRun == 3 && kRunStride == 6, "triples starting in the first six bytes");
    const uint8_t* at = in_ + point;
    uint32_t next = common::load32(at + 1);
    uint32_t first_triples = (common::load32(at) ^ next) | (next ^ common::load32(at + 2));
    uint32_t first_starts = common::zero_bytes(first_triples);
    if (first_starts != 0) return uint32_t(__builtin_ctz(first_starts)) >> 3;
    uint32_t high = common::load32(at + 4);
    uint32_t high_pairs = high ^ high >> 8;
    uint32_t last_starts = common::zero_bytes(high_pairs | high_pairs >> 8) & 0x8080u;
    return last_starts == 0 ? uint32_t(sizeof(uint64_t)) : 4 + (uint32_t(__builtin_ctz(last_starts)) >> 3);
#else
    uint64_t word = common::load64(in_ + point);
    uint64_t pairs = word ^ word >> 8;     // byte i zero: bytes i and i + 1 equal
    uint64_t triples = pairs | pairs >> 8;  // byte i zero: bytes i to i + 2 equal
    uint64_t starts = common::zero_bytes(triples) & (~0ull >> (64 - 8 * kRunStride));
    return starts == 0 ? uint32_t(sizeof(uint64_t)) : uint32_t(common::trailing_zeros(starts)) >> 3;
#endif
  }

  // The best candidate from lo to hi among the runs of b (= in[p]) of at
  // least z bytes ended by in[p + z], each at z bytes before its end: the
  // longest, the farthest among equals. p starts z bytes b, z < limit.
  // Length 0 when there is none.
  Match best_ended_like(size_t p, uint32_t z, uint32_t limit, size_t lo, size_t hi) const {
    uint8_t b = in_[p];
    uint8_t ended_by = in_[p + z];
    Match best{0, 0};
    for (size_t number = tables_->newest_of_end[end_hash(b, ended_by)]; held(number);) {
      const RunRecord& run = record(number);
      if (run.end < lo + z) break;
      size_t q = run.end - z;
      if (q <= hi && run.length >= z && run.byte == b && run.ended_by == ended_by) {
        size_t length = z + 1 + common::match_length(in_ + run.end + 1, in_ + p + z + 1, limit - z - 1);
        PACKCODECS_INVARIANT(length == common::match_length(in_ + q, in_ + p, limit));
        if (length >= best.length) best = Match{length, p - q};
      }
      number = run.older_same_end;
    }
    return best;
  }

  // Among the held runs of b, the candidate from lo to hi that starts the
  // most bytes b, counted up to z, and the farthest among equals: in each
  // run its first position within the window. Length 0 when no held run
  // has one. Runs that end before window_start + kShortestRun have left
  // every later window and are dropped.
  RunStart longest_start(uint8_t b, uint32_t z, size_t window_start, size_t lo, size_t hi) {
    size_t number = tables_->oldest_of_byte[b];
    while (number != 0 && record(number).end < window_start + kShortestRun) {
      number = record(number).newer_same_byte;
    }
    tables_->oldest_of_byte[b] = number;
    RunStart best{0, 0};
    for (; number != 0; number = record(number).newer_same_byte) {
      const RunRecord& run = record(number);
      size_t start = run.end - run.length > lo ? run.end - run.length : lo;
      if (start > hi) break;
      if (run.end <= start) continue;
      size_t ahead = run.end - start;
      if (ahead > best.length) best = RunStart{start, uint32_t(ahead < z ? ahead : z)};
      if (best.length == z) break;
    }
    return best;
  }

  void add(size_t end, uint32_t length) {
    PACKCODECS_INVARIANT(length >= kShortestRun && in_[end] != in_[end - 1] &&
                         common::run_length_backward(in_ + end - 1, length) == length);
    size_t number = ++count_;
    RunRecord& run = tables_->records[number % kSlots];
    if (number > kSlots) forget(run, number - kSlots);
    uint8_t b = in_[end - 1];
    uint32_t hash = end_hash(b, in_[end]);
    run = RunRecord{end, tables_->newest_of_end[hash], 0, length, b, in_[end]};
    tables_->newest_of_end[hash] = number;
    if (tables_->oldest_of_byte[b] == 0) {
      tables_->oldest_of_byte[b] = number;
    } else {
      record(tables_->newest_of_byte[b]).newer_same_byte = number;
    }
    tables_->newest_of_byte[b] = number;
  }

  // The record `number` leaves its slot: its list drops it if it is first.
  void forget(const RunRecord& run, size_t number) {
    if (tables_->oldest_of_byte[run.byte] == number) tables_->oldest_of_byte[run.byte] = run.newer_same_byte;
  }

  bool held(size_t number) const { return number != 0 && count_ - number < kSlots; }
  RunRecord& record(size_t number) const { return tables_->records[number % kSlots]; }

  static uint32_t end_hash(uint8_t b, uint8_t ended_by) {
    return uint32_t(((uint32_t(b) << 8 | ended_by) * 0x9E3779B1u) >> (32 - kRunEndBits));
  }

  const uint8_t* in_;
  size_t n_;
  uint32_t min_distance_;
  bool used_;                           // the input and the window are wide enough
  RunTables<kShortestRun>* tables_;
  bool ready_ = false;                  // the tables cleared
  size_t count_ = 0;                    // records made
  size_t scanned_ = 0;                  // the next point to test
};

}  // namespace slidepack

// Searches of the LZ match finder's chains (lz_chain_index.h), for the
// distances from dmin to a window W of the search at p, with M the most
// bytes a match may have.
//
// Few candidates. If p's level-0 chain holds at most kFewCandidates entries
// within the window, they are all the candidates with kMinMatch bytes: each
// is measured and the farthest of the longest is the answer.
//
// Levels, from the longest prefix down. Level i is used only when M
// reaches its prefix length L(i); its chain holds every candidate with
// K >= L(i). If a level finds a candidate of at least L(i) bytes, its best
// is the answer. If not, no candidate reaches L(i), and the level below is
// searched from scratch. There, every candidate is shorter than L(i), so
// its walk's limit is min(M, L(i) - 1) instead of M.
//
// The top level. Its entries from dmin to W are first gathered nearest
// first, as spans of consecutive distances (a run is one span), into the
// walk, and then tried in the opposite order, farthest first, keeping
// strictly longer candidates, up to the first that reaches the limit: the
// exhaustive search's own rule and stop, on a superset of the candidates
// that can matter (see lz_candidates.h for how each is measured). In a
// span of one run, only the farthest candidate and the one whose run ends
// where p's does can be strictly longer than those before them (see
// run_ending_at); the others are passed over.
//
// The levels below. Their limit is under 8 bytes, so when p has 8 bytes
// after it one 8-byte comparison gives a candidate's exact length, capped
// at the limit. The chain is then tried in a single pass, nearest first,
// keeping every candidate at least as long as the best: a tie moves the
// best farther, so the pass ends with the longest and, among those, the
// farthest, the answer of the farthest-first walk. Near the end of the
// input these levels take the gather-and-walk path of the top level.
//
// Runs. Runs of one repeated byte are crossed by reading the bytes, not the
// links: when an entry's key is one byte repeated, every position just
// before it that holds that byte starts the same key and so is an entry
// too, and the chain goes on from the farthest of them. In a run, the
// entries with at least the limit's number of bytes of the run ahead of
// them all have the same length (the number of leading bytes of p equal to
// the run's, capped at the limit), so a level below the top tries only the
// farthest of them.
//
// The budget. A search counts its cost in visits; one that passes the
// budget the finder gives it (what the occurrence maps would cost, up to
// kChainBudget) stops and says so, and the finder drops its partial result
// for the maps (lz_occurrence.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/match_common.h"
#include "lz_candidates.h"
#include "lz_chain_index.h"
#include "lz_format.h"

namespace slidepack {

using common::Match;

// Crowded searches. A chain search pays kSpanCost visits per span it
// gathers, kLinkCost per candidate a lower level weighs, and on the top
// level's walk a visit per kProbesPerVisit candidates that one byte
// comparison passes over and kWeighCost per candidate measured (LZ11, whose
// comparisons run long; kLz10WeighCost on LZ10). Past its budget, at most
// kChainBudget, it gives way to the occurrence maps. All tuned on
// tiles-8bpp.bin, text-game-scripts.txt, period 2, 3 and 7 with a byte
// changed every 12-30, zeros with a random byte every 8-24 and runs of 1-8
// and 2-6 of 2 symbols; kChainBudget (1024, 2048) and kLinkCost (2 to 4)
// since the budget follows the maps' cost, on period 6 and a random unit of
// 5 with a byte changed every 4-8, zeros with a random byte every 16-17 and
// bytes 0 and 1 with one in ten a 1 too.
constexpr uint32_t kChainBudget = 2048;
constexpr uint32_t kSpanCost = 4;
constexpr uint32_t kLinkCost = 3;
constexpr uint32_t kProbesPerVisit = 8;
constexpr uint32_t kWeighCost = 4;
constexpr uint32_t kLz10WeighCost = 2;
// A level-0 chain of at most this many entries within the window is
// measured whole, without the longer levels: tuned (2, 4, 8, 16) on
// texture-rgba.raw, text-game-scripts.txt, tiles-8bpp.bin, audio-pcm.wav and
// code-arm.elf.
constexpr uint32_t kFewCandidates = 4;

// Entries at the distances nearest to farthest, all of one chain.
struct ChainSpan {
  uint16_t nearest;
  uint16_t farthest;
};

// One chain's spans, nearest first.
struct ChainWalk {
  ChainSpan spans[kWindow];
};

template <uint32_t kCap>
class ChainSearch {
 public:
  ChainSearch(const uint8_t* in, size_t n, uint32_t min_distance, const ChainTables& tables, ChainWalk* walk)
      : in_(in), whole_keys_end_(whole_keys_end(n)), min_distance_(min_distance), tables_(tables), walk_(walk) {}

  // When p's level-0 chain holds at most kFewCandidates entries within the
  // window, they are all the candidates with kMinMatch bytes: each is
  // measured, nearest first, and one at least as long as the best replaces
  // it, which leaves the farthest of the longest. False, with match
  // untouched, when the chain holds more. p has 8 bytes after it, which
  // are `key`, and so has every candidate; `distance` is that of the
  // chain's newest entry.
  bool search_few(size_t p, uint64_t key, uint32_t distance, uint32_t limit, uint32_t window,
                  Match* match) {
    const HashChains<0>& chains = tables_.level0;
    uint32_t found_at[kFewCandidates];
    uint32_t count = 0;
    const uint32_t at_p = entry_of(p);
    for (uint32_t entry = at_p - distance; distance <= window;) {
      PACKCODECS_INVARIANT(distance >= min_distance_);
      if (count == kFewCandidates) return false;
      found_at[count++] = distance;
      entry = older_entry(chains, entry);
      distance = farther_distance(at_p, entry, distance);
    }
    Match best{kMinMatch - 1, 0};
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* q = in_ + p - found_at[i];
      uint64_t diff = common::load64(q) ^ key;
      size_t length = diff != 0 ? size_t(common::trailing_zeros(diff)) >> 3
                                : sizeof(uint64_t) + common::match_length(q + 8, in_ + p + 8, limit - 8);
      if (length >= best.length) best = Match{length, found_at[i]};
    }
    *match = best.distance != 0 ? best : Match{0, 0};
    return true;
  }

  // The visits the last search of the levels took.
  uint32_t visits() const { return visits_; }

  // The answer by the levels, from the longest prefix down, left in match
  // when found; false when the search passed its budget, its partial result
  // then being of no use.
  bool search_levels(size_t p, uint64_t key, uint32_t limit, uint32_t window, uint32_t budget,
                     Match* match, uint32_t shortest_prefix = kMinMatch) {
    visits_ = 0;
    budget_ = budget;
    shortest_prefix_ = shortest_prefix;
    search_level<0>(p, key, limit, window, match);
    return visits_ <= budget_;
  }

 private:
  // Searches this level's chain once the longer levels have found nothing,
  // so no candidate is as long as the next level's prefix; true when found.
  // The levels are inlined into one another, so that a search of them sets
  // up one frame, not one per level: that took 2.5-3.5% of the
  // instructions on texture-rgba.raw and text-game-scripts.txt.
  template <int kLevel>
  __attribute__((always_inline)) bool search_level(size_t p, uint64_t key, uint32_t limit, uint32_t window,
                                                   Match* match) {
    constexpr uint32_t prefix = kPrefixLength[kLevel];
    if (limit < prefix) return false;
    uint32_t longest = limit;
    if constexpr (kLevel + 1 < kLevels) {
      if (search_level<kLevel + 1>(p, key, limit, window, match)) return true;
      if (visits_ > budget_ || prefix < shortest_prefix_) return false;
      constexpr uint32_t below_next = kPrefixLength[kLevel + 1] - 1;
      if (longest > below_next) longest = below_next;
      if (p < whole_keys_end_) return search_short<kLevel>(p, key, longest, window, match);
    }
    uint32_t count = collect_chain(chains<kLevel>(tables_), level_hash<kLevel>(key), p, window);
    if (count == 0) return false;
    CandidateRanking ranking(in_, p, longest, prefix - 1);
    // The count of visits is kept in a local, not the member, so that it
    // stays in a register across the walk.
    uint32_t visits = visits_;
    auto weigh = [&](size_t q) {
      if (!ranking.may_be_longer(q)) return false;
      visits += kCap > kLz10MaxMatch ? kWeighCost : kLz10WeighCost;
      return ranking.weigh(q);
    };
    uint32_t run_at_p = 0;                // 0: not measured yet
    for (const ChainSpan* span = walk_->spans + count; span-- != walk_->spans;) {
      size_t farthest = p - span->farthest;
      if (weigh(farthest)) goto done;
      if (span->farthest != span->nearest) {
        size_t nearest = p - span->nearest;
        if (in_[nearest] == in_[p] && run_at_p == 0) run_at_p = uint32_t(common::run_length(in_ + p, longest));
        size_t ending = run_ending_at(farthest, nearest, in_[nearest] == in_[p] ? run_at_p : 0);
        if (ending != farthest && weigh(ending)) goto done;
      }
      visits += (span->farthest - span->nearest) / kProbesPerVisit + 1u;
      if (visits > budget_) {
        visits_ = visits;
        return false;
      }
    }
  done:
    visits_ = visits;
    if (!ranking.found()) return false;
    *match = ranking.match();
    return true;
  }

  // Searches a level below the top one in a single pass, nearest first.
  // Its walk's limit is under 8 bytes, so one 8-byte comparison gives each
  // candidate's exact length (p has 8 bytes after it, and so has every
  // candidate); keeping a candidate that is at least as long as the best
  // leaves the farthest of the longest, the answer of the farthest-first
  // walk, without gathering the chain first.
  template <int kLevel>
  bool search_short(size_t p, uint64_t key, uint32_t longest, uint32_t window, Match* match) {
    static_assert(kPrefixLength[kLevel + 1] <= sizeof(uint64_t), "one comparison holds the limit");
    const HashChains<kLevel>& chains = slidepack::chains<kLevel>(tables_);
    uint32_t distance = newest_distance(chains, level_hash<kLevel>(key), p);
    PACKCODECS_INVARIANT(distance >= min_distance_);
    ShortWalk walk{in_, common::load64(in_ + p), 1ull << (longest * 8), p, longest, kPrefixLength[kLevel],
                   kNoCandidate};
    // The walk goes from entry to entry, the distance and the candidate's
    // position derived aside, so that only the link's load lies between
    // one step and the next. The count of visits is kept here, not in the
    // member, so that it stays in a register.
    const ptrdiff_t window_start = ptrdiff_t(p - window);
    const uint32_t at_p = entry_of(p);
    uint32_t entry = at_p - distance;
    uint32_t visits = visits_;
    while (distance <= window) {
      visits += kLinkCost;
      if (visits > budget_) {
        visits_ = visits;
        return false;
      }
      uint32_t older = older_entry(chains, entry);
      uint64_t word = walk.weigh(p - distance);
      if (steps_back_one(entry, older) && common::starts_run<kPrefixLength[kLevel]>(word)) {
        distance = cross_run(chains, ptrdiff_t(p - distance), word, window_start, &walk, &visits);
        entry = at_p - distance;
      } else {
        distance = farther_distance(at_p, older, distance);
        entry = older;
      }
    }
    visits_ = visits;
    if (walk.found == kNoCandidate) return false;
    *match = Match{walk.needed, p - walk.found};
    return true;
  }

  static constexpr size_t kNoCandidate = ~size_t(0);

  // The state of a walk of search_short: the input, p's first 8 bytes, a
  // set bit at the limit's byte, which caps each length there (the limit
  // is 7 at most), p and the limit for the checked builds, and the best so
  // far.
  struct ShortWalk {
    const uint8_t* in;
    uint64_t at_p;
    uint64_t cap;
    size_t p;
    uint32_t limit;
    uint32_t needed;                    // the length a candidate must reach
    size_t found;                       // the best's position; kNoCandidate: none yet

    // Keeps the candidate at q when it is at least as long as the best;
    // returns its first 8 bytes.
    uint64_t weigh(size_t q) {
      uint64_t word = common::load64(in + q);
      uint32_t length = uint32_t(common::trailing_zeros((word ^ at_p) | cap)) >> 3;
      PACKCODECS_INVARIANT(length == common::match_length(in + q, in + p, limit));
      if (length >= needed) {
        needed = length;
        found = q;
      }
      return word;
    }
  };

  // The entry at q, already weighed, starts a run of the key's length:
  // crosses the entries just before it in the run (see "Runs"), none before
  // window_start, and returns the distance of the next entry past them, or
  // one above the window. In a run, the entries with the limit's number
  // of bytes of the run or more ahead of them all measure alike: the
  // farthest stands for them.
  template <int kLevel>
  __attribute__((always_inline)) uint32_t cross_run(const HashChains<kLevel>& chains, ptrdiff_t q, uint64_t word,
                                                    ptrdiff_t window_start, ShortWalk* walk,
                                                    uint32_t* visits) const {
    const uint64_t every = common::every_byte(uint8_t(word));
    ptrdiff_t farthest = q - ptrdiff_t(run_before(q, every, window_start));
    if (farthest == q) return uint32_t(walk->p - size_t(q)) + 1;
    uint64_t differ = word ^ every;
    uint32_t ahead = differ == 0 ? sizeof(uint64_t) : uint32_t(common::trailing_zeros(differ)) >> 3;
    ptrdiff_t alike = q - ptrdiff_t(ahead < walk->limit ? walk->limit - ahead : 0);
    for (--q; q >= farthest && q > alike; --q) {
      *visits += kLinkCost;
      walk->weigh(size_t(q));
    }
    if (q >= farthest) walk->weigh(size_t(farthest));
    uint32_t distance = uint32_t(walk->p - size_t(farthest));
    return farther_distance(entry_of(walk->p), older_entry(chains, entry_of(size_t(farthest))), distance);
  }

  // How many bytes just before q, none before window_start, hold the run's
  // byte (`every`, all eight bytes of it): the word before q tells most
  // runs at once.
  size_t run_before(ptrdiff_t q, uint64_t every, ptrdiff_t window_start) const {
    if (q - window_start >= ptrdiff_t(sizeof(uint64_t))) {
      uint64_t differ = common::load64(in_ + q - sizeof(uint64_t)) ^ every;
      if (differ != 0) return size_t(__builtin_clzll(differ)) >> 3;
    }
    return run_before_far(q, window_start);
  }

  // The same for a run that goes on past the word before q, or near the
  // window's start; out of line, so that the walks keep their registers.
  __attribute__((noinline)) size_t run_before_far(ptrdiff_t q, ptrdiff_t window_start) const {
    return common::run_length_backward(in_ + q, size_t(q - window_start) + 1) - 1;
  }

  // Writes to the walk the entries of a chain from min_distance_ to the
  // window as spans, nearest first, and returns their number.
  template <int kLevel>
  uint32_t collect_chain(const HashChains<kLevel>& chains, uint32_t hash, size_t p, uint32_t window) {
    uint32_t distance = newest_distance(chains, hash, p);
    PACKCODECS_INVARIANT(distance >= min_distance_);
    ChainSpan* walk = walk_->spans;
    uint32_t count = 0;
    uint32_t visits = visits_;            // in a register, as in the walks
    const uint32_t at_p = entry_of(p);
    uint32_t entry = at_p - distance;
    while (distance <= window) {
      uint32_t older = older_entry(chains, entry);
      uint32_t farthest = distance;
      if (steps_back_one(entry, older)) {
        farthest += repeats_before<kPrefixLength[kLevel]>(p - distance, window - distance);
        older = older_entry(chains, at_p - farthest);
      }
      walk[count].nearest = uint16_t(distance);
      walk[count].farthest = uint16_t(farthest);
      ++count;
      visits += kSpanCost;
      if (visits > budget_) {
        visits_ = visits;
        return 0;
      }
      distance = farther_distance(at_p, older, farthest);
      entry = older;
    }
    visits_ = visits;
    return count;
  }

  // A span of one run, in a walk farthest first. Every candidate of it holds
  // the run's byte, up to its nearest entry's key and on; with `leading`
  // the number of leading bytes of p that equal that byte, counted up to
  // the limit, a candidate whose run goes on for more than `leading` bytes
  // measures `leading`, one whose run ends sooner measures its run, shorter
  // at every nearer one, and only the one whose run ends at `leading` bytes
  // may go on further. After the farthest, that one is thus the only
  // candidate of the span that may be strictly longer: returns it, or
  // `farthest` when there is none. Reads up to nearest + leading, which is
  // at most the limit's end.
  size_t run_ending_at(size_t farthest, size_t nearest, uint32_t leading) const {
    size_t run = common::run_length(in_ + nearest, leading + 1);
    size_t run_end = nearest + run;
    return run <= leading && run_end - farthest > leading ? run_end - leading : farthest;
  }

  // Run crossing. When the kPrefix bytes at q are one byte repeated, every
  // position just before q that holds that byte too starts the same key, so
  // it is an entry of q's chain: returns how many there are, at most limit,
  // read from the bytes. Else 0.
  template <uint32_t kPrefix>
  uint32_t repeats_before(size_t q, uint32_t limit) const {
    if (common::run_length(in_ + q, kPrefix) < kPrefix) return 0;
    return uint32_t(common::run_length_backward(in_ + q, limit + 1) - 1);
  }

  const uint8_t* in_;
  size_t whole_keys_end_;               // positions below it have 8 bytes after them
  uint32_t min_distance_;
  const ChainTables& tables_;
  ChainWalk* walk_;
  uint32_t visits_ = 0;                 // the search's cost so far, in visits
  uint32_t budget_ = kChainBudget;      // the most visits the search may take
  uint32_t shortest_prefix_ = kMinMatch;  // the levels of shorter prefixes are left out
};

}  // namespace slidepack

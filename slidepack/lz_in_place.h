// Tries in place of the LZ match finder: distances measured straight from
// the input, without the index, farthest first, as the exhaustive search
// does.
//
// The band. When the previous search reached M at one of the kFarBand
// farthest distances (runs, short periods, repeated units), the distances
// W, W - 1, ... down to kFarScan past that one (the band), and up to reach_
// more, are tried in place; so are the reach_ farthest ones after a search
// answered this way (by a candidate that reaches M, or by the best of a
// wide window tried whole). A candidate that reaches M is the answer: it is
// the farthest one that does, and is looked for first, the band alone,
// then the distances past it. If the distances tried are all there are,
// their best is the answer. Otherwise the index searches the nearer
// distances only (with W the nearest distance not tried), and the best of
// the tries in place wins a tie with the index's, being farther.
//
// Looking for a candidate that reaches M. The first kFirstTries candidates
// cost a word comparison each; past them, eight at a time are tested by
// their first, middle and last bytes (three words for the eight), and the
// few that pass are compared word by word over the whole of M.
//
// The credit. The band costs no credit and an answer there leaves reach_ as
// it is. The distances tried past the band are paid from a credit earned
// by every position the searches pass, so on any input they cost at most
// kScanCreditPerByte candidates per byte. reach_ grows where such tries
// find the answer, or where the index found it at a depth a somewhat longer
// try would have reached, and halves where no distance reached M.
//
// Whether to try past the band at all. Where the answer lies deep and
// the index finds it for fewer visits (few-symbol runs, whose candidates
// pass the three bytes' test one in eight), the tries past the band cost
// more than they save: PastBandCosts weighs the two from recent searches,
// and while the tries do not pay the index searches every distance past
// the band.
//
// A window back. Once the window is full, the farthest distance is the same
// for every search; how far the bytes from p on equal those a window back
// is then measured once, and the searches that follow inside that stretch
// are answered from it without a comparison.
//
// Few distances. When mindisp leaves at most kInPlaceRange distances, the
// index is not used at all: every search tries them all in place. After a
// search without a match the positions up to the next one where some
// distance starts kMinMatch equal bytes are found a word at a time and
// answered as no match; where the farthest distance reaches M, the stretch
// where it goes on doing so is measured once, as above. The first
// mindisp + 1 positions have no distance to try, and with mindisp of 4096
// or more none has: those positions are known literals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/match_common.h"
#include "lz_candidates.h"
#include "lz_format.h"

namespace slidepack {

using common::Match;

// The band: the previous answer's distance from the window's
// end, plus kFarScan, when under kFarBand; tuned on repeated random units of
// 41 to 100 bytes, "ab" repeated 5-50 times then "c", runs of 2-6 and of
// 24-40 of 2 symbols and tiles-8bpp.bin.
constexpr uint32_t kFarScan = 16;
constexpr uint32_t kFarBand = 128;
// Distances tried in place past the band. A search may try up to reach_
// of them, within its credit of kScanCreditPerByte per position passed;
// reach_ starts at kFirstReach, grows kReachGrowth times after an answer
// found past the band, and after a try that found none moves as
// adapt_reach says, never below kShortestReach. Tuned on "ab" repeated 5-50
// and 1-500 times then "c", period 2 and 3 with phase shifts every 12-30
// and 100-300, runs of 24-40, 8-16 and 1-300 of 2 and 3 symbols,
// tiles-8bpp.bin, wad-data.wad and text-game-scripts.txt.
constexpr uint32_t kScanCreditPerByte = 16;
// Candidates tried in place one by one before eight at a time: tuned (0, 4,
// 8, 16) on repeated units of 3, 7, 11 and 41 bytes and runs of 1-300 of 3
// symbols.
constexpr size_t kFirstTries = 8;
constexpr uint32_t kFirstReach = 256;
constexpr uint32_t kReachGrowth = 2;
constexpr uint32_t kShortestReach = 2;
// The tries past the band are made while the recent answers' mean depth
// is at most kTriesPerVisit times the recent index searches' mean cost in
// visits, plus kIndexSearchCost; once made, until it passes half as much
// again. An entry of a position at every level of the index costs about
// kEntryCost visits; means over about kCostWeight searches. Tuned on runs
// of 3-4, 3-7, 8-16 and 24-40 of 2 symbols, runs of 1-300 of 3 symbols,
// period 2 phase shifted every 12-30 and "ab" repeated 5-50 times then "c".
constexpr uint32_t kTriesPerVisit = 2;
constexpr uint32_t kIndexSearchCost = 32;
constexpr uint32_t kEntryCost = 2;
constexpr uint32_t kCostWeight = 16;
constexpr uint32_t kNoReach = ~0u;       // adapt_reach: the index found no answer of the limit
// Tries in place go on after one that took the whole window only when it
// held at least this many distances: tuned on tiles-8bpp.bin at mindisp
// 2000 to 4083 and "ab" repeated 5-50 times then "c".
constexpr uint32_t kWideWindow = 1024;
// Up to this many distances (mindisp of 4096 - kInPlaceRange and above) are
// all tried in place, without the index: tuned on tiles-8bpp.bin, random
// bytes over 2, 4 and 256 symbols, sparse zeros and a unit of 4096 with
// scattered changes, at mindisp 4080 to 4095.
constexpr uint32_t kInPlaceRange = 12;
constexpr uint32_t kAgreementSpan = 1u << 20;  // longest agreement measured at once

// Whether the distances past the band are worth trying in place, or left
// to the index: those tries take about as many candidates as the answer
// lies deep, which the answers of the index tell too, against what the
// index searches made after them cost. The index enters only the positions
// its searches need, so while the tries answer it falls behind: going back
// to it costs that catch-up too, and the tries are given up only when the
// depth passes their threshold by half as much again. Kept apart from the
// tries' state, at the end of the finder's: among the fields the searches
// read, it made their code longer.
class PastBandCosts {
 public:
  // At a search that the band did not answer, `passed` positions after
  // the last such search: whether it tries the distances past the band.
  bool tries(size_t passed) {
    passed_ = passed;
    uint32_t paying = (index_costs_ + kIndexSearchCost * kCostWeight) * kTriesPerVisit;
    given_up_ = depths_ > paying + (given_up_ ? 0 : paying / 2);
    return !given_up_;
  }

  // An answer `depth` distances from the window's end; kWindow when no
  // distance reaches the limit.
  void note_depth(uint32_t depth) { depths_ += depth - depths_ / kCostWeight; }

  // A search of the index after the tries, which made `visits` and had
  // `backlog` positions to enter: counted as many as it would have had,
  // had it taken every search since the last one the band did not answer.
  void note_index_search(uint32_t visits, size_t backlog) {
    size_t entered = backlog < passed_ ? backlog : passed_;
    index_costs_ += visits + uint32_t(entered) * kEntryCost - index_costs_ / kCostWeight;
  }

 private:
  // kCostWeight times the means, so that a new value costs one shift: of
  // the depths, and of the index searches' costs.
  uint32_t depths_ = 0;
  uint32_t index_costs_ = 0;
  size_t passed_ = 0;                   // positions between the last two searches the band missed
  bool given_up_ = false;               // at the last of them
};

template <uint32_t kCap>
class InPlaceTries {
  static_assert(kCap <= kAgreementSpan, "an agreement measured at once covers a whole match");

 public:
  InPlaceTries(const uint8_t* in, size_t n, uint32_t min_distance)
      : in_(in),
        n_(n),
        min_distance_(min_distance),
        unmatched_end_(min_distance > kWindow || min_distance > n ? n : min_distance) {}

  // Whether so few distances are allowed that every search tries them all.
  static bool tries_every_distance(uint32_t min_distance) { return min_distance + kInPlaceRange > kWindow; }

  // Whether the next search starts with the tries of the farthest distances.
  bool far_first() const { return band_ > 0 || scanning_; }

  // Positions below it, from p on, are known to have no match.
  size_t unmatched_end() const { return unmatched_end_; }

  // Positions below it, from the last measuring search on, equal the byte
  // a window back.
  size_t agreement_end() const { return agreement_end_; }

  // What the tries of the farthest distances leave: an answer, or the best
  // they found and how many distances, from the window's end, they took.
  struct FarTries {
    bool answered;
    Match match;
    uint32_t tried;
  };

  // The band, then, when `costs` says they pay, up to reach_ distances
  // past it within the credit.
  __attribute__((always_inline)) FarTries try_farthest(size_t p, uint32_t limit, uint32_t window,
                                                       PastBandCosts* costs) {
    size_t farthest = p - window;
    size_t nearest = p - min_distance_;
    // The band on its own first: an answer there, the common case on runs
    // and short periods, spends no credit and leaves reach_ as it is.
    size_t band_end = band_ < nearest - farthest + 1 ? farthest + band_ : nearest + 1;
    size_t reaching = farthest_reaching(p, limit, farthest, band_end);
    if (reaching != band_end) {
      scanning_ = true;
      return FarTries{true, Match{limit, p - reaching}, 0};
    }
    bool past_band = costs->tries(p - credited_end_);
    earn_scan_credit(p);
    uint32_t tried = band_ + (!past_band ? 0 : scan_credit_ < reach_ ? scan_credit_ : reach_);
    size_t scan_end = farthest + tried - 1 < nearest ? farthest + tried - 1 : nearest;
    Match in_place{0, 0};
    bool reached = scan_in_place(p, limit, farthest, band_end, scan_end, &in_place);
    size_t used = (reached ? p - in_place.distance : scan_end) - farthest + 1;
    spend_scan_credit(used > band_ ? used - band_ : 0);
    // A narrow window (large mindisp) is cheaper to index than to try in
    // place search after search.
    scanning_ = reached || (scan_end == nearest && in_place.length >= kMinMatch &&
                            nearest - farthest >= kWideWindow);
    if (reached) {
      costs->note_depth(uint32_t(used));
      if (used > band_) reach_ = reach_ < kWindow / kReachGrowth ? reach_ * kReachGrowth : kWindow;
      return FarTries{true, in_place, 0};
    }
    band_ = 0;
    return FarTries{scan_end == nearest, in_place, tried};
  }

  // The answer once the index has searched the distances nearer than those
  // tried in place: a tie goes to the latter, which are the farther.
  Match settle(const FarTries& tries, Match match, uint32_t limit, uint32_t window, PastBandCosts* costs) {
    if (tries.match.length >= kMinMatch && tries.match.length >= match.length) match = tries.match;
    uint32_t depth = match.length == limit ? window - match.distance + 1 : kNoReach;
    adapt_reach(depth);
    costs->note_depth(depth == kNoReach ? kWindow : depth);
    return remember_band(match, limit, window);
  }

  // The next search starts with the band when this answer reached the
  // limit at one of the farthest distances.
  Match remember_band(Match match, uint32_t limit, uint32_t window) {
    bool far = match.length == limit && match.distance + kFarBand > window;
    band_ = far ? window - uint32_t(match.distance) + kFarScan : 0;
    return match;
  }

  // The few distances that mindisp leaves, farthest first: the exhaustive
  // search itself, each candidate's first word compared at once. Once the
  // window is full the distances are the same at every position; after a
  // search without a match, the stretch up to the next position where one
  // of them may match is found at once, and its searches are answered
  // without a scan.
  Match scan_few(size_t p, uint32_t limit, size_t farthest, size_t nearest) {
    // The last few positions of the input have less than a word after them.
    if (limit < sizeof(uint64_t)) {
      Match best{0, 0};
      scan_in_place(p, limit, farthest, farthest, nearest, &best);
      return best;
    }
    // On periodic data a candidate whose first word agrees mostly reaches
    // the limit, which the limit's other words tell at once where they are
    // all near (LZ10's); LZ11's last word lies far ahead, out of the cache,
    // and is not loaded.
    constexpr bool kNearLimit = kCap <= LimitWords::kWordsHeld;
    const uint64_t here = common::load64(in_ + p);
    const LimitWords words(in_ + p, kNearLimit ? limit : uint32_t(sizeof(uint64_t)));
    // A candidate that differs within its first word is kept without a
    // branch: on sparse data which of them is the longest changes from one
    // search to the next, and a branch on it was mostly mispredicted (with
    // the branch, tiles-8bpp.bin and zeros with 1-3 random bytes every 2-8
    // ran 15-37% slower at mindisp 4084 and 4088).
    size_t best_length = 0, best_q = p;
    for (size_t q = farthest; q <= nearest; ++q) {
      uint64_t diff = common::load64(in_ + q) ^ here;
      if (diff == 0) {
        size_t length =
            kNearLimit && words.rest_equal(in_ + q) ? limit : common::match_length(in_ + q, in_ + p, limit);
        if (length > best_length) {
          best_length = length;
          best_q = q;
          if (length == limit) break;
        }
        continue;
      }
      size_t length = unsigned(common::trailing_zeros(diff)) >> 3;
      bool longer = length > best_length;
      best_q = longer ? q : best_q;
      best_length = longer ? length : best_length;
    }
    Match best{best_length, p - best_q};
    // On runs and periods that divide the window the farthest distance
    // reaches the limit: the stretch where it goes on doing so is measured
    // once, and its searches are answered without a scan.
    if (best.length == limit && best.distance == kWindow) window_back_reaches_limit(p, limit);
    if (best.length < kMinMatch && p >= kWindow) unmatched_end_ = next_possible_match(p + 1);
    return best;
  }

 private:
  // The first position from p on where one of the few distances has
  // kMinMatch bytes equal to the position's, or one of the last few of the
  // input, too near its end for a whole step. A chunk of positions a step:
  // each distance's bytes at the first kMinMatch offsets compared with
  // theirs; a position where all agree starts a match. p lies a full
  // window in.
  size_t next_possible_match(size_t p) const {
    size_t at = p;
    for (; at + sizeof(common::Chunk) + kMinMatch - 1 <= n_; at += sizeof(common::Chunk)) {
      common::Chunk here[kMinMatch];
      for (size_t offset = 0; offset < kMinMatch; ++offset) {
        here[offset] = common::load_chunk(in_ + at + offset);
      }
      common::Chunk starts{};
      for (size_t q = at - kWindow; q <= at - min_distance_; ++q) {
        common::Chunk equal = common::equal_bytes(common::load_chunk(in_ + q), here[0]);
        for (size_t offset = 1; offset < kMinMatch; ++offset) {
          equal &= common::equal_bytes(common::load_chunk(in_ + q + offset), here[offset]);
        }
        starts |= equal;
      }
      if (!common::is_zero(starts)) return at + common::first_nonzero_byte(starts);
    }
    return at;
  }

  // After a try in place that found no answer: when the index found one
  // that reaches the limit, `depth` distances from the far end, reach_ grows
  // to it if that is at most kReachGrowth times reach_ (farther answers are
  // left to the index); when none reaches the limit (kNoReach), only the
  // whole window would have been enough and reach_ halves.
  void adapt_reach(uint32_t depth) {
    if (depth != kNoReach) {
      if (depth > reach_ && depth / kReachGrowth < reach_) reach_ = depth;
    } else if (reach_ > kShortestReach) {
      reach_ /= 2;
    }
  }

  // Scan credit: kScanCreditPerByte distances per position the searches
  // have passed, up to a window's worth, so that the distances tried in
  // place past the band cost at most that per byte of input.
  void earn_scan_credit(size_t p) {
    size_t earned = (p - credited_end_) * kScanCreditPerByte;
    scan_credit_ = earned < kWindow - scan_credit_ ? scan_credit_ + uint32_t(earned) : kWindow;
    credited_end_ = p;
  }

  void spend_scan_credit(size_t distances) {
    scan_credit_ = distances < scan_credit_ ? scan_credit_ - uint32_t(distances) : 0;
  }

  // Tries the distances from p - farthest down to p - nearest in place,
  // farthest first, as the exhaustive search does, and leaves the best in
  // match; true when it reaches the limit. None of the candidates from
  // farthest up to `untried` reaches it.
  bool scan_in_place(size_t p, uint32_t limit, size_t farthest, size_t untried, size_t nearest,
                     Match* match) {
    size_t reaching = farthest_reaching(p, limit, untried, nearest + 1);
    if (reaching != nearest + 1) {
      *match = Match{limit, p - reaching};
      return true;
    }
    CandidateRanking ranking(in_, p, limit, kMinMatch - 1);
    bool reached = false;
    for (size_t q = farthest; q <= nearest; ++q) {
      if (!ranking.may_be_longer(q)) continue;
      if ((reached = ranking.weigh(q))) break;
    }
    if (ranking.found()) *match = ranking.match();
    return reached;
  }

  // The farthest candidate from `from` up to `end` (excluded) that reaches
  // the limit: the answer when there is one. A candidate that fails mostly
  // costs one word compared. `end` when none does, or when the limit is
  // under a word (then the caller's ranking finds it).
  size_t farthest_reaching(size_t p, uint32_t limit, size_t from, size_t end) {
    if (limit < sizeof(uint64_t) || from == end) return end;
    uint64_t head = common::load64(in_ + p);
    // On runs the farthest candidate reaches the limit; at the full window
    // that is known without a comparison most of the time.
    if (p - from == kWindow && common::load64(in_ + from) == head &&
        window_back_reaches_limit(p, limit)) {
      return from;
    }
    LimitWords words(in_ + p, limit);
    // The first few one by one: on short periods the answer is among them.
    // A machine word of each first: on 32-bit hosts that one comparison
    // turns most of them away, and 64-bit hosts fold it into the next.
    size_t q = from;
    for (size_t few = end - q < kFirstTries ? end : q + kFirstTries; q != few; ++q) {
      if (common::load_word(in_ + q) == uintptr_t(head) && common::load64(in_ + q) == head &&
          words.rest_equal(in_ + q)) {
        return q;
      }
    }
    return q == end ? end : farthest_reaching_by_bytes(p, limit, q, end);
  }

  // The same past the first few, a machine word of candidates at a time: a
  // bit for each whose bytes at the limit's first, middle and last offsets
  // equal p's, then those few in full. Kept out of line: the few tries
  // before it are the whole search on short periods. Every candidate of a
  // step lies before p, so a load at its last offset ends at most at
  // p + limit - 2, within the input.
  __attribute__((noinline)) size_t farthest_reaching_by_bytes(size_t p, uint32_t limit, size_t q,
                                                              size_t end) const {
    uint64_t head = common::load64(in_ + p);
    LimitWords words(in_ + p, limit);
    uint32_t middle = limit / 2, last = limit - 1;
    uintptr_t at_first = uintptr_t(common::every_byte(in_[p]));
    uintptr_t at_middle = uintptr_t(common::every_byte(in_[p + middle]));
    uintptr_t at_last = uintptr_t(common::every_byte(in_[p + last]));
    for (; end - q >= sizeof(uintptr_t); q += sizeof(uintptr_t)) {
      uintptr_t alike = common::zero_bytes(common::load_word(in_ + q) ^ at_first) &
                        common::zero_bytes(common::load_word(in_ + q + middle) ^ at_middle) &
                        common::zero_bytes(common::load_word(in_ + q + last) ^ at_last);
      for (; alike != 0; alike &= alike - 1) {
        size_t candidate = q + (common::trailing_zeros(alike) >> 3);
        if (common::load64(in_ + candidate) == head && words.rest_equal(in_ + candidate)) {
          return candidate;
        }
      }
    }
    for (; q != end; ++q) {
      if (common::load64(in_ + q) == head && words.rest_equal(in_ + q)) return q;
    }
    return end;
  }

  // Whether the candidate a whole window back matches for `limit` bytes.
  // Its distance is the same for every search, so the extent of the bytes
  // from p on that equal those a window back is measured once and serves the
  // following searches: on runs and on data whose period divides the
  // window, a search then takes no comparison at all.
  bool window_back_reaches_limit(size_t p, uint32_t limit) {
    size_t farthest = p - kWindow;
    if (p + limit > agreement_end_) {
      size_t span = n_ - p < kAgreementSpan ? n_ - p : kAgreementSpan;
      agreement_end_ = p + common::long_match_length(in_ + farthest, in_ + p, span);
    }
    return p + limit <= agreement_end_;
  }

  const uint8_t* in_;
  size_t n_;
  uint32_t min_distance_;
  uint32_t band_ = 0;                   // distances of the band; 0: none
  bool scanning_ = false;               // the last search was answered in place
  uint32_t scan_credit_ = 0;            // see earn_scan_credit
  uint32_t reach_ = kFirstReach;        // most distances tried past the band
  size_t credited_end_ = 0;             // positions below it have earned their credit
  // Every position from the last measuring search up to it equals the byte
  // a window back.
  size_t agreement_end_ = 0;
  // No position below it, from the last search on, has a match: the first
  // mindisp + 1 positions of every input, all of them when mindisp leaves
  // no distance, and stretches found by next_possible_match.
  size_t unmatched_end_;
};

}  // namespace slidepack

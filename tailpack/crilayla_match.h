// The CRILAYLA match finder: hash chains over the bytes that end at each
// position, searched by two walks nearest first, and chains of runs of one
// byte value.
//
// Which match it returns
// The coded region is coded from its last byte toward position 256, so a
// match at coding position p with the candidate q = p + d compares in[p - j]
// with in[q - j] for j = 0, 1, 2, ...: it runs toward the front. Its length
// stops at the first pair that differs, or at p - 255, the number of
// positions from 256 to p (the limit), so that a match never takes in a byte
// of the raw prefix. The candidates are q = p + 3 up to the smaller of n - 1
// and p + 8194 (distances 3 to 8194). `find` returns the longest match over
// all of them and, among equally long ones, the nearest; a length below 3
// means that a literal is coded.
//
// The index
// Hash chains of the keys that end at each position, at four key lengths,
// and chains of the deep runs of each byte value: see crilayla_index.h,
// which also says when positions are entered.
//
// Stretches of literals
// A position whose longest match is shorter than 3 bytes has no candidate
// whose bytes j = 0 to 2 agree with its own, so none on its chain of the
// first level. `find` counts such positions from p down in one loop over
// that level alone, each entered there just before the position 3 below
// is weighed, and searches only at the first position whose chain holds a
// candidate that agrees; on data with little to match, most positions end
// in that loop, at the nearest entry of their chain.
//
// Two walks
// A candidate can be strictly longer than the best so far, of length B,
// only if it matches p at j = 0 to B. So it lies on two chains: p's own
// chain of a level whose key is at most B bytes (the own walk),
// and the chain of the longest key that ends at j = B, the k bytes at
// j = B - k + 1 to B (the offset walk: an entry x there stands for the
// candidate x + B + 1 - k). The two chains hold different positions, and
// which is shorter depends on the data: on a short period with scattered
// changes, thousands of candidates share p's key, while the key at j = B
// holds the byte where the best one stopped, often a rare one.
// Both walks go by rising distance. A frontier separates the candidates
// already weighed from the rest: a walk passes over its entries below the
// frontier, weighs the candidate of its next entry and moves the frontier
// past it. The candidates between the frontier and a walk's next entry are
// not on its chain, so none of them can be longer than the best; when either
// walk runs out of entries within reach, no candidate left is, and the
// search ends. A candidate replaces the best only when strictly longer, so
// among equal lengths the first, nearest one stays. After a longer match the
// own walk moves on to the longest engaged level (below) whose key the best
// reaches (the best candidate lies on that chain too), and the offset walk
// is started afresh for the new length once the own walk has gone
// kQuietSteps entries without a longer match: while the best still grows,
// the key at its length changes with each step. An entry x of the offset
// walk stands for a candidate only from distance 3 + B + 1 - k on (x itself
// is at least p + 3), so that walk joins in once the frontier has reached
// there. Both start from the first candidate that the stretch below found.
//
// Levels on demand
// A longer level saves the own steps that a shorter level's chain would
// take once the best reaches its key, and costs an entry per position. On
// text and code those chains are short, and the entries cost more than the
// steps they save; where tied candidates crowd the chains, the level saves
// far more than it costs. So every level but the first is walked only while
// it is engaged. A search whose best reaches the key of a level that is not
// engaged counts the own steps it takes on the shorter level with that best
// (the level's missed steps); once they reach kMissedSteps within a measure
// of kMeasureSpan positions, the level is engaged for the next kEngagedSpan
// positions. Engaged again within a measure of that span's end, it is
// engaged for twice its last span, up to kLongestEngagedSpan, so that data
// which needs the level throughout seldom pays for a measure. The offset
// walk takes the longest engaged level that fits, too. A level that is not
// engaged is not entered; engaged again, it is brought up to date from the
// reach of the search that needs it, as every lazy table is.
//
// Runs
// Where p lies at least 16 bytes deep (kDeepRun) in a run of one byte value
// b (r bytes equal to b from p down), every candidate that matches at all
// lies in a run of b, and one that is r_q bytes deep matches min(r, r_q)
// bytes when r_q != r, and r plus the match of the bytes below both runs
// when r_q == r. So each run above p has at most one candidate that can
// win: the position r bytes above its bottom or, in a run that is not that
// deep within reach, its top within reach; and p's own run, where it
// reaches p + 3, offers that candidate with r bytes. Runs of 16 bytes or
// more are chained per byte value by their bottoms (see crilayla_index.h);
// the run whose bottom is p + 2, not entered yet, is taken from the count
// of the run being indexed. These
// candidates come nearest first (p's own run, then by rising bottom, each
// candidate below the next run's bottom), so one replaces the best only when
// strictly longer, and one that would have to match past the best length is
// passed over when its byte there differs. If none reaches 16 bytes, a
// shorter match elsewhere could win, and the chains are searched instead.
// On data with long runs this visits one position per run instead of every
// position of every run; shorter runs are left to the chains, where many
// runs of a few byte values would make this one candidate per run too many.
//
// Why the result is still the exhaustive search's
// - A position of a stretch is counted as a literal only when its whole
//   chain of the first level within reach was weighed and no candidate
//   there agrees with its bytes j = 0 to 2; the stretch's entries are made
//   in the order of the positions, so that chain is the one that entering
//   every position would build.
// - Each walk holds every candidate in its range that can be longer than
//   the best, and the frontier makes sure that every candidate below it was
//   on one of the walks when it was passed; hash collisions only add
//   entries, which are weighed like the others.
// - A candidate can be strictly longer only if the four bytes that end at
//   the best length (j = B - 3 to B) agree with p's; one that differs there
//   is passed over without a comparison. Before the first match the three
//   bytes j = 0 to 2 are checked.
// - When a match reaches the limit, no later candidate can be strictly
//   longer; the search stops.
// - Matches are measured with the shared backward match length, which reads
//   no byte below the limit.
// - A table is brought up to date before a walk starts on it, so every walk
//   finds within reach the chain that entering every position would build.
// - Which levels are engaged decides only how many entries the walks pass
//   over: the own walk takes a level whose key the best reaches, the offset
//   walk one whose key fits below the best length's byte, and each such
//   chain holds every candidate that can be longer.
// Where the invariant checks are built in, every answer is checked to be a
// real match that stops at a difference or the limit.
//
// Cost
// Entering a position is a few loads and stores per table: on the first
// level always, on the others only while they are engaged and where searches
// need them, which on incompressible data is almost nowhere. A search costs
// about twice the shorter of its two walks, and for each longer match it
// meets a comparison and up to kQuietSteps steps of the own walk alone. The
// slowest inputs measured run at about 23 MB/s: zeros with a random byte
// every 8 to 24 bytes and a period of 2 with a byte changed every 100 to 300
// bytes, where below a change each farther candidate matches a little more
// than the one before, so that the best grows at every other step, each time
// by a fresh comparison; and stretches of a period of 2 at random phases,
// where the tied candidates share both p's key and the key at the best
// length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/match_common.h"
#include "tailpack/crilayla_format.h"
#include "tailpack/crilayla_index.h"

namespace tailpack {

using common::Match;  // a length below kMinMatch: code a literal

class MatchFinder {
 public:
  // Bytes of memory that the finder needs for an input of n bytes: at most
  // 361,472, whatever n is.
  static size_t memory_size(size_t n) { return ChainIndex::memory_size(n); }

  // `memory` holds memory_size(n) bytes, aligned for uint32_t; n >= 256.
  MatchFinder(const uint8_t* in, size_t n, uint8_t* memory) : in_(in), n_(n), index_(in, n, memory) {
    for (size_t& floor : engaged_floor_) floor = SIZE_MAX;
  }

  // What the parse codes from a coding position p down: a stretch of
  // literals, then a match at the position below them.
  struct Stretch {
    size_t literals;  // p, p - 1, ... code a literal each
    Match match;      // at p - literals; a length below kMinMatch: none
  };

  // The stretch from p down to `lowest` at most: the positions whose
  // longest match (the nearest among equals) is shorter than 3, then the
  // match of the first position that has one. Calls come with falling p,
  // from n - 1 down to 256, and each starts below the last one's stretch
  // and match; `lowest` is 256 for the parse, p itself for a single answer.
  [[gnu::always_inline]] Stretch find(size_t p, size_t lowest) {
    PACKCODECS_INVARIANT(lowest >= kRawPrefixSize && lowest <= p);
    if (p < kLowestSearched || p + kMinDistance >= n_) return {1, {0, 0}};
    // A run that reaches from p + 3 down to the limit: the nearest candidate
    // is as long as any can be, so nothing needs to be indexed for it.
    const uint8_t* const here = in_ + p;
    const size_t limit = p - (kRawPrefixSize - 1);
    if (in_[kRawPrefixSize] == here[0] && common::load32(here) == 0x01010101u * here[0] &&
        common::run_length_backward(here, limit) == limit) {
      return {0, checked({limit, kMinDistance}, p, limit)};
    }
    const size_t floor = lowest > kLowestSearched ? lowest : kLowestSearched;
    index_.index_down_to<0>(p + kMinDistance);
    const Chains level = index_.chains(0);
    // Within reach of q: up to 8194 or the input's last position, nearer as
    // q is nearer the end.
    size_t farthest = n_ - 1 - p < kMaxDistance ? n_ - 1 - p : kMaxDistance;
    // The hashes of the keys at q + 1 and q + 2, for their entries: each
    // key is hashed once, for its search, and its hash carried to its
    // entry; a stretch that ends where it starts (most do on data with
    // much to match) hashes no key but its own.
    uint32_t above1 = 0;
    uint32_t above2 = 0;
    for (size_t q = p;; --q, farthest += farthest < kMaxDistance) {
      const uint32_t hash = level.hash<0>(q);
      const size_t first = level.first_candidate(q, hash, farthest);
      if (first != 0 || q == floor) {
        // Entered down to the nearest candidate of q's search.
        index_.first_level_entered_down_to(q + 2);
        if (first == 0) return {p - q + 1, {0, 0}};
        return {p - q, search(q, farthest, first)};
      }
      if (q == p) {
        above1 = level.hash<0>(p + 1);
        above2 = level.hash<0>(p + 2);
      }
      level.enter(above2, q + 2);
      above2 = above1;
      above1 = hash;
    }
  }

 private:
  // The lowest position that can have a match: 3 bytes above the raw prefix.
  static constexpr size_t kLowestSearched = kRawPrefixSize + kMinMatch - 1;
  // Own steps without a longer match before the offset walk starts; tuned
  // on periodic data with scattered changes (4 to 16 measure alike).
  static constexpr size_t kQuietSteps = 8;
  // Levels on demand, tuned on the corpus, periodic data with scattered
  // changes and random data over 2 to 5 symbols: the first level on demand
  // (with the 8- and 24-byte levels alone on demand, zeros with a random
  // byte every 8-24 ran 4% slower and periods with changes 3-5% slower);
  static constexpr int kFirstOnDemand = 1;
  // the missed steps that engage a level within a measure (2,048 gave text
  // and code 2-3% of their gain back, 8,192 cost periods with changes 3%);
  static constexpr size_t kMissedSteps = 4096;
  // the positions a measure spans (one reach);
  static constexpr size_t kMeasureSpan = 8192;
  // and the span a level is first engaged for, doubled on each engagement
  // that follows the last one's end within a measure, up to the longest
  // (32 Ki to 64 Ki measured alike).
  static constexpr size_t kEngagedSpan = 65536;
  static constexpr size_t kLongestEngagedSpan = size_t{1} << 20;
  static_assert(kFirstOnDemand >= 1, "the first level is always walked");
  // A walk along one chain, by rising distance: `entry` is the position of
  // its next entry, the candidate that entry stands for lies `shift` above
  // it, and the walk is done past `last`, the entry of the farthest
  // candidate within reach (kept apart from the shift, whose sum with a
  // position could wrap a 32-bit size).
  struct Walk {
    size_t entry;
    size_t shift;
    size_t last;
    const uint16_t* links;
  };

  // The state of one search on the chains.
  struct ChainSearch {
    Match best;
    uint32_t check_mask;  // the bytes j = best - 3 to best that must agree
    uint32_t expected;
    size_t check_at;      // j of the checked word's lowest byte
    size_t frontier;      // the candidates below it are weighed
    int level;            // of the own walk
    int eligible;         // the longest level whose key the best reaches
    unsigned engaged;     // a bit per level that this search may walk
    Walk own;             // p's own key
    Walk offset;          // the key that ends at the best length
    size_t offset_from;   // distance from which the offset walk holds the candidates
  };

  enum class Step { exhausted, went_on, improved };

  // The longest match at p, the nearest among equals, where `first` is the
  // nearest candidate that matches 3 bytes.
  [[gnu::always_inline]] Match search(size_t p, size_t farthest, size_t first) {
    const size_t limit = p - (kRawPrefixSize - 1);
    const uint8_t* const here = in_ + p;
    const size_t depth = limit >= kDeepRun && common::load32(here - 3) == 0x01010101u * here[0]
                             ? common::run_length_backward(here, limit)
                             : 0;
    if (depth >= kDeepRun) {
      index_.index_down_to<kRunTable>(p + kMinDistance);
      const Match best = find_in_runs(p, depth, limit, farthest);
      if (best.length >= kDeepRun) return checked(best, p, limit);
    }
    return checked(walk_on(p, limit, farthest, first), p, limit);
  }

  // The two walks from the candidate `first` on the first level's chain.
  [[gnu::noinline]] Match walk_on(size_t p, size_t limit, size_t farthest, size_t first) {
    ChainSearch s;
    s.best = {kMinMatch - 1, 0};
    s.check_mask = kFirstBytes;
    s.expected = common::load32(in_ + p - kMinMatch);
    s.check_at = kMinMatch;
    s.frontier = first;
    s.level = 0;
    s.eligible = 0;
    s.engaged = engaged_levels(p);
    s.own = {first, 0, p + farthest, index_.links(0)};
    // The offset walk is taken only once start_offset has begun it; set
    // here too, so that no path reads it unset.
    s.offset = s.own;
    s.offset_from = SIZE_MAX;
    size_t quiet = 0;  // own steps since the best last changed
    for (;;) {
      Step step = take_step(&s.own, &s, p, limit);
      if (step == Step::exhausted) break;
      if (step == Step::improved) {
        if (!improved(&s, p, limit, quiet)) return s.best;
        quiet = 0;
        continue;
      }
      if (++quiet < kQuietSteps) continue;
      if (quiet == kQuietSteps) start_offset(&s, p, farthest);
      if (s.frontier - p < s.offset_from) continue;
      step = take_step(&s.offset, &s, p, limit);
      if (step == Step::exhausted) break;
      if (step == Step::improved) {
        if (!improved(&s, p, limit, quiet)) return s.best;
        quiet = 0;
      }
    }
    count_missed(&s, quiet, p);
    return s.best;
  }

  // The walk of a level's chain from the newest entry with the hash of the
  // key that ends at `end`.
  Walk start_walk(int level, size_t end, size_t p, size_t farthest, size_t shift) const {
    PACKCODECS_INVARIANT(index_.next_unindexed(level) < p + kMinDistance);
    const size_t nearest = index_.nearest_entry(level, index_.hash_at(level, end), p);
    return {nearest <= farthest ? p + nearest : p + farthest + 1, shift, p + farthest - shift,
            index_.links(level)};
  }

  // One step of a walk: past an entry whose candidate lies below the
  // frontier, or weighing its candidate.
  Step take_step(Walk* walk, ChainSearch* s, size_t p, size_t limit) const {
    if (walk->entry > walk->last) return Step::exhausted;
    const size_t candidate = walk->entry + walk->shift;
    Step step = Step::went_on;
    if (candidate >= s->frontier) {
      s->frontier = candidate + 1;
      if (((common::load32(in_ + candidate - s->check_at) ^ s->expected) & s->check_mask) == 0) {
        const size_t length = common::match_length_backward(in_ + p, in_ + candidate, limit);
        if (length > s->best.length) {
          s->best = {length, candidate - p};
          step = Step::improved;
        }
      }
    }
    const size_t link = walk->links[walk->entry & index_.slot_mask()];
    PACKCODECS_INVARIANT(link < kReach);
    walk->entry = link == 0 ? walk->last + 1 : walk->entry + link;
    return step;
  }

  // After a longer match, of which `quiet` own steps went before: the
  // filter moves to its length and the own walk to the longest engaged key
  // it has in common with p. False when the search is done.
  bool improved(ChainSearch* s, size_t p, size_t limit, size_t quiet) {
    count_missed(s, quiet, p);
    const size_t length = s->best.length;
    if (length == limit) return false;
    s->check_mask = ~0u;
    s->expected = common::load32(in_ + p - length);
    s->check_at = length;
    while (s->eligible + 1 < kLevels && length >= kKeyLength[s->eligible + 1]) ++s->eligible;
    const unsigned walkable = s->engaged & ((2u << s->eligible) - 1);
    const int level = 31 - __builtin_clz(walkable);
    if (level != s->level) climb(s, level, p);
    return true;
  }

  // Moves the own walk to a longer level, from the best candidate, which
  // lies on that level's chain too.
  void climb(ChainSearch* s, int level, size_t p) {
    PACKCODECS_INVARIANT(kKeyLength[level] <= s->best.length && (s->engaged >> level & 1));
    s->level = level;
    index_.index_level_down_to(level, p + kMinDistance);
    s->own = {p + s->best.distance, 0, s->own.last, index_.links(level)};
  }

  // The levels that a search at p may walk, a bit each: those before the
  // first on demand always, the others while they are engaged.
  unsigned engaged_levels(size_t p) const {
    unsigned engaged = (1u << kFirstOnDemand) - 1;
    for (int level = kFirstOnDemand; level < kLevels; ++level) {
      engaged |= unsigned{p > engaged_floor_[level]} << level;
    }
    return engaged;
  }

  // Counts `steps` own steps that the search took with its best at its
  // current length: missed steps of the level that the best reaches, when
  // that level is not engaged. Engages it once they fill a measure.
  void count_missed(ChainSearch* s, size_t steps, size_t p) {
    const int level = s->eligible;
    if (s->level == level) return;
    if (p <= measure_floor_[level]) {
      missed_steps_[level] = 0;
      measure_floor_[level] = p > kMeasureSpan ? p - kMeasureSpan : 0;
    }
    missed_steps_[level] += steps;
    if (missed_steps_[level] < kMissedSteps) return;
    missed_steps_[level] = 0;
    const bool again = engaged_floor_[level] != SIZE_MAX && engaged_floor_[level] - p <= kMeasureSpan;
    size_t& span = engaged_span_[level];
    span = again && span < kLongestEngagedSpan ? 2 * span : kEngagedSpan;
    engaged_floor_[level] = p > span ? p - span : 0;
    s->engaged |= 1u << level;
  }

  // The offset walk for the best length: the longest key that ends at that
  // length, j = length - k + 1 to length.
  void start_offset(ChainSearch* s, size_t p, size_t farthest) {
    const size_t length = s->best.length;
    if (length < kMinMatch) return;
    int level = kLevels - 1;
    while (kKeyLength[level] > length + 1 || !(s->engaged >> level & 1)) --level;
    index_.index_level_down_to(level, p + kMinDistance);
    const size_t shift = length + 1 - kKeyLength[level];
    s->offset = start_walk(level, p - shift, p, farthest, shift);
    s->offset_from = kMinDistance + shift;
  }

  // p lies `depth` bytes deep in a run of one byte value: one candidate per
  // run of that value above p, as the prose above says.
  Match find_in_runs(size_t p, size_t depth, size_t limit, size_t farthest) const {
    const uint8_t* const here = in_ + p;
    const uint8_t b = here[0];
    Match best{kMinMatch - 1, 0};
    if (here[1] == b) {
      // p's own run; when it reaches p + 3, that candidate is deeper than p.
      if (here[2] == b && here[3] == b) {
        best = {depth, kMinDistance};
        if (depth == limit) return best;
      }
    } else if (here[2] == b && here[3] == b) {
      // A run with its bottom at p + 2, not indexed yet; the run through
      // p + 3 has been counted down to there.
      if (take_run(p, depth, limit, farthest, 2, index_.counted_run_length() + 1, &best)) return best;
    }
    size_t bottom = index_.nearest_run(b, p);
    while (bottom <= farthest) {
      const size_t slot = (p + bottom) & index_.slot_mask();
      if (take_run(p, depth, limit, farthest, bottom, index_.run_length_at(slot), &best)) break;
      const size_t link = index_.run_link_at(slot);
      if (link == 0) break;
      bottom += link;
    }
    return best;
  }

  // Weighs the run of `length` bytes whose bottom lies `bottom` above p,
  // for a coding position `depth` bytes deep in its own run; true when the
  // best reaches the limit, so that no farther run can be better.
  bool take_run(size_t p, size_t depth, size_t limit, size_t farthest, size_t bottom,
                size_t length, Match* best) const {
    PACKCODECS_INVARIANT(common::run_length_backward(in_ + p + bottom + length - 1, length) == length);
    const size_t top = bottom + length - 1 < farthest ? bottom + length - 1 : farthest;
    Match candidate;
    if (top - bottom + 1 >= depth) {
      candidate.distance = bottom + depth - 1;
      const uint8_t* const here = in_ + p;
      // The runs come nearest first, so this one must be strictly longer
      // than a best of `depth` or more: the byte at the best length agrees.
      if (best->length >= depth &&
          *(here - best->length) != *(here + candidate.distance - best->length)) {
        return false;
      }
      candidate.length =
          depth + common::match_length_backward(here - depth, here + bottom - 1, limit - depth);
    } else {
      candidate = {top - bottom + 1, top};
    }
    if (candidate.length > best->length) *best = candidate;
    return best->length == limit;
  }

  // The answer, checked where invariants are: a real match of the bytes,
  // within the limit and reach, that stops at a difference or the limit.
  Match checked(Match match, [[maybe_unused]] size_t p, [[maybe_unused]] size_t limit) const {
    if (match.length >= kMinMatch) {
      PACKCODECS_INVARIANT(match.length <= limit);
      PACKCODECS_INVARIANT(match.distance >= kMinDistance && match.distance <= kMaxDistance &&
                           p + match.distance < n_);
      PACKCODECS_INVARIANT(common::match_length_backward(in_ + p, in_ + p + match.distance, limit) ==
                           match.length);
    }
    return match;
  }

  const uint8_t* const in_;
  const size_t n_;
  ChainIndex index_;
  // Per level on demand: the position down to which it is engaged (a
  // search at p walks it while p lies above; SIZE_MAX: never engaged), the
  // span it was last engaged for, and its missed steps in the current
  // measure, which ends at measure_floor_.
  size_t engaged_floor_[kLevels];
  size_t engaged_span_[kLevels] = {};
  size_t missed_steps_[kLevels] = {};
  size_t measure_floor_[kLevels] = {};
};

}  // namespace tailpack

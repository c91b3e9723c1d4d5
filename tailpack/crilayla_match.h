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
// A key is the bytes that end at a position: its own byte and those in
// front of it. Each level chains the positions whose keys of its length
// (kKeyLength: 3, 5, 8 and 24 bytes) hash alike. A candidate that matches p
// for at least k bytes has p's k-byte key, so it lies on p's chain of the
// level of k bytes; the first level, of 3 bytes, holds every candidate that
// can matter. A level keeps the newest entry per hash (the nearest position)
// and, per position, the link: the distance to the next entry further away,
// 0 where none is within reach. Only the 8192 positions within reach of the
// current coding position matter, so the links live in rings of 8192
// entries (for a smaller coded region, as many as it has positions, rounded
// up to a power of 2): the slot of q is overwritten only by q - 8192, which
// is entered once q is out of reach. Newest entries keep positions modulo
// 2^32 and are taken only when their distance lies within reach; an empty
// or stale one never does. (That holds below 4 GiB of input, more than the
// container's 32-bit sizes can describe anyway; beyond, a stale entry can
// alias a position within reach, which costs the choice of match its
// exactness but not its safety: every read stays within the input.)
// Positions are entered
// lazily, just before the search that first needs them (q = p + 3 and
// below), and positions beyond reach of that search never, so a long match
// costs no indexing of the positions far above the next search.
// The longer levels and the runs below are entered later still: a search
// that needs one of them (its best reached that level's key length, its
// offset walk runs there, or it lies deep in a run) first brings that table
// down to its own nearest candidate, starting no farther than its reach. On
// data with little to match they are seldom needed, and most positions
// leave reach without ever being entered there. A link that passes over
// positions a table skipped leads beyond reach of every search from then
// on, since they were beyond reach of the search that skipped them.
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
// among equal lengths the first, nearest one stays. After a longer match
// the own walk moves on to the longest engaged level (below) whose key the
// best reaches (the best candidate lies on that chain too), and the offset
// walk is started afresh for the new length once the own walk has gone
// kQuietSteps entries without a longer match: while the best still grows,
// the key at its length changes with each step. An entry x of the offset walk stands for a candidate only
// from distance 3 + B + 1 - k on (x itself is at least p + 3), so that walk
// joins in once the frontier has reached there. Both start from the first
// candidate that the stretch below found.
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
// walk takes the longest engaged level that fits, too. A level that is not engaged is not entered; engaged again, it is
// brought up to date from the reach of the search that needs it, as every
// lazy table is.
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
// more are chained per byte value by their bottoms, nearest first, with
// their lengths, in rings like the links; the run whose bottom is p + 2, not
// entered yet, is taken from the count of the run being indexed. These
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
// level always, on the others only while they are engaged and where
// searches need them, which on incompressible data is almost nowhere. A search costs about twice the
// shorter of its two walks, and for each longer match it meets a comparison
// and up to kQuietSteps steps of the own walk alone. The slowest inputs
// measured run at about 23 MB/s: zeros with a random byte every 8 to 24
// bytes and a period of 2 with a byte changed every 100 to 300 bytes, where
// below a change each farther candidate matches a little more than the one
// before, so that the best grows at every other step, each time by a fresh
// comparison; and stretches of a period of 2 at random phases, where the
// tied candidates share both p's key and the key at the best length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/match_common.h"
#include "tailpack/crilayla_format.h"

namespace tailpack {

using common::Match;  // a length below kMinMatch: code a literal

class MatchFinder {
 public:
  // Bytes of memory that the finder needs for an input of n bytes: at most
  // 361,472, whatever n is.
  static size_t memory_size(size_t n) {
    return kRingCount * ring_size(n) * sizeof(uint16_t) + newest_words(n) * sizeof(uint32_t);
  }

  // `memory` holds memory_size(n) bytes, aligned for uint32_t; n >= 256.
  // The rings come first, at fixed offsets from one another, then the
  // newest entries.
  MatchFinder(const uint8_t* in, size_t n, uint8_t* memory)
      : in_(in),
        n_(n),
        hash_bits_(hash_bits(n)),
        hash_count_(size_t{1} << hash_bits_),
        slot_mask_(ring_size(n) - 1),
        rings_(reinterpret_cast<uint16_t*>(memory)),
        newest_run_(reinterpret_cast<uint32_t*>(rings_ + kRingCount * ring_size(n))),
        newest_(newest_run_ + kByteValues) {
    for (size_t& next : next_unindexed_) next = n - 1;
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
    index_down_to<0>(p + kMinDistance);
    const Chains level = chains(0);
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
        next_unindexed_[0] = q + 2;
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
  // Key lengths, tuned on the corpus, periodic data with scattered changes
  // and random data over 2 to 8 symbols: without 5, 4 symbols ran at 11 MB/s;
  // levels of 16 and 32 bytes cost more than they saved; without 24, text
  // and tiles ran 15% faster but a period of 2 with scattered changes or
  // phase shifts fell to 10-13 MB/s.
  static constexpr size_t kKeyLength[] = {kMinMatch, 5, 8, 24};
  static constexpr int kLevels = sizeof kKeyLength / sizeof kKeyLength[0];
  static_assert(kKeyLength[0] == kMinMatch, "the first level holds every candidate");
  static constexpr size_t kReach = kMaxDistance - kMinDistance + 1;  // 8192
  static constexpr size_t kByteValues = 256;
  static constexpr size_t kMaxRunLength = 0xFFFF;
  // The rings after the levels' links, one entry per position within reach:
  // the link to the next deeper run's bottom, and the length of the run
  // whose bottom is there.
  static constexpr int kRunLinks = kLevels;
  static constexpr int kRunLengths = kLevels + 1;
  static constexpr int kRingCount = kLevels + 2;
  // What is indexed position by position: the levels, then the runs.
  static constexpr int kRunTable = kLevels;
  static constexpr int kTables = kLevels + 1;
  // Depth in a run from which the runs are searched instead of the chains;
  // tuned on runs of 2 to 60 bytes of 2 to 256 byte values and on the corpus.
  static constexpr size_t kDeepRun = 16;
  // The lowest position that can have a match: 3 bytes above the raw prefix.
  static constexpr size_t kLowestSearched = kRawPrefixSize + kMinMatch - 1;
  // Of a word loaded at j = 3 to 0, the bytes j = 0 to 2.
  static constexpr uint32_t kFirstBytes = 0xFFFFFF00u;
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
  // Tuned on the corpus: twice the positions within reach, at most (13
  // bits ran 25% slower on incompressible data; 15 or 16 for the first
  // level alone gained nothing).
  static constexpr int kMaxHashBits = 14;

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
      index_down_to<kRunTable>(p + kMinDistance);
      const Match best = find_in_runs(p, depth, limit, farthest);
      if (best.length >= kDeepRun) return checked(best, p, limit);
    }
    return checked(walk_on(p, limit, farthest, first), p, limit);
  }

  // A table's newest entries and ring of links as values, so that a loop
  // that stores into them keeps them in registers instead of reloading the
  // finder's fields after each store.
  struct Chains {
    const uint8_t* in;
    uint32_t* newest;
    uint16_t* links;
    size_t slot_mask;
    int hash_bits;

    // Hash of the level's key at q: the kKeyLength bytes that end at q. A
    // long key's words are turned by different amounts, so that equal
    // words do not cancel, and folded into one before the one
    // multiplication: tuned on tiles and text, which ran 4-6% faster than
    // with a multiplication per word.
    template <int kLevel>
    uint32_t hash(size_t q) const {
      constexpr size_t k = kKeyLength[kLevel];
      static_assert(k <= 8 || (k % 8 == 0 && k <= 24), "a long key is two or three words");
      if constexpr (k <= 8) {
        return common::hash_key<k>(common::load64(in + q - 7) >> (64 - 8 * k), hash_bits);
      } else {
        uint64_t key = common::load64(in + q - 7);
        for (size_t taken = 8; taken < k; taken += 8) {
          const uint64_t word = common::load64(in + q - 7 - taken);
          const unsigned turn = 21 * taken / 8;  // 21, then 42 bits
          key ^= word << turn | word >> (64 - turn);
        }
        return static_cast<uint32_t>((key * common::kHashMultiplier) >> (64 - hash_bits));
      }
    }

    // Makes q, whose key's hash is `hash`, the newest entry of its chain,
    // in front of every entry there, which lie farther.
    void enter(uint32_t hash, size_t q) const {
      const uint32_t link = newest[hash] - static_cast<uint32_t>(q);
      links[q & slot_mask] = static_cast<uint16_t>(link < kReach ? link : 0);
      newest[hash] = static_cast<uint32_t>(q);
    }

    // On the first level: the nearest candidate on p's chain (its key's
    // hash is `hash`) whose three bytes j = 0 to 2 agree with p's, 0 when
    // none within reach does.
    // Whether the nearest entry lies within reach is as good as a coin
    // toss on such data, and a branch on it would wait for the newest
    // entry's load whenever it guessed wrong. So the nearest entry is
    // weighed without one: out of reach, the farthest candidate (always
    // readable) stands in, and its link leads nowhere, since no candidate
    // lies beyond it. The first branch then asks only whether the chain
    // goes on within reach, which it seldom does there.
    [[gnu::always_inline]] size_t first_candidate(size_t p, uint32_t hash, size_t farthest) const {
      const uint32_t expected = common::load32(in + p - kMinMatch) & kFirstBytes;
      const size_t nearest = static_cast<uint32_t>(newest[hash] - static_cast<uint32_t>(p));
      const size_t weighed = nearest < farthest ? nearest : farthest;
      const size_t q = p + weighed;
      // Where the stand-in agrees, it is itself on p's chain within reach,
      // and so is the nearest entry, which is then q.
      if (((common::load32(in + q - kMinMatch) ^ expected) & kFirstBytes) == 0) return q;
      const size_t link = links[q & slot_mask];
      if (link - 1 >= farthest - weighed) return 0;
      const size_t last = p + farthest;
      for (size_t next = q + link; next <= last;) {
        if (((common::load32(in + next - kMinMatch) ^ expected) & kFirstBytes) == 0) return next;
        const size_t next_link = links[next & slot_mask];
        if (next_link == 0) break;
        next += next_link;
      }
      return 0;
    }
  };

  Chains chains(int level) const {
    return {in_, newest(level), ring(level), slot_mask_, hash_bits_};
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
    s.own = {first, 0, p + farthest, ring(0)};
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
    PACKCODECS_INVARIANT(next_unindexed_[level] < p + kMinDistance);
    const size_t nearest = static_cast<uint32_t>(newest(level)[hash_at(level, end)] - static_cast<uint32_t>(p));
    return {nearest <= farthest ? p + nearest : p + farthest + 1, shift, p + farthest - shift,
            ring(level)};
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
    const size_t link = walk->links[walk->entry & slot_mask_];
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
    index_level_down_to(level, p + kMinDistance);
    s->own = {p + s->best.distance, 0, s->own.last, ring(level)};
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
    index_level_down_to(level, p + kMinDistance);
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
      if (take_run(p, depth, limit, farthest, 2, run_length_ + 1, &best)) return best;
    }
    size_t bottom = static_cast<uint32_t>(newest_run_[b] - static_cast<uint32_t>(p));
    while (bottom <= farthest) {
      const size_t slot = (p + bottom) & slot_mask_;
      if (take_run(p, depth, limit, farthest, bottom, ring(kRunLengths)[slot], &best)) break;
      const size_t link = ring(kRunLinks)[slot];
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

  // Twice as many hashes as positions within reach, 256 at least.
  static int hash_bits(size_t n) {
    const size_t coded = n > kRawPrefixSize ? n - kRawPrefixSize : 0;
    const size_t indexed = coded < kReach ? coded : kReach;
    int bits = 8;
    while (bits < kMaxHashBits && (size_t{1} << bits) < 2 * indexed) ++bits;
    return bits;
  }
  // Slots per ring: a power of 2 that holds every position within reach,
  // and no more than the coded region has, so that small inputs pay only
  // for the slots they use.
  static size_t ring_size(size_t n) {
    const size_t coded = n > kRawPrefixSize ? n - kRawPrefixSize : 0;
    size_t size = 256;
    while (size < kReach && size < coded) size *= 2;
    return size;
  }
  // The newest deep run per byte value, then each level's newest entries.
  static size_t newest_words(size_t n) {
    return kByteValues + kLevels * (size_t{1} << hash_bits(n));
  }

  uint16_t* ring(int which) const { return rings_ + which * (slot_mask_ + 1); }
  uint32_t* newest(int level) const { return newest_ + level * hash_count_; }

  template <int kLevel>
  uint32_t hash_of(size_t q) const {
    return chains(kLevel).template hash<kLevel>(q);
  }

  template <int kLevel = 0>
  uint32_t hash_at(int level, size_t q) const {
    if constexpr (kLevel + 1 < kLevels) {
      if (level != kLevel) return hash_at<kLevel + 1>(level, q);
    }
    return hash_of<kLevel>(q);
  }

  // Brings one table up to date for the search whose nearest candidate is
  // `nearest`: enters every position from there up to the farthest one
  // within that search's reach that the table has not entered yet. A table
  // is cleared when first brought up to date, so that an input whose
  // searches never need it does not pay for it.
  template <int kTable>
  [[gnu::always_inline]] void index_down_to(size_t nearest) {
    size_t& next = next_unindexed_[kTable];
    PACKCODECS_INVARIANT(nearest <= next + 1);  // calls come with falling p
    if (!(cleared_ & 1u << kTable)) clear_table(kTable);
    const size_t farthest = nearest - kMinDistance + kMaxDistance;
    if (next > farthest) {
      next = farthest;
      if constexpr (kTable == kRunTable) run_length_ = 0;
    }
    if constexpr (kTable == kRunTable) {
      enter_runs(next, nearest);
    } else {
      const Chains level = chains(kTable);
      for (size_t q = next; q >= nearest; --q) level.enter(level.template hash<kTable>(q), q);
    }
    next = nearest - 1;
  }

  // index_down_to for a level known only when the search runs. Kept out
  // of the walks, whose code it displaced when inlined there: a period of 2
  // with changes every 100-300 bytes ran 5-8% slower.
  template <int kLevel = 1>
  [[gnu::noinline]] void index_level_down_to(int level, size_t nearest) {
    if constexpr (kLevel < kLevels) {
      if (level != kLevel) return index_level_down_to<kLevel + 1>(level, nearest);
      index_down_to<kLevel>(nearest);
    }
  }

  // Position 0 is never entered, so a newest entry of 0 is none.
  void clear_table(int table) {
    uint32_t* const newest_words = table == kRunTable ? newest_run_ : newest(table);
    const size_t count = table == kRunTable ? kByteValues : hash_count_;
    std::memset(newest_words, 0, count * sizeof(uint32_t));
    cleared_ |= 1u << table;
  }

  // Counts the runs from `from` down to `nearest` and enters the bottom of
  // each deep one on its byte's run chain. The byte above is carried from
  // one position to the next (none above a fresh count), so that the count
  // takes no branch but at the rare deep bottoms. A word of one byte value
  // is counted at once, and so is any other word while the run above is too
  // short to turn deep within it: then no position of the word can be a deep
  // bottom, and the run of its lowest byte reaches up to the first byte that
  // differs from it.
  void enter_runs(size_t from, size_t nearest) {
    constexpr size_t kWord = sizeof(uint64_t);
    static_assert(kDeepRun > kWord, "a word holds no deep run");
    const Chains runs = {in_, newest_run_, ring(kRunLinks), slot_mask_, hash_bits_};
    size_t run_length = run_length_;
    int above = run_length > 0 ? in_[from + 1] : -1;
    for (size_t q = from; q >= nearest;) {
      if (q - nearest >= kWord - 1) {
        const uint8_t lowest = in_[q - (kWord - 1)];
        const uint64_t differ = common::load64(in_ + q - (kWord - 1)) ^ common::every_byte(lowest);
        if (differ == 0 || run_length + kWord < kDeepRun) {
          const size_t up = differ != 0 ? __builtin_ctzll(differ) >> 3 : kWord;
          run_length = up == kWord && lowest == above ? run_length + kWord : up;
          above = lowest;
          q -= kWord;
          if (run_length >= kDeepRun && in_[q] != lowest) enter_run(runs, q + 1, run_length);
          continue;
        }
      }
      const uint8_t b = in_[q];
      run_length = b == above ? run_length + 1 : 1;
      above = b;
      if (run_length >= kDeepRun && in_[q - 1] != b) enter_run(runs, q, run_length);
      --q;
    }
    run_length_ = run_length;
  }

  // Enters the deep run of `length` bytes whose bottom is `bottom`.
  void enter_run(const Chains& runs, size_t bottom, size_t length) {
    runs.enter(in_[bottom], bottom);
    ring(kRunLengths)[bottom & slot_mask_] =
        static_cast<uint16_t>(length < kMaxRunLength ? length : kMaxRunLength);
  }

  const uint8_t* const in_;
  const size_t n_;
  size_t next_unindexed_[kTables];  // per table, the nearest position it lacks
  unsigned cleared_ = 0;             // a bit per table
  // Per level on demand: the position down to which it is engaged (a
  // search at p walks it while p lies above; SIZE_MAX: never engaged), the
  // span it was last engaged for, and its missed steps in the current
  // measure, which ends at measure_floor_.
  size_t engaged_floor_[kLevels];
  size_t engaged_span_[kLevels] = {};
  size_t missed_steps_[kLevels] = {};
  size_t measure_floor_[kLevels] = {};
  size_t run_length_ = 0;  // of the run above the runs' next unindexed position
  const int hash_bits_;
  const size_t hash_count_;  // per level
  const size_t slot_mask_;   // slots per ring, less one
  uint16_t* const rings_;
  uint32_t* const newest_run_;  // the nearest deep run's bottom per byte value
  uint32_t* const newest_;      // per level and hash, the nearest entry
};

}  // namespace tailpack

// The CRILAYLA match finder: hash chains over the bytes that end at each
// position, walked nearest first, and chains of runs of one byte value.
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
// A key is the bytes that end at a position (the position's byte and those
// in front of it). A match of length 3 or more shares p's 3-byte key, so the
// chain of positions whose 3-byte keys hash alike holds every candidate that
// can matter. Two more levels chain the positions by their 5- and 8-byte
// keys (kKeyLength): a candidate that matches at least k bytes shares p's
// k-byte key, so it lies on p's chain of that level. Each level keeps the
// newest entry per hash (the nearest position) and, per position, the link:
// the distance to the next entry further away, 0 where none is within
// reach. Only the 8192 positions within reach of the current coding
// position matter, so the links live in rings of 8192 entries: the slot of q
// is overwritten only by q - 8192, which is entered once q is out of reach.
// Newest entries keep positions modulo 2^32 and are taken only when their
// distance lies within reach; an empty or stale one never does. (That holds
// below 4 GiB of input, more than the container's 32-bit sizes can describe
// anyway; beyond, a stale entry can alias a position within reach, which
// costs the choice of match its exactness but not its safety: every read
// stays within the input.) Positions are entered lazily, just before the
// search that first needs them (q = p + 3 and below), and positions beyond
// reach of that search never, so a long match costs no indexing of the
// positions far above the next search.
//
// Order of the visit
// The walk starts at the newest entry of p's 3-byte chain and follows the
// links, that is by rising distance, until a position lies beyond reach or
// the chain ends. A candidate replaces the best only when it is strictly
// longer, so among equal lengths the first, nearest one stays. When the best
// length reaches a longer key's length k, the walk goes on from the best
// candidate's link on the level of k bytes: the best candidate is on that
// chain, and the candidates between it and its next entry there match fewer
// than k bytes, so none of them could be strictly longer.
//
// Runs
// Where p lies at least 5 bytes deep in a run of one byte value b (r bytes
// equal to b from p down), every candidate that matches at all lies in a run
// of b, and one that is r_q bytes deep matches min(r, r_q) bytes when
// r_q != r, and r plus the match of the bytes below both runs when
// r_q == r. So each run above p has at most one candidate that can win: the
// position r bytes above its bottom or, in a run that is not that deep
// within reach, its top within reach; and p's own run, where it reaches
// p + 3, offers that candidate with r bytes. Runs of 5 bytes or more are
// chained per byte value by their bottoms, nearest first, with their
// lengths, in rings like the links; the run whose bottom is p + 2, not
// entered yet, is taken from the count of the run being indexed. These
// candidates come nearest first (p's own run, then by rising bottom, each
// candidate below the next run's bottom), so one replaces the best only when
// strictly longer, and one that would have to match past the best length is
// passed over when its byte there differs. If none reaches 5 bytes, a
// shorter match elsewhere could win, and the chains are searched instead.
// On data with long runs this visits one position per run instead of every
// position of every run.
//
// Long chains of long matches
// On the top level (8 bytes), a position whose neighbour above has its next
// entry at the same link also keeps the number of bytes it has in common
// with that next entry: a copied stretch or a short period, where many
// candidates match long. Counted once where such a stretch begins, the
// number then follows down the stretch as the one above less one. Once the
// walk is on the top level, a candidate's match follows from the one before
// it and that number c: with c below the match m of the one before, the
// candidate matches c bytes; above, m bytes; equal (or not counted), its
// bytes are compared from there on. Both are the exact lengths, so the walk
// decides as the plain comparison would.
//
// Why the result is still the exhaustive search's
// - A candidate can be strictly longer only if the four bytes that end at
//   the best length (j = best - 3 to best) agree with p's; one that
//   differs there is passed over without a comparison. Before the first
//   match the three bytes j = 0 to 2 are checked, which hash collisions
//   fail.
// - When a match reaches the limit, no later candidate can be strictly
//   longer; the walk stops.
// - Matches are measured with the shared backward match length; the words
//   it loads read bytes of the raw prefix at most, never outside the input.
// So every candidate that the full search would pick is weighed, and ties go
// to the nearest as there. Where the invariant checks are built in, every
// answer is checked to be a real match that stops at a difference or the
// limit, and every length derived without a comparison is compared after
// all.
//
// Cost
// Entering a position is a few loads and stores per level. A walk is as
// long as the chains within reach: on data where many candidates tie below
// the longest match and no run gives them away (a short period with a byte
// changed every few dozen), it visits up to 8192 positions, most of them at
// the cost of a step each.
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
  // 295,936, whatever n is.
  static size_t memory_size(size_t n) {
    return kRingCount * kReach * sizeof(uint16_t) + newest_words(n) * sizeof(uint32_t);
  }

  // `memory` holds memory_size(n) bytes, aligned for uint32_t; n >= 256.
  // The rings come first, at fixed offsets from one another, then the
  // newest entries.
  MatchFinder(const uint8_t* in, size_t n, uint8_t* memory)
      : in_(in),
        n_(n),
        next_unindexed_(n - 1),
        hash_bits_(hash_bits(n)),
        hash_count_(size_t{1} << hash_bits_),
        rings_(reinterpret_cast<uint16_t*>(memory)),
        newest_run_(reinterpret_cast<uint32_t*>(rings_ + kRingCount * kReach)),
        newest_(newest_run_ + kByteValues) {}

  // The longest match at coding position p, the nearest among equals.
  // Calls come with falling p, from n - 1 down to 256.
  Match find(size_t p) {
    const size_t limit = p - (kRawPrefixSize - 1);
    if (limit < kMinMatch || p + kMinDistance >= n_) return {0, 0};
    const uint8_t* const here = in_ + p;
    const size_t depth = limit >= kDeepRun && common::load32(here - 3) == 0x01010101u * here[0]
                             ? common::run_length_backward(here, limit)
                             : 0;
    // A run that reaches from p + 3 down to the limit: the nearest candidate
    // is as long as any can be, so nothing needs to be indexed for it.
    if (depth == limit && common::load32(here) == 0x01010101u * here[0]) {
      return checked({limit, kMinDistance}, p, limit);
    }
    index_down_to(p + kMinDistance);
    const size_t farthest = n_ - 1 - p < kMaxDistance ? n_ - 1 - p : kMaxDistance;
    if (depth >= kDeepRun) {
      const Match best = find_in_runs(p, depth, limit, farthest);
      if (best.length >= kDeepRun) return checked(best, p, limit);
    }
    return checked(find_on_chains(p, limit, farthest), p, limit);
  }

 private:
  static constexpr int kLevels = 3;
  // Tuned on the corpus and on periodic data with scattered changes.
  static constexpr size_t kKeyLength[kLevels] = {kMinMatch, 5, 8};
  static constexpr int kTopLevel = kLevels - 1;
  static constexpr size_t kReach = kMaxDistance - kMinDistance + 1;  // 8192
  static constexpr size_t kSlotMask = kReach - 1;
  static constexpr size_t kByteValues = 256;
  static constexpr size_t kMaxRunLength = 0xFFFF;
  static constexpr size_t kMaxCommon = 0xFFFE;      // "at least this many" in common
  static constexpr size_t kUnknownCommon = 0xFFFF;  // not counted
  // The rings after the levels' links, one entry per position within reach:
  // the link to the next deeper run's bottom, the length of the run whose
  // bottom is there, and the bytes in common with the next on the top level.
  static constexpr int kRunLinks = kLevels;
  static constexpr int kRunLengths = kLevels + 1;
  static constexpr int kTopCommon = kLevels + 2;
  static constexpr int kRingCount = kLevels + 3;
  static constexpr size_t kDeepRun = 5;  // searched by run from this depth on
  // Tuned on the corpus: twice the positions within reach, at most.
  static constexpr int kMaxHashBits = 14;

  Match find_on_chains(size_t p, size_t limit, size_t farthest) const {
    const uint8_t* const here = in_ + p;
    Match best{kMinMatch - 1, 0};
    // A candidate can be strictly longer only if the four bytes that end
    // with the one at the best length agree, j = best - 3 to best; before
    // the first match, the three bytes j = 0 to 2 (the mask drops j = 3).
    size_t check_at = kMinMatch;
    uint32_t check_mask = 0xFFFFFF00u;
    uint32_t expected = common::load32(here - check_at);
    int level = 0;
    const uint16_t* links = ring(0);
    const uint64_t key = key_ending_at(p);
    const size_t nearest = static_cast<uint32_t>(newest(0)[hash<0>(key)] - static_cast<uint32_t>(p));
    if (nearest > farthest) return best;
    // The walk goes by candidate position q, its bytes read at in_ + q.
    const size_t last = p + farthest;
    for (size_t q = p + nearest; q <= last;) {
      if (((common::load32(in_ + q - check_at) ^ expected) & check_mask) == 0) {
        const size_t length = common::match_length_backward(here, in_ + q, limit);
        if (length > best.length) {
          best = {length, q - p};
          if (length == limit) break;
          check_at = length;
          check_mask = ~0u;
          expected = common::load32(here - check_at);
          while (level + 1 < kLevels && length >= kKeyLength[level + 1]) ++level;
          if (level == kTopLevel) return walk_top(p, limit, farthest, best);
          links = ring(level);
        }
      }
      const size_t link = links[q & kSlotMask];
      if (link == 0) break;
      PACKCODECS_INVARIANT(link < kReach);
      q += link;
    }
    return best;
  }

  // Goes on along the top level's chain from the best candidate, each
  // candidate's match following from the one before it and the bytes the
  // two have in common (see the prose above); bytes are compared only where
  // that does not settle it. Out of line, as most searches never get this
  // far.
  [[gnu::noinline]] Match walk_top(size_t p, size_t limit, size_t farthest, Match best) const {
    const uint8_t* const here = in_ + p;
    size_t distance = best.distance;
    size_t length = best.length;  // of the candidate at `distance`
    for (;;) {
      const size_t slot = (p + distance) & kSlotMask;
      const size_t link = ring(kTopLevel)[slot];
      if (link == 0 || distance + link > farthest) break;
      const size_t common = ring(kTopCommon)[slot];
      distance += link;
      size_t from = 0;  // where the bytes compared from here on begin
      if (common != kUnknownCommon) {
        if (common > length || (common < length && common < kMaxCommon)) {
          if (common < length) length = common;
          PACKCODECS_INVARIANT(length == common::match_length_backward(here, here + distance, limit));
          continue;
        }
        // As many in common as matched, or at least kMaxCommon.
        from = common < length ? common : length;
      }
      length = from + common::match_length_backward(here - from, here + distance - from, limit - from);
      if (length > best.length) {
        best = {length, distance};
        if (length == limit) break;
      }
    }
    return best;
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
      const size_t slot = (p + bottom) & kSlotMask;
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
  Match checked(Match match, size_t p, size_t limit) const {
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
  // The newest deep run per byte value, then each level's newest entries.
  static size_t newest_words(size_t n) {
    return kByteValues + kLevels * (size_t{1} << hash_bits(n));
  }

  uint16_t* ring(int which) const { return rings_ + which * kReach; }
  uint32_t* newest(int level) const { return newest_ + level * hash_count_; }

  // The 8 bytes that end at q, q's byte the most significant; q >= 7.
  uint64_t key_ending_at(size_t q) const { return common::load64(in_ + q - 7); }

  // Hash of the level's key length of bytes that end at the key's top.
  template <int kLevel>
  uint32_t hash(uint64_t key) const {
    return common::hash_key<kKeyLength[kLevel]>(key >> (64 - 8 * kKeyLength[kLevel]), hash_bits_);
  }

  // Indexes every position from the nearest candidate of the coming search
  // up to the farthest one that is not yet indexed.
  [[gnu::always_inline]] void index_down_to(size_t nearest) {
    PACKCODECS_INVARIANT(nearest <= next_unindexed_ + 1);  // calls come with falling p
    if (!newest_cleared_) {
      // Position 0 is never indexed, so a newest entry of 0 is none.
      // Cleared on first use: a run that reaches the limit at once needs no
      // index.
      std::memset(newest_run_, 0, newest_words(n_) * sizeof(uint32_t));
      newest_cleared_ = true;
    }
    const size_t farthest = nearest - kMinDistance + kMaxDistance;
    if (next_unindexed_ > farthest) {
      next_unindexed_ = farthest;
      run_length_ = 0;
    }
    size_t run_length = run_length_;
    for (size_t q = next_unindexed_; q >= nearest; --q) {
      const uint64_t key = key_ending_at(q);
      enter(newest(0) + hash<0>(key), ring(0), q);
      enter(newest(1) + hash<1>(key), ring(1), q);
      enter_top(newest(kTopLevel) + hash<kTopLevel>(key), q, run_length > 0);
      const uint8_t b = in_[q];
      run_length = run_length > 0 && in_[q + 1] == b ? run_length + 1 : 1;
      if (in_[q - 1] != b && run_length >= kDeepRun) {
        // The bottom of a deep run: it goes on its byte's run chain.
        enter(newest_run_ + b, ring(kRunLinks), q);
        ring(kRunLengths)[q & kSlotMask] =
            static_cast<uint16_t>(run_length < kMaxRunLength ? run_length : kMaxRunLength);
      }
    }
    run_length_ = run_length;
    next_unindexed_ = nearest - 1;
  }

  // Makes q the newest entry of its chain, in front of every entry there,
  // which lie farther.
  static void enter(uint32_t* newest, uint16_t* links, size_t q) {
    const uint32_t link = *newest - static_cast<uint32_t>(q);
    links[q & kSlotMask] = static_cast<uint16_t>(link < kReach ? link : 0);
    *newest = static_cast<uint32_t>(q);
  }

  // Enters q on the top level and counts the bytes that q and the next
  // entry of its chain have in common, toward the front, where q + 1
  // (entered just before) has its next at the same link: the case of a
  // copied stretch or a short period, where a chain of long matches can
  // form. The count is then q + 1's less one (the same pairs of bytes, less
  // the first) when that is known, and counted afresh when not. It is cut at
  // kMaxCommon, and at q - 7; a count cut at q - 7 exceeds every match that
  // a coding position below q can have.
  void enter_top(uint32_t* newest, size_t q, bool above_entered) {
    const size_t slot = q & kSlotMask;
    const uint32_t link = *newest - static_cast<uint32_t>(q);
    *newest = static_cast<uint32_t>(q);
    ring(kTopLevel)[slot] = static_cast<uint16_t>(link < kReach ? link : 0);
    const size_t above = (q + 1) & kSlotMask;
    size_t common = kUnknownCommon;
    // A stored link is below kReach, so equal links are both within reach.
    if (ring(kTopLevel)[above] == link && above_entered) {
      const size_t known = ring(kTopCommon)[above];
      common = known >= 1 && known < kMaxCommon
                   ? known - 1
                   : common::match_length_backward(in_ + q, in_ + q + link,
                                                   q - 7 < kMaxCommon ? q - 7 : kMaxCommon);
    }
    ring(kTopCommon)[slot] = static_cast<uint16_t>(common);
  }

  const uint8_t* const in_;
  const size_t n_;
  size_t next_unindexed_;
  size_t run_length_ = 0;  // of the run above next_unindexed_, as indexed
  bool newest_cleared_ = false;
  const int hash_bits_;
  const size_t hash_count_;  // per level
  uint16_t* const rings_;
  uint32_t* const newest_run_;  // the nearest deep run's bottom per byte value
  uint32_t* const newest_;      // per level and hash, the nearest entry
};

}  // namespace tailpack

// The CRILAYLA match finder: hash chains over the bytes that end at each
// position, walked nearest first, and chains of runs of one byte value.
//
// Which match it returns. The coded region is coded from its last byte
// toward position 256, so a match at coding position p with the candidate
// q = p + d compares in[p - j] with in[q - j] for j = 0, 1, 2, ...: it runs
// toward the front. Its length stops at the first pair that differs, or at
// p - 255, the number of positions from 256 to p (the limit), so that a
// match never takes in a byte of the raw prefix. The candidates are q = p + 3
// up to the smaller of n - 1 and p + 8194 (distances 3 to 8194). `find`
// returns the longest match over all of them and, among equally long ones,
// the nearest; a length below 3 means that a literal is coded.
//
// The chains. A match of length 3 or more has the three bytes that end at p
// in common with the three that end at q, so a chain that links the
// positions with equal hashes of those three bytes holds every candidate
// that can matter. Two more chains link the positions by hashes of their
// last 5 and 10 bytes (`kChainSuffix`); a candidate that matches at least k
// bytes shares the k-byte suffix of p, so it lies on p's chain of that
// suffix. Each chain is a head per hash (the nearest position with that
// hash) and, per position, the gap to the next one further away, 0 where
// none is within reach. Only the 8192 positions within reach of the current
// coding position matter, so the gaps live in rings of 8192 entries: the
// slot of q is overwritten only by q - 8192, which is indexed once q is out
// of reach. Heads keep positions modulo 2^32 and are taken only when their
// distance lies within reach; an empty or stale head never does. (That holds
// below 4 GiB of input, more than the container's 32-bit sizes can describe
// anyway; beyond, a stale head can alias a position within reach, which
// costs the choice of match its exactness but not its safety: every read
// stays within the input.) Positions are indexed lazily, just before the
// search that first needs them (q = p + 3 and below), and positions beyond
// reach of that search never, so a long match costs no indexing of the
// positions far above the next search.
//
// Order of the visit. The walk starts at the head of p's 3-byte chain and
// follows the gaps, that is by rising distance, until a position lies beyond
// reach or the chain ends. A candidate replaces the best only when it is
// strictly longer, so among equal lengths the first, nearest one stays. When
// the best length reaches a longer suffix's size k, the walk goes on from
// the gap of the best candidate on the chain of k bytes: the best candidate
// is on it, and the candidates between it and its next entry there match
// fewer than k bytes, so none of them could be strictly longer.
//
// Runs. Where p lies at least 5 bytes deep in a run of one byte value b (r
// bytes equal to b from p down), every candidate that matches at all lies in
// a run of b, and one that is r_q bytes deep matches min(r, r_q) bytes when
// r_q != r, and r plus the match of the bytes below both runs when r_q == r.
// So each run above p has at most one candidate that can win: the position
// r bytes above its bottom or, in a run that is not that deep within reach,
// its top within reach; and p's own run, where it reaches p + 3, offers that
// candidate with r bytes. Runs of 5 bytes or more are linked per byte value
// by their bottoms, nearest first, with their lengths, in rings like the
// gaps; the run whose bottom is p + 2, not indexed yet, is taken from the
// count of the run being indexed. These candidates come nearest first (p's
// own run, then by rising bottom, each candidate below the next run's
// bottom), so one replaces the best only when strictly longer, and one that
// would have to match past the best length is passed over when its byte
// there differs. If none reaches 5 bytes, a shorter match elsewhere could
// win, and the chains are searched instead. On data with long runs this
// visits one position per run instead of every position of every run.
//
// Long chains of long matches. On the top chain (10 bytes), a position
// whose neighbour above has its next position at the same gap also keeps
// the number of bytes it has in common with its next position: a copied
// stretch or a short period, where many candidates match long. Counted once
// where such a stretch begins, the number then follows down the stretch as
// the one above less one. Once the walk is on the top chain, a candidate's
// match follows from the one before it and that number c: with c below the
// match m of the one before, the candidate matches c bytes; above, m bytes;
// equal (or not counted), its bytes are compared from there on. Both are
// the exact lengths, so the walk decides as the plain comparison would.
//
// Shortcuts, and why the result is still the exhaustive search's.
// - A candidate can be strictly longer only if the four bytes that end at
//   the best length (j = best - 3 to best) agree with p's; one that
//   differs there is passed over without a comparison. Before the first
//   match the three bytes j = 0 to 2 are checked, which hash collisions
//   fail.
// - When a match reaches the limit, no later candidate can be strictly
//   longer; the walk stops.
// - Matches are compared eight bytes at a time; the first difference toward
//   the front is the most significant differing byte of the little-endian
//   words, and the count is cut back to the limit. The words read bytes of
//   the raw prefix at most, never outside the input. The depth of p in its
//   run is measured 256 bytes a step while the run goes on, then word by
//   word, within the same bounds.
// So every candidate that the full search would pick is weighed, and ties go
// to the nearest as there.
//
// Cost. Indexing is a few loads and stores per position and chain. A walk
// is as long as the chains within reach: on data where every candidate
// matches long but no run of one byte gives them away (a short period with
// rare changes), it visits up to 8192 positions, most of them at the cost
// of a step each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/chunk.h"
#include "tailpack/crilayla_format.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The match finder reads the input as little-endian words."
#endif

namespace tailpack {

struct Match {
  size_t length;    // below kMinMatch: no match, code a literal
  size_t distance;  // kMinDistance to kMaxDistance
};

class MatchFinder {
 public:
  // Bytes of memory that the finder needs for an input of n bytes: at most
  // 295,936, whatever n is.
  static size_t memory_size(size_t n) {
    return kRingCount * kReach * sizeof(uint16_t) + head_words(n) * sizeof(uint32_t);
  }

  // `memory` holds memory_size(n) bytes, aligned for uint32_t; n >= 256.
  // The rings come first, at fixed offsets from one another, then the heads.
  MatchFinder(const uint8_t* in, size_t n, uint8_t* memory)
      : in_(in),
        n_(n),
        next_unindexed_(n - 1),
        hash_shift_(64 - head_bits(n)),
        head_count_(head_count(n)),
        rings_(reinterpret_cast<uint16_t*>(memory)),
        run_heads_(reinterpret_cast<uint32_t*>(rings_ + kRingCount * kReach)),
        heads_(run_heads_ + kByteValues) {}

  // The longest match at coding position p, the nearest among equals.
  // Calls come with falling p, from n - 1 down to 256.
  Match find(size_t p) {
    const size_t limit = p - (kRawPrefixSize - 1);
    if (limit < kMinMatch || p + kMinDistance >= n_) return {0, 0};
    const uint8_t* const here = in_ + p;
    const size_t depth = limit >= kDeepRun && load32(here - 3) == 0x01010101u * here[0]
                             ? run_depth(here, limit)
                             : 0;
    // A run that reaches from p + 3 down to the limit: the nearest candidate
    // is as long as any can be, so nothing needs to be indexed for it.
    if (depth == limit && load32(here) == 0x01010101u * here[0]) return {limit, kMinDistance};
    index_down_to(p + kMinDistance);
    const size_t farthest = n_ - 1 - p < kMaxDistance ? n_ - 1 - p : kMaxDistance;
    if (depth >= kDeepRun) {
      const Match best = find_in_runs(p, depth, limit, farthest);
      if (best.length >= kDeepRun) return best;
    }
    return find_on_chains(p, limit, farthest);
  }

 private:
  static constexpr size_t kChainSuffix[] = {3, 5, 10};
  static constexpr int kChainCount = sizeof kChainSuffix / sizeof kChainSuffix[0];
  static constexpr size_t kReach = kMaxDistance - kMinDistance + 1;  // 8192
  static constexpr size_t kRingMask = kReach - 1;
  static constexpr size_t kByteValues = 256;
  static constexpr size_t kMaxRunLength = 0xFFFF;
  static constexpr int kTop = kChainCount - 1;
  static constexpr size_t kMaxCommon = 0xFFFE;      // "at least this many" in common
  static constexpr size_t kUnknownCommon = 0xFFFF;  // not counted
  // The rings after the chains' gaps, one entry per position within reach:
  // the gap to the next deeper run's bottom, the length of the run whose
  // bottom is there, and the bytes in common with the next on the top chain.
  static constexpr int kRunGaps = kChainCount;
  static constexpr int kRunLengths = kChainCount + 1;
  static constexpr int kTopCommon = kChainCount + 2;
  static constexpr int kRingCount = kChainCount + 3;
  static constexpr size_t kDeepRun = 5;  // searched by run from this depth on
  static constexpr int kMaxHeadBits = 14;
  static constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15u;

  Match find_on_chains(size_t p, size_t limit, size_t farthest) const {
    const uint8_t* const here = in_ + p;
    Match best{kMinMatch - 1, 0};
    // A candidate can be strictly longer only if the four bytes that end
    // with the one at the best length agree, j = best - 3 to best; before
    // the first match, the three bytes j = 0 to 2 (the mask drops j = 3).
    size_t check_at = kMinMatch;
    uint32_t check_mask = 0xFFFFFF00u;
    uint32_t expected = load32(here - check_at);
    int chain = 0;
    const uint16_t* gaps = ring(0);
    const uint32_t head = heads(0)[hash<kChainSuffix[0]>(here + 1)];
    const size_t nearest = static_cast<uint32_t>(head - static_cast<uint32_t>(p));
    if (nearest > farthest) return best;
    // The walk goes by candidate position q, its bytes read at in_ + q.
    const size_t last = p + farthest;
    for (size_t q = p + nearest; q <= last;) {
      if (((load32(in_ + q - check_at) ^ expected) & check_mask) == 0) {
        const size_t length = match_length(here, in_ + q, limit);
        if (length > best.length) {
          best = {length, q - p};
          if (length == limit) break;
          check_at = length;
          check_mask = ~0u;
          expected = load32(here - check_at);
          while (chain + 1 < kChainCount && length >= kChainSuffix[chain + 1]) ++chain;
          if (chain == kTop) return walk_top(p, limit, farthest, best);
          gaps = ring(chain);
        }
      }
      const size_t gap = gaps[q & kRingMask];
      if (gap == 0) break;
      q += gap;
    }
    return best;
  }

  // Goes on along the top chain from the best candidate, each candidate's
  // match following from the one before it and the bytes the two have in
  // common (see the prose above); bytes are compared only where that does
  // not settle it. Out of line, as most searches never get this far.
  [[gnu::noinline]] Match walk_top(size_t p, size_t limit, size_t farthest, Match best) const {
    const uint8_t* const here = in_ + p;
    size_t distance = best.distance;
    size_t length = best.length;  // of the candidate at `distance`
    for (;;) {
      const size_t slot = (p + distance) & kRingMask;
      const size_t gap = ring(kTop)[slot];
      if (gap == 0 || distance + gap > farthest) break;
      const size_t common = ring(kTopCommon)[slot];
      distance += gap;
      size_t from = 0;  // where the bytes compared from here on begin
      if (common != kUnknownCommon) {
        if (common > length) continue;
        if (common < length && common < kMaxCommon) {
          length = common;
          continue;
        }
        // As many in common as matched, or at least kMaxCommon.
        from = common < length ? common : length;
      }
      length = from + match_length(here - from, here + distance - from, limit - from);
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
    size_t bottom = static_cast<uint32_t>(run_heads_[b] - static_cast<uint32_t>(p));
    while (bottom <= farthest) {
      const size_t slot = (p + bottom) & kRingMask;
      if (take_run(p, depth, limit, farthest, bottom, ring(kRunLengths)[slot], &best)) break;
      const size_t gap = ring(kRunGaps)[slot];
      if (gap == 0) break;
      bottom += gap;
    }
    return best;
  }

  // Weighs the run of `length` bytes whose bottom lies `bottom` above p,
  // for a coding position `depth` bytes deep in its own run; true when the
  // best reaches the limit, so that no farther run can be better.
  bool take_run(size_t p, size_t depth, size_t limit, size_t farthest, size_t bottom,
                size_t length, Match* best) const {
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
          depth + match_length(here - depth, here + bottom - 1, limit - depth);
    } else {
      candidate = {top - bottom + 1, top};
    }
    if (candidate.length > best->length) *best = candidate;
    return best->length == limit;
  }

  // Twice as many heads as positions within reach, 256 at least.
  static int head_bits(size_t n) {
    const size_t coded = n > kRawPrefixSize ? n - kRawPrefixSize : 0;
    const size_t indexed = coded < kReach ? coded : kReach;
    int bits = 8;
    while (bits < kMaxHeadBits && (size_t{1} << bits) < 2 * indexed) ++bits;
    return bits;
  }
  static size_t head_count(size_t n) { return size_t{1} << head_bits(n); }
  // The run heads, one per byte value, then the chains' heads.
  static size_t head_words(size_t n) { return kByteValues + kChainCount * head_count(n); }

  uint16_t* ring(int which) const { return rings_ + which * kReach; }
  uint32_t* heads(int chain) const { return heads_ + chain * head_count_; }

  static uint32_t load32(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  static uint64_t load64(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  // Whether the 256 bytes from `low` all equal the bytes of `pattern`.
  static bool all_equal256(const uint8_t* low, common::Chunk pattern) {
    common::Chunk differ{};
#pragma GCC unroll 16
    for (size_t at = 0; at < 256; at += sizeof(common::Chunk)) differ |= common::load_chunk(low + at) ^ pattern;
    return common::is_zero(differ);
  }

  // Hash of the k bytes just below `end`.
  template <size_t k>
  size_t hash(const uint8_t* end) const {
    uint64_t key = 0;
    for (size_t taken = 0; taken < k; taken += 8) {
      uint64_t word = load64(end - 8 - taken);
      if (k - taken < 8) word >>= 8 * (8 - (k - taken));  // keep the top bytes
      key = (key ^ word) * kHashMultiplier;
    }
    return static_cast<size_t>(key >> hash_shift_);
  }

  // Equal bytes from `here` and `there` toward the front, at most `limit`.
  // Most matches end within two words; past them a long match goes 64 bytes
  // a step, and the word that differs is then found word by word.
  static size_t match_length(const uint8_t* here, const uint8_t* there, size_t limit) {
    size_t length = 0;
    while (length < limit) {
      const uint64_t diff = load64(here - length - 7) ^ load64(there - length - 7);
      if (diff != 0) {
        length += static_cast<size_t>(__builtin_clzll(diff)) / 8;
        break;
      }
      length += 8;
      if (length == 16) {
        while (length + 64 <= limit && equal32(here - length - 31, there - length - 31) &&
               equal32(here - length - 63, there - length - 63)) {
          length += 64;
        }
      }
    }
    return length < limit ? length : limit;
  }

  static bool equal32(const uint8_t* a, const uint8_t* b) {
    return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8)) |
            (load64(a + 16) ^ load64(b + 16)) | (load64(a + 24) ^ load64(b + 24))) == 0;
  }

  // Bytes equal to *here from `here` toward the front, at most `limit`;
  // 256 bytes a step while the run goes on, for runs that reach far.
  static size_t run_depth(const uint8_t* here, size_t limit) {
    const uint64_t pattern = 0x0101010101010101u * *here;
    const common::Chunk chunk_pattern = common::splat_chunk(*here);
    size_t depth = 0;
    while (depth + 256 <= limit && all_equal256(here - depth - 255, chunk_pattern)) depth += 256;
    while (depth < limit) {
      const uint64_t diff = load64(here - depth - 7) ^ pattern;
      if (diff != 0) {
        depth += static_cast<size_t>(__builtin_clzll(diff)) / 8;
        break;
      }
      depth += 8;
    }
    return depth < limit ? depth : limit;
  }

  // Indexes every position from the nearest candidate of the coming search
  // up to the farthest one that is not yet indexed.
  [[gnu::always_inline]] void index_down_to(size_t nearest) {
    if (!heads_cleared_) {
      // Position 0 is never indexed, so a head of 0 is empty. Cleared on
      // first use: a run that reaches the limit at once needs no index.
      std::memset(run_heads_, 0, head_words(n_) * sizeof(uint32_t));
      heads_cleared_ = true;
    }
    const size_t farthest = nearest - kMinDistance + kMaxDistance;
    if (next_unindexed_ > farthest) {
      next_unindexed_ = farthest;
      run_length_ = 0;
    }
    size_t run_length = run_length_;
    for (size_t q = next_unindexed_; q >= nearest; --q) {
      size_t hashes[kChainCount];
      hash_all<0>(in_ + q + 1, hashes);
      for (int chain = 0; chain < kTop; ++chain) link(heads(chain) + hashes[chain], ring(chain), q);
      link_top(heads(kTop) + hashes[kTop], q, run_length > 0);
      const uint8_t b = in_[q];
      run_length = run_length > 0 && in_[q + 1] == b ? run_length + 1 : 1;
      if (in_[q - 1] != b && run_length >= kDeepRun) {
        // The bottom of a deep run: it goes on its byte's run chain.
        link(run_heads_ + b, ring(kRunGaps), q);
        ring(kRunLengths)[q & kRingMask] =
            static_cast<uint16_t>(run_length < kMaxRunLength ? run_length : kMaxRunLength);
      }
    }
    run_length_ = run_length;
    next_unindexed_ = nearest - 1;
  }

  // The hashes of the suffixes that the chains from `chain` on link by.
  template <int chain>
  void hash_all(const uint8_t* end, size_t* hashes) const {
    if constexpr (chain < kChainCount) {
      hashes[chain] = hash<kChainSuffix[chain]>(end);
      hash_all<chain + 1>(end, hashes);
    }
  }

  // Puts q at `head`, in front of every position there, which lie farther.
  static void link(uint32_t* head, uint16_t* gaps, size_t q) {
    const uint32_t gap = *head - static_cast<uint32_t>(q);
    gaps[q & kRingMask] = static_cast<uint16_t>(gap < kReach ? gap : 0);
    *head = static_cast<uint32_t>(q);
  }

  // Links q on the top chain and counts the bytes that q and its next
  // position there have in common, toward the front, where q + 1 (indexed
  // just before) has its next at the same gap: the case of a copied stretch
  // or a short period, where a chain of long matches can form. The count is
  // then q + 1's less one (the same pairs of bytes, less the first) when
  // that is known, and counted afresh when not. It is cut at kMaxCommon, and
  // at q - 7, where the words would leave the input; a count cut at q - 7
  // exceeds every match that a coding position below q can have.
  void link_top(uint32_t* head, size_t q, bool above_indexed) {
    const size_t slot = q & kRingMask;
    const uint32_t gap = *head - static_cast<uint32_t>(q);
    *head = static_cast<uint32_t>(q);
    ring(kTop)[slot] = static_cast<uint16_t>(gap < kReach ? gap : 0);
    const size_t above = (q + 1) & kRingMask;
    size_t common = kUnknownCommon;
    // A stored gap is below kReach, so equal gaps are both within reach.
    if (ring(kTop)[above] == gap && above_indexed) {
      const size_t known = ring(kTopCommon)[above];
      common = known >= 1 && known < kMaxCommon
                   ? known - 1
                   : match_length(in_ + q, in_ + q + gap, q - 7 < kMaxCommon ? q - 7 : kMaxCommon);
    }
    ring(kTopCommon)[slot] = static_cast<uint16_t>(common);
  }

  const uint8_t* const in_;
  const size_t n_;
  size_t next_unindexed_;
  size_t run_length_ = 0;  // of the run above next_unindexed_, as indexed
  bool heads_cleared_ = false;
  const int hash_shift_;
  const size_t head_count_;  // per chain
  uint16_t* const rings_;
  uint32_t* const run_heads_;  // the nearest deep run's bottom per byte value
  uint32_t* const heads_;      // per chain and hash, the nearest position
};

}  // namespace tailpack

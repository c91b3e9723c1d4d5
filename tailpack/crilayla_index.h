// The CRILAYLA match finder's index: hash chains over the bytes that end at
// each position, at four key lengths, and chains of the runs of one byte
// value.
//
// Keys and levels
// A key is the bytes that end at a position: its own byte and those in
// front of it. Each level chains the positions whose keys of its length
// (kKeyLength: 3, 5, 8 and 24 bytes) hash alike. A candidate that matches p
// for at least k bytes has p's k-byte key, so it lies on p's chain of the
// level of k bytes; the first level, of 3 bytes, holds every candidate that
// can matter.
//
// Chains
// A level keeps the newest entry per hash (the nearest position) and, per
// position, the link: the distance to the next entry further away, 0 where
// none is within reach. Only the 8192 positions within reach of the current
// coding position matter, so the links live in rings of 8192 entries (for a
// smaller coded region, as many as it has positions, rounded up to a power
// of 2): the slot of q is overwritten only by q - 8192, which is entered
// once q is out of reach. Newest entries keep positions modulo 2^32 and are
// taken only when their distance lies within reach; an empty or stale one
// never does. (That holds below 4 GiB of input, more than the container's
// 32-bit sizes can describe anyway; beyond, a stale entry can alias a
// position within reach, which costs the choice of match its exactness but
// not its safety: every read stays within the input.)
//
// Runs
// Runs of kDeepRun bytes or more are chained per byte value by their
// bottoms, nearest first, with their lengths, in rings like the links. The
// run being counted when indexing stops is kept as a count, so a search can
// take the run whose bottom is p + 2, not entered yet, from it.
//
// When positions are entered
// Lazily, just before the search that first needs them (q = p + 3 and
// below), and positions beyond reach of that search never, so a long match
// costs no indexing of the positions far above the next search. The longer
// levels and the runs are entered later still: a search that needs one of
// them first brings that table down to its own nearest candidate, starting
// no farther than its reach. On data with little to match they are seldom
// needed, and most positions leave reach without ever being entered there;
// a longer level is also entered only while the finder walks it (see
// crilayla_match.h, levels on demand).
// A link that passes over positions a table skipped leads beyond reach of
// every search from then on, since they were beyond reach of the search that
// skipped them. A table is brought up to date before a walk starts on it, so
// every walk finds within reach the chain that entering every position would
// build. Entering a position is a few loads and stores per table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "tailpack/crilayla_format.h"

namespace tailpack {

// Key lengths, tuned on the corpus, periodic data with scattered changes
// and random data over 2 to 8 symbols: without 5, 4 symbols ran at 11 MB/s;
// levels of 16 and 32 bytes cost more than they saved; without 24, text
// and tiles ran 15% faster but a period of 2 with scattered changes or
// phase shifts fell to 10-13 MB/s (the finder's levels on demand now give
// text and tiles much of that back, where the longer levels do not pay).
constexpr size_t kKeyLength[] = {kMinMatch, 5, 8, 24};
constexpr int kLevels = sizeof kKeyLength / sizeof kKeyLength[0];
static_assert(kKeyLength[0] == kMinMatch, "the first level holds every candidate");
constexpr size_t kReach = kMaxDistance - kMinDistance + 1;  // 8192
// Depth in a run from which the runs are searched instead of the chains;
// tuned on runs of 2 to 60 bytes of 2 to 256 byte values and on the corpus.
constexpr size_t kDeepRun = 16;
// Of a word loaded at j = 3 to 0, the bytes j = 0 to 2.
constexpr uint32_t kFirstBytes = 0xFFFFFF00u;
// What is indexed position by position: the levels, then the runs.
constexpr int kRunTable = kLevels;
constexpr int kTables = kLevels + 1;

// A table's newest entries and ring of links as values, so that a loop
// that stores into them keeps them in registers instead of reloading the
// index's fields after each store.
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
#if UINTPTR_MAX == UINT32_MAX
      return hash_by_halves(common::load64(in + q - 7) >> (64 - 8 * k) << (64 - 8 * k));
#else
      return common::hash_key<k>(common::load64(in + q - 7) >> (64 - 8 * k), hash_bits);
#endif
    } else {
      uint64_t key = common::load64(in + q - 7);
      for (size_t taken = 8; taken < k; taken += 8) {
        const uint64_t word = common::load64(in + q - 7 - taken);
        const unsigned turn = 21 * taken / 8;  // 21, then 42 bits
        key ^= word << turn | word >> (64 - turn);
      }
      return common::top_bits(key * common::kHashMultiplier, hash_bits);
    }
  }

#if UINTPTR_MAX == UINT32_MAX
  // On 32-bit hosts, the hash of a key of up to 8 bytes held at the top of
  // its word, zeros below: the top hash_bits bits of its product with the
  // multiplier, less the carry out of the low halves' product. That carry
  // takes a widening multiplication in every entry's chain of dependent
  // instructions, and tiles and text ran 4-5% faster without it there.
  // Which keys hash alike decides only which entries the walks pass over,
  // never the matches found. (A key of up to 4 bytes has no low half, and
  // so the hash it has on 64-bit hosts.) The long key keeps the whole
  // product: without the carry, zeros with a random byte every 8-24 ran 5%
  // slower.
  uint32_t hash_by_halves(uint64_t key) const {
    constexpr uint32_t kLowMultiplier = uint32_t(common::kHashMultiplier);
    constexpr uint32_t kHighMultiplier = uint32_t(common::kHashMultiplier >> 32);
    const uint32_t top = uint32_t(key) * kHighMultiplier + uint32_t(key >> 32) * kLowMultiplier;
    return top >> (32 - hash_bits);
  }
#endif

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


class ChainIndex {
 public:
  // Bytes of memory that the index needs for an input of n bytes: at most
  // 361,472, whatever n is.
  static size_t memory_size(size_t n) {
    return kRingCount * ring_size(n) * sizeof(uint16_t) + newest_words(n) * sizeof(uint32_t);
  }

  // `memory` holds memory_size(n) bytes, aligned for uint32_t; n >= 256.
  // The rings come first, at fixed offsets from one another, then the
  // newest entries.
  ChainIndex(const uint8_t* in, size_t n, uint8_t* memory)
      : in_(in),
        hash_bits_(hash_bits(n)),
        hash_count_(size_t{1} << hash_bits_),
        slot_mask_(ring_size(n) - 1),
        rings_(reinterpret_cast<uint16_t*>(memory)),
        newest_run_(reinterpret_cast<uint32_t*>(rings_ + kRingCount * ring_size(n))),
        newest_(newest_run_ + kByteValues) {
    for (size_t& next : next_unindexed_) next = n - 1;
  }

  Chains chains(int level) const {
    return {in_, newest(level), ring(level), slot_mask_, hash_bits_};
  }

  // The link ring of a level, as a walk reads it.
  const uint16_t* links(int level) const { return ring(level); }
  size_t slot_mask() const { return slot_mask_; }

  // The hash of the key of `level` that ends at q.
  template <int kLevel = 0>
  uint32_t hash_at(int level, size_t q) const {
    if constexpr (kLevel + 1 < kLevels) {
      if (level != kLevel) return hash_at<kLevel + 1>(level, q);
    }
    return chains(kLevel).template hash<kLevel>(q);
  }

  // Distance from p to the newest entry of a level's chain with `hash`;
  // beyond reach where none is within it.
  size_t nearest_entry(int level, uint32_t hash, size_t p) const {
    return static_cast<uint32_t>(newest(level)[hash] - static_cast<uint32_t>(p));
  }

  // Notes that the first level holds every position from `nearest` up,
  // which the stretch loop of find() entered itself.
  void first_level_entered_down_to(size_t nearest) { next_unindexed_[0] = nearest; }

  // The nearest position the first level lacks, for the invariants.
  size_t next_unindexed(int level) const { return next_unindexed_[level]; }

  // The deep runs of byte b, nearest first: the distance from p to the
  // nearest one's bottom (beyond reach where none is within it), then, at
  // a bottom's slot, the run's length and the link to the next.
  size_t nearest_run(uint8_t b, size_t p) const {
    return static_cast<uint32_t>(newest_run_[b] - static_cast<uint32_t>(p));
  }
  size_t run_length_at(size_t slot) const { return ring(kRunLengths)[slot]; }
  size_t run_link_at(size_t slot) const { return ring(kRunLinks)[slot]; }

  // The length of the run being counted above the runs' next unindexed
  // position.
  size_t counted_run_length() const { return run_length_; }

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

 private:
  static constexpr size_t kByteValues = 256;
  static constexpr size_t kMaxRunLength = 0xFFFF;
  // The rings after the levels' links, one entry per position within reach:
  // the link to the next deeper run's bottom, and the length of the run
  // whose bottom is there.
  static constexpr int kRunLinks = kLevels;
  static constexpr int kRunLengths = kLevels + 1;
  static constexpr int kRingCount = kLevels + 2;
  // Tuned on the corpus: twice the positions within reach, at most (13
  // bits ran 25% slower on incompressible data; 15 or 16 for the first
  // level alone gained nothing).
  static constexpr int kMaxHashBits = 14;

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
          const size_t up = differ != 0 ? common::trailing_zeros(differ) >> 3 : kWord;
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

  const uint8_t* const in_;
  size_t next_unindexed_[kTables];  // per table, the nearest position it lacks
  unsigned cleared_ = 0;             // a bit per table
  size_t run_length_ = 0;  // of the run above the runs' next unindexed position
  const int hash_bits_;
  const size_t hash_count_;  // per level
  const size_t slot_mask_;   // slots per ring, less one
  uint16_t* const rings_;
  uint32_t* const newest_run_;  // the nearest deep run's bottom per byte value
  uint32_t* const newest_;      // per level and hash, the nearest entry
};

}  // namespace tailpack

// The LZ match finder's index: hash chains of the window's earlier
// positions, at three levels of key length.
//
// Levels. The chains are keyed by the first 3 (kMinMatch), 5 and 8 bytes
// at a position (kPrefixLength). The longer keys keep walks short on
// repetitive and low-entropy data: on random bytes over two symbols a
// 5-byte key takes only 32 values, an 8-byte one 256.
//
// Chains. Entries are only ever added, never removed: per level,
// newest[hash] holds the last position entered with that hash, and each
// position's slot in a ring of 4096 holds the entry entered before it with
// the same hash (see ChainLink). Positions enter in increasing order, so a
// chain read from newest[hash] goes from the nearest entry toward older
// ones. It is read only while the distance stays within the window W, which
// is how entries that have left the window are recognised.
//
// Why a chain read within the window is exact. An entry at distance
// d <= W wrote its slot when it entered, and the only later position with
// that slot lies 4096 after it, at p or beyond, not yet entered. Positions
// are kept as entries, position plus one (so that 0 is "none"), truncated
// to 32 bits in newest[] and to 16 in the links. On an input past 4 GiB a
// stale newest[hash] may come out, after truncation, as a distance within
// the window (read by a search); a link to an entry 65536 or more back, or
// one from a stale newest[hash], may come out as a distance within the
// window. It then names some real position of the window whose own chain
// is read from there on. That happens only when no older entry with this
// hash is left in reach, since every entry updates newest[hash]; what is
// read instead is a list of window positions that merely need measuring.
// A walk goes on only to a farther entry (farther_distance), so that list
// too is read farther at every step, as the walks' order needs. A chain may
// also hold positions whose prefix only hashes alike; measuring them simply
// gives a short length.
//
// What is entered. A position enters only once it is at least dmin before
// the search position, so every entry of a chain within the window is an
// eligible candidate and no walk passes over nearer ones. Every eligible
// position of the window is in the index, inside matches too, except the
// last few of the input that have fewer bytes after them than a level's
// prefix: those cannot start a match that long.
//
// When. Indexing is lazy: positions are entered just before a search needs
// them, and those that have left the window by then never are (searches
// answered in place never touch the index). The longer levels are entered
// later still: only a search that goes on to them brings them up to level
// 0, starting no farther than its window, so where level-0 chains are short
// most positions leave the window without ever entering them. For a while
// after such a search, the positions entered join them along with level 0,
// in the same pass, while they are up to it.
//
// Clearing. The tables come with any content. Only newest[] is read before
// it is written, so it is cleared when the index is first needed (never,
// where mindisp leaves few distances or none, or where the band answers
// every search after the first few): whole, or on a short input
// only at the hashes of its positions, which are all it can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "lz_format.h"

namespace slidepack {

// Key lengths of the chain levels, shortest first; each fits the 8-byte key.
constexpr int kLevels = 3;
constexpr uint32_t kPrefixLength[kLevels] = {kMinMatch, 5, 8};
static_assert(kPrefixLength[0] == kMinMatch && kPrefixLength[0] < kPrefixLength[1] &&
                  kPrefixLength[1] < kPrefixLength[2] && kPrefixLength[2] <= sizeof(uint64_t),
              "levels grow from kMinMatch up to the key's 8 bytes");

// Hash sizes of the levels. The 3-byte keys, which every search reads
// first, get the most room: on data with little to match, fewer searches
// then meet an entry that only hashes alike. Tuned (13 to 17 bits for
// level 0, 12 to 14 above) on random-1m.bin, audio-pcm.wav,
// already-compressed.png, tiles-8bpp.bin, texture-rgba.raw, wad-data.wad,
// code-x86.elf and text-game-scripts.txt; the 8-byte keys' 14 bits on
// random bytes over 3 to 5 symbols, whose 8-byte keys take thousands of
// values (their walks met half as many keys that only hash alike).
constexpr int kHashBits[kLevels] = {16, 13, 14};

// A chain link, one per slot and level: the entry entered before the
// slot's own in its chain, its low 16 bits. The slot of a position is its
// entry mod 4096, so that a walk steps from entry to entry by a load
// alone, the distance found aside from the entry's bits: a walk waits on
// each step's load before the next, and a step back (less one) put an
// addition and a subtraction on that path too. Stepping by entries made
// LZ10 11% faster on records.bin and 2-5% on the other typical files.
// Links of 32 bits cost sparse data 3% in writes that missed the cache.
typedef uint16_t ChainLink;

constexpr uint32_t kSlotMask = kWindow - 1;

// Inputs up to this length clear only the index entries they hash to, not
// the whole tables: tuned on 100-byte to 8 KiB pieces of the corpus (above
// it, clearing the tables whole costs less).
constexpr size_t kClearedByHash = 2048;

// The chains of one level. All zero newest[] is the empty index; link[] is
// read only at entries, which write it when they enter.
template <int kLevel>
struct HashChains {
  uint32_t newest[1u << kHashBits[kLevel]];  // [hash]: the newest entry's position
                                             // + 1, truncated to 32 bits; 0: none yet
  ChainLink link[kWindow];              // [slot]
};

struct ChainTables {
  HashChains<0> level0;
  HashChains<1> level1;
  HashChains<2> level2;
};

// The chains of level kLevel.
template <int kLevel>
inline HashChains<kLevel>& chains(ChainTables* tables) {
  static_assert(kLevels == 3, "one member per level");
  if constexpr (kLevel == 0) return tables->level0;
  else if constexpr (kLevel == 1) return tables->level1;
  else return tables->level2;
}

template <int kLevel>
inline const HashChains<kLevel>& chains(const ChainTables& tables) {
  return chains<kLevel>(const_cast<ChainTables*>(&tables));
}

// A level's hash of the prefix of a key. On 32-bit hosts a 64-bit product
// takes three multiplies, so there a prefix longer than a word hashes as
// the sum of two 32-bit products, one per half of the key, its high half
// shifted to drop the bytes past the prefix as hash_key does. Any hash
// keeps the chains exact; this one only spares the two multiplies that
// every position entered at the longer levels paid for each.
template <int kLevel>
inline uint32_t level_hash(uint64_t key) {
#if UINTPTR_MAX == UINT32_MAX
  constexpr uint32_t kLength = kPrefixLength[kLevel];
  if constexpr (kLength > sizeof(uint32_t)) {
    uint32_t prefix_high = uint32_t(key >> 32) << (64 - 8 * kLength);
    return (uint32_t(key) * 0x9E3779B1u + prefix_high * 0x85EBCA77u) >> (32 - kHashBits[kLevel]);
  }
#endif
  return common::hash_key<kPrefixLength[kLevel]>(key, kHashBits[kLevel]);
}

// Distance from p to the newest entry of a chain, as 32-bit arithmetic on
// truncated positions; above the window when no entry is within reach.
template <int kLevel>
inline uint32_t newest_distance(const HashChains<kLevel>& chains, uint32_t hash, size_t p) {
  return uint32_t(p + 1) - chains.newest[hash];
}

// The entry (position + 1, truncated) of p's search, from which a chain's
// entries give their distances.
inline uint32_t entry_of(size_t p) { return uint32_t(p + 1); }

// The entry entered before `entry` in its chain, as its link holds it.
template <int kLevel>
inline uint32_t older_entry(const HashChains<kLevel>& chains, uint32_t entry) {
  return chains.link[entry & kSlotMask];
}

// Whether `older`, the link of `entry`, names the position just before it.
inline bool steps_back_one(uint32_t entry, uint32_t older) { return ChainLink(entry - older) == 1; }

// Above every window: where a walk stops.
constexpr uint32_t kPastWindow = ~uint32_t(0);

// The distance from the search whose entry is at_p to `older`, the link of
// an entry `distance` away, as far as 16 bits tell it; kPastWindow unless
// it is farther. A link to an entry 65536 or more back may name a nearer
// one: stopping there keeps every walk going farther at each step. Tested
// by the walks, off the path of their loads: a link kept within reach when
// entered instead cost every position entered more than the walks gained.
inline uint32_t farther_distance(uint32_t at_p, uint32_t older, uint32_t distance) {
  uint32_t next = ChainLink(at_p - older);
  return next > distance ? next : kPastWindow;
}

// Positions below it have a whole key's 8 bytes after them.
inline size_t whole_keys_end(size_t n) { return n > sizeof(uint64_t) ? n - sizeof(uint64_t) + 1 : 0; }

class ChainIndex {
 public:
  ChainIndex(const uint8_t* in, size_t n, uint32_t min_distance, ChainTables* tables)
      : in_(in), n_(n), whole_keys_end_(whole_keys_end(n)), min_distance_(min_distance), tables_(tables) {}

  const ChainTables& tables() const { return *tables_; }

  // Empties the index before its first use; the links are written before
  // they are read. A short input clears only the newest entries its
  // positions hash to, which are all that its searches and entries read; a
  // longer one the whole tables. Run once a call, so it is kept out of the
  // search's code.
  __attribute__((noinline, cold)) void prepare() {
    if (!clears_whole_tables()) {
      for (size_t q = 0; q < n_; ++q) clear_newest<0>(common::load_key(in_ + q, n_ - q), n_ - q);
    } else {
      clear_all_newest<0>();
    }
    ready_ = true;
  }

  bool ready() const { return ready_; }

  // How many positions of the window of a search at p level 0 has yet to
  // enter. The longer levels' own are counted as their catch-ups enter
  // them (longer_caught_up): a search that the few candidates or the runs
  // answer enters none, and while searches go on to those levels the stay
  // keeps them up to level 0.
  size_t backlog(size_t p) const {
    return p - resume_in_window(indexed_end_, p);
  }

  // The positions that the longer levels' catch-ups have entered so far.
  size_t longer_caught_up() const { return longer_caught_up_; }

  // Whether prepare() clears the whole tables, not only the input's hashes.
  bool clears_whole_tables() const { return n_ > kClearedByHash; }

  // Brings the index to hold every position of the window of a search at p
  // that lies at least min_distance_ before p, and no nearer one. Inlined:
  // between literals it enters a single position. While searches have
  // lately gone on to the longer levels (longer_levels_too), these are
  // entered along with level 0, in one pass. The single position's bound
  // stays even where the caller knows p has a whole key after it: sparing
  // it cost near-periodic data 10% (period 2, a byte changed every 12-30),
  // on the same instructions.
  __attribute__((always_inline)) void enter_eligible_positions(size_t p, bool longer_levels_too) {
    if (longer_levels_too && longer_indexed_end_ == indexed_end_) {
      indexed_end_ = longer_indexed_end_ = enter_up_to<kLevels - 1>(p);
    } else {
      indexed_end_ = enter_up_to<0>(p);
    }
  }

  // The searches from p on, below stop (at most whole_keys_end), one at a
  // time, right after the search at p - 1 entered its positions, as far as
  // the first whose level-0 chain has an entry in its window: enters each
  // one's eligible position, as enter_eligible_positions does, and reads
  // its chain's newest entry. Returns that search's position, the entry's
  // distance left in *nearest, or stop when no search before it has one
  // (those before stop then are all entered). The loop keeps what it
  // reads in registers, which a caller's writes of literals would have
  // made it reload at every search.
  __attribute__((always_inline)) size_t enter_to_candidate(size_t p, size_t stop, bool longer_levels_too,
                                                           uint32_t* nearest) {
    if (longer_levels_too && longer_indexed_end_ == indexed_end_) {
      p = enter_to_candidate<kLevels - 1>(p, stop, nearest);
      longer_indexed_end_ = indexed_end_;
      return p;
    }
    return enter_to_candidate<0>(p, stop, nearest);
  }

  // Brings the longer levels up to level 0, from no farther than the
  // window of the search at p: the positions they skip have left the window
  // of every search from then on, so a link that passes over them leads
  // out of the window. The test is inlined: where searches go on to the
  // longer levels one after another, these are entered along with level 0
  // and already up to it.
  __attribute__((always_inline)) void enter_longer_levels(size_t p) {
    if (longer_indexed_end_ != indexed_end_) enter_longer_levels_behind(p);
  }

 private:
  // Where the longer levels go on entering for a search at p: where they
  // stopped, or the window's start if that lies farther back.
  size_t longer_levels_resume(size_t p) const {
    return resume_in_window(longer_indexed_end_, p);
  }

  __attribute__((noinline)) void enter_longer_levels_behind(size_t p) {
    size_t start = longer_levels_resume(p);
    size_t end = start;
    size_t stop = indexed_end_ < whole_keys_end_ ? indexed_end_ : whole_keys_end_;
    for (; end < stop; ++end) insert<1, kLevels - 1>(end, common::load64(in_ + end), sizeof(uint64_t));
    for (; end < indexed_end_; ++end) {
      insert<1, kLevels - 1>(end, common::load_key(in_ + end, n_ - end), n_ - end);
    }
    longer_indexed_end_ = end;
    longer_caught_up_ += end - start;
  }

  template <int kLastLevel>
  __attribute__((always_inline)) size_t enter_to_candidate(size_t p, size_t stop, uint32_t* nearest) {
    PACKCODECS_INVARIANT(p < stop && stop <= whole_keys_end_ && p >= min_distance_ &&
                         indexed_end_ == p - min_distance_);
    const uint8_t* const in = in_;
    const size_t entered_behind = min_distance_;
    do {
      size_t entered = p - entered_behind;
      insert<0, kLastLevel>(entered, common::load64(in + entered), sizeof(uint64_t));
      uint32_t distance = newest_distance(tables_->level0, level_hash<0>(common::load64(in + p)), p);
      if (distance <= (p < kWindow ? uint32_t(p) : kWindow)) {
        *nearest = distance;
        break;
      }
    } while (++p != stop);
    size_t last_search = p == stop ? p - 1 : p;
    indexed_end_ = last_search - entered_behind + 1;
    return p;
  }

  // Enters the positions from indexed_end_ on at the levels up to
  // kLastLevel, and returns the new end.
  template <int kLastLevel>
  __attribute__((always_inline)) size_t enter_up_to(size_t p) {
    size_t eligible_end = p - min_distance_ + 1;
    // After a literal, one position with a whole key after it: the common
    // case, taken without the bounds of the general one.
    if (indexed_end_ + 1 == eligible_end && eligible_end <= whole_keys_end_) {
      insert<0, kLastLevel>(indexed_end_, common::load64(in_ + indexed_end_), sizeof(uint64_t));
      return eligible_end;
    }
    size_t end = resume_in_window(indexed_end_, p);
    // Positions with a whole key's bytes after them, then the last few.
    size_t stop = eligible_end < whole_keys_end_ ? eligible_end : whole_keys_end_;
    for (; end < stop; ++end) insert<0, kLastLevel>(end, common::load64(in_ + end), sizeof(uint64_t));
    for (; end < eligible_end; ++end) {
      insert<0, kLastLevel>(end, common::load_key(in_ + end, n_ - end), n_ - end);
    }
    return end;
  }

  // A position becomes the newest entry of its chain at each level whose
  // prefix fits in the `available` bytes from it on. Positions are indexed
  // only for a search at a later p with kMinMatch bytes from p on, so every
  // one joins level 0.
  template <int kLevel, int kLastLevel>
  void insert(size_t position, uint64_t key, size_t available) {
    if (available < kPrefixLength[kLevel]) return;
    HashChains<kLevel>& level = chains<kLevel>(tables_);
    uint32_t hash = level_hash<kLevel>(key);
    uint32_t entry = entry_of(position);
    level.link[entry & kSlotMask] = ChainLink(level.newest[hash]);
    level.newest[hash] = entry;
    if constexpr (kLevel < kLastLevel) insert<kLevel + 1, kLastLevel>(position, key, available);
  }

  template <int kLevel>
  void clear_newest(uint64_t key, size_t available) {
    if (available < kPrefixLength[kLevel]) return;
    chains<kLevel>(tables_).newest[level_hash<kLevel>(key)] = 0;
    if constexpr (kLevel + 1 < kLevels) clear_newest<kLevel + 1>(key, available);
  }

  template <int kLevel>
  void clear_all_newest() {
    std::memset(chains<kLevel>(tables_).newest, 0, sizeof chains<kLevel>(tables_).newest);
    if constexpr (kLevel + 1 < kLevels) clear_all_newest<kLevel + 1>();
  }

  const uint8_t* in_;
  size_t n_;
  size_t whole_keys_end_;
  uint32_t min_distance_;
  ChainTables* tables_;
  size_t indexed_end_ = 0;              // positions below it in the window are indexed
  size_t longer_indexed_end_ = 0;       // the same for the levels above 0
  size_t longer_caught_up_ = 0;         // positions entered by enter_longer_levels_behind
  bool ready_ = false;                  // newest[] cleared
};

}  // namespace slidepack

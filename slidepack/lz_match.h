// Match finder of the LZ10 and LZ11 encoders.
//
// Which match it returns. At position p of an input of n bytes, with length
// cap C (18 for LZ10, 65808 for LZ11) and smallest allowed distance
// dmin = mindisp + 1, let W = min(p, 4096) and M = min(n - p, C). For every
// distance D from dmin to W, K(D) is the number of leading bytes at p - D that
// equal those at p, counted up to M (the source may run into the bytes being
// encoded). The finder returns the largest K(D), and among the distances that
// reach it the largest D. A length below 3 means no match: the caller writes
// a literal.
//
// The exhaustive search that defines the encoders' output tries D from W down
// to dmin, keeps a candidate only when it is strictly longer than the best so
// far, and stops at the first candidate that reaches M. Whatever the order of
// its steps, that search ends with the longest K (M when any candidate reaches
// it) and, among the candidates of that length, the one it met first, which is
// the farthest. Any procedure that yields the same maximum and the same
// farthest distance among equals writes the same bytes; this one visits far
// fewer candidates.
//
// The index. Hash chains hold the earlier positions of the window at three
// levels, keyed by the first 3 (kMinMatch), 5 and 8 bytes at a position
// (kPrefixLength). The longer keys keep walks short on repetitive and
// low-entropy data: on random bytes over two symbols a 5-byte key takes only
// 32 values, an 8-byte one 256. Entries are only ever added, never removed:
// per level, newest[hash] holds the last position entered with that hash,
// and each position's slot in a ring of 4096 (slot = position mod 4096)
// holds the step back to the entry entered before it with the same hash.
// Positions enter in increasing order, so a chain read from newest[hash]
// goes from the nearest entry toward older ones; it is read only while the
// distance stays within the window W, which is how entries that have left
// the window are recognised. Within the window this reading is exact: an
// entry at distance d <= W wrote its slot when it entered, and the only
// later position with that slot lies 4096 after it, at p or beyond, not yet
// entered. Positions (plus one, so that 0 is "none") are kept as 32 bits;
// on an input past 4 GiB a stale newest[hash] may come out, after
// truncation, as a distance within the window (read by a search) or a step
// within reach (taken when a position enters). It then names some real
// position of the window whose own chain is read from there on. That
// happens only when no older entry with this hash is left in reach, since
// every entry updates newest[hash]; what is read instead is a list of window
// positions that merely need measuring, still farther at every step.
// Runs of one repeated byte are crossed by reading the bytes, not the
// links: when an entry's key is one byte repeated, every position just
// before it that holds that byte starts the same key and so is an entry
// too, and the chain goes on from the farthest of them.
// A position enters the index only once it is at least dmin before the
// search position, so every entry of a chain within the window is an
// eligible candidate and no walk passes over nearer ones. Every eligible
// position of the window is in the index, inside matches too, except
// the last few of the input that have fewer bytes after them than a level's
// prefix: those cannot start a match that long. Indexing is
// lazy: positions are entered just before a search needs them, and those
// that have left the window by then never are (runs answered by step 1
// below never touch the index). The longer levels are entered later
// still: only a search that goes on to them (step 4 below) brings them up
// to level 0, starting no farther than its window, so where level-0 chains
// are short most positions leave the window without ever entering them.
// When mindisp leaves at most kInPlaceRange distances, the index is not
// used at all: every search tries them all in place, as the exhaustive
// search does. After a search without a match the positions up to the next
// one where some distance starts kMinMatch equal bytes are found a word at
// a time and answered as no match; where the farthest distance reaches M,
// the stretch where it goes on doing so is measured once, as in step 1.
// A chain may also hold positions whose prefix only hashes alike; measuring
// them simply gives a short length.
// The finder's memory comes with any content. Only newest[] is read before
// it is written, so it is cleared when the index is first needed (never,
// where mindisp leaves few distances or none): whole, or on a short input
// only at the hashes of its positions, which are all it can read. The first
// mindisp + 1 positions have no distance to try, and with mindisp of 4096
// or more none has: those positions are known literals.
//
// Candidate order, for one search:
// 1. When the previous search reached M at one of the kFarBand farthest
//    distances (runs, short periods, repeated units), the distances W,
//    W - 1, ... down to kFarScan past that one (the band), and up to reach_
//    more, are tried in place, without the index, exactly as the
//    exhaustive search does; so are the reach_ farthest ones after a search
//    answered this way (by a candidate that reaches M, or by the best of a
//    wide window tried whole). A candidate that reaches M is the answer: it
//    is the farthest one that does, and is looked for first: the band
//    alone, then the distances past it. The first kFirstTries candidates
//    cost a word comparison each; past them, eight at a time are tested by
//    their first, middle and last bytes (three words for the eight), and
//    the few that pass are compared word by word over the whole of M. The
//    band costs no credit and an answer there leaves reach_ as it is. If
//    the distances tried are all there are, their best is the answer.
//    Otherwise the index searches the nearer distances only (steps 2 to 4,
//    with W the nearest distance not tried), and the best of this step wins
//    a tie with the index's, being farther.
//    The distances tried past the band are paid from a credit earned by
//    every position the searches pass, so on any input they cost at most
//    kScanCreditPerByte candidates per byte; reach_ grows where such tries
//    find the answer, or where the index found it at a depth a somewhat
//    longer try would have reached, and halves where no distance reached M.
//    Once the window is full, the farthest distance is the same for every
//    search; how far the bytes from p on equal those a window back is then
//    measured once, and the searches that follow inside that stretch are
//    answered from it without a comparison.
// 2. If p's level-0 chain has no entry in the window, no candidate has 3
//    bytes: no match.
// 3. If that chain holds at most kFewCandidates entries within the window,
//    they are all the candidates with kMinMatch bytes: each is measured and
//    the farthest of the longest is the answer.
// 4. Otherwise, on LZ10 when M is the cap, an earlier search's answer for
//    the same M bytes may give this one at once (see "Cap hints" below).
//    Then levels are searched from the longest prefix down. Level i
//    is used only when M reaches its prefix length L(i); its chain holds
//    every candidate with K >= L(i). If a level finds a candidate of at
//    least L(i) bytes, its best is the answer. If not, no candidate reaches
//    L(i), and the level below is searched from scratch. There, every
//    candidate is shorter than L(i), so its walk's limit is
//    min(M, L(i) - 1) instead of M.
//    - The top level's entries from dmin to W are first gathered nearest
//      first, as spans of consecutive distances (a run is one span), into
//      the work block, and then tried in the opposite order, farthest first,
//      keeping strictly longer candidates, up to the first that reaches the
//      limit: the exhaustive search's own rule and stop, on a superset of
//      the candidates that can matter.
//    - Below it the limit is under 8 bytes, so when p has 8 bytes after it
//      one 8-byte comparison gives a candidate's exact length, capped at the
//      limit. The chain is then tried in a single pass, nearest first,
//      keeping every candidate at least as long as the best: a tie moves the
//      best farther, so the pass ends with the longest and, among those, the
//      farthest, the answer of the farthest-first walk. In a run of one
//      byte, the entries with at least the limit's number of bytes of the
//      run ahead of them all have the same length (the number of leading
//      bytes of p equal to the run's, capped at the limit), so only the
//      farthest of them is tried.
//      Near the end of the input these levels take the gather-and-walk path
//      of the top level.
// 5. Crowded searches. Where a chain search passes its budget of visits
//    (kChainBudget), its partial result is dropped and the occurrence maps
//    of lz_occurrence.h answer instead, for that search and a stay of the
//    following ones; then the chains are tried again. The maps test one
//    offset of every candidate at once, so their cost does not grow with
//    the candidates tied at a length: see search_maps for the argument.
// Either way the answer is the exhaustive one.
//
// Measuring a candidate on the top level and in the band, with B the best
// length so far (B < M):
// - A candidate longer than B equals p in all its bytes up to offset B: one
//   whose 8 bytes ending at offset B (its byte at B while B < 7) differ
//   from p's is skipped after one comparison. On data of few symbols a
//   single byte would let half of the tied candidates through.
// - Otherwise bytes are compared 8 at a time (unaligned loads through memcpy,
//   the first difference found from the lowest set bit of the xor).
// - Overlap shortcut, for candidates that lie inside the match of an earlier
//   one. Let candidate q1 have exact length k1 < M and q2 = q1 + d with
//   d < k1, t = k1 - d. The bytes at q2 + i equal those at p + d + i for
//   i < t, and the byte at q2 + t (= q1 + k1) differs from p + k1. With s the
//   number of leading bytes that agree between p and p + d (counted up to
//   t + 1): if s < t, K(q2) = s; if s > t, K(q2) = t; only if s = t the
//   comparison goes on from offset t. The value s is cached per d and grown
//   only on demand. On periodic data, where thousands of candidates match
//   for hundreds of bytes each, this measures each one in constant time.
//
// Worst cases. Every level reads its chain's whole stretch in the window:
// up to the window's 4096 positions on data of one repeated pattern whose
// period is above 1 (a run of one byte is one span, read 8 bytes a step),
// which is why the band of step 1 comes first. The top level's walk then
// stops at the first candidate that reaches the limit, and without a stop
// most candidates cost one byte comparison; a lower level costs one 8-byte
// comparison per candidate. Entering a position costs a constant time per
// level, and each position is entered at most once. Step 5 bounds a search
// that would read thousands of tied candidates (near-periodic data with
// scattered changes, sparse data, few-symbol runs) by the budget plus, per
// compared offset, a word operation per 64 candidates; the maps cost one
// bit per position entered and are kept only while searches use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "lz_format.h"
#include "lz_occurrence.h"
#include "lz_runs.h"

namespace slidepack {

using common::Match;

// The band of step 1: the previous answer's distance from the window's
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
// Inputs up to this length clear only the index entries they hash to, not
// the whole tables: tuned on 100-byte to 8 KiB pieces of the corpus (above
// it, clearing the tables whole costs less).
constexpr size_t kClearedByHash = 2048;
// Inputs up to this length leave the cap hints unused, which would cost
// more to clear than they save: tuned on the small inputs of bench.py.
constexpr size_t kHintedLength = 4096;
// Inputs up to this length leave the run index unused: not tuned yet.
constexpr size_t kRunIndexedLength = 4096;
// A cap hint that answers saves a chain search, worth kHintWorth hints read
// in vain; when the credit of kHintCredit is spent, the hints pause for
// kHintPause bytes. Tuned on tiles-8bpp.bin, text-game-scripts.txt and
// random bytes over 2 to 5 symbols, where no hint answers.
constexpr uint32_t kHintWorth = 24;
constexpr uint32_t kHintCredit = 256;
constexpr size_t kHintPause = 65536;
// The cap hints' hash multiplies the first and the last word of a key by
// different odd constants, so that the two cannot cancel where they agree.
constexpr uint64_t kCapMultiplier = 0xC2B2AE3D27D4EB4Full;
constexpr uint32_t kSlotMask = kWindow - 1;
// Crowded searches. A chain search pays kSpanCost visits per span it
// gathers, kLinkCost per candidate a lower level weighs, and on the top
// level's walk a visit per kProbesPerVisit candidates that one byte
// comparison passes over and kWeighCost per candidate measured (LZ11, whose
// comparisons run long; kLz10WeighCost on LZ10). Past kChainBudget it gives
// way to the occurrence maps, which then answer the next kCrowdedStay
// searches, twice as many after each stay that the chains could not end, up
// to kLongestCrowdedStay. All tuned on tiles-8bpp.bin, text-game-scripts.txt,
// period 2, 3 and 7 with a byte changed every 12-30, zeros with a random
// byte every 8-24 and runs of 1-8 and 2-6 of 2 symbols.
constexpr uint32_t kChainBudget = 1024;
constexpr uint32_t kSpanCost = 4;
constexpr uint32_t kLinkCost = 2;
constexpr uint32_t kProbesPerVisit = 8;
constexpr uint32_t kWeighCost = 4;
constexpr uint32_t kLz10WeighCost = 2;
constexpr uint32_t kCrowdedStay = 8;
constexpr uint32_t kLongestCrowdedStay = 256;
// Offsets a search of the maps compares before it measures the candidates
// still alive directly (LZ11 only: LZ10's cap is below it); not tuned yet.
constexpr uint32_t kMapPasses = 64;
// A level-0 chain of at most this many entries within the window is
// measured whole, without the longer levels: tuned (2, 4, 8, 16) on
// texture-rgba.raw, text-game-scripts.txt, tiles-8bpp.bin, audio-pcm.wav and
// code-arm.elf.
constexpr uint32_t kFewCandidates = 4;
static_assert(kWindow + kMapPasses <= kRingBits, "the ring holds what one search reads");

// Key lengths of the chain levels, shortest first; each fits the 8-byte key.
constexpr int kLevels = 3;
constexpr uint32_t kPrefixLength[kLevels] = {kMinMatch, 5, 8};
static_assert(kPrefixLength[0] == kMinMatch && kPrefixLength[0] < kPrefixLength[1] &&
                  kPrefixLength[1] < kPrefixLength[2] && kPrefixLength[2] <= sizeof(uint64_t),
              "levels grow from kMinMatch up to the key's 8 bytes");

// A chain link, one per slot and level: the distance from the slot's
// position to the next older entry of its chain; kNoLink: none within reach.
constexpr uint32_t kNoLink = kWindow + 1;

// Hash sizes of the levels. The 3-byte keys, which every search reads
// first, get the most room: on data with little to match, fewer searches
// then meet an entry that only hashes alike. Tuned (13 to 17 bits for
// level 0, 12 to 14 above) on random-1m.bin, audio-pcm.wav,
// already-compressed.png, tiles-8bpp.bin, texture-rgba.raw, wad-data.wad,
// code-x86.elf and text-game-scripts.txt.
constexpr int kHashBits[kLevels] = {16, 13, 13};

// The chains of one level. All zero newest[] is the empty index; link[] is
// read only at entries, which write it when they enter.
template <int kLevel>
struct HashChains {
  uint32_t newest[1u << kHashBits[kLevel]];  // [hash]: the newest entry's position
                                             // + 1, truncated to 32 bits; 0: none yet
  uint16_t link[kWindow];               // [slot]: see kNoLink
};

// Entries at the distances nearest to farthest, all of one chain.
struct ChainSpan {
  uint16_t nearest;
  uint16_t farthest;
};

// LZ10's cap hints, keyed by a hash of all kLz10MaxMatch bytes from a
// position on: [hash] holds one plus the farthest position with those
// bytes in the window of the last search of a key of that hash, 0 for none
// yet; 64 bits, so that no position wraps. Tuned (8 to 14 bits) on
// tiles-8bpp.bin, text-game-scripts.txt and texture-rgba.raw: above 9
// bits, few more searches found their answer here.
constexpr int kCapHintBits = 9;

struct MatchIndex {
  HashChains<0> level0;
  HashChains<1> level1;
  HashChains<2> level2;
  uint64_t cap_hints[1u << kCapHintBits];
  ChainSpan walk[kWindow];              // one chain's spans, nearest first
  OccurrenceMaps maps;
  RunTables runs;
};

// The chains of level kLevel.
template <int kLevel>
inline HashChains<kLevel>& chains(MatchIndex* index) {
  static_assert(kLevels == 3, "one member per level");
  if constexpr (kLevel == 0) return index->level0;
  else if constexpr (kLevel == 1) return index->level1;
  else return index->level2;
}

template <int kLevel>
inline uint32_t level_hash(uint64_t key) {
  return common::hash_key<kPrefixLength[kLevel]>(key, kHashBits[kLevel]);
}

// Best match of one search among the candidates shown to it, in the order
// they are shown (farthest first). Holds the overlap shortcut's state.
class CandidateRanking {
 public:
  // Only candidates longer than at_least_minus_one count.
  CandidateRanking(const uint8_t* in, size_t p, uint32_t limit, uint32_t at_least_minus_one)
      : in_(in), p_(p), limit_(limit), best_length_(at_least_minus_one) {
    note_tail();
  }

  // A longer candidate at q has the bytes of p up to p + best_length() at
  // q on: the 8 that end there are compared at once once the best has 7
  // bytes, else the one at best_length(). The walks test that first,
  // inline, and call weigh() only for the few candidates that pass.
  bool may_be_longer(size_t q) const {
    if (best_length_ >= kTailBytes - 1) return common::load64(in_ + q + best_length_ - (kTailBytes - 1)) == tail_;
    return in_[q + best_length_] == in_[p_ + best_length_];
  }

  // Measures the candidate at q; true once one reaches the limit.
  __attribute__((noinline)) bool weigh(size_t q) {
    uint32_t length = measure(q);
    if (length <= best_length_) return false;
    best_length_ = length;
    best_position_ = q;
    found_ = true;
    if (length == limit_) return true;
    note_tail();
    return false;
  }

  uint32_t best_length() const { return best_length_; }
  bool found() const { return found_; }
  Match match() const {
    return Match{best_length_, uint32_t(p_ - best_position_)};
  }

 private:
  static constexpr uint32_t kTailBytes = sizeof(uint64_t);

  // The bytes of p that may_be_longer compares; p + best_length() is below
  // the limit, so within the input.
  void note_tail() {
    if (best_length_ >= kTailBytes - 1) tail_ = common::load64(in_ + p_ + best_length_ - (kTailBytes - 1));
  }

  uint32_t measure(size_t q) {
    uint32_t length;
    size_t shift = q - known_position_;
    if (known_length_ > 0 && shift < known_length_) {
      uint32_t tail = known_length_ - uint32_t(shift);
      uint32_t agree = self_agreement(uint32_t(shift), tail + 1);
      length = agree != tail ? (agree < tail ? agree : tail)
                             : tail + common::match_length(in_ + q + tail, in_ + p_ + tail, limit_ - tail);
    } else {
      length = common::match_length(in_ + q, in_ + p_, limit_);
    }
    PACKCODECS_INVARIANT(length == common::match_length(in_ + q, in_ + p_, limit_));
    if (length < limit_) {
      known_position_ = q;
      known_length_ = length;
    }
    return length;
  }

  // Leading bytes that agree at p and p + shift, at most limit; cached.
  uint32_t self_agreement(uint32_t shift, uint32_t limit) {
    if (shift != self_shift_) {
      self_shift_ = shift;
      self_length_ = 0;
      self_exact_ = false;
    }
    if (!self_exact_ && self_length_ < limit) {
      const uint8_t* at = in_ + p_ + self_length_;
      self_length_ += common::match_length(at, at + shift, limit - self_length_);
      self_exact_ = self_length_ < limit;
    }
    return self_length_ < limit ? self_length_ : limit;
  }

  const uint8_t* in_;
  size_t p_;
  uint32_t limit_;
  uint32_t best_length_;
  uint64_t tail_ = 0;                   // the 8 bytes of p ending at best_length_
  size_t best_position_ = 0;
  bool found_ = false;
  size_t known_position_ = 0;           // last candidate measured exactly, below limit
  uint32_t known_length_ = 0;           // its length; 0: none yet
  uint32_t self_shift_ = 0;
  uint32_t self_length_ = 0;
  bool self_exact_ = false;
};

// The bytes of p up to a limit of at least 8, as words to compare with a
// candidate's: the first, the second and the last (overlapping the one
// before it), which hold every byte of a limit up to 24; a longer one is
// measured past the first word.
class LimitWords {
 public:
  LimitWords(const uint8_t* at, uint32_t limit)
      : limit_(limit),
        last_(limit - sizeof(uint64_t)),
        second_(last_ < sizeof(uint64_t) ? last_ : sizeof(uint64_t)),
        at_(at),
        second_word_(common::load64(at + second_)),
        last_word_(common::load64(at + last_)) {}

  // Whether the bytes at q after its first word, which equals p's, all
  // equal p's up to the limit.
  bool rest_equal(const uint8_t* q) const {
    if (common::load64(q + last_) != last_word_) return false;
    if (limit_ <= kWordsHeld) return common::load64(q + second_) == second_word_;
    size_t rest = limit_ - sizeof(uint64_t);
    return common::match_length(q + sizeof(uint64_t), at_ + sizeof(uint64_t), rest) == rest;
  }

  // The longest limit whose every byte the three words hold.
  static constexpr uint32_t kWordsHeld = 3 * sizeof(uint64_t);

 private:

  uint32_t limit_;
  size_t last_;
  size_t second_;
  const uint8_t* at_;
  uint64_t second_word_;
  uint64_t last_word_;
};

template <uint32_t kCap>
class MatchFinder {
  static_assert(kCap <= kAgreementSpan, "an agreement measured at once covers a whole match");

 public:
  // Bytes of memory the finder works in, whatever the input's length: the
  // index, bounded by the window.
  static constexpr size_t kMemorySize = sizeof(MatchIndex);
  static constexpr size_t kMemoryAlignment = alignof(MatchIndex);

  // memory: kMemorySize bytes, aligned to kMemoryAlignment, of any content;
  // the finder clears what it reads (see prepare_index). A negative mindisp
  // is taken as 0.
  MatchFinder(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* memory)
      : in_(in),
        n_(n),
        whole_keys_end_(n > sizeof(uint64_t) ? n - sizeof(uint64_t) + 1 : 0),
        min_distance_(uint32_t(mindisp < 0 ? 0 : mindisp) + 1u),
        scan_whole_range_(min_distance_ + kInPlaceRange > kWindow),
        index_(reinterpret_cast<MatchIndex*>(memory)),
        unmatched_end_(min_distance_ > kWindow || min_distance_ > n ? n : min_distance_),
        maps_(in),
        runs_(in) {}

  // Inlined for the stretches where the answer is already known: cap-long
  // matches a window back (see window_back_reaches_limit) and positions
  // without a match (see unmatched_end_); there a search costs a compare.
  __attribute__((always_inline)) Match find(size_t p) {
    if (p < unmatched_end_) {
      PACKCODECS_INVARIANT(!has_match(p));
      return Match{0, 0};
    }
    if (p + kCap <= agreement_end_) return checked(p, Match{kCap, kWindow});
    return checked(p, search(p));
  }

  // How many positions from p on are known to have no match: the greedy
  // parse codes each of them as a literal.
  size_t known_literals(size_t p) const { return p < unmatched_end_ ? unmatched_end_ - p : 0; }

  // How many of the next searches from p on are known to give cap-long
  // matches at the window's distance, each starting where the last ends.
  size_t known_window_matches(size_t p) const {
    return p + kCap <= agreement_end_ ? (agreement_end_ - p) / kCap : 0;
  }

 private:
  // An answer is no match, or one of exactly its length (below the limit
  // the next byte differs) at an allowed distance.
  Match checked(size_t p, Match match) const {
    PACKCODECS_INVARIANT(match.length < kMinMatch || is_exact_answer(p, match));
    return match;
  }

  // Whether some allowed distance has kMinMatch bytes that equal p's: a
  // check of the known stretches without a match, where few distances or
  // none are allowed.
  bool has_match(size_t p) const {
    if (n_ - p < kMinMatch) return false;
    size_t window = p < kWindow ? p : kWindow;
    for (size_t distance = min_distance_; distance <= window; ++distance) {
      if (common::match_length(in_ + p - distance, in_ + p, kMinMatch) == kMinMatch) return true;
    }
    return false;
  }

  bool is_exact_answer(size_t p, Match match) const {
    size_t limit = n_ - p < kCap ? n_ - p : kCap;
    size_t window = p < kWindow ? p : kWindow;
    return match.distance >= min_distance_ && match.distance <= window && match.length <= limit &&
           common::match_length(in_ + p - match.distance, in_ + p, limit) == match.length;
  }

  __attribute__((noinline)) Match search(size_t p) {
    Match match{0, 0};
    size_t remaining = n_ - p;
    uint32_t limit = remaining < kCap ? uint32_t(remaining) : kCap;
    uint32_t window = p < kWindow ? uint32_t(p) : kWindow;
    if (limit < kMinMatch || window < min_distance_) return match;
    size_t farthest = p - window;
    size_t nearest = p - min_distance_;
    if (scan_whole_range_) return scan_few(p, limit, farthest, nearest);
    if (!index_ready_) prepare_index();
    if (band_ > 0 || scanning_) return search_far_first(p, limit, window);
    return remember_band(search_index(p, limit, window), limit, window);
  }

  // Cap hints. A search at p0 that reaches the cap returns the farthest
  // candidate q that does, so every position farther than q with the same
  // kCap bytes is out of its window, and so out of the window of every later
  // search. A later search at p with those bytes thus has q for its answer
  // while q is in its window: q is the farthest candidate there that
  // reaches the cap, and p - q > p0 - q >= dmin. A window narrowed by the
  // distances tried in place holds it too, as those reached nothing. The
  // hint is a hash's, so the bytes are checked: a hint left by other bytes
  // names a position whose bytes differ from p's. A search that finds no
  // candidate reaching the cap leaves p0 itself as the hint when every
  // distance from 1 is allowed: p0 has its own bytes, and no position of
  // its window has them. (With a larger mindisp, the positions just before
  // p0, which its search does not see, could have them and be farther.)
  // Only inputs long enough to repay clearing the hints use them, and only
  // the searches that go on to the longer levels: the others cost too
  // little for a hint to repay its hash. Where hints seldom answer, they
  // pause: a hint left before stays true, so reading none for a while loses
  // nothing but the answers they would have given.
  static constexpr bool kUsesCapHints = kCap == kLz10MaxMatch;

  bool uses_cap_hints(uint32_t limit) const { return kUsesCapHints && limit == kCap && n_ > kHintedLength; }

  void note_cap_answer(size_t p, uint32_t hint, Match match) {
    if (match.length == kCap || min_distance_ == 1) {
      if (!hints_ready_) clear_cap_hints();
      size_t farthest = match.length == kCap ? p - match.distance : p;
      index_->cap_hints[hint] = farthest + 1;
    }
  }

  __attribute__((noinline, cold)) void clear_cap_hints() {
    std::memset(index_->cap_hints, 0, sizeof index_->cap_hints);
    hints_ready_ = true;
  }

  // The answer at p from its hint, the cap_hash of its bytes, within
  // distances up to window; false, with match untouched, when there is none.
  bool hinted_cap_answer(size_t p, uint32_t hint, uint32_t window, Match* match) const {
    if (!hints_ready_) return false;
    uint64_t hinted = index_->cap_hints[hint];
    if (hinted == 0 || p - (hinted - 1) > window) return false;
    size_t distance = p - (hinted - 1);
    PACKCODECS_INVARIANT(distance >= min_distance_);
    if (!same_cap_bytes(in_ + p - distance, in_ + p)) return false;
    *match = Match{kCap, distance};
    return true;
  }

  // Hash of the kCap bytes at q, read as three words: 0-7, 8-15, 10-17.
  static uint32_t cap_hash(const uint8_t* q) {
    uint64_t mixed = common::load64(q) * common::kHashMultiplier ^ common::load64(q + 8) ^
                     common::load64(q + kCap - 8) * kCapMultiplier;
    return uint32_t((mixed * common::kHashMultiplier) >> (64 - kCapHintBits));
  }

  static bool same_cap_bytes(const uint8_t* a, const uint8_t* b) {
    return common::load64(a) == common::load64(b) && common::load64(a + 8) == common::load64(b + 8) &&
           common::load64(a + kCap - 8) == common::load64(b + kCap - 8);
  }

  // Step 1: the farthest distances tried in place, then the index for the
  // nearer ones. A path of its own, so that search()'s common one, the
  // index's, carries none of its state.
  __attribute__((always_inline)) Match search_far_first(size_t p, uint32_t limit, uint32_t window) {
    size_t farthest = p - window;
    size_t nearest = p - min_distance_;
    // The band on its own first: an answer there, the common case on runs
    // and short periods, spends no credit and leaves reach_ as it is.
    size_t band_end = band_ < nearest - farthest + 1 ? farthest + band_ : nearest + 1;
    size_t reaching = farthest_reaching(p, limit, farthest, band_end);
    if (reaching != band_end) {
      scanning_ = true;
      return Match{limit, p - reaching};
    }
    earn_scan_credit(p);
    uint32_t tried = band_ + (scan_credit_ < reach_ ? scan_credit_ : reach_);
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
      if (used > band_) reach_ = reach_ < kWindow / kReachGrowth ? reach_ * kReachGrowth : kWindow;
      return in_place;
    }
    band_ = 0;
    if (scan_end == nearest) return in_place;
    Match match = search_index(p, limit, window - tried);
    // A tie goes to the distances tried in place, which are the farther.
    if (in_place.length >= kMinMatch && in_place.length >= match.length) match = in_place;
    adapt_reach(match.length == limit ? window - match.distance + 1 : kNoReach);
    return remember_band(match, limit, window);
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

  // The answer among the distances from min_distance_ to window, by the
  // index: the chains or, in crowded searches, the occurrence maps.
  __attribute__((always_inline)) Match search_index(size_t p, uint32_t limit, uint32_t window) {
    Match match{0, 0};
    index_eligible_positions(p);
    // Every candidate of at least kMinMatch bytes is in p's level-0 chain.
    uint64_t key = common::load_key(in_ + p, n_ - p);
    uint32_t nearest_candidate = newest_distance(chains<0>(index_), level_hash<0>(key), p);
    if (nearest_candidate > window) return match;
    longer_levels_wanted_ =
        !(p < whole_keys_end_ && search_few(p, key, nearest_candidate, limit, window, &match));
    if (!longer_levels_wanted_) return match;
    if (!uses_cap_hints(limit) || p < hints_resume_at_) return search_longer(p, key, limit, window);
    uint32_t hint = cap_hash(in_ + p);
    if (hinted_cap_answer(p, hint, window, &match)) {
      hint_credit_ = hint_credit_ < kHintCredit - kHintWorth ? hint_credit_ + kHintWorth : kHintCredit;
      return match;
    }
    if (--hint_credit_ == 0) {
      hints_resume_at_ = p + kHintPause;
      hint_credit_ = kHintCredit;
    }
    match = search_longer(p, key, limit, window);
    note_cap_answer(p, hint, match);
    return match;
  }

  // Run searches: p starts z >= kShortestRun bytes b. A candidate that is
  // longer than z has at offset z the byte x = in[p + z] that ends p's run
  // (when z < limit), so it lies z bytes before the end of a run of b of at
  // least z bytes ended by x: the run index names those, and the longest of
  // them, the farthest among equals, is the answer. Without one, every
  // candidate measures the bytes b it starts, up to z: the answer is the
  // farthest of the most, each run's first position within the window
  // standing for the run. p's own run, which ends past p and so is not
  // held, gives z at its first position; the runs that end before p are all
  // held, but for those under kShortestRun bytes, whose candidates measure
  // less. So only when neither p's own run nor a held one holds a candidate
  // of kShortestRun bytes is the answer left to the chains.
  __attribute__((noinline)) bool search_runs(size_t p, uint32_t limit, uint32_t window, Match* match) {
    if (!runs_.ready()) runs_.prepare(&index_->runs);
    size_t window_start = p > kWindow ? p - kWindow : 0;
    runs_.record_runs(window_start, p);
    uint32_t z = uint32_t(common::run_length(in_ + p, limit));
    size_t lo = p - window;
    size_t hi = p - min_distance_;
    if (z < limit) {
      *match = runs_.best_ended_like(p, z, limit, lo, hi);
      if (match->length > 0) return true;
    }
    RunStart held = runs_.longest_start(in_[p], z, window_start, lo, hi);
    if (held.length < z) {
      size_t own = p + 1 - common::run_length_backward(in_ + p, p - lo + 1);
      if (own <= hi) held = RunStart{own, z};
    }
    if (held.length < kShortestRun) return false;
    *match = Match{held.length, p - held.start};
    return true;
  }

  // The answer by the longer levels, or in crowded searches by the
  // occurrence maps, where the few-candidate search could not give it.
  Match search_longer(size_t p, uint64_t key, uint32_t limit, uint32_t window) {
    Match match{0, 0};
    if (p < whole_keys_end_ && key == common::every_byte(uint8_t(key)) && n_ > kRunIndexedLength &&
        search_runs(p, limit, window, &match)) {
      longer_levels_wanted_ = false;
      return match;
    }
    if (crowded_searches_ == 0) {
      index_longer_levels(p);
      visits_ = 0;
      search_level<0>(p, key, limit, window, &match);
      if (visits_ <= kChainBudget) {
        crowded_stay_ = kCrowdedStay;
      } else {
        // Crowded again right after a stay: the next stay is longer.
        if (just_crowded_ && crowded_stay_ < kLongestCrowdedStay) crowded_stay_ *= 2;
        crowded_searches_ = crowded_stay_ + 1;
      }
      just_crowded_ = false;
    }
    if (crowded_searches_ > 0) {
      match = search_maps(p, limit, p - window, p - min_distance_);
      just_crowded_ = --crowded_searches_ == 0;
    }
    return match;
  }

  // Step 1 of the next search follows an answer that reached the limit at
  // one of the farthest distances.
  Match remember_band(Match match, uint32_t limit, uint32_t window) {
    bool far = match.length == limit && match.distance + kFarBand > window;
    band_ = far ? window - uint32_t(match.distance) + kFarScan : 0;
    return match;
  }

  // Crowded searches, by the occurrence maps. The live set starts as every
  // candidate, from dmin to W; pass k keeps those whose byte at offset k
  // equals p's, so after k passes it holds exactly the candidates with
  // K >= k. When a pass empties it, the set before it held the longest, and
  // its lowest bit is the farthest of them. Candidates still alive after
  // kMapPasses passes are measured directly, farthest first, keeping
  // strictly longer ones: the exhaustive rule on a superset of the longest.
  // When every pass up to the limit leaves some, K is the limit and again
  // the lowest bit is the answer. The maps hold every position a pass reads,
  // from the farthest candidate to p plus the passes (a match may run into
  // the bytes being encoded).
  // A pass costs a word operation per 64 candidates, and the set shrinks
  // from both ends as words empty; once most words between its ends are
  // empty, the passes go over a list of the others only.
  Match search_maps(size_t p, uint32_t limit, size_t farthest, size_t nearest) {
    uint32_t passes = limit < kMapPasses ? limit : kMapPasses;
    // Held from the window's start even when the farthest distances were
    // tried in place: the held range only moves forward.
    maps_.hold(&index_->maps, p > kWindow ? p - kWindow : 0, p + passes);
    PACKCODECS_INVARIANT(maps_.holds(index_->maps, farthest) && maps_.holds(index_->maps, p + passes - 1));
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
      size_t farthest_alive = farthest + 64 * first + __builtin_ctzll(alive[first]);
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
      uint8_t live[kWindow / 64];
      uint32_t count = 0;
      for (uint32_t word = first; word < end; ++word) {
        if (alive[word] != 0) live[count++] = uint8_t(word);
      }
      for (; length < passes; ++length) {
        size_t farthest_alive = farthest + 64 * live[0] + __builtin_ctzll(alive[live[0]]);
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
      match.distance = p - farthest - 64 * first - __builtin_ctzll(alive[first]);
    } else {
      CandidateRanking ranking(in_, p, limit, passes - 1);
      for (uint32_t word = first; word < end; ++word) {
        for (uint64_t bits = alive[word]; bits != 0; bits &= bits - 1) {
          size_t q = farthest + 64 * word + __builtin_ctzll(bits);
          if (ranking.may_be_longer(q) && ranking.weigh(q)) goto done;
        }
      }
    done:
      match = ranking.match();
    }
    return match;
  }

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
    return MapBits{index_->maps.words[value] + slot / 64, slot % 64};
  }

  // Two words of candidates, in one SSE register where the host has one;
  // never passed by value, whose calling convention depends on that.
  typedef uint64_t WordPair __attribute__((vector_size(16)));

  // Keeps in alive[first, end) the candidates whose bit in `bits` is set
  // and returns how many of its words still hold some. Two words a step:
  // alive has an even number of words, zero outside [first, end).
  static uint32_t keep_equal(uint64_t* alive, uint32_t first, uint32_t end, MapBits bits) {
    uint32_t live = 0;
    for (uint32_t word = first & ~1u; word < end; word += 2) {
      WordPair kept, here, next;
      std::memcpy(&kept, alive + word, sizeof kept);
      std::memcpy(&here, bits.words + word, sizeof here);
      std::memcpy(&next, bits.words + word + 1, sizeof next);
      kept &= here >> bits.shift | (next << 1) << (63 - bits.shift);
      std::memcpy(alive + word, &kept, sizeof kept);
      live += (kept[0] != 0) + (kept[1] != 0);
    }
    return live;
  }

  // The few distances that mindisp leaves, farthest first: the exhaustive
  // search itself, each candidate's first word compared at once. Once the
  // window is full the distances are the same at every position; after a
  // search without a match, the stretch up to the next position where one
  // of them may match is found at once, and its searches are answered
  // without a scan.
  Match scan_few(size_t p, uint32_t limit, size_t farthest, size_t nearest) {
    Match best{0, 0};
    // The last few positions of the input have less than a word after them.
    if (limit < sizeof(uint64_t)) {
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
    for (size_t q = farthest; q <= nearest; ++q) {
      uint64_t diff = common::load64(in_ + q) ^ here;
      size_t length = diff != 0 ? size_t(__builtin_ctzll(diff)) >> 3
                      : kNearLimit && words.rest_equal(in_ + q)
                          ? limit
                          : common::match_length(in_ + q, in_ + p, limit);
      if (length > best.length) {
        best = Match{length, p - q};
        if (length == limit) break;
      }
    }
    // On runs and periods that divide the window the farthest distance
    // reaches the limit: the stretch where it goes on doing so is measured
    // once, and its searches are answered without a scan.
    if (best.length == limit && best.distance == kWindow) window_back_reaches_limit(p, limit);
    if (best.length < kMinMatch && p >= kWindow) unmatched_end_ = next_possible_match(p + 1);
    return best;
  }

  // The first position from p on where one of the few distances has
  // kMinMatch bytes equal to the position's, or one of the last few of the
  // input, which have no whole word after them. Eight bytes at a time: with
  // a bit per byte that equals the one at the same distance, three bits in a
  // row start a match, which leaves kWordStarts starts per word. p lies a
  // full window in.
  size_t next_possible_match(size_t p) const {
    constexpr size_t kWordStarts = sizeof(uint64_t) - kMinMatch + 1;
    size_t at = p;
    for (; at + sizeof(uint64_t) <= n_; at += kWordStarts) {
      uint64_t here = common::load64(in_ + at);
      uint64_t starts = 0;
      for (size_t q = at - kWindow; q <= at - min_distance_; ++q) {
        uint64_t equal = common::zero_bytes(common::load64(in_ + q) ^ here);
        starts |= equal & equal >> 8 & equal >> 16;
      }
      if (starts != 0) return at + (__builtin_ctzll(starts) >> 3);
    }
    return at;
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
    size_t q = from;
    for (size_t few = end - q < kFirstTries ? end : q + kFirstTries; q != few; ++q) {
      if (common::load64(in_ + q) == head && words.rest_equal(in_ + q)) return q;
    }
    return q == end ? end : farthest_reaching_by_bytes(p, limit, q, end);
  }

  // The same past the first few, eight candidates at a time: a bit for each
  // whose bytes at the limit's first, middle and last offsets equal p's,
  // then those few in full. Kept out of line: the few tries before it are
  // the whole search on short periods. Every candidate of a step lies
  // before p, so a load at its last offset ends at most at p + limit - 2,
  // within the input.
  __attribute__((noinline)) size_t farthest_reaching_by_bytes(size_t p, uint32_t limit, size_t q,
                                                              size_t end) const {
    uint64_t head = common::load64(in_ + p);
    LimitWords words(in_ + p, limit);
    uint32_t middle = limit / 2, last = limit - 1;
    uint64_t at_first = common::every_byte(in_[p]);
    uint64_t at_middle = common::every_byte(in_[p + middle]);
    uint64_t at_last = common::every_byte(in_[p + last]);
    for (; end - q >= sizeof(uint64_t); q += sizeof(uint64_t)) {
      uint64_t alike = common::zero_bytes(common::load64(in_ + q) ^ at_first) &
                       common::zero_bytes(common::load64(in_ + q + middle) ^ at_middle) &
                       common::zero_bytes(common::load64(in_ + q + last) ^ at_last);
      for (; alike != 0; alike &= alike - 1) {
        size_t candidate = q + (__builtin_ctzll(alike) >> 3);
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
      agreement_end_ = p + common::match_length(in_ + farthest, in_ + p, uint32_t(span));
    }
    return p + limit <= agreement_end_;
  }

  // Distance from p to the newest entry of a chain, as 32-bit arithmetic on
  // truncated positions; above the window when no entry is within reach.
  template <int kLevel>
  static uint32_t newest_distance(const HashChains<kLevel>& chains, uint32_t hash, size_t p) {
    return uint32_t(p + 1) - chains.newest[hash];
  }

  // When p's level-0 chain holds at most kFewCandidates entries within the
  // window, they are all the candidates with kMinMatch bytes: each is
  // measured, nearest first, and one at least as long as the best replaces
  // it, which leaves the farthest of the longest. False, with match
  // untouched, when the chain holds more. p has 8 bytes after it, which
  // are `key`, and so has every candidate; `distance` is that of the
  // chain's newest entry.
  bool search_few(size_t p, uint64_t key, uint32_t distance, uint32_t limit, uint32_t window,
                  Match* match) {
    const HashChains<0>& chains = index_->level0;
    uint32_t found_at[kFewCandidates];
    uint32_t count = 0;
    for (; distance <= window; distance += chains.link[(p - distance) & kSlotMask]) {
      PACKCODECS_INVARIANT(distance >= min_distance_);
      if (count == kFewCandidates) return false;
      found_at[count++] = distance;
    }
    Match best{kMinMatch - 1, 0};
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* q = in_ + p - found_at[i];
      uint64_t diff = common::load64(q) ^ key;
      size_t length = diff != 0 ? size_t(__builtin_ctzll(diff)) >> 3
                                : sizeof(uint64_t) + common::match_length(q + 8, in_ + p + 8, limit - 8);
      if (length >= best.length) best = Match{length, found_at[i]};
    }
    *match = best.distance != 0 ? best : Match{0, 0};
    return true;
  }

  // Searches this level's chain once the longer levels have found nothing,
  // so no candidate is as long as the next level's prefix; true when found.
  template <int kLevel>
  bool search_level(size_t p, uint64_t key, uint32_t limit, uint32_t window, Match* match) {
    constexpr uint32_t prefix = kPrefixLength[kLevel];
    if (limit < prefix) return false;
    uint32_t longest = limit;
    if constexpr (kLevel + 1 < kLevels) {
      if (search_level<kLevel + 1>(p, key, limit, window, match)) return true;
      if (visits_ > kChainBudget) return false;
      constexpr uint32_t below_next = kPrefixLength[kLevel + 1] - 1;
      if (longest > below_next) longest = below_next;
      if (p < whole_keys_end_) return search_short<kLevel>(p, key, longest, window, match);
    }
    uint32_t count = collect_chain(chains<kLevel>(index_), level_hash<kLevel>(key), p, window);
    if (count == 0) return false;
    CandidateRanking ranking(in_, p, longest, prefix - 1);
    for (const ChainSpan* span = index_->walk + count; span-- != index_->walk;) {
      for (uint32_t distance = span->farthest; distance >= span->nearest; --distance) {
        size_t q = p - distance;
        if (!ranking.may_be_longer(q)) continue;
        visits_ += kCap > kLz10MaxMatch ? kWeighCost : kLz10WeighCost;
        if (ranking.weigh(q)) goto done;
      }
      visits_ += (span->farthest - span->nearest) / kProbesPerVisit + 1u;
      if (visits_ > kChainBudget) return false;
    }
  done:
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
    const HashChains<kLevel>& chains = slidepack::chains<kLevel>(index_);
    uint32_t distance = newest_distance(chains, level_hash<kLevel>(key), p);
    PACKCODECS_INVARIANT(distance >= min_distance_);
    uint64_t at_p = common::load64(in_ + p);
    // A set bit at the limit's byte caps each length there (the limit is 7
    // at most).
    uint64_t cap = 1ull << (longest * 8);
    uint32_t needed = kPrefixLength[kLevel];
    uint32_t found = 0;
    auto weigh = [&](uint32_t at) {
      uint64_t diff = (common::load64(in_ + p - at) ^ at_p) | cap;
      uint32_t length = uint32_t(__builtin_ctzll(diff)) >> 3;
      PACKCODECS_INVARIANT(length == common::match_length(in_ + p - at, in_ + p, longest));
      if (length >= needed) {
        needed = length;
        found = at;
      }
    };
    while (distance <= window) {
      visits_ += kLinkCost;
      if (visits_ > kChainBudget) return false;
      uint32_t link = chains.link[(p - distance) & kSlotMask];
      weigh(distance);
      if (link == 1) {
        uint32_t farthest =
            distance + repeats_before<kPrefixLength[kLevel]>(p - distance, window - distance);
        if (farthest > distance) {
          // In a run, the entries with the limit's number of bytes of the
          // run or more ahead of them all measure alike: the farthest
          // stands for them.
          uint32_t ahead = run_ahead(p - distance);
          uint32_t alike = distance + (ahead < longest ? longest - ahead : 0);
          for (++distance; distance <= farthest && distance < alike; ++distance) {
            visits_ += kLinkCost;
            weigh(distance);
          }
          if (distance <= farthest) weigh(farthest);
          link = chains.link[(p - farthest) & kSlotMask];
          distance = farthest;
        }
      }
      distance += link;
    }
    if (found == 0) return false;
    *match = Match{needed, found};
    return true;
  }

  // Writes to index_->walk the entries of a chain from min_distance_ to the
  // window as spans, nearest first, and returns their number.
  template <int kLevel>
  uint32_t collect_chain(const HashChains<kLevel>& chains, uint32_t hash, size_t p, uint32_t window) {
    uint32_t distance = newest_distance(chains, hash, p);
    PACKCODECS_INVARIANT(distance >= min_distance_);
    ChainSpan* walk = index_->walk;
    uint32_t count = 0;
    while (distance <= window) {
      uint32_t link = chains.link[(p - distance) & kSlotMask];
      uint32_t farthest = distance;
      if (link == 1) {
        farthest += repeats_before<kPrefixLength[kLevel]>(p - distance, window - distance);
        link = chains.link[(p - farthest) & kSlotMask];
      }
      walk[count].nearest = uint16_t(distance);
      walk[count].farthest = uint16_t(farthest);
      ++count;
      visits_ += kSpanCost;
      if (visits_ > kChainBudget) return 0;
      distance = farthest + link;
    }
    return count;
  }

  // Number of bytes from q on, at most 8, that equal the one at q; q has 8
  // bytes after it.
  uint32_t run_ahead(size_t q) const {
    uint64_t diff = common::load64(in_ + q) ^ common::every_byte(in_[q]);
    return diff == 0 ? sizeof(uint64_t) : uint32_t(__builtin_ctzll(diff)) >> 3;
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

  // Empties the index before its first use; the links and the walk are
  // written before they are read. A short input clears only the newest
  // entries its positions hash to, which are all that its searches and
  // entries read; a longer one the whole tables. Run once a call, so it is
  // kept out of the search's code.
  __attribute__((noinline, cold)) void prepare_index() {
    if (n_ <= kClearedByHash) {
      for (size_t q = 0; q < n_; ++q) clear_newest<0>(common::load_key(in_ + q, n_ - q), n_ - q);
    } else {
      clear_all_newest<0>();
    }
    index_ready_ = true;
  }

  template <int kLevel>
  void clear_newest(uint64_t key, size_t available) {
    if (available < kPrefixLength[kLevel]) return;
    chains<kLevel>(index_).newest[level_hash<kLevel>(key)] = 0;
    if constexpr (kLevel + 1 < kLevels) clear_newest<kLevel + 1>(key, available);
  }

  template <int kLevel>
  void clear_all_newest() {
    std::memset(chains<kLevel>(index_).newest, 0, sizeof chains<kLevel>(index_).newest);
    if constexpr (kLevel + 1 < kLevels) clear_all_newest<kLevel + 1>();
  }

  // Brings the index to hold every position of the window of a search at p
  // that lies at least min_distance_ before p, and no nearer one. Inlined:
  // between literals it enters a single position.
  __attribute__((always_inline)) void index_eligible_positions(size_t p) {
    // While searches go on to the longer levels, these are entered along
    // with level 0, in one pass.
    if (longer_levels_wanted_ && longer_indexed_end_ == indexed_end_) {
      indexed_end_ = longer_indexed_end_ = enter_eligible_positions<kLevels - 1>(p);
    } else {
      indexed_end_ = enter_eligible_positions<0>(p);
    }
  }

  // Enters the positions from indexed_end_ on at the levels up to
  // kLastLevel, and returns the new end.
  template <int kLastLevel>
  __attribute__((always_inline)) size_t enter_eligible_positions(size_t p) {
    size_t window_start = p > kWindow ? p - kWindow : 0;
    size_t end = indexed_end_ > window_start ? indexed_end_ : window_start;
    size_t eligible_end = p - min_distance_ + 1;
    // Positions with a whole key's bytes after them, then the last few.
    size_t stop = eligible_end < whole_keys_end_ ? eligible_end : whole_keys_end_;
    for (; end < stop; ++end) insert<0, kLastLevel>(index_, end, common::load64(in_ + end), sizeof(uint64_t));
    for (; end < eligible_end; ++end) {
      insert<0, kLastLevel>(index_, end, common::load_key(in_ + end, n_ - end), n_ - end);
    }
    return end;
  }

  // Brings the longer levels up to level 0, from no farther than the
  // window of the search at p: the positions they skip have left the window
  // of every search from then on, so a link that passes over them leads
  // out of the window.
  void index_longer_levels(size_t p) {
    size_t window_start = p > kWindow ? p - kWindow : 0;
    size_t end = longer_indexed_end_ > window_start ? longer_indexed_end_ : window_start;
    size_t stop = indexed_end_ < whole_keys_end_ ? indexed_end_ : whole_keys_end_;
    for (; end < stop; ++end) insert<1, kLevels - 1>(index_, end, common::load64(in_ + end), sizeof(uint64_t));
    for (; end < indexed_end_; ++end) {
      insert<1, kLevels - 1>(index_, end, common::load_key(in_ + end, n_ - end), n_ - end);
    }
    longer_indexed_end_ = end;
  }

  // A position becomes the newest entry of its chain at each level whose
  // prefix fits in the `available` bytes from it on. Positions are indexed
  // only for a search at a later p with kMinMatch bytes from p on, so every
  // one joins level 0.
  template <int kLevel, int kLastLevel>
  static void insert(MatchIndex* index, size_t position, uint64_t key, size_t available) {
    if (available < kPrefixLength[kLevel]) return;
    HashChains<kLevel>& chains = slidepack::chains<kLevel>(index);
    uint32_t hash = level_hash<kLevel>(key);
    uint32_t step = newest_distance(chains, hash, position);
    // A step of 0 can only come from truncation; it is as far as none.
    uint32_t link = step - 1 < kWindow ? step : kNoLink;
    chains.link[position & kSlotMask] = uint16_t(link);
    chains.newest[hash] = uint32_t(position + 1);
    if constexpr (kLevel < kLastLevel) insert<kLevel + 1, kLastLevel>(index, position, key, available);
  }

  const uint8_t* in_;
  size_t n_;
  size_t whole_keys_end_;               // positions below it have 8 bytes after them
  uint32_t min_distance_;               // mindisp + 1; above kWindow: no match at all
  bool scan_whole_range_;               // so few distances that the index does not pay
  MatchIndex* index_;
  size_t indexed_end_ = 0;              // positions below it in the window are indexed
  size_t longer_indexed_end_ = 0;       // the same for the levels above 0
  bool longer_levels_wanted_ = false;   // the last search went on to them
  bool index_ready_ = false;            // newest[] cleared
  uint32_t band_ = 0;                   // distances of step 1's band; 0: none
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
  uint32_t crowded_searches_ = 0;       // searches left to the occurrence maps
  uint32_t crowded_stay_ = kCrowdedStay;
  bool just_crowded_ = false;           // the last search took the maps
  uint32_t visits_ = 0;                 // the chain search's cost so far, in visits
  OccurrenceRange maps_;
  // The cap hints' state last: placed among the fields that the searches
  // tried in place read, it slowed them by 5% (repeated random units of 3,
  // 7 and 4095 bytes).
  bool hints_ready_ = false;            // cap_hints[] cleared
  uint32_t hint_credit_ = kHintCredit;  // cap hints read in vain before a pause
  size_t hints_resume_at_ = 0;          // no hint is read or left below it
  RunIndex runs_;
};

}  // namespace slidepack

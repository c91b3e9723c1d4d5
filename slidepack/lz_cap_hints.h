// LZ10's cap hints: answers of earlier searches that reached the cap, kept
// for the later searches with the same kLz10MaxMatch bytes.
//
// Why a hint is exact. A search at p0 that reaches the cap returns the
// farthest candidate q that does, so every position farther than q with
// the same bytes is out of its window, and so out of the window of every
// later search. A later search at p with those bytes thus has q for its
// answer while q is in its window: q is the farthest candidate there that
// reaches the cap, and p - q > p0 - q >= dmin. A window narrowed by the
// distances tried in place holds it too, as those reached nothing.
//
// Checked bytes. A hint is kept under a hash of the bytes, so they are
// compared before it is taken: a hint left by other bytes names a position
// whose bytes differ from p's.
//
// Searches without a cap answer. A search that finds no candidate reaching
// the cap leaves p0 itself as the hint when every distance from 1 is
// allowed: p0 has its own bytes, and no position of its window has them.
// (With a larger mindisp, the positions just before p0, which its search
// does not see, could have them and be farther.)
//
// Cost. Only inputs long enough to repay clearing the hints use them, and
// only the searches that go on to the longer levels: the others cost too
// little for a hint to repay its hash. Where hints seldom answer, they
// pause: a hint left before stays true, so reading none for a while loses
// nothing but the answers they would have given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/match_common.h"
#include "lz_format.h"

namespace slidepack {

using common::Match;

// Inputs up to this length leave the cap hints unused, which would cost
// more to clear than they save: tuned on the small inputs of bench.py.
constexpr size_t kHintedLength = 4096;
// A cap hint that answers saves a chain search, worth kHintWorth hints read
// in vain; when the credit of kHintCredit is spent, the hints pause for
// kHintPause bytes. Tuned on tiles-8bpp.bin, text-game-scripts.txt and
// random bytes over 2 to 5 symbols, where no hint answers.
constexpr uint32_t kHintWorth = 24;
constexpr uint32_t kHintCredit = 256;
constexpr size_t kHintPause = 65536;
// The hints' hash multiplies the first and the last word of a key by
// different odd constants, so that the two cannot cancel where they agree.
constexpr uint64_t kCapMultiplier = 0xC2B2AE3D27D4EB4Full;
// Hash size of the hints. Tuned (8 to 14 bits) on tiles-8bpp.bin,
// text-game-scripts.txt and texture-rgba.raw: above 9 bits, few more
// searches found their answer here.
constexpr int kCapHintBits = 9;

// [hash]: one plus the farthest position with those bytes in the window of
// the last search of a key of that hash, 0 for none yet; 64 bits, so that
// no position wraps.
struct CapHintTable {
  uint64_t farthest[1u << kCapHintBits];
};

class CapHints {
 public:
  static constexpr uint32_t kCap = kLz10MaxMatch;

  CapHints(const uint8_t* in, size_t n, uint32_t min_distance, CapHintTable* table)
      : in_(in), n_(n), min_distance_(min_distance), table_(table) {}

  // Whether the search at p, with `limit` bytes to match, reads a hint and
  // leaves one.
  bool wanted(size_t p, uint32_t limit) const { return limit == kCap && n_ > kHintedLength && p >= resume_at_; }

  // Hash of the kCap bytes at q, read as three words: 0-7, 8-15, 10-17.
  static uint32_t hash(const uint8_t* q) {
    uint64_t mixed = common::load64(q) * common::kHashMultiplier ^ common::load64(q + 8) ^
                     common::load64(q + kCap - 8) * kCapMultiplier;
    return uint32_t((mixed * common::kHashMultiplier) >> (64 - kCapHintBits));
  }

  // The answer at p from its hint, the hash of its bytes, within distances
  // up to window; false, with match untouched, when there is none. Pays
  // for the hints read in vain.
  bool answer(size_t p, uint32_t hint, uint32_t window, Match* match) {
    if (hinted_answer(p, hint, window, match)) {
      credit_ = credit_ < kHintCredit - kHintWorth ? credit_ + kHintWorth : kHintCredit;
      return true;
    }
    if (--credit_ == 0) {
      resume_at_ = p + kHintPause;
      credit_ = kHintCredit;
    }
    return false;
  }

  // Leaves the hint of the search at p, whose answer is match.
  void note(size_t p, uint32_t hint, Match match) {
    if (match.length == kCap || min_distance_ == 1) {
      if (!ready_) clear();
      size_t farthest = match.length == kCap ? p - match.distance : p;
      table_->farthest[hint] = farthest + 1;
    }
  }

 private:
  bool hinted_answer(size_t p, uint32_t hint, uint32_t window, Match* match) const {
    if (!ready_) return false;
    uint64_t hinted = table_->farthest[hint];
    if (hinted == 0 || p - (hinted - 1) > window) return false;
    size_t distance = p - (hinted - 1);
    PACKCODECS_INVARIANT(distance >= min_distance_);
    if (!same_bytes(in_ + p - distance, in_ + p)) return false;
    *match = Match{kCap, distance};
    return true;
  }

  static bool same_bytes(const uint8_t* a, const uint8_t* b) {
    return common::load64(a) == common::load64(b) && common::load64(a + 8) == common::load64(b + 8) &&
           common::load64(a + kCap - 8) == common::load64(b + kCap - 8);
  }

  __attribute__((noinline, cold)) void clear() {
    std::memset(table_->farthest, 0, sizeof table_->farthest);
    ready_ = true;
  }

  const uint8_t* in_;
  size_t n_;
  uint32_t min_distance_;
  CapHintTable* table_;
  bool ready_ = false;                  // the table cleared
  uint32_t credit_ = kHintCredit;       // hints read in vain before a pause
  size_t resume_at_ = 0;                // no hint is read or left below it
};

}  // namespace slidepack

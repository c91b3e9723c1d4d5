// Measuring the candidates of one search at p, farthest first, against a
// limit M' (the walk's limit: M, or less below the top level).
//
// Skipping. With B the best length so far (B < M'), a candidate longer than
// B equals p in all its bytes up to offset B: one whose 8 bytes ending at
// offset B (its byte at B while B < 7) differ from p's is skipped after one
// comparison. On data of few symbols a single byte would let half of the
// tied candidates through.
//
// Comparing. Bytes are compared 8 at a time (unaligned loads through
// memcpy, the first difference found from the lowest set bit of the xor).
//
// The overlap shortcut, for candidates that lie inside the match of an
// earlier one. Let candidate q1 have exact length k1 < M' and q2 = q1 + d
// with d < k1, t = k1 - d. The bytes at q2 + i equal those at p + d + i for
// i < t, and the byte at q2 + t (= q1 + k1) differs from p + k1. With s the
// number of leading bytes that agree between p and p + d (counted up to
// t + 1): if s < t, K(q2) = s; if s > t, K(q2) = t; only if s = t does the
// comparison go on from offset t. The value s is cached per d and grown
// only on demand. On periodic data, where thousands of candidates match for
// hundreds of bytes each, this measures each one in constant time.
//
// Reaching the limit. Where only a candidate that reaches the limit
// matters, LimitWords holds the limit's bytes of p as three words, and a
// candidate is told by as many comparisons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/match_common.h"

namespace slidepack {

using common::Match;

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

}  // namespace slidepack

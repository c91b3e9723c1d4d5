#include "slidepack/lz_decode.h"

#include <cstring>

#include "common/copy.h"
#include "common/reach.h"
#include "slidepack/lz_format.h"

namespace slidepack {
namespace {

using common::Status;

struct Reference {
  uint32_t length;
  int32_t distance;  // displacement field + dispextra, wrapping at 32 bits
};

int32_t add_wrapping(uint32_t field, int32_t dispextra) {
  return static_cast<int32_t>(field + static_cast<uint32_t>(dispextra));
}

// The block loop's parts are one function to the compiler, so that the
// decoding position stays in registers.
#define SLIDEPACK_INLINE __attribute__((always_inline)) inline

// The pointer that `mask`, all ones or zero, picks, with no branch: the
// pick follows the flag bits, which no predictor learns.
SLIDEPACK_INLINE const uint8_t* pick(size_t mask, const uint8_t* ones, const uint8_t* zeros) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(ones);
  const uintptr_t b = reinterpret_cast<uintptr_t>(zeros);
  return reinterpret_cast<const uint8_t*>(b ^ ((a ^ b) & mask));
}

constexpr int kSizeBits = 8 * sizeof(size_t);

// Bytes that a literal or a short copy of the fast path moves at once: three
// 8-byte steps, more than the longest short copy.
constexpr size_t kWide = 24;

// Each format gives the block loop: `read`, which takes the token at in[*i]
// and leaves *i past it (a token whose bytes are not all in the input is not
// enough data); `copy`, the careful copy of a back-reference; and for the
// fast path `is_long` (whether a back-reference starting with t[0] is longer
// than the short form: 1 or 0), `kShortBias`, which the short form's high
// nibble plus gives its length (its other 12 bits are the displacement
// field), and the stream bytes and output room that a whole block of short
// tokens needs, wide steps included.
struct Lz10 {
  static constexpr size_t kFastIn = 1 + kTokensPerBlock * 2 + kWide;
  static constexpr size_t kFastOut = kTokensPerBlock * kLz10MaxMatch + kWide;

  static constexpr uint32_t kShortBias = kMinMatch;

  static size_t is_long(const uint8_t*) { return 0; }

  static void read_short(const uint8_t* token, int32_t dispextra, Reference* ref) {
    ref->length = (token[0] >> 4) + kShortBias;
    ref->distance = add_wrapping(((token[0] & 0xFu) << 8) | token[1], dispextra);
  }

  static Status read(const uint8_t* in, size_t in_size, size_t* i,
                     int32_t dispextra, Reference* ref) {
    if (in_size - *i < 2) return Status::not_enough_data;
    read_short(in + *i, dispextra, ref);
    *i += 2;
    return Status::ok;
  }

  // A 4096-byte ring that starts zeroed holds, for distance d, the byte
  // written d' = ((d - 1) mod 4096) + 1 positions back, or 0 before the
  // start; the output buffer holds the same bytes, so the copy reads it.
  static Status copy(uint8_t* out, size_t p, const Reference& ref, size_t length, size_t room) {
    if (static_cast<int64_t>(p) < ref.distance) return Status::too_far_back;
    const size_t ring_distance = ((static_cast<uint32_t>(ref.distance) - 1) & (kWindow - 1)) + 1;
    if (p < ring_distance) {
      // The bytes before the start: zeros until the copy reaches p = d'.
      const size_t zeros = ring_distance - p;
      if (length <= zeros) {
        std::memset(out + p, 0, length);
        return Status::ok;
      }
      std::memset(out + p, 0, zeros);
      p += zeros;
      length -= zeros;
      room -= zeros;
    }
    common::copy_forward(out + p, ring_distance, length, room);
    return Status::ok;
  }
};

struct Lz11 {
  static constexpr size_t kFastIn = 1 + kTokensPerBlock * 4 + kWide;
  static constexpr size_t kFastOut = kTokensPerBlock * (kLz11MediumBias - 1) + kWide;

  static constexpr uint32_t kShortBias = kLz11ShortBias;

  // The high nibble 0 or 1 selects the 3- or 4-byte form.
  static size_t is_long(const uint8_t* token) { return token[0] < 0x20; }

  static void read_short(const uint8_t* token, int32_t dispextra, Reference* ref) {
    ref->length = (token[0] >> 4) + kShortBias;
    ref->distance = add_wrapping(((token[0] & 0xFu) << 8) | token[1], dispextra);
  }

  static Status read(const uint8_t* in, size_t in_size, size_t* i,
                     int32_t dispextra, Reference* ref) {
    const size_t left = in_size - *i;
    if (left < 2) return Status::not_enough_data;
    const uint8_t* token = in + *i;
    uint32_t length;
    uint32_t field;
    switch (token[0] >> 4) {
      case 0:
        if (left < 3) return Status::not_enough_data;
        length = (((token[0] & 0xFu) << 4) | (token[1] >> 4)) + kLz11MediumBias;
        field = ((token[1] & 0xFu) << 8) | token[2];
        *i += 3;
        break;
      case 1:
        if (left < 4) return Status::not_enough_data;
        length = (((token[0] & 0xFu) << 12) | (token[1] << 4) | (token[2] >> 4)) + kLz11LongBias;
        field = ((token[2] & 0xFu) << 8) | token[3];
        *i += 4;
        break;
      default:
        read_short(token, dispextra, ref);
        *i += 2;
        return Status::ok;
    }
    ref->length = length;
    ref->distance = add_wrapping(field, dispextra);
    return Status::ok;
  }

  static Status copy(uint8_t* out, size_t p, const Reference& ref, size_t length, size_t room) {
    if (ref.distance <= 0 || static_cast<int64_t>(p) < ref.distance) return Status::too_far_back;
    common::copy_forward(out + p, static_cast<size_t>(ref.distance), length, room);
    return Status::ok;
  }
};

// The decoding position: the next stream byte in[i] and the next output
// byte out[p]. The block loop that both formats share reads a flag byte,
// most significant bit first, then up to eight tokens; it ends as soon as
// the output is full, so flag bits and bytes past the last token needed are
// never read.
template <typename Format>
class BlockDecoder {
 public:
  BlockDecoder(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, int32_t dispextra)
      : in_(in), in_size_(in_size), out_(out), out_size_(out_size), dispextra_(dispextra) {}

  SLIDEPACK_INLINE Status run() {
    while (p_ < out_size_) {
      Status status;
      if (in_size_ - i_ >= Format::kFastIn && out_size_ - p_ >= Format::kFastOut && p_ >= 8) {
        status = fast_block();
      } else {
        if (i_ >= in_size_) return Status::not_enough_data;
        const unsigned flags = in_[i_++];
        status = careful_tokens(flags, kTokensPerBlock);
      }
      if (status != Status::ok) return status;
    }
    return Status::ok;
  }

 private:
  // Up to `count` tokens announced by the top bits of `flags`, each bound
  // tested where it is read or written.
  SLIDEPACK_INLINE Status careful_tokens(unsigned flags, int count) {
    for (int token = 0; token < count && p_ < out_size_; ++token, flags <<= 1) {
      if ((flags & 0x80) == 0) {
        if (i_ >= in_size_) return Status::not_enough_data;
        out_[p_++] = in_[i_++];
        continue;
      }
      const Status status = careful_reference();
      if (status != Status::ok) return status;
    }
    return Status::ok;
  }

  // One back-reference, its bytes tested where they are read and its copy
  // cut where the output ends.
  SLIDEPACK_INLINE Status careful_reference() {
    Reference ref;
    Status status = Format::read(in_, in_size_, &i_, dispextra_, &ref);
    if (status != Status::ok) return status;
    const size_t room = out_size_ - p_;
    const size_t length = ref.length < room ? ref.length : room;
    status = Format::copy(out_, p_, ref, length, room);
    if (status != Status::ok) return status;
    p_ += length;
    return Status::ok;
  }

  // A whole block, once run() has found kFastIn stream bytes and kFastOut
  // output bytes left: enough for the block's bytes and a wide step past its
  // last one, and for eight short tokens and a wide step past them; and at
  // least 8 bytes written, which the first block, taken carefully, gives. So
  // no token here tests the bounds: a literal or a short copy moves kWide
  // bytes, a run of literals 8, and the bytes past them are written again by
  // what follows. Which token is a literal varies from bit to bit beyond what
  // a branch predictor learns, so the eight tokens are taken with no branch
  // on it; a block of literals only, or of one back-reference among them,
  // is taken in fewer steps. A token that the fast path leaves (see
  // fast_token) is taken carefully.
  SLIDEPACK_INLINE Status fast_block() {
    const uint32_t flags = in_[i_++];
    if (flags == 0) {  // eight literals, the common block of data that does not compress
      common::copy8(out_ + p_, in_ + i_);
      i_ += 8;
      p_ += 8;
      // Such data gives block after block of them.
      while (in_size_ - i_ >= 9 && out_size_ - p_ >= 8 && in_[i_] == 0) {
        common::copy8(out_ + p_, in_ + i_ + 1);
        i_ += 9;
        p_ += 8;
      }
      return Status::ok;
    }
    const Window window(p_, dispextra_);
    size_t i = i_;
    size_t p = p_;
    if (kSizeBits == 64 && (flags & (flags - 1)) == 0) {  // a single back-reference among literals
      const int before = __builtin_clz(flags) - 24;
      fast_literals(before, i, p);
      if (!fast_token(~size_t{0}, window, i, p)) {
        i_ = i;
        p_ = p;
        return careful_tokens(0x80, kTokensPerBlock - before);
      }
      fast_literals(kTokensPerBlock - 1 - before, i, p);
    } else if (kSizeBits < 64) {
      return literal_runs(flags);
    } else {
#pragma GCC unroll 8
      for (int token = 0; token < kTokensPerBlock; ++token) {
        const size_t mask = static_cast<size_t>(
            static_cast<intptr_t>(size_t{flags} << (kSizeBits - 8 + token)) >> (kSizeBits - 1));
        if (fast_token(mask, window, i, p)) continue;
        i_ = i;
        p_ = p;
        const Status status = careful_tokens((flags << token) & 0xFF, 1);
        if (status != Status::ok) return status;
        i = i_;
        p = p_;
        // The rest of the block may no longer have its room.
        if (out_size_ - p < Format::kFastOut) {
          return careful_tokens((flags << (token + 1)) & 0xFF, kTokensPerBlock - 1 - token);
        }
      }
    }
    i_ = i;
    p_ = p;
    return Status::ok;
  }

  // The block as runs of literals, each moved in one step up to the next
  // back-reference: the way for hosts of 32 bits, whose few registers do not
  // hold the work of the branch-free tokens (with it their decoders ran at
  // 0.8 to 0.9 times this loop's speed on mid-sized files).
  SLIDEPACK_INLINE Status literal_runs(uint32_t flags) {
    // The flags at the top, then a stop bit: once the stop bit is the top
    // bit, the eight tokens are done.
    constexpr uint32_t kStop = 1u << 23;
    uint32_t bits = flags << 24 | kStop;
    int tokens = kTokensPerBlock;
    for (;;) {
      const int literals = __builtin_clz(bits);
      common::copy8(out_ + p_, in_ + i_);
      i_ += literals;
      p_ += literals;
      bits <<= literals;
      tokens -= literals;
      if (tokens == 0) return Status::ok;
      bits <<= 1;
      --tokens;
      const uint8_t* t = in_ + i_;
      if (Format::is_long(t)) {
        const Status status = careful_reference();
        if (status != Status::ok) return status;
        // The rest of the block may no longer have its room.
        if (out_size_ - p_ < Format::kFastOut) return careful_tokens(bits >> 24, tokens);
        continue;
      }
      Reference ref;
      Format::read_short(t, dispextra_, &ref);
      i_ += 2;
      const size_t distance = static_cast<uint32_t>(ref.distance);
      if (distance - 8 > kWindow - 8 || distance > p_) {
        const Status status = rare_copy(out_, p_, ref, out_size_ - p_);
        if (status != Status::ok) return status;
      } else {
        const uint8_t* source = out_ + p_ - distance;
        common::copy8(out_ + p_, source);
        common::copy8(out_ + p_ + 8, source + 8);
        common::copy8(out_ + p_ + 16, source + 16);
      }
      p_ += ref.length;
    }
  }

  // The copies of that loop that are not 8 bytes a step, kept out of it.
  __attribute__((noinline)) static Status rare_copy(uint8_t* out, size_t p, const Reference& ref,
                                                    size_t room) {
    return Format::copy(out, p, ref, ref.length, room);
  }

  // The distances that a fast copy takes, as the distance less 8: from 8,
  // so that each 8-byte step reads bytes already written, up to the bytes
  // written at the block's start (p >= 8) and the window, where both formats
  // read the output as it is.
  struct Window {
    Window(size_t p, int32_t dispextra)
        : reach((p < kWindow ? p : kWindow) - 8), near(static_cast<uint32_t>(dispextra) - 8) {}
    size_t reach;
    uint32_t near;  // the field plus it is the distance less 8, wrapping at 32 bits
  };

  // Up to 8 literals in one step.
  SLIDEPACK_INLINE void fast_literals(int count, size_t& i, size_t& p) {
    common::copy8(out_ + p, in_ + i);
    i += count;
    p += count;
  }

  // One token, a literal for a mask of zero and a back-reference for all
  // ones, moved in kWide bytes with no branch on which it is: a literal is
  // copied from the stream, a back-reference from the output. False, with
  // nothing moved, for a back-reference that the fast path leaves: one whose
  // distance is outside the window above (below 8, an overlap that repeats
  // fewer than 8 bytes; or one that the format reads otherwise or refuses),
  // or a long LZ11 one.
  SLIDEPACK_INLINE bool fast_token(size_t mask, const Window& window, size_t& i, size_t& p) {
    const uint8_t* t = in_ + i;
    const uint32_t word = uint32_t{t[0]} << 8 | t[1];
    const uint32_t field = word & 0xFFFu;
    const size_t more = ((word >> 12) + Format::kShortBias - 1) & mask;
    const size_t span = static_cast<uint32_t>(field + window.near) & mask;
    if (__builtin_expect((span > window.reach) | (Format::is_long(t) & mask), 0)) return false;
    const uint8_t* source = pick(mask, out_ + p - 8 - span, t);
    common::copy8(out_ + p, source);
    common::copy8(out_ + p + 8, source + 8);
    common::copy8(out_ + p + 16, source + 16);
    i += 1 - mask;
    p += 1 + more;
    return true;
  }

  const uint8_t* const in_;
  const size_t in_size_;
  uint8_t* const out_;
  const size_t out_size_;
  const int32_t dispextra_;
  size_t i_ = 0;
  size_t p_ = 0;
};

template <typename Format>
Status decode_blocks(const uint8_t* in, size_t in_size, uint8_t* out,
                     size_t out_size, int32_t dispextra) {
  return BlockDecoder<Format>(in, in_size, out, out_size, dispextra).run();
}

// The longest outputs. A block is a flag byte and up to eight tokens, and
// decoding may stop inside the last block, so a stream of k bytes is some
// whole blocks and a last block of r bytes: its flag and r - 1 token bytes.
// Merging two blocks saves a flag byte for a token, so the longest output
// has k / 17 (LZ10) or k / 33 (LZ11) whole blocks of the longest tokens and
// the rest in one last block.

// LZ10: a back-reference takes 2 bytes for at most 18, a literal 1 for 1.
// A whole block of 17 bytes gives 8 x 18 = 144; the t token bytes of the
// last block give 18 per pair and 1 for an odd byte left. A back-reference
// may come first: a distance of 0 or below (dispextra 0 or less, or a sum
// that wraps) reads the zeroed history. So all-reference streams reach it.
uint64_t lz10_most(uint64_t k) {
  const uint64_t last = k % 17;
  const uint64_t tokens = last == 0 ? 0 : last - 1;
  return k / 17 * 144 + tokens / 2 * kLz10MaxMatch + tokens % 2;
}

// LZ11: the 4-byte form gives up to 65808 bytes, so a whole block of 33
// bytes gives 8 x 65808; the t token bytes of the last block give 65808 per
// four and, for the 1 to 3 bytes left, the longest token of that size: a
// literal (1), the 2-byte form (16) or the 3-byte form (272).
uint64_t lz11_most_from_any_token(uint64_t k) {
  static constexpr uint64_t kLeftOver[4] = {0, 1, 16, 272};
  const uint64_t last = k % 33;
  const uint64_t tokens = last == 0 ? 0 : last - 1;
  return k / 33 * (8 * kLz11MaxMatch) + tokens / 4 * kLz11MaxMatch + kLeftOver[tokens % 4];
}

// But the first token must be a literal, since no distance reaches back
// from an empty output: a stream of k >= 2 bytes is at best one of k + 3
// bytes whose first 4-byte reference (65808) is a literal (1) instead.
uint64_t lz11_most(uint64_t k) {
  return k < 2 ? 0 : lz11_most_from_any_token(k + 3) - kLz11MaxMatch + 1;
}

}  // namespace

Status check_lz10_length(size_t in_size, size_t out_size) {
  return common::check_reach(in_size, out_size, lz10_most);
}

Status check_lz11_length(size_t in_size, size_t out_size) {
  return common::check_reach(in_size, out_size, lz11_most);
}

Status decode_lz10(const uint8_t* in, size_t in_size, uint8_t* out,
                   size_t out_size, int32_t dispextra) {
  return decode_blocks<Lz10>(in, in_size, out, out_size, dispextra);
}

Status decode_lz11(const uint8_t* in, size_t in_size, uint8_t* out,
                   size_t out_size, int32_t dispextra) {
  return decode_blocks<Lz11>(in, in_size, out, out_size, dispextra);
}

}  // namespace slidepack

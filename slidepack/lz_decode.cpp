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

// Bytes that a literal or a short copy of the fast path moves at once: three
// 8-byte steps, more than the longest short copy.
constexpr size_t kWide = 24;

// Each format gives the block loop: `read`, which takes the token at in[*i]
// and leaves *i past it (a token whose bytes are not all in the input is not
// enough data); `copy`, the careful copy of a back-reference; and for the
// fast path `is_long` (whether a back-reference starting with t[0] is longer
// than the short form), `read_short` of a short one, and the stream bytes
// and output room that a whole block of short tokens needs, wide steps
// included.
struct Lz10 {
  static constexpr size_t kFastIn = 1 + kTokensPerBlock * 2 + kWide;
  static constexpr size_t kFastOut = kTokensPerBlock * kLz10MaxMatch + kWide;

  static bool is_long(const uint8_t*) { return false; }

  static void read_short(const uint8_t* token, int32_t dispextra, Reference* ref) {
    ref->length = (token[0] >> 4) + kMinMatch;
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

  // The high nibble 0 or 1 selects the 3- or 4-byte form.
  static bool is_long(const uint8_t* token) { return token[0] < 0x20; }

  static void read_short(const uint8_t* token, int32_t dispextra, Reference* ref) {
    ref->length = (token[0] >> 4) + kLz11ShortBias;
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
      if (in_size_ - i_ >= Format::kFastIn && out_size_ - p_ >= Format::kFastOut) {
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
  // last one, and for eight short tokens and a wide step past them. So the
  // literals up to the next back-reference, which the flag byte's leading
  // zeros count, are moved in one 8-byte step, and a short copy in kWide
  // bytes, with no test of the bounds; the bytes past them are written again
  // by what follows. A copy whose distance is below 8 (an overlap that
  // repeats fewer than 8 bytes), above 4096 or above the bytes written (a
  // distance that the format reads otherwise or refuses), and a long LZ11
  // copy, take the careful copy.
  SLIDEPACK_INLINE Status fast_block() {
    // The flags at the top, then a stop bit: once the stop bit is the top
    // bit, the eight tokens are done.
    constexpr uint32_t kStop = 1u << 23;
    const uint32_t flags = in_[i_++];
    if (flags == 0) {  // eight literals, the common block of data that does not compress
      common::copy8(out_ + p_, in_ + i_);
      i_ += 8;
      p_ += 8;
      return Status::ok;
    }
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

  // The fast path's copies that are not 8 bytes a step, kept out of its loop.
  __attribute__((noinline)) static Status rare_copy(uint8_t* out, size_t p, const Reference& ref,
                                                    size_t room) {
    return Format::copy(out, p, ref, ref.length, room);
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

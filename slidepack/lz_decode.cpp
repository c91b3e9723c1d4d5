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

// Both readers take the token at in[*i] and leave *i past it; a token whose
// bytes are not all in the input is not enough data.
struct Lz10 {
  static Status read(const uint8_t* in, size_t in_size, size_t* i,
                     int32_t dispextra, Reference* ref) {
    if (in_size - *i < 2) return Status::not_enough_data;
    const uint8_t* token = in + *i;
    *i += 2;
    ref->length = (token[0] >> 4) + kMinMatch;
    ref->distance = add_wrapping(((token[0] & 0xFu) << 8) | token[1], dispextra);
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
        length = (token[0] >> 4) + kLz11ShortBias;
        field = ((token[0] & 0xFu) << 8) | token[1];
        *i += 2;
        break;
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

// The block loop both formats share: a flag byte, most significant bit
// first, then up to eight tokens; it ends as soon as the output is full, so
// flag bits and bytes past the last token needed are never read.
template <typename Format>
Status decode_blocks(const uint8_t* in, size_t in_size, uint8_t* out,
                     size_t out_size, int32_t dispextra) {
  size_t i = 0;
  size_t p = 0;
  while (p < out_size) {
    if (i >= in_size) return Status::not_enough_data;
    unsigned flags = in[i++];
    if (flags == 0 && in_size - i >= 8 && out_size - p >= 8) {
      common::copy8(out + p, in + i);  // eight literals
      i += 8;
      p += 8;
      continue;
    }
    for (int token = 0; token < kTokensPerBlock && p < out_size; ++token, flags <<= 1) {
      if ((flags & 0x80) == 0) {
        if (i >= in_size) return Status::not_enough_data;
        out[p++] = in[i++];
        continue;
      }
      Reference ref;
      Status status = Format::read(in, in_size, &i, dispextra, &ref);
      if (status != Status::ok) return status;
      const size_t room = out_size - p;
      const size_t length = ref.length < room ? ref.length : room;
      status = Format::copy(out, p, ref, length, room);
      if (status != Status::ok) return status;
      p += length;
    }
  }
  return Status::ok;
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

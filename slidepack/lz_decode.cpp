#include "slidepack/lz_decode.h"

#include <cstring>

#include "common/copy.h"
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

}  // namespace

Status decode_lz10(const uint8_t* in, size_t in_size, uint8_t* out,
                   size_t out_size, int32_t dispextra) {
  return decode_blocks<Lz10>(in, in_size, out, out_size, dispextra);
}

Status decode_lz11(const uint8_t* in, size_t in_size, uint8_t* out,
                   size_t out_size, int32_t dispextra) {
  return decode_blocks<Lz11>(in, in_size, out, out_size, dispextra);
}

}  // namespace slidepack

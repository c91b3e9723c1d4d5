// Plain decoders of the four formats for the fuzz targets to compare with:
// one byte or one bit at a time, every bound tested where it is read, the
// LZ10 one through its 4096-byte history ring. They give the same status as
// the real decoders for every input, and are slow on purpose: nothing here
// shares the real decoders' shortcuts (eight literals at once, wide copies,
// 64-bit bit reservoirs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/status.h"

namespace fuzz {

using common::Status;

// Distance of an LZ back-reference: the 12-bit field plus dispextra, as a
// signed 32-bit number (the sum wraps).
inline int64_t lz_distance(uint32_t field, int32_t dispextra) {
  return static_cast<int32_t>(field + static_cast<uint32_t>(dispextra));
}

// Reads the token at in[*i]: a literal (returns 1 and sets *literal) or a
// back-reference (returns 2 and sets *length, *field); 0 when the input
// lacks a byte of it. `lz11` selects the LZ11 length forms.
inline int read_lz_token(const uint8_t* in, size_t n, size_t* i, bool reference, bool lz11,
                         uint8_t* literal, uint32_t* length, uint32_t* field) {
  if (!reference) {
    if (*i >= n) return 0;
    *literal = in[(*i)++];
    return 1;
  }
  size_t size = 2;
  if (lz11 && *i < n && (in[*i] >> 4) == 0) size = 3;
  if (lz11 && *i < n && (in[*i] >> 4) == 1) size = 4;
  if (n - *i < size) return 0;
  const uint8_t* t = in + *i;
  *i += size;
  if (!lz11) {
    *length = (t[0] >> 4) + 3u;
    *field = (t[0] & 0xFu) << 8 | t[1];
  } else if (size == 2) {
    *length = (t[0] >> 4) + 1u;
    *field = (t[0] & 0xFu) << 8 | t[1];
  } else if (size == 3) {
    *length = ((t[0] & 0xFu) << 4 | t[1] >> 4) + 17u;
    *field = (t[1] & 0xFu) << 8 | t[2];
  } else {
    *length = ((t[0] & 0xFu) << 12 | uint32_t{t[1]} << 4 | t[2] >> 4) + 273u;
    *field = (t[2] & 0xFu) << 8 | t[3];
  }
  return 2;
}

inline Status reference_lz(const uint8_t* in, size_t n, uint8_t* out, size_t size,
                           int32_t dispextra, bool lz11) {
  uint8_t ring[4096] = {};
  size_t i = 0;
  size_t p = 0;
  while (p < size) {
    if (i >= n) return Status::not_enough_data;
    const uint8_t flags = in[i++];
    for (int bit = 7; bit >= 0 && p < size; --bit) {
      uint8_t literal;
      uint32_t length;
      uint32_t field;
      const int kind = read_lz_token(in, n, &i, (flags >> bit) & 1, lz11, &literal, &length, &field);
      if (kind == 0) return Status::not_enough_data;
      if (kind == 1) {
        ring[p % 4096] = literal;
        out[p++] = literal;
        continue;
      }
      const int64_t distance = lz_distance(field, dispextra);
      if (static_cast<int64_t>(p) < distance) return Status::too_far_back;
      if (lz11 && distance <= 0) return Status::too_far_back;
      for (uint32_t k = 0; k < length && p < size; ++k) {
        // LZ10 reads its ring; LZ11's distances are all within the output.
        const uint8_t byte = lz11 ? out[p - static_cast<size_t>(distance)]
                                  : ring[(static_cast<int64_t>(p) + 4096 - distance) & 0xFFF];
        ring[p % 4096] = byte;
        out[p++] = byte;
      }
    }
  }
  return Status::ok;
}

// The smallest displacement field among the back-references that decoding
// `size` bytes of a valid stream reads, or 4096 when there is none.
inline uint32_t smallest_lz_field(const uint8_t* in, size_t n, size_t size, bool lz11) {
  uint32_t smallest = 4096;
  size_t i = 0;
  size_t p = 0;
  while (p < size && i < n) {
    const uint8_t flags = in[i++];
    for (int bit = 7; bit >= 0 && p < size; --bit) {
      uint8_t literal;
      uint32_t length = 1;
      uint32_t field = smallest;
      if (read_lz_token(in, n, &i, (flags >> bit) & 1, lz11, &literal, &length, &field) == 0) {
        return smallest;
      }
      if (field < smallest) smallest = field;
      p += length;
    }
  }
  return smallest;
}

inline Status reference_rle(const uint8_t* in, size_t n, uint8_t* out, size_t size) {
  size_t i = 0;
  size_t p = 0;
  while (p < size) {
    if (i >= n) return Status::not_enough_data;
    const uint8_t control = in[i++];
    if (control & 0x80) {
      if (i >= n) return Status::not_enough_data;
      const uint8_t value = in[i++];
      for (int k = 0; k < (control & 0x7F) + 3 && p < size; ++k) out[p++] = value;
    } else {
      for (int k = 0; k < control + 1 && p < size; ++k) {
        if (i >= n) return Status::not_enough_data;
        out[p++] = in[i++];
      }
    }
  }
  return Status::ok;
}

inline uint32_t read_le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The container's header: its decompressed size, or why it is refused.
inline Status reference_crilayla_header(const uint8_t* in, size_t n, uint32_t* decompressed) {
  if (n < 8 || std::memcmp(in, "CRILAYLA", 8) != 0) return Status::no_signature;
  if (n < 16) return Status::not_enough_data;
  const uint32_t size = read_le32(in + 8);
  const uint64_t compressed = read_le32(in + 12);
  if (size >= 0x80000000u) return Status::negative_size;
  if (n < compressed + 272) return Status::not_enough_data;
  if (size > 256 * compressed) return Status::not_enough_data;  // beyond any stream's reach
  *decompressed = size;
  return Status::ok;
}

// The stream from its last byte to its first, each byte from bit 7 down.
class ReferenceBits {
 public:
  ReferenceBits(const uint8_t* stream, size_t size) : stream_(stream), bits_left_(size * 8) {}

  bool read(int width, uint32_t* value) {
    *value = 0;
    for (int k = 0; k < width; ++k) {
      if (bits_left_ == 0) return false;
      --bits_left_;
      const uint8_t byte = stream_[bits_left_ / 8];
      *value = *value << 1 | ((byte >> (bits_left_ % 8)) & 1);
    }
    return true;
  }

 private:
  const uint8_t* stream_;
  size_t bits_left_;
};

// Decodes a container that reference_crilayla_header accepted into `out`,
// of decompressed size + 256 bytes.
inline Status reference_crilayla(const uint8_t* in, uint8_t* out) {
  const uint32_t size = read_le32(in + 8);
  const uint32_t compressed = read_le32(in + 12);
  std::memcpy(out, in + 16 + compressed, 256);
  ReferenceBits bits(in + 16, compressed);
  uint32_t produced = 0;
  while (produced < size) {
    const size_t p = size + 255 - produced;
    uint32_t flag;
    uint32_t value;
    if (!bits.read(1, &flag)) return Status::not_enough_data;
    if (flag == 0) {
      if (!bits.read(8, &value)) return Status::not_enough_data;
      out[p] = static_cast<uint8_t>(value);
      ++produced;
      continue;
    }
    if (!bits.read(13, &value)) return Status::not_enough_data;
    const uint32_t distance = value + 3;
    if (distance > produced) return Status::too_far_back;
    uint32_t length = 3;
    static const int kWidths[] = {2, 3, 5, 8};  // the last one repeats
    for (int field = 0;; ) {
      const int width = kWidths[field];
      if (!bits.read(width, &value)) return Status::not_enough_data;
      length += value;
      if (length > size - produced) return Status::overruns_prefix;
      if (value != (1u << width) - 1) break;
      if (field < 3) ++field;
    }
    for (uint32_t k = 0; k < length; ++k) out[p - k] = out[p - k + distance];
    produced += length;
  }
  return Status::ok;
}

}  // namespace fuzz

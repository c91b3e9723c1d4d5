#include "tailpack/crilayla_encode.h"

#include <cstring>

#include "tailpack/crilayla_format.h"
#include "tailpack/crilayla_match.h"

namespace tailpack {
namespace {

using common::Status;

// `stream` when every coded byte is a literal of 9 bits: the token bytes,
// the two zero bytes, rounded up to a multiple of 4. No token takes more
// than 9 bits per byte that it covers, so no stream is longer.
size_t stream_bound(size_t coded) {
  const size_t token_bytes = coded + (coded + 7) / 8;
  return (token_bytes + 2 + 3) / 4 * 4;
}

size_t container_bound(size_t n) {
  const size_t coded = n > kRawPrefixSize ? n - kRawPrefixSize : 0;
  return kHeaderSize + stream_bound(coded) + kRawPrefixSize;
}

// The match index follows the container's room, aligned for its words.
size_t index_offset(size_t n) { return (container_bound(n) + 7) / 8 * 8; }

void store_le32(uint8_t* at, size_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the stream from its last byte toward its first, each byte from bit
// 7 down. Bits gather in a reservoir as wide as a register and leave it half
// a register at a time, stored little-endian, so that the top byte, the one
// written first, lands last. Fewer than half a register's bits are pending
// between fields, so a field of up to half a register fits: 16 bits on
// 32-bit hosts, where the widest is 14, and 32 on 64-bit ones, where three
// literals of 9 bits go as one.
class BackwardBitWriter {
 public:
  explicit BackwardBitWriter(uint8_t* end) : next_(end) {}

  void put(uint32_t value, unsigned width) {
    pending_ = pending_ << width | value;
    count_ += width;
    if (count_ >= kChunkBits) {
      count_ -= kChunkBits;
      const Bits chunk = pending_ >> count_;
      next_ -= kChunkBits / 8;
      std::memcpy(next_, &chunk, kChunkBits / 8);
    }
  }

  // Emits the literals of in[p], in[p - 1], ..., `count` of them: flag 0,
  // then the byte, each. As many go into one field as half a register
  // holds: on 64-bit hosts three, which wrote incompressible data 3-5%
  // faster than one field per literal.
  void put_literals(const uint8_t* in, size_t p, size_t count) {
    constexpr unsigned kPerField = kChunkBits / kLiteralBits;
    for (; count >= kPerField; count -= kPerField, p -= kPerField) {
      uint32_t field = 0;
      for (unsigned i = 0; i < kPerField; ++i) field = field << kLiteralBits | in[p - i];
      put(field, kPerField * kLiteralBits);
    }
    for (; count > 0; --count, --p) put(in[p], kLiteralBits);
  }

  // Emits `count` 8-bit fields of all ones. After the first, and the
  // pending whole bytes written, the pending bits are all ones, so every
  // further field writes the byte 0xFF.
  void put_ones(size_t count) {
    if (count == 0) return;
    put(0xFF, 8);
    put_whole_bytes();
    next_ -= count - 1;
    std::memset(next_, 0xFF, count - 1);
  }

  // Completes a partly filled byte with zero bits at the bottom.
  uint8_t* finish() {
    put_whole_bytes();
    if (count_ > 0) *--next_ = static_cast<uint8_t>(pending_ << (8 - count_));
    count_ = 0;
    return next_;
  }

 private:
  void put_whole_bytes() {
    while (count_ >= 8) {
      count_ -= 8;
      *--next_ = static_cast<uint8_t>(pending_ >> count_);
    }
  }

  typedef uintptr_t Bits;
  static constexpr unsigned kChunkBits = sizeof(Bits) * 8 / 2;
  static constexpr unsigned kLiteralBits = 1 + 8;

  uint8_t* next_;
  Bits pending_ = 0;
  unsigned count_ = 0;
};

// The length code of each length whose code takes no 8-bit field (length
// - 3 below 3 + 7 + 31) as one field: its fields of 2, 3 and 5 bits, each
// of all ones but the last. One load instead of a branch per field, whose
// outcome the lengths of ordinary data leave to chance: text and textures
// ran 2-5% faster.
struct LengthCode {
  uint16_t bits;
  uint8_t width;
};

constexpr size_t kShortLengthCount = ((1u << kLengthFieldBits[0]) - 1) +
                                     ((1u << kLengthFieldBits[1]) - 1) +
                                     ((1u << kLengthFieldBits[2]) - 1);

struct ShortLengthCodes {
  LengthCode code[kShortLengthCount];

  constexpr ShortLengthCodes() : code() {
    for (size_t rest = 0; rest < kShortLengthCount; ++rest) {
      uint32_t bits = 0;
      unsigned width = 0;
      size_t left = rest;
      for (int field = 0;; ++field) {
        const uint32_t all_ones = (1u << kLengthFieldBits[field]) - 1;
        const uint32_t value = left < all_ones ? static_cast<uint32_t>(left) : all_ones;
        bits = bits << kLengthFieldBits[field] | value;
        width += kLengthFieldBits[field];
        if (value < all_ones) break;
        left -= all_ones;
      }
      code[rest] = {static_cast<uint16_t>(bits), static_cast<uint8_t>(width)};
    }
  }
};

constexpr ShortLengthCodes kShortLengthCodes;

void put_back_reference(BackwardBitWriter* bits, const Match& match) {
  bits->put(1u << kOffsetBits | static_cast<uint32_t>(match.distance - kMinDistance),
            1 + kOffsetBits);
  // Length - 3 as fields of 2, 3, 5, then 8 bits; a field of all ones is
  // followed by the next, the 8-bit field repeating.
  size_t rest = match.length - kMinMatch;
  if (rest < kShortLengthCount) {
    const LengthCode code = kShortLengthCodes.code[rest];
    bits->put(code.bits, code.width);
    return;
  }
  for (int field = 0; field + 1 < kLengthFieldCount; ++field) {
    const unsigned width = kLengthFieldBits[field];
    bits->put((1u << width) - 1, width);
    rest -= (1u << width) - 1;
  }
  const unsigned width = kLengthFieldBits[kLengthFieldCount - 1];
  const uint32_t all_ones = (1u << width) - 1;
  bits->put_ones(rest / all_ones);
  bits->put(static_cast<uint32_t>(rest % all_ones), width);
}

}  // namespace

size_t crilayla_encode_buffer_size(size_t n) {
  return index_offset(n) + MatchFinder::memory_size(n);
}

Status check_crilayla_input(size_t n) {
  if (n < kRawPrefixSize) return Status::input_too_short;
  if (n - kRawPrefixSize > INT32_MAX) return Status::input_too_long;
  return Status::ok;
}

Status encode_crilayla(const uint8_t* in, size_t n, uint8_t* buffer, size_t* container_size) {
  const Status accepted = check_crilayla_input(n);
  if (accepted != Status::ok) return accepted;
  uint8_t* const stream_end = buffer + kHeaderSize + stream_bound(n - kRawPrefixSize);
  MatchFinder finder(in, n, buffer + index_offset(n));
  BackwardBitWriter bits(stream_end);
  for (size_t p = n - 1; p >= kRawPrefixSize;) {
    const MatchFinder::Stretch stretch = finder.find(p, kRawPrefixSize);
    bits.put_literals(in, p, stretch.literals);
    p -= stretch.literals;
    if (stretch.match.length >= kMinMatch) {
      put_back_reference(&bits, stretch.match);
      p -= stretch.match.length;
    }
  }
  uint8_t* stream = bits.finish();
  *--stream = 0;
  *--stream = 0;
  while ((stream_end - stream) % 4 != 0) *--stream = 0;
  const size_t stream_size = static_cast<size_t>(stream_end - stream);

  std::memcpy(buffer, kSignature, kSignatureSize);
  store_le32(buffer + kDecompressedSizeOffset, n - kRawPrefixSize);
  store_le32(buffer + kCompressedSizeOffset, stream_size);
  std::memmove(buffer + kHeaderSize, stream, stream_size);
  std::memcpy(buffer + kHeaderSize + stream_size, in, kRawPrefixSize);
  *container_size = kHeaderSize + stream_size + kRawPrefixSize;
  return Status::ok;
}

}  // namespace tailpack

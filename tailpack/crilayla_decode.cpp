#include "tailpack/crilayla_decode.h"

#include <cstring>

#include "common/copy.h"
#include "tailpack/crilayla_format.h"

namespace tailpack {
namespace {

using common::Status;

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t load_le64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

// Reads the stream from its last byte toward its first, each byte from bit
// 7 down. Pending bits sit at the top of a 64-bit word, with zeros below.
class BackwardBits {
 public:
  BackwardBits(const uint8_t* begin, const uint8_t* end) : begin_(begin), next_(end) {}

  // Whether `width` (1 to 32) bits can be taken.
  bool ensure(unsigned width) {
    if (count_ < width) refill();
    return count_ >= width;
  }

  // The next `width` bits as a number, first bit most significant; only
  // after `ensure(width)`.
  uint32_t peek(unsigned width) const { return static_cast<uint32_t>(pending_ >> (64 - width)); }
  void skip(unsigned width) {
    pending_ <<= width;
    count_ -= width;
  }

  bool read(unsigned width, uint32_t* value) {
    if (!ensure(width)) return false;
    *value = peek(width);
    skip(width);
    return true;
  }

  // Incompressible stretches are runs of literals. Eight literals are 72
  // bits, nine whole stream bytes, so a run of them keeps its place within
  // a byte: while the next 72 bits are eight literals (their flags all 0),
  // they are taken from one 64-bit load and the two bytes below it, and the
  // read position moves nine bytes. Writes the literals at last, last - 1,
  // ..., at most `most` of them, and returns how many: a multiple of 8.
  size_t read_literal_run(uint8_t* last, size_t most) {
    constexpr uint64_t kFlags = 0x8040201008040201;  // bits 63, 54, ..., 0
    // The unread bits start `used` bits into the byte below `at`.
    const uint8_t* at = next_ + (count_ + 7) / 8;
    const unsigned used = (8 - count_ % 8) % 8;
    size_t written = 0;
    while (most - written >= 8 && at - begin_ >= 9 + 1) {
      const uint64_t head = load_le64(at - 8) << used | uint64_t{at[-9]} >> (8 - used);
      if ((head & kFlags) != 0) break;
      uint8_t* to = last - written;
      for (int k = 0; k < 7; ++k) to[-k] = static_cast<uint8_t>(head >> (55 - 9 * k));
      to[-7] = static_cast<uint8_t>(at[-9] << used | at[-10] >> (8 - used));
      at -= 9;
      written += 8;
    }
    if (written != 0) {  // the unread bits from `at` down become the pending ones
      next_ = used == 0 ? at : at - 1;
      pending_ = used == 0 ? 0 : uint64_t{at[-1]} << (56 + used);
      count_ = used == 0 ? 0 : 8 - used;
    }
    return written;
  }

 private:
  void refill() {
    if (next_ - begin_ >= 8) {
      // A little-endian load of the eight bytes below next_ puts the next
      // byte in the stream's order at the top.
      const unsigned bytes = (64 - count_) / 8;
      const uint64_t word = load_le64(next_ - 8) & ~uint64_t{0} << (64 - 8 * bytes);
      pending_ |= word >> count_;
      next_ -= bytes;
      count_ += 8 * bytes;
      return;
    }
    while (count_ <= 56 && next_ > begin_) {
      pending_ |= uint64_t{*--next_} << (56 - count_);
      count_ += 8;
    }
  }

  const uint8_t* const begin_;
  const uint8_t* next_;
  uint64_t pending_ = 0;
  unsigned count_ = 0;
};

// The length codes of the first three fields alone (2, 3 and 5 bits: the
// lengths 3 to 43), read from one peek of their 10 bits: the length and
// the bits it takes, or a length of 0 where all three fields are all ones
// and the code goes on.
struct ShortLength {
  uint8_t length;
  uint8_t bits;
};
constexpr unsigned kShortCodeBits = 10;

struct ShortLengths {
  ShortLength of[1u << kShortCodeBits];

  constexpr ShortLengths() : of() {
    for (uint32_t code = 0; code < (1u << kShortCodeBits); ++code) {
      of[code] = {0, 0};
      uint32_t total = kMinMatch;
      unsigned used = 0;
      for (int field = 0; field < 3; ++field) {
        const unsigned width = kLengthFieldBits[field];
        used += width;
        const uint32_t value = (code >> (kShortCodeBits - used)) & ((1u << width) - 1);
        total += value;
        if (value != (1u << width) - 1) {
          of[code] = {static_cast<uint8_t>(total), static_cast<uint8_t>(used)};
          break;
        }
      }
    }
  }
};
constexpr ShortLengths kShortLengths;

// 3 plus the sum of the length code's fields; each field of all ones is
// followed by the next, the last width repeating. A length beyond `limit`
// cannot be honoured, so the code is not read further.
Status read_length(BackwardBits* bits, uint32_t limit, uint32_t* length) {
  uint32_t total = kMinMatch;
  for (int field = 0;;) {
    const unsigned width = kLengthFieldBits[field];
    uint32_t value;
    if (!bits->read(width, &value)) return Status::not_enough_data;
    total += value;
    if (total > limit) return Status::overruns_prefix;
    if (value != (1u << width) - 1) break;
    if (field + 1 < kLengthFieldCount) ++field;
  }
  *length = total;
  return Status::ok;
}

}  // namespace

Status read_header(const uint8_t* in, size_t in_size, Header* header) {
  if (in_size < kSignatureSize || std::memcmp(in, kSignature, kSignatureSize) != 0) {
    return Status::no_signature;
  }
  if (in_size < kHeaderSize) return Status::not_enough_data;
  const uint32_t decompressed = load_le32(in + kDecompressedSizeOffset);
  const uint32_t compressed = load_le32(in + kCompressedSizeOffset);
  if (static_cast<int32_t>(decompressed) < 0) return Status::negative_size;
  if (in_size < kHeaderSize + kRawPrefixSize ||
      in_size - kHeaderSize - kRawPrefixSize < compressed) {
    return Status::not_enough_data;
  }
  // A back-reference of b bits yields at most 32 b bytes, so no stream of
  // `compressed` bytes reaches beyond 256 bytes per stream byte.
  if (decompressed > uint64_t{compressed} * 256) return Status::not_enough_data;
  header->decompressed_size = decompressed;
  header->compressed_size = compressed;
  return Status::ok;
}

namespace {

constexpr unsigned kLiteralBits = 9;                  // flag 0, then the byte
constexpr unsigned kReferenceHead = 1 + kOffsetBits;  // flag 1, then the offset

}  // namespace

// Each token is read with the fewest tests of the stream's end: a literal
// is one peek of 9 bits and, where more follow, eight more at a time; a
// back-reference whose length code is one of the first three fields' (the
// lengths 3 to 43) is one peek of its 24 bits, the length taken from a table.
Status decode_crilayla(const uint8_t* in, const Header& header, uint8_t* out) {
  const uint8_t* stream = in + kHeaderSize;
  std::memcpy(out, stream + header.compressed_size, kRawPrefixSize);
  BackwardBits bits(stream, stream + header.compressed_size);
  const uint32_t size = header.decompressed_size;
  uint8_t* next = out + kRawPrefixSize + size - 1;  // filled from the end
  uint32_t produced = 0;
  constexpr unsigned kShortReference = kReferenceHead + kShortCodeBits;
  while (produced < size) {
    // Every token takes at least the nine bits of a literal.
    if (!bits.ensure(kLiteralBits)) return Status::not_enough_data;
    const uint32_t literal = bits.peek(kLiteralBits);
    if (literal < 0x100) {
      bits.skip(kLiteralBits);
      *next-- = static_cast<uint8_t>(literal);
      ++produced;
      const size_t run = bits.read_literal_run(next, size - produced);  // literals come in runs
      next -= run;
      produced += static_cast<uint32_t>(run);
      continue;
    }
    uint32_t length = 0;
    uint32_t distance;
    if (bits.ensure(kShortReference)) {
      const uint32_t head = bits.peek(kShortReference);
      distance = ((head >> kShortCodeBits) & ((1u << kOffsetBits) - 1)) + kMinDistance;
      if (distance > produced) return Status::too_far_back;
      const ShortLength code = kShortLengths.of[head & ((1u << kShortCodeBits) - 1)];
      length = code.length;
      if (length > size - produced) return Status::overruns_prefix;
      bits.skip(length == 0 ? kReferenceHead : kReferenceHead + code.bits);
    } else {
      if (!bits.ensure(kReferenceHead)) return Status::not_enough_data;
      distance = (bits.peek(kReferenceHead) & ((1u << kOffsetBits) - 1)) + kMinDistance;
      bits.skip(kReferenceHead);
      if (distance > produced) return Status::too_far_back;
    }
    if (length == 0) {
      const Status status = read_length(&bits, size - produced, &length);
      if (status != Status::ok) return status;
    }
    common::copy_backward(next, distance, length, size - produced);
    next -= length;
    produced += length;
  }
  return Status::ok;
}

}  // namespace tailpack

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

void store_le64(uint8_t* p, uint64_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  std::memcpy(p, &value, 8);
}

// The flags of eight literals in a row, in the top 72 bits pending: bits
// 63, 54, ..., 0.
constexpr uint64_t kLiteralFlags = 0x8040201008040201;

// Literal k of seven, its flag cleared, sits at bits 62 - 9k down to
// 55 - 9k and moves 7 - k bits down to be packed. In steps of 1, 2 and 4
// bits, each step moves only fields whose next lower neighbour has
// already gone as far, so that none lands on another.
constexpr uint64_t literal_move_mask(unsigned step) {
  uint64_t mask = 0;
  for (unsigned k = 0; k < 7; ++k) {
    const unsigned shift = 7 - k;
    if (shift & step) mask |= uint64_t{0xFF} << (55 - 9 * k - (shift & (step - 1)));
  }
  return mask;
}

// Seven literals in a row at the top of `bits`, each after its flag (bits
// 63, 54, ..., 9), and the eighth's byte, as the eight bytes of a word, the
// first literal in the top byte. A 64-bit host moves the fields in three
// mask-and-shift steps. A 32-bit host, where each 64-bit shift takes two
// instructions, shifts each field of the two halves into place on its own,
// literal k by k + 1 bits up, which takes a run of literals there in half
// the time.
uint64_t pack_literals(uint64_t bits, uint8_t eighth) {
  if constexpr (sizeof(void*) >= 8) {
    constexpr uint64_t kMove1 = literal_move_mask(1), kMove2 = literal_move_mask(2),
                       kMove4 = literal_move_mask(4);
    bits &= ~kLiteralFlags;
    bits = (bits & ~kMove1) | (bits & kMove1) >> 1;
    bits = (bits & ~kMove2) | (bits & kMove2) >> 2;
    bits = (bits & ~kMove4) | (bits & kMove4) >> 4;
    return bits << 8 | eighth;
  } else {
    const uint32_t high = static_cast<uint32_t>(bits >> 32);
    const uint32_t low = static_cast<uint32_t>(bits);
    const uint32_t first_four = (high << 1 & 0xFF000000) | (high << 2 & 0x00FF0000) |
                                (high << 3 & 0x0000FF00) | (high << 4 & 0x000000F0) | low >> 28;
    const uint32_t last_four = (low << 5 & 0xFF000000) | (low << 6 & 0x00FF0000) |
                               (low << 7 & 0x0000FF00) | eighth;
    return uint64_t{first_four} << 32 | last_four;
  }
}

// Reads the stream from its last byte toward its first, each byte from bit
// 7 down. Pending bits sit at the top of a 64-bit word; below them are
// zeros or the stream's next bits, which a refill puts there again.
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

  // 9 times the number of literals that lead the next six tokens, up to
  // the first that is not one: the bits they take. Only after a refill to
  // 56 bits or more.
  unsigned leading_literal_bits() const {
    constexpr uint64_t kSixFlags = 0x8040201008040000;  // bits 63, 54, ..., 18
    constexpr uint64_t kPastSix = uint64_t{1} << 9;      // the seventh token's flag
    return static_cast<unsigned>(__builtin_clzll((pending_ & kSixFlags) | kPastSix));
  }

  // The bytes of the next seven tokens, read as literals, packed as by
  // `pack_literals` over a zero eighth; only those of leading literals are
  // meaningful.
  uint64_t peek_literals() const { return pack_literals(pending_, 0); }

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
    // The unread bits start `used` bits into the byte below `at`.
    const uint8_t* at = next_ + (count_ + 7) / 8;
    const unsigned used = (8 - count_ % 8) % 8;
    size_t written = 0;
    while (most - written >= 8 && at - begin_ >= 9 + 1) {
      const uint64_t head = load_le64(at - 8) << used | uint64_t{at[-9]} >> (8 - used);
      if ((head & kLiteralFlags) != 0) break;
      // The first literal is the highest byte of the eight written.
      const uint8_t eighth = static_cast<uint8_t>(at[-9] << used | at[-10] >> (8 - used));
      store_le64(last - written - 7, pack_literals(head, eighth));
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

  // Tops the pending bits up to 56 or more with one load, where the stream
  // has eight bytes left; with fewer, takes nothing and returns false.
  bool refill_wide() {
    if (next_ - begin_ < 8) return false;
    take_eight();
    return true;
  }

 private:
  void refill() {
    if (next_ - begin_ >= 8) {
      take_eight();
      return;
    }
    while (count_ <= 56 && next_ > begin_) {
      pending_ |= uint64_t{*--next_} << (56 - count_);
      count_ += 8;
    }
  }

  // A little-endian load of the eight bytes below next_ puts the next byte
  // in the stream's order at the top. As many whole bytes as fit are
  // counted; the bits past them are the stream's next ones, which the next
  // refill puts at the same place. While the stream has eight bytes, the
  // pending bits never exceed 63, so the shift is defined.
  void take_eight() {
    const unsigned bytes = (63 - count_) / 8;
    pending_ |= load_le64(next_ - 8) >> count_;
    next_ -= bytes;
    count_ += 8 * bytes;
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

// One token with every read tested, where the stream has fewer than eight
// bytes left.
Status careful_token(BackwardBits* bits, uint32_t size, uint8_t** next, uint32_t* produced) {
  // Every token takes at least the nine bits of a literal.
  if (!bits->ensure(kLiteralBits)) return Status::not_enough_data;
  const uint32_t literal = bits->peek(kLiteralBits);
  if (literal < 0x100) {
    bits->skip(kLiteralBits);
    *(*next)-- = static_cast<uint8_t>(literal);
    ++*produced;
    return Status::ok;
  }
  if (!bits->ensure(kReferenceHead)) return Status::not_enough_data;
  const uint32_t distance = (bits->peek(kReferenceHead) & ((1u << kOffsetBits) - 1)) + kMinDistance;
  bits->skip(kReferenceHead);
  if (distance > *produced) return Status::too_far_back;
  uint32_t length;
  const Status status = read_length(bits, size - *produced, &length);
  if (status != Status::ok) return status;
  common::copy_backward(*next, distance, length, size - *produced);
  *next -= length;
  *produced += length;
  return Status::ok;
}

constexpr unsigned kShortReference = kReferenceHead + kShortCodeBits;

// A back-reference whose length the table gives; one of distance 8 or
// more and length up to 24 is written with three 8-byte copies, for which
// there must be room for 24 bytes below `next`. Only after a refill to 24
// bits or more, with the flag 1 next. Takes nothing of any other (a longer
// length, a distance too far back), and returns whether it took the
// reference.
[[gnu::always_inline]] inline bool quick_reference(BackwardBits* bits, uint32_t size, uint8_t** next,
                                                   uint32_t* produced) {
  const uint32_t head = bits->peek(kShortReference);
  const uint32_t distance = ((head >> kShortCodeBits) & ((1u << kOffsetBits) - 1)) + kMinDistance;
  const ShortLength code = kShortLengths.of[head & ((1u << kShortCodeBits) - 1)];
  if (distance > *produced || code.length == 0) return false;
  uint8_t* const to = *next;
  if (distance >= 8 && code.length <= common::kShortCopy) {
    common::copy8(to - 7, to - 7 + distance);  // from the top down: an overlap reads what was just written
    common::copy8(to - 15, to - 15 + distance);
    common::copy8(to - 23, to - 23 + distance);
  } else {
    if (code.length > size - *produced) return false;
    common::copy_backward(to, distance, code.length, size - *produced);
  }
  bits->skip(kReferenceHead + code.bits);
  *next = to - code.length;
  *produced += code.length;
  return true;
}

constexpr unsigned kMostLeadingLiterals = 6;

// The room that `quick_step` needs: eight bytes for its store of literals,
// and after five of them, 24 for a reference.
constexpr uint32_t kQuickRoom = kMostLeadingLiterals - 1 + common::kShortCopy;

// The literals in front of the next back-reference, six at most, from one
// peek and one store without a test of which token is which; then that
// back-reference and those right after it, one per refill, as
// `quick_reference` takes them; or after six literals, the rest of their
// run. Only after a refill to 56 bits or more and with `kQuickRoom` below
// `next`. Returns whether it took any token. Forced inline: as a call,
// `next` and `produced` would live in memory, which made the decoder a
// third slower.
[[gnu::always_inline]] inline bool quick_step(BackwardBits* bits, uint32_t size, uint8_t** next,
                                              uint32_t* produced) {
  const unsigned literal_bits = bits->leading_literal_bits();
  const unsigned literals = literal_bits / kLiteralBits;
  store_le64(*next - 7, bits->peek_literals());  // the first literal at next; within kQuickRoom
  bits->skip(literal_bits);
  *next -= literals;
  *produced += literals;
  if (literals == kMostLeadingLiterals) {
    if (bits->peek(1) == 0) {  // literals come in runs
      const size_t run = bits->read_literal_run(*next, size - *produced);
      *next -= run;
      *produced += static_cast<uint32_t>(run);
    }
    return true;
  }
  if (!bits->refill_wide() || !quick_reference(bits, size, next, produced)) return literals != 0;
  while (bits->peek(1) != 0 && size - *produced >= common::kShortCopy && bits->refill_wide() &&
         quick_reference(bits, size, next, produced)) {
  }
  return true;
}

}  // namespace

// While the stream has eight bytes left, a refill to 56 bits or more is
// enough for six literals, or for a back-reference whose length code is
// one of the first three fields' (14 + 10 bits, the lengths 3 to 43), read
// from one peek, its length from a table. Those reads need no test of the
// stream's end, and where the output has room, the store of literals and
// the short copies need none of its front. A run of literals is taken
// eight at a time. Any other token is taken alone after its refill.
Status decode_crilayla(const uint8_t* in, const Header& header, uint8_t* out) {
  const uint8_t* stream = in + kHeaderSize;
  std::memcpy(out, stream + header.compressed_size, kRawPrefixSize);
  BackwardBits bits(stream, stream + header.compressed_size);
  const uint32_t size = header.decompressed_size;
  uint8_t* next = out + kRawPrefixSize + size - 1;  // filled from the end
  uint32_t produced = 0;
  while (produced < size) {
    if (size - produced >= kQuickRoom && bits.refill_wide() &&
        quick_step(&bits, size, &next, &produced)) {
      continue;
    }
    if (!bits.refill_wide()) {
      const Status status = careful_token(&bits, size, &next, &produced);
      if (status != Status::ok) return status;
      continue;
    }
    if (bits.peek(1) == 0) {
      *next-- = static_cast<uint8_t>(bits.peek(kLiteralBits));
      bits.skip(kLiteralBits);
      ++produced;
      if (bits.peek(1) == 0) {  // literals come in runs
        const size_t run = bits.read_literal_run(next, size - produced);
        next -= run;
        produced += static_cast<uint32_t>(run);
      }
      continue;
    }
    const uint32_t head = bits.peek(kShortReference);
    const uint32_t distance = ((head >> kShortCodeBits) & ((1u << kOffsetBits) - 1)) + kMinDistance;
    if (distance > produced) return Status::too_far_back;
    const ShortLength code = kShortLengths.of[head & ((1u << kShortCodeBits) - 1)];
    uint32_t length = code.length;
    if (length != 0) {
      if (length > size - produced) return Status::overruns_prefix;
      bits.skip(kReferenceHead + code.bits);
    } else {
      bits.skip(kReferenceHead);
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

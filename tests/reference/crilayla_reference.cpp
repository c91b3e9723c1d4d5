// The plain CRILAYLA encoder that the real one must match byte for byte.
//
// At every coding position, from the last input byte down to position 256,
// it tries every distance from 3 to 8194 in rising order, counts matching
// bytes one at a time toward the front (never taking in a byte below
// position 256), and keeps the first of the longest matches. A match of 3 or
// more bytes becomes a back-reference, anything shorter a literal. Nothing
// here is shared with the real encoder, and nothing is done to make it fast:
// it has to be obviously right.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kRawPrefix = 256;
constexpr size_t kMinDistance = 3;
constexpr size_t kMaxDistance = 8194;
constexpr size_t kMinMatch = 3;

// Bytes are written from the top of the stream area toward the front, each
// one filled from bit 7 down.
struct BackwardWriter {
  uint8_t* out;
  size_t position;  // the next byte goes just below this
  uint32_t pending = 0;
  int count = 0;

  void put(uint32_t value, int width) {
    pending = pending << width | value;
    count += width;
    while (count >= 8) {
      count -= 8;
      out[--position] = static_cast<uint8_t>(pending >> count);
      pending &= (1u << count) - 1;
    }
  }

  void finish() {
    if (count > 0) out[--position] = static_cast<uint8_t>(pending << (8 - count));
    count = 0;
  }
};

// Length - 3 as fields of 2, 3, 5, then 8 bits; a field of all ones is
// followed by the next, the 8-bit field repeating.
void put_length(BackwardWriter* writer, size_t length) {
  static const int widths[] = {2, 3, 5, 8};
  size_t rest = length - kMinMatch;
  for (int field = 0;; field = field < 3 ? field + 1 : 3) {
    const uint32_t all_ones = (1u << widths[field]) - 1;
    if (rest < all_ones) {
      writer->put(static_cast<uint32_t>(rest), widths[field]);
      return;
    }
    writer->put(all_ones, widths[field]);
    rest -= all_ones;
  }
}

size_t stream_bound(size_t n) {
  const size_t coded = n - kRawPrefix;
  const size_t token_bytes = coded + (coded + 7) / 8;  // 9 bits per byte
  return (token_bytes + 2 + 3) / 4 * 4;
}

void put_le32(uint8_t* out, size_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The container's size when every coded byte is a literal; 0 below 256.
extern "C" size_t reference_crilayla_bound(size_t n) {
  return n < kRawPrefix ? 0 : 16 + stream_bound(n) + kRawPrefix;
}

// The first of the longest matches at coding position p (256 <= p < n):
// every distance from 3 to 8194 in rising order, bytes counted one at a time
// toward the front, never below position 256, the first match that reaches
// that limit ending the search. A length of 0 with distance 0 when no
// candidate matches at all.
extern "C" void reference_crilayla_match(const uint8_t* in, size_t n, size_t p,
                                         size_t* best_length, size_t* best_distance) {
  const size_t limit = p - (kRawPrefix - 1);
  *best_length = 0;
  *best_distance = 0;
  for (size_t d = kMinDistance; d <= kMaxDistance && p + d < n; ++d) {
    size_t length = 0;
    while (length < limit && in[p - length] == in[p + d - length]) ++length;
    if (length > *best_length) {
      *best_length = length;
      *best_distance = d;
      if (length == limit) return;  // no later candidate can be longer
    }
  }
}

// Writes the container for in[0..n) to out, which holds
// reference_crilayla_bound(n) bytes, and returns its size; 0 below 256.
extern "C" size_t reference_encode_crilayla(const uint8_t* in, size_t n, uint8_t* out) {
  if (n < kRawPrefix) return 0;
  const size_t top = 16 + stream_bound(n);
  BackwardWriter writer{out, top};
  size_t p = n - 1;
  while (p >= kRawPrefix) {
    size_t best_length = 0;
    size_t best_distance = 0;
    reference_crilayla_match(in, n, p, &best_length, &best_distance);
    if (best_length < kMinMatch) {
      writer.put(0, 1);
      writer.put(in[p], 8);
      p -= 1;
    } else {
      writer.put(1, 1);
      writer.put(static_cast<uint32_t>(best_distance - kMinDistance), 13);
      put_length(&writer, best_length);
      p -= best_length;
    }
  }
  writer.finish();
  out[--writer.position] = 0;
  out[--writer.position] = 0;
  while ((top - writer.position) % 4 != 0) out[--writer.position] = 0;
  const size_t stream_size = top - writer.position;
  std::memcpy(out, "CRILAYLA", 8);
  put_le32(out + 8, n - kRawPrefix);
  put_le32(out + 12, stream_size);
  std::memmove(out + 16, out + writer.position, stream_size);
  std::memcpy(out + 16 + stream_size, in, kRawPrefix);
  return 16 + stream_size + kRawPrefix;
}

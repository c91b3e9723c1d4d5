// Plain LZ10 and LZ11 encoders: the exhaustive farthest-first window search
// and the greedy parse, written for obviousness, not speed. The tests and the
// benchmark compare the library's encoders with these byte for byte.
//
//   size_t reference_encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out);
//   size_t reference_encode_lz11(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out);
//   void reference_search_lz(const uint8_t* in, size_t n, size_t p, int32_t mindisp,
//                            uint32_t cap, size_t* length, size_t* distance);
//
// out must hold n + ceil(n / 8) bytes; the stream's length is returned.
// reference_search_lz gives the one search at position p < n with length
// cap `cap` (18 for LZ10, 65808 for LZ11); a length below 3 is no match.
// A negative mindisp is taken as 0.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const long kWindow = 4096;
const long kMinMatch = 3;

struct Found {
  long length;
  long distance;
};

// Tries every distance from the farthest down to mindisp + 1, keeps a
// candidate only when it is strictly longer, stops at the first that reaches
// the longest length allowed here.
Found search(const uint8_t* in, long n, long p, long mindisp, long cap) {
  Found best = {0, 0};
  long window = p < kWindow ? p : kWindow;
  if (window <= mindisp) return best;
  long limit = n - p < cap ? n - p : cap;
  for (long distance = window; distance > mindisp; --distance) {
    long length = 0;
    while (length < limit && in[p - distance + length] == in[p + length]) ++length;
    if (length > best.length) {
      best.length = length;
      best.distance = distance;
      if (length == limit) break;
    }
  }
  return best;
}

long write_lz10(uint8_t* at, Found match) {
  long field = match.distance - 1;
  at[0] = uint8_t((match.length - 3) << 4 | field >> 8);
  at[1] = uint8_t(field & 0xFF);
  return 2;
}

long write_lz11(uint8_t* at, Found match) {
  long field = match.distance - 1;
  if (match.length <= 16) {
    at[0] = uint8_t((match.length - 1) << 4 | field >> 8);
    at[1] = uint8_t(field & 0xFF);
    return 2;
  }
  if (match.length <= 272) {
    long length = match.length - 17;
    at[0] = uint8_t(length >> 4);
    at[1] = uint8_t((length & 0x0F) << 4 | field >> 8);
    at[2] = uint8_t(field & 0xFF);
    return 3;
  }
  long length = match.length - 273;
  at[0] = uint8_t(0x10 | length >> 12);
  at[1] = uint8_t((length >> 4) & 0xFF);
  at[2] = uint8_t((length & 0x0F) << 4 | field >> 8);
  at[3] = uint8_t(field & 0xFF);
  return 4;
}

size_t encode(const uint8_t* in, size_t size, int32_t mindisp_arg, uint8_t* out,
              long cap, long (*write)(uint8_t*, Found)) {
  long n = long(size);
  long mindisp = mindisp_arg < 0 ? 0 : mindisp_arg;
  if (n == 0) return 0;
  uint8_t block[33];
  long block_length = 1;
  int tokens = 0;
  size_t out_length = 0;
  long p = 0;
  block[0] = 0;
  for (;;) {
    Found match = search(in, n, p, mindisp, cap);
    if (match.length >= kMinMatch) {
      block[0] |= uint8_t(1 << (7 - tokens));
      block_length += write(block + block_length, match);
      p += match.length;
    } else {
      block[block_length] = in[p];
      block_length += 1;
      p += 1;
    }
    tokens += 1;
    if (p >= n) {
      memcpy(out + out_length, block, size_t(block_length));
      return out_length + size_t(block_length);
    }
    if (tokens == 8) {
      memcpy(out + out_length, block, size_t(block_length));
      out_length += size_t(block_length);
      block[0] = 0;
      block_length = 1;
      tokens = 0;
    }
  }
}

}  // namespace

extern "C" size_t reference_encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out) {
  return encode(in, n, mindisp, out, 18, write_lz10);
}

extern "C" size_t reference_encode_lz11(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out) {
  return encode(in, n, mindisp, out, 65808, write_lz11);
}

extern "C" void reference_search_lz(const uint8_t* in, size_t n, size_t p, int32_t mindisp,
                                    uint32_t cap, size_t* length, size_t* distance) {
  Found best = search(in, long(n), long(p), mindisp < 0 ? 0 : mindisp, long(cap));
  *length = size_t(best.length);
  *distance = size_t(best.distance);
}

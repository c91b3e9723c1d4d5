#include "lz_encode.h"

#include <cstring>

namespace slidepack {
namespace {

// Back-reference of 3 to 18 bytes: length - 3 in the high nibble, then the
// 12-bit displacement field.
size_t write_lz10_reference(uint8_t* at, Match match) {
  uint32_t field = match.distance - 1;
  at[0] = uint8_t((match.length - kMinMatch) << 4 | field >> 8);
  at[1] = uint8_t(field);
  return 2;
}

// Back-reference in the shortest LZ11 form that holds its length.
size_t write_lz11_reference(uint8_t* at, Match match) {
  uint32_t field = match.distance - 1;
  if (match.length < kLz11MediumBias) {
    at[0] = uint8_t((match.length - kLz11ShortBias) << 4 | field >> 8);
    at[1] = uint8_t(field);
    return 2;
  }
  if (match.length < kLz11LongBias) {
    uint32_t length = match.length - kLz11MediumBias;
    at[0] = uint8_t(length >> 4);
    at[1] = uint8_t(length << 4 | field >> 8);
    at[2] = uint8_t(field);
    return 3;
  }
  uint32_t length = match.length - kLz11LongBias;
  at[0] = uint8_t(0x10 | length >> 12);
  at[1] = uint8_t(length >> 4);
  at[2] = uint8_t(length << 4 | field >> 8);
  at[3] = uint8_t(field);
  return 4;
}

// Writes `count` blocks of eight references of `match` at `at` and returns
// their length.
template <size_t (*write_reference)(uint8_t*, Match)>
size_t write_blocks_of(Match match, size_t count, uint8_t* at) {
  size_t length = 1;
  at[0] = 0xFF;                         // eight references
  for (int token = 0; token < kTokensPerBlock; ++token) length += write_reference(at + length, match);
  for (size_t block = 1; block < count; ++block) memcpy(at + block * length, at, length);
  return count * length;
}

// Greedy parse: at each position the finder's match when it has at least
// kMinMatch bytes, else a literal. A block is copied out when it holds eight
// tokens or the input is used up, so no block ends the stream empty. Where
// the finder already knows the next matches (runs, data whose period divides
// the window), whole blocks of them are written at once.
template <uint32_t kCap, size_t (*write_reference)(uint8_t*, Match)>
size_t encode(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work) {
  if (n == 0) return 0;
  uint8_t* block = work;
  MatchFinder<kCap> finder(in, n, mindisp, reinterpret_cast<MatchIndex*>(work + kMatchIndexOffset));
  size_t out_length = 0;
  size_t block_length = 1;
  int tokens = 0;
  size_t p = 0;
  block[0] = 0;
  for (;;) {
    Match match = finder.find(p);
    if (match.length >= kMinMatch) {
      block[0] |= uint8_t(0x80 >> tokens);
      block_length += write_reference(block + block_length, match);
      p += match.length;
    } else {
      block[block_length++] = in[p++];
    }
    ++tokens;
    if (p >= n || tokens == kTokensPerBlock) {
      memcpy(out + out_length, block, block_length);
      out_length += block_length;
      if (p >= n) return out_length;
      size_t blocks = finder.known_window_matches(p) / kTokensPerBlock;
      if (blocks > 0) {
        out_length += write_blocks_of<write_reference>(Match{kCap, kWindow}, blocks, out + out_length);
        p += blocks * kTokensPerBlock * kCap;
        if (p >= n) return out_length;
      }
      block[0] = 0;
      block_length = 1;
      tokens = 0;
    }
  }
}

}  // namespace

size_t lz_encode_bound(size_t n) { return n + n / 8 + (n % 8 != 0); }

size_t encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work) {
  return encode<kLz10MaxMatch, write_lz10_reference>(in, n, mindisp, out, work);
}

size_t encode_lz11(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work) {
  return encode<kLz11MaxMatch, write_lz11_reference>(in, n, mindisp, out, work);
}

}  // namespace slidepack

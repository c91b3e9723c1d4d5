#include "lz_encode.h"

#include <cstring>

#include "lz_format.h"
#include "lz_match.h"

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

// Back-reference in the shortest LZ11 form that holds its length. Inlined:
// out of line, the parse passed it each search's match through the stack
// into a vector register, whose load waited on the two stores before it
// (LZ11 5-13% slower on the corpus and on few-symbol random data).
__attribute__((always_inline)) inline size_t write_lz11_reference(uint8_t* at, Match match) {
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

// Writes `count` literals from `in` as blocks of a zero flag byte and up to
// eight of them, and returns their length.
size_t write_literal_blocks(const uint8_t* in, size_t count, uint8_t* at) {
  uint8_t* const start = at;
  for (; count >= size_t(kTokensPerBlock); count -= kTokensPerBlock, in += kTokensPerBlock) {
    at[0] = 0;
    memcpy(at + 1, in, kTokensPerBlock);
    at += 1 + kTokensPerBlock;
  }
  if (count > 0) {
    at[0] = 0;
    memcpy(at + 1, in, count);
    at += 1 + count;
  }
  return size_t(at - start);
}

// Copies `count` literals, at most a block's eight, from `from` to `to`:
// one whole word where both have room for it (`from_room` and `to_room`
// bytes), so that the copy takes no branch on the count; the bytes past
// the count are written over by the tokens that follow, or lie past the
// stream's end.
inline void copy_literals(const uint8_t* from, size_t from_room, size_t count, uint8_t* to, size_t to_room) {
  if (from_room >= sizeof(uint64_t) && to_room >= sizeof(uint64_t)) {
    memcpy(to, from, sizeof(uint64_t));
    return;
  }
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

// Writes at `token` the literals from `start` to p, which fill the block
// at *flags, full at *tokens_end, and go past it: blocks of them follow,
// the last one left at *flags and *tokens_end. Returns where the tokens go
// on. Out of line: the parse's loop keeps its registers for the blocks
// that a run of literals does not fill.
__attribute__((noinline)) uint8_t* write_literals_past_block(const uint8_t* in, size_t n, size_t start, size_t p,
                                                             uint8_t** flags, uint8_t* token, size_t* tokens_end,
                                                             const uint8_t* out_end) {
  size_t count = *tokens_end - start;
  for (;;) {
    copy_literals(in + start, n - start, count, token, size_t(out_end - token));
    token += count;
    start += count;
    if (start == p) return token;
    *flags = token++;
    **flags = 0;
    *tokens_end = start + kTokensPerBlock;
    count = p - start < size_t(kTokensPerBlock) ? p - start : size_t(kTokensPerBlock);
  }
}

// Blocks of up to eight tokens at `out` from *at on, *at moved past them,
// where the searches may begin with the index (see
// MatchFinder::index_first); returns their length. All but one block end
// in a run of literals that fills them and goes on: the finder passes over
// such runs in one loop, whatever blocks they span (see
// MatchFinder::find_from). The last block is full, or ends where the input
// does.
template <size_t (*write_reference)(uint8_t*, Match), typename Finder>
__attribute__((always_inline)) inline size_t write_blocks(Finder* finder, const uint8_t* in, size_t n,
                                                          size_t* at, uint8_t* out, const uint8_t* out_end) {
  size_t p = *at;
  uint8_t* flags = out;
  uint8_t* token = out + 1;
  *flags = 0;
  // Where the block ends if its tokens left are all literals: each
  // reference moves it by its length less one.
  size_t tokens_end = p + kTokensPerBlock;
  while (p < tokens_end && p < n) {
    size_t start = p;
    Match match = finder->find_from(&p, n);
    // The positions passed over are literals.
    if (p != start) {
      if (p < tokens_end) {
        copy_literals(in + start, n - start, p - start, token, size_t(out_end - token));
        token += p - start;
      } else {
        token = write_literals_past_block(in, n, start, p, &flags, token, &tokens_end, out_end);
      }
    }
    if (p == n) break;
    if (p == tokens_end) {
      // The literals filled the block: the token searched at p starts one.
      flags = token++;
      *flags = 0;
      tokens_end += kTokensPerBlock;
    }
    if (match.length >= kMinMatch) {
      *flags |= uint8_t(1u << (tokens_end - p - 1));
      token += write_reference(token, match);
      p += match.length;
      tokens_end += match.length - 1;
    } else {
      *token++ = in[p++];
    }
  }
  *at = p;
  return size_t(token - out);
}

// One block of up to eight tokens at `flags` from *at on, *at moved past
// them, where the searches are tried in place first; returns the block's
// length. A loop of its own, as small as before the index's first step
// came inline into find(), which kept random units of 3 and 7 bytes
// repeated 3-5% faster.
template <size_t (*write_reference)(uint8_t*, Match), typename Finder>
__attribute__((always_inline)) inline size_t write_block_in_place(Finder* finder, const uint8_t* in, size_t n,
                                                                  size_t* at, uint8_t* flags) {
  size_t p = *at;
  size_t block_length = 1;
  *flags = 0;
  for (int token = 0; token < kTokensPerBlock && p < n; ++token) {
    Match match = finder->template find<false>(p);
    if (match.length >= kMinMatch) {
      *flags |= uint8_t(0x80 >> token);
      block_length += write_reference(flags + block_length, match);
      p += match.length;
    } else {
      flags[block_length++] = in[p++];
    }
  }
  *at = p;
  return block_length;
}

// Greedy parse: at each position the finder's match when it has at least
// kMinMatch bytes, else a literal. Tokens go straight to the output, at
// most eight per flag byte; a block ends early only where the input does.
// Where the finder already knows what a block holds, whole blocks are
// written at once: literals where no distance can match, cap-long matches
// a window back on runs and data whose period divides the window. The
// writes stay within lz_encode_bound(n): no token takes more bytes than the
// input it stands for, and no flag byte starts a block that stays empty.
// At the start of a cache line, as the occurrence maps' search is: LZ11 on
// a random unit of 5 with a byte changed every 4-8 ran 5% slower or faster
// with where code before it in the module moved this loop.
template <uint32_t kCap, size_t (*write_reference)(uint8_t*, Match)>
__attribute__((aligned(64))) size_t encode(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out,
                                           uint8_t* work) {
  MatchFinder<kCap> finder(in, n, mindisp, work);
  const uint8_t* const out_end = out + lz_encode_bound(n);
  size_t out_length = 0;
  size_t p = 0;
  while (p < n) {
    size_t literals = finder.known_literals(p);
    if (literals == n - p || literals >= size_t(kTokensPerBlock)) {
      if (literals < n - p) literals -= literals % kTokensPerBlock;
      out_length += write_literal_blocks(in + p, literals, out + out_length);
      p += literals;
      continue;
    }
    size_t blocks = finder.known_window_matches(p) / kTokensPerBlock;
    if (blocks > 0) {
      out_length += write_blocks_of<write_reference>(Match{kCap, kWindow}, blocks, out + out_length);
      p += blocks * kTokensPerBlock * kCap;
      continue;
    }
    out_length += finder.index_first()
                      ? write_blocks<write_reference>(&finder, in, n, &p, out + out_length, out_end)
                      : write_block_in_place<write_reference>(&finder, in, n, &p, out + out_length);
  }
  return out_length;
}

}  // namespace

size_t lz_encode_bound(size_t n) { return n + n / 8 + (n % 8 != 0); }

size_t lz_encode_work_size(size_t) {
  static_assert(MatchFinder<kLz10MaxMatch>::kMemorySize == MatchFinder<kLz11MaxMatch>::kMemorySize &&
                    MatchFinder<kLz10MaxMatch>::kMemoryAlignment <= alignof(uint64_t),
                "both encoders work in the same memory, aligned for uint64_t");
  return MatchFinder<kLz10MaxMatch>::kMemorySize;
}

size_t encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work) {
  return encode<kLz10MaxMatch, write_lz10_reference>(in, n, mindisp, out, work);
}

size_t encode_lz11(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work) {
  return encode<kLz11MaxMatch, write_lz11_reference>(in, n, mindisp, out, work);
}

}  // namespace slidepack

// LZ10 and LZ11 encoders: greedy parse over the match finder of lz_match.h,
// written as blocks of one flag byte and up to eight tokens. Every distance
// is written as distance - 1, so the streams decode with dispextra 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz_format.h"
#include "lz_match.h"

namespace slidepack {

// Largest stream for n input bytes, all literals: n + ceil(n / 8).
size_t lz_encode_bound(size_t n);

// Layout of the work block that both encoders take: the block buffer in its
// first kBlockBufferSize bytes, then the match index, aligned. Its size does
// not depend on the input's.
constexpr size_t kMatchIndexOffset = (kBlockBufferSize + alignof(MatchIndex) - 1) / alignof(MatchIndex) * alignof(MatchIndex);
constexpr size_t kEncodeWorkSize = kMatchIndexOffset + sizeof(MatchIndex);

// Encode n bytes at in into out, which holds lz_encode_bound(n) bytes, and
// return the stream's length. work: kEncodeWorkSize bytes, all zero.
// mindisp: distances up to mindisp are not used (the smallest is
// mindisp + 1); a negative value is taken as 0, which allows every distance.
// Neither function allocates nor fails.
size_t encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work);
size_t encode_lz11(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work);

}  // namespace slidepack

// LZ10 and LZ11 encoders: greedy parse over the match finder of lz_match.h,
// written as blocks of one flag byte and up to eight tokens. Every distance
// is written as distance - 1, so the streams decode with dispextra 1.
//
// A call takes two buffers from its caller: the output, of
// lz_encode_bound(n) bytes, and the work memory of the match finder, of
// lz_encode_work_size(n) bytes and any content. Neither encoder allocates
// nor fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace slidepack {

// Largest stream for n input bytes, all literals: n + ceil(n / 8).
size_t lz_encode_bound(size_t n);

// Work memory for n input bytes, aligned for uint64_t (as malloc gives):
// under 900 KB, bounded by the window whatever n is.
size_t lz_encode_work_size(size_t n);

// Encode n bytes at in into out and return the stream's length. mindisp:
// distances up to mindisp are not used (the smallest is mindisp + 1); a
// negative value is taken as 0, which allows every distance.
size_t encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work);
size_t encode_lz11(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out, uint8_t* work);

}  // namespace slidepack

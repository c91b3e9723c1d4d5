// LZ10 and LZ11 decoders over byte ranges. Each produces exactly `out_size`
// bytes or reports why the stream cannot give them; neither reads outside
// `in` nor writes outside `out`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace slidepack {

// Whether a stream of `in_size` bytes can decode to `out_size` bytes at all:
// ok, or not_enough_data for a length beyond the longest output any stream
// of that size gives. Checked before the output is allocated.
common::Status check_lz10_length(size_t in_size, size_t out_size);
common::Status check_lz11_length(size_t in_size, size_t out_size);

// LZ10 distances wrap as in a 4096-byte history ring that starts zeroed: a
// distance of 0, above 4096 or negative reads the byte that ring would hold.
common::Status decode_lz10(const uint8_t* in, size_t in_size, uint8_t* out,
                           size_t out_size, int32_t dispextra);

// LZ11 distances reach exactly that far back; they must lie from 1 up to the
// number of bytes already written.
common::Status decode_lz11(const uint8_t* in, size_t in_size, uint8_t* out,
                           size_t out_size, int32_t dispextra);

}  // namespace slidepack

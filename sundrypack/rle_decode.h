// RLE decoder over byte ranges: control bytes with bit 7 clear announce
// (value + 1) literal bytes, with bit 7 set a run of (value & 0x7F) + 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace sundrypack {

// Whether a stream of `in_size` bytes can decode to `out_size` bytes at all:
// ok, or not_enough_data for a length beyond the longest output any stream
// of that size gives. Checked before the output is allocated.
common::Status check_rle_length(size_t in_size, size_t out_size);

// Fills exactly `out_size` bytes; the last group is cut there. Only a byte
// that the output needs and the input lacks makes the stream too short.
common::Status decode_rle(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

}  // namespace sundrypack

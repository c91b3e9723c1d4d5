#include "sundrypack/rle_decode.h"

#include <cstring>

#include "common/reach.h"

namespace sundrypack {

namespace {
constexpr unsigned kRunFlag = 0x80;
constexpr unsigned kCountMask = 0x7F;
constexpr size_t kLiteralBias = 1;
constexpr size_t kRunBias = 3;
// A run gives up to 130 bytes for 2 stream bytes; a literal group fewer
// bytes than it takes, and a control byte alone nothing. So k bytes give at
// most 130 per pair, which runs of 130 reach.
uint64_t rle_most(uint64_t k) { return k / 2 * (kCountMask + kRunBias); }

}  // namespace

common::Status check_rle_length(size_t in_size, size_t out_size) {
  return common::check_reach(in_size, out_size, rle_most);
}

common::Status decode_rle(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  size_t i = 0;
  size_t p = 0;
  while (p < out_size) {
    if (i >= in_size) return common::Status::not_enough_data;
    const unsigned control = in[i++];
    const size_t announced = (control & kCountMask) + ((control & kRunFlag) ? kRunBias : kLiteralBias);
    const size_t count = announced < out_size - p ? announced : out_size - p;
    if (control & kRunFlag) {
      if (i >= in_size) return common::Status::not_enough_data;
      std::memset(out + p, in[i], count);
      i += 1;
    } else {
      if (in_size - i < count) return common::Status::not_enough_data;
      std::memcpy(out + p, in + i, count);
      i += announced;  // past the group; the loop ends if it was cut
    }
    p += count;
  }
  return common::Status::ok;
}

}  // namespace sundrypack

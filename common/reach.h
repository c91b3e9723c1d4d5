// The test each decoder of a length-less stream makes before it allocates:
// can any stream of the input's size decode to the length asked for?
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace common {

// `most(k)` is the longest output that any stream of k bytes decodes to,
// for k up to 2^32. Every format gives at least one byte per two stream
// bytes, so a stream of 2^32 bytes already reaches past any 32-bit length:
// longer inputs are taken as that long, which keeps `most` within 64 bits.
template <typename Most>
Status check_reach(size_t in_size, size_t out_size, Most most) {
  constexpr uint64_t kEnough = uint64_t{1} << 32;
  const uint64_t k = in_size < kEnough ? in_size : kEnough;
  return out_size > most(k) ? Status::not_enough_data : Status::ok;
}

}  // namespace common

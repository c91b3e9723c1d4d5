// The data an encoder target compresses: the rest of the fuzzer's input as
// it is, or an LZ11 stream that expands to it, so that a short input can
// stand for a long and repetitive one (matches of every length, far beyond
// what a mutated input of a few KiB holds).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "slidepack/lz_decode.h"

namespace fuzz {

// Inputs up to this size are also compared with the plain reference
// encoder, whose exhaustive search is slow.
constexpr size_t kReferenceLimit = 1024;

// The data in a block of its exact size. To expand, the rest of the input
// is a decoded length (take_length) and the stream; a stream that does not
// decode gives no data.
inline Buffer take_data(Params* params, bool expand) {
  if (!expand) return Buffer(params->rest(), params->rest_size());
  const size_t length = params->take_length();
  Buffer expanded(length);
  if (slidepack::decode_lz11(params->rest(), params->rest_size(), expanded.data(), length, 1) !=
      common::Status::ok) {
    return Buffer(0);
  }
  return expanded;
}

}  // namespace fuzz

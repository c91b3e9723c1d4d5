// The LZ10 and LZ11 encoder targets: a mode byte (odd: expand the data, see
// encoder_input.h), mindisp, then the data. The stream must fit
// lz_encode_bound, decode with dispextra 1 to exactly the data, use no
// distance of mindisp or less, and, for short data, equal the plain
// reference encoder's byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/encoder_input.h"
#include "fuzz/harness.h"
#include "fuzz/reference_decode.h"
#include "slidepack/lz_decode.h"
#include "slidepack/lz_encode.h"

namespace fuzz {

using LzEncoder = size_t (*)(const uint8_t*, size_t, int32_t, uint8_t*, uint8_t*);
using LzReference = size_t (*)(const uint8_t*, size_t, int32_t, uint8_t*);
using LzDecoder = common::Status (*)(const uint8_t*, size_t, uint8_t*, size_t, int32_t);

inline void check_lz_round_trip(const uint8_t* input, size_t size, LzEncoder encode,
                                LzReference reference, LzDecoder decode, bool lz11) {
  Params params(input, size);
  const bool expand = params.take_byte() & 1;
  const int32_t mindisp = params.take_i32();
  const Buffer data = take_data(&params, expand);
  const size_t n = data.size();

  const size_t bound = slidepack::lz_encode_bound(n);
  Buffer out(bound, 0xEE);
  // Work memory that an earlier call left: the encoder must not read
  // what it has not written.
  Buffer work(slidepack::lz_encode_work_size(n), 0xA5);
  const size_t written = encode(data.data(), n, mindisp, out.data(), work.data());
  check(written <= bound, "the stream is longer than lz_encode_bound");

  const Buffer stream(out.data(), written);  // at its exact size for the decoder
  Buffer back(n, 0x5A);
  check(decode(stream.data(), written, back.data(), n, 1) == common::Status::ok,
        "the stream does not decode");
  check(back.same_bytes(data), "the stream decodes to other bytes");
  const uint32_t lowest = mindisp < 0 ? 0 : mindisp > 4096 ? 4096 : static_cast<uint32_t>(mindisp);
  check(smallest_lz_field(stream.data(), written, n, lz11) >= lowest,
        "a distance of mindisp or less was used");

  if (n <= kReferenceLimit) {
    Buffer expected(bound, 0xEE);
    const size_t expected_size = reference(data.data(), n, mindisp, expected.data());
    check(stream.same_bytes(expected.data(), expected_size), "the stream differs from the reference's");
  }
}

}  // namespace fuzz

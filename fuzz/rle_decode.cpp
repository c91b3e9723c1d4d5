// decode_rle on any bytes: decomplength, then the stream.
#include "fuzz/harness.h"
#include "fuzz/reference_decode.h"
#include "sundrypack/rle_decode.h"

// Gives the real RLE decoder and the byte-at-a-time reference the same stream and length, to
// compare their results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Params params(data, size);
  const size_t length = params.take_length();
  const uint8_t* in = params.rest();
  const size_t n = params.rest_size();
  const common::Status status = fuzz::check_decoder(
      length, [&](uint8_t* out) { return sundrypack::decode_rle(in, n, out, length); },
      [&](uint8_t* out) { return fuzz::reference_rle(in, n, out, length); });
  // A run's two bytes give at most 127 + 3 = 130, so with n = 2 a length of 131 ends in
  // not_enough_data.
  fuzz::check_length_refusal(sundrypack::check_rle_length(n, length), status);
  return 0;
}

// decode_lz10 on any bytes: decomplength and dispextra, then the stream.
#include "fuzz/harness.h"
#include "fuzz/reference_decode.h"
#include "slidepack/lz_decode.h"

// Runs the real LZ10 decoder and the ring-based reference on the same stream, length and
// dispextra, so that their results can be compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Params params(data, size);
  const size_t length = params.take_length();
  const int32_t dispextra = params.take_i32();
  const uint8_t* in = params.rest();
  const size_t n = params.rest_size();
  const common::Status status = fuzz::check_decoder(
      length, [&](uint8_t* out) { return slidepack::decode_lz10(in, n, out, length, dispextra); },
      [&](uint8_t* out) { return fuzz::reference_lz(in, n, out, length, dispextra, false); });
  // Three stream bytes hold a flag byte and one reference, 18 bytes at most, so length 19 cannot
  // decode to ok.
  fuzz::check_length_refusal(slidepack::check_lz10_length(n, length), status);
  return 0;
}

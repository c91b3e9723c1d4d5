// encode_lz10, then decode_lz10, and the reference encoder on short data.
#include "fuzz/lz_round_trip.h"

extern "C" size_t reference_encode_lz10(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* out);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check_lz_round_trip(data, size, slidepack::encode_lz10, reference_encode_lz10,
                            slidepack::decode_lz10, false);
  return 0;
}

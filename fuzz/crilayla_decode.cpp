// read_header and decode_crilayla on any bytes, taken as a container.
#include "fuzz/crilayla_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check_container(data, size);
  return 0;
}

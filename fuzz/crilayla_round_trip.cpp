// encode_crilayla, then read_header and decode_crilayla: a mode byte (odd:
// expand the data, see encoder_input.h), then the data. Data shorter than
// the raw prefix must be refused; any other must give a container no larger
// than all literals make it, that decodes to exactly the data and, for short
// data, equals the plain reference encoder's byte for byte.
#include "fuzz/crilayla_fuzz.h"
#include "fuzz/encoder_input.h"
#include "tailpack/crilayla_encode.h"

extern "C" size_t reference_crilayla_bound(size_t n);
extern "C" size_t reference_encode_crilayla(const uint8_t* in, size_t n, uint8_t* out);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz::Params params(input, size);
  const bool expand = params.take_byte() & 1;
  const fuzz::Buffer data = fuzz::take_data(&params, expand);
  const size_t n = data.size();

  fuzz::Buffer buffer(tailpack::crilayla_encode_buffer_size(n), 0xEE);
  size_t container_size = 0;
  const common::Status status = tailpack::encode_crilayla(data.data(), n, buffer.data(), &container_size);
  if (n < tailpack::kRawPrefixSize) {
    fuzz::check(status == common::Status::input_too_short, "short data was not refused");
    return 0;
  }
  fuzz::check(status == common::Status::ok, "the encoder failed");
  const size_t all_literals = reference_crilayla_bound(n);
  fuzz::check(container_size <= all_literals, "the container is larger than all literals make it");

  const fuzz::Buffer container(buffer.data(), container_size);  // at its exact size
  fuzz::check_container(container.data(), container_size, data.data());

  if (n <= fuzz::kReferenceLimit) {
    fuzz::Buffer expected(all_literals, 0xEE);
    const size_t expected_size = reference_encode_crilayla(data.data(), n, expected.data());
    fuzz::check(container.same_bytes(expected.data(), expected_size),
                "the container differs from the reference's");
  }
  return 0;
}

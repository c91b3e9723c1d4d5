// decode_crilayla on a valid container with one thing changed. The input
// gives the change (a kind byte, a 32-bit value, a byte), then the token
// program of build_container. Left whole, the container must decode to
// exactly its bytes; changed, it must give the reference's status and bytes.
#include "fuzz/crilayla_fuzz.h"

namespace {

enum Damage { none, size_near, size_any, compressed_near, compressed_any, stream_byte,
              stream_bit, truncated };

void store_le32(std::vector<uint8_t>* container, size_t offset, uint32_t value) {
  for (int k = 0; k < 4; ++k) (*container)[offset + k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Params params(data, size);
  const uint8_t kind = params.take_byte();  // bits 0-2: the damage; 4-5: padding
  const uint32_t value = params.take_u32();
  const uint8_t byte = params.take_byte();
  fuzz::BuiltContainer built = fuzz::build_container(&params, kind >> 4 & 3);
  std::vector<uint8_t>& c = built.container;
  const uint32_t near = static_cast<uint32_t>(static_cast<int8_t>(byte));  // -128 to 127
  const size_t region = built.decoded.size() - tailpack::kRawPrefixSize;
  const Damage damage = static_cast<Damage>(kind & 7);
  switch (damage) {
    case none: break;
    case size_near: store_le32(&c, tailpack::kDecompressedSizeOffset, region + near); break;
    case size_any: store_le32(&c, tailpack::kDecompressedSizeOffset, value); break;
    case compressed_near: store_le32(&c, tailpack::kCompressedSizeOffset, built.stream_size + near); break;
    case compressed_any: store_le32(&c, tailpack::kCompressedSizeOffset, value); break;
    case stream_byte:
      if (built.stream_size > 0) c[tailpack::kHeaderSize + value % built.stream_size] = byte;
      break;
    case stream_bit:
      if (built.stream_size > 0) c[tailpack::kHeaderSize + value / 8 % built.stream_size] ^= 1 << (value % 8);
      break;
    case truncated: c.resize(value % c.size()); break;
  }
  // In a block of its exact size, so that a read past its end is caught.
  const fuzz::Buffer container(c.data(), c.size());
  fuzz::check_container(container.data(), container.size(),
                        damage == none ? built.decoded.data() : nullptr);
  return 0;
}

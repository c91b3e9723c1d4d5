// CRILAYLA pieces of the fuzz targets: the checked decode of a container,
// and valid containers built from a token program so that a target can
// damage one thing in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/reference_decode.h"
#include "tailpack/crilayla_decode.h"
#include "tailpack/crilayla_format.h"

namespace fuzz {

// read_header and decode_crilayla on `in`, checked as check_decoder does;
// the header's verdict and sizes must match the reference's too. With
// `expected`, the container must decode to exactly those bytes; without,
// a container that decodes to more than kMaxOutput is left undecoded.
inline common::Status check_container(const uint8_t* in, size_t n,
                                      const uint8_t* expected = nullptr) {
  tailpack::Header header;
  const common::Status status = tailpack::read_header(in, n, &header);
  uint32_t decompressed = 0;
  check(reference_crilayla_header(in, n, &decompressed) == status,
        "read_header and the reference disagree on the status");
  if (expected != nullptr) check(status == common::Status::ok, "a valid header was refused");
  if (status != common::Status::ok) return status;
  check(header.decompressed_size == decompressed, "read_header gives another size");
  const size_t size = tailpack::decoded_size(header);
  if (expected == nullptr && size > kMaxOutput + tailpack::kRawPrefixSize) return status;
  return check_decoder(
      size, [&](uint8_t* out) { return tailpack::decode_crilayla(in, header, out); },
      [&](uint8_t* out) { return reference_crilayla(in, out); }, expected);
}

// Bits in the stream's order, packed from bit 7 down; the stream is these
// bytes last to first.
class StreamWriter {
 public:
  void put(uint32_t value, int width) {
    for (int shift = width - 1; shift >= 0; --shift) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= ((value >> shift) & 1) << (7 - bits_ % 8);
      ++bits_;
    }
  }

  void put_length(uint32_t length) {
    uint32_t rest = length - tailpack::kMinMatch;
    for (int field = 0;; ) {
      const int width = tailpack::kLengthFieldBits[field];
      const uint32_t all_ones = (1u << width) - 1;
      put(rest < all_ones ? rest : all_ones, width);
      if (rest < all_ones) return;
      rest -= all_ones;
      if (field + 1 < tailpack::kLengthFieldCount) ++field;
    }
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// The largest decoded region a token program builds.
constexpr size_t kMaxRegion = size_t{1} << 14;

// A well-formed container and the bytes it decodes to, built from a token
// program: each token starts with a byte c; an even c, or any c while fewer
// than 3 bytes are produced, is a literal of the next byte; an odd c is a
// back-reference whose length comes from c >> 1 (3 to 66, or from 64 up
// with the next byte, 3 to 16386) and whose distance from the next two
// bytes (3 up to the bytes produced, at most 8194). The program ends with
// its bytes or before a token that would pass kMaxRegion. `padding` bytes
// that are never read lie in front of the stream.
struct BuiltContainer {
  std::vector<uint8_t> container;
  std::vector<uint8_t> decoded;  // raw prefix and region, as decoding gives them
  size_t stream_size = 0;
};

inline BuiltContainer build_container(Params* program, size_t padding) {
  std::vector<uint8_t> produced;  // the region, last byte first
  produced.reserve(kMaxRegion);
  StreamWriter writer;
  while (program->rest_size() > 0) {
    const uint8_t c = program->take_byte();
    if (produced.size() < tailpack::kMinDistance || (c & 1) == 0) {
      if (produced.size() == kMaxRegion) break;
      const uint8_t literal = program->take_byte();
      writer.put(0, 1);
      writer.put(literal, 8);
      produced.push_back(literal);
      continue;
    }
    const uint32_t code = c >> 1;
    const uint32_t length = code < 64 ? 3 + code : 3 + ((code & 63) << 8 | program->take_byte());
    const uint32_t reach = produced.size() < tailpack::kMaxDistance
                               ? static_cast<uint32_t>(produced.size()) : tailpack::kMaxDistance;
    const uint32_t distance = 3 + (program->take_byte() | uint32_t{program->take_byte()} << 8) %
                                      (reach - 2);
    if (produced.size() + length > kMaxRegion) break;
    writer.put(1, 1);
    writer.put(distance - tailpack::kMinDistance, tailpack::kOffsetBits);
    writer.put_length(length);
    for (uint32_t k = 0; k < length; ++k) {
      const uint8_t source = produced[produced.size() - distance];
      produced.push_back(source);
    }
  }

  BuiltContainer built;
  const std::vector<uint8_t>& bits = writer.bytes();
  built.stream_size = padding + bits.size();
  const uint32_t size = static_cast<uint32_t>(produced.size());
  const uint32_t compressed = static_cast<uint32_t>(built.stream_size);
  std::vector<uint8_t>& out = built.container;
  out.insert(out.end(), tailpack::kSignature, tailpack::kSignature + tailpack::kSignatureSize);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(size >> shift));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(compressed >> shift));
  out.insert(out.end(), padding, 0xEE);
  out.insert(out.end(), bits.rbegin(), bits.rend());
  for (size_t k = 0; k < tailpack::kRawPrefixSize; ++k) {
    const uint8_t prefix_byte = static_cast<uint8_t>(k * 7 + 1);
    out.push_back(prefix_byte);
    built.decoded.push_back(prefix_byte);
  }
  built.decoded.insert(built.decoded.end(), produced.rbegin(), produced.rend());
  return built;
}

}  // namespace fuzz

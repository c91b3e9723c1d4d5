// CRILAYLA decoder over byte ranges. The header is read and checked first,
// before the output is allocated; decoding then fills exactly
// `decoded_size(header)` bytes or reports why the container cannot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace tailpack {

struct Header {
  uint32_t decompressed_size;  // of the coded region, without the raw prefix
  uint32_t compressed_size;    // of the stream
};

// Accepts only a container whose every field can be honoured: the
// signature, a whole header, a non-negative size, the stream and the raw
// prefix within the input, and a decompressed size that a stream of
// `compressed_size` bytes can reach.
common::Status read_header(const uint8_t* in, size_t in_size, Header* header);

inline size_t decoded_size(const Header& header) {
  return static_cast<size_t>(header.decompressed_size) + 256;
}

// `in` is the container whose header `read_header` accepted; `out` holds
// `decoded_size(header)` bytes. Bytes after the raw prefix are ignored.
common::Status decode_crilayla(const uint8_t* in, const Header& header, uint8_t* out);

}  // namespace tailpack

// CRILAYLA encoder over byte ranges. The first 256 bytes of the input go
// into the container as its raw prefix; the rest is coded from its last byte
// toward its first, each position taking the longest match over distances 3
// to 8194 (the nearest among equals), greedily.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace tailpack {

// Whether a container can hold an input of n bytes: it needs the whole
// 256-byte raw prefix, and its decompressed size is read as a signed 32-bit
// number, so the coded part must stay below 2^31 bytes.
common::Status check_crilayla_input(size_t n);

// Size of the one block that encode_crilayla works in: the container at its
// largest (every coded byte a literal), then the match index, which is
// bounded whatever n is. Defined for every n up to SIZE_MAX / 2, that is
// for every Py_ssize_t length, without overflow, on 32-bit hosts too.
size_t crilayla_encode_buffer_size(size_t n);

// Writes the container for in[0..n) at buffer[0..*container_size); `buffer`
// holds crilayla_encode_buffer_size(n) bytes, aligned for uint32_t. An input
// that check_crilayla_input refuses gives its status, and nothing is read.
common::Status encode_crilayla(const uint8_t* in, size_t n, uint8_t* buffer,
                               size_t* container_size);

}  // namespace tailpack

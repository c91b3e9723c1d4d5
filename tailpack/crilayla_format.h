// Constants of the CRILAYLA container. The container is a 16-byte header
// (signature, decompressed size, compressed size), the bit stream, and the
// first 256 bytes of the data stored as they are. The stream is written and
// read from its last byte toward its first, each byte from bit 7 down.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tailpack {

constexpr char kSignature[8] = {'C', 'R', 'I', 'L', 'A', 'Y', 'L', 'A'};
constexpr size_t kSignatureSize = sizeof kSignature;
constexpr size_t kDecompressedSizeOffset = 8;
constexpr size_t kCompressedSizeOffset = 12;
constexpr size_t kHeaderSize = 16;
constexpr size_t kRawPrefixSize = 256;            // stored after the stream

constexpr int kOffsetBits = 13;                    // distance - 3
constexpr uint32_t kMinDistance = 3;
constexpr uint32_t kMaxDistance = kMinDistance + (1u << kOffsetBits) - 1;  // 8194
constexpr uint32_t kMinMatch = 3;

// The length code: length - 3 as a sum of fields of these widths; a field of
// all ones is followed by the next, and the 8-bit field repeats without end.
constexpr int kLengthFieldBits[] = {2, 3, 5, 8};
constexpr int kLengthFieldCount = 4;

}  // namespace tailpack

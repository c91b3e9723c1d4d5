// What every fuzz target shares: taking a call's parameters from the front
// of the fuzzer's input, output buffers of exactly the size a codec is given,
// and the checks that turn a wrong result into a finding.
//
// Buffers come from malloc at their exact size, so AddressSanitizer reports
// any byte read or written past them. A decoder's output is checked by
// decoding twice, into buffers filled beforehand with two different bytes:
// a byte the decoder never wrote keeps the fill and the two results differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/status.h"

namespace fuzz {

// The largest output a target asks of a decoder, so that one run stays short.
constexpr size_t kMaxOutput = size_t{1} << 18;

// Ends the run as a finding; libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// The fuzzer's input as call parameters followed by the codec's input.
// Parameters missing at the end of a short input read as zero bytes.
class Params {
 public:
  Params(const uint8_t* data, size_t size) : next_(data), left_(size) {}

  uint8_t take_byte() {
    if (left_ == 0) return 0;
    --left_;
    return *next_++;
  }

  uint32_t take_u32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{take_byte()} << shift;
    return value;
  }

  int32_t take_i32() { return static_cast<int32_t>(take_u32()); }

  // A decoded length: the low 16 bits of a 32-bit field, or, when its top
  // byte is 0xFF, its low 24 bits taken modulo kMaxOutput + 1. Mostly short,
  // since every run allocates and fills the length three times.
  size_t take_length() {
    const uint32_t field = take_u32();
    if (field >> 24 == 0xFF) return (field & 0xFFFFFF) % (kMaxOutput + 1);
    return field & 0xFFFF;
  }

  const uint8_t* rest() const { return next_; }
  size_t rest_size() const { return left_; }

 private:
  const uint8_t* next_;
  size_t left_;
};

// A block of exactly `size` bytes from malloc: as malloc gives it, every
// byte set to `fill`, or a copy of `bytes`.
class Buffer {
 public:
  explicit Buffer(size_t size) : data_(static_cast<uint8_t*>(std::malloc(size))), size_(size) {
    if (data_ == nullptr && size != 0) fail("out of memory");
  }
  Buffer(size_t size, uint8_t fill) : Buffer(size) {
    if (size != 0) std::memset(data_, fill, size);
  }
  Buffer(const uint8_t* bytes, size_t size) : Buffer(size) {
    if (size != 0) std::memcpy(data_, bytes, size);
  }
  Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  bool same_bytes(const uint8_t* other, size_t size) const {
    return size == size_ && (size == 0 || std::memcmp(data_, other, size) == 0);
  }
  bool same_bytes(const Buffer& other) const { return same_bytes(other.data(), other.size()); }

 private:
  uint8_t* data_;
  size_t size_;
};

// Runs a decoder that fills `size` bytes (`decode(out)` returns its status)
// and its plain reference (`reference(out)`, which writes every byte it
// reports); they must agree on the status and, on success, on every byte.
// A successful decode is run again into a buffer of another fill, which must
// give the same bytes. When `expected` is given, the decoder must succeed
// with exactly those bytes. Returns the status.
template <typename Decode, typename Reference>
common::Status check_decoder(size_t size, const Decode& decode, const Reference& reference,
                             const uint8_t* expected = nullptr) {
  Buffer first(size, 0x00);
  const common::Status status = decode(first.data());
  Buffer plain(size);
  check(reference(plain.data()) == status, "the decoder and its reference disagree on the status");
  if (status == common::Status::ok) {
    check(first.same_bytes(plain), "the decoder and its reference disagree on the output");
    Buffer second(size, 0xFF);
    check(decode(second.data()) == status, "two runs of the decoder disagree on the status");
    check(first.same_bytes(second), "an output byte was left unwritten");
  }
  if (expected != nullptr) {
    check(status == common::Status::ok, "a valid stream was refused");
    check(first.same_bytes(expected, size), "a valid stream decoded to the wrong bytes");
  }
  return status;
}

// The check a decoder makes of the length before it allocates may refuse
// only a length that the stream cannot give: one it fails to decode to.
inline void check_length_refusal(common::Status length_check, common::Status decoded) {
  check(length_check == common::Status::ok || decoded != common::Status::ok,
        "the length check refused a stream that decodes");
}

}  // namespace fuzz

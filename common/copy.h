// Back-reference copies that give the result of a copy one byte at a time,
// where source and destination overlap, but move eight bytes per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace common {

inline void copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t word;
  std::memcpy(&word, src, 8);
  std::memcpy(dst, &word, 8);
}

// Short copies are the common case. Where `room`, the bytes that may be
// written from the copy's start on, allows, one is made in three 8-byte
// steps; the bytes past its end are still to be written by what follows.
constexpr size_t kShortCopy = 24;

// Copies `length` bytes to `dst` from `distance` bytes before it, in rising
// order. A distance shorter than the length repeats the last `distance`
// bytes; a repeat of a period below 8 is widened to a whole multiple of its
// period that is at least 8, which reads the same bytes, once that many have
// been written.
inline void copy_forward(uint8_t* dst, size_t distance, size_t length, size_t room) {
  if (distance >= 8 && length <= kShortCopy && room >= kShortCopy) {
    copy8(dst, dst - distance);
    copy8(dst + 8, dst + 8 - distance);
    copy8(dst + 16, dst + 16 - distance);
    return;
  }
  if (distance >= length) {
    std::memcpy(dst, dst - distance, length);
    return;
  }
  if (distance < 8) {
    const size_t wide = distance * ((8 + distance - 1) / distance);
    size_t head = wide - distance;
    if (head > length) head = length;
    for (size_t i = 0; i < head; ++i) dst[i] = (dst - distance)[i];
    dst += head;
    length -= head;
    distance = wide;
  }
  for (; length >= 8; dst += 8, length -= 8) copy8(dst, dst - distance);
  for (size_t i = 0; i < length; ++i) dst[i] = (dst - distance)[i];
}

// The mirror image: `dst` is the highest byte to write, the copy runs toward
// lower addresses, each byte taken from `distance` bytes above it; `room`
// counts the bytes that may be written from `dst` down.
inline void copy_backward(uint8_t* dst, size_t distance, size_t length, size_t room) {
  if (distance >= 8 && length <= kShortCopy && room >= kShortCopy) {
    copy8(dst - 7, dst - 7 + distance);
    copy8(dst - 15, dst - 15 + distance);
    copy8(dst - 23, dst - 23 + distance);
    return;
  }
  uint8_t* low = dst + 1 - length;
  if (distance >= length) {
    std::memmove(low, low + distance, length);
    return;
  }
  if (distance < 8) {
    // A load whose bytes come from two stores still in flight is not
    // forwarded and waits until both reach the cache. At the widened
    // distance each step's load spans the stores of the last two steps, so
    // a long repeat ran at that wait per step. Once the repeat is long
    // enough, it is read from a distance that is a multiple of 8, 32 or
    // more: each load is then one whole store of four or more steps before.
    constexpr uint8_t kUnstalled[8] = {0, 32, 32, 48, 32, 40, 48, 56};  // multiples of the period too
    const size_t far = kUnstalled[distance];
    const uint8_t* const top = dst + distance;  // the repeated bytes run from just above dst to top
    const size_t wide = distance * ((8 + distance - 1) / distance);
    size_t head = wide - distance;
    if (head > length) head = length;
    for (size_t i = 0; i < head; ++i, --dst) *dst = dst[distance];
    length -= head;
    distance = wide;
    for (; length >= 8 && static_cast<size_t>(top - dst) < far; dst -= 8, length -= 8) {
      copy8(dst - 7, dst - 7 + distance);
    }
    if (static_cast<size_t>(top - dst) >= far) distance = far;
  }
  for (; length >= 8; dst -= 8, length -= 8) copy8(dst - 7, dst - 7 + distance);
  for (; length > 0; --length, --dst) *dst = dst[distance];
}

}  // namespace common

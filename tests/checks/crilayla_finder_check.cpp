// Compares every answer of the CRILAYLA match finder with the exhaustive
// search of tests/reference, position by position, so that a fault names
// the position where the finder went wrong instead of showing only as
// another stream. Shared by the tests (through ctypes) and a fuzz target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tailpack/crilayla_match.h"

extern "C" void reference_crilayla_match(const uint8_t* in, size_t n, size_t p,
                                         size_t* best_length, size_t* best_distance);

namespace {

// Answers below the shortest match all mean "code a literal": the finder
// need not measure them, so they count as equal whatever they hold.
bool same_answer(const tailpack::Match& found, size_t length, size_t distance) {
  if (found.length < tailpack::kMinMatch || length < tailpack::kMinMatch) {
    return found.length < tailpack::kMinMatch && length < tailpack::kMinMatch;
  }
  return found.length == length && found.distance == distance;
}

}  // namespace

// Asks the finder for in[0..n) at the positions the encoder's parse asks
// about (the position below each answer's match) or, with every_position,
// at each position from n - 1 down to 256. The finder's memory is filled
// with `fill` first, so that an entry read before it is written shows.
// Returns 0 when every answer equals the exhaustive one; 1 at the first
// that does not, with difference[] = {position, expected length, expected
// distance, found length, found distance}; -1 when n is below 256 or the
// memory cannot be had.
extern "C" int check_crilayla_finder(const uint8_t* in, size_t n, int every_position,
                                     uint8_t fill, size_t difference[5]) {
  if (n < tailpack::kRawPrefixSize) return -1;
  const size_t memory_size = tailpack::MatchFinder::memory_size(n);
  uint8_t* memory = static_cast<uint8_t*>(std::malloc(memory_size));
  if (memory == nullptr) return -1;
  std::memset(memory, fill, memory_size);
  tailpack::MatchFinder finder(in, n, memory);
  int verdict = 0;
  for (size_t p = n - 1; p >= tailpack::kRawPrefixSize;) {
    const tailpack::Match found = finder.find(p);
    size_t length = 0;
    size_t distance = 0;
    reference_crilayla_match(in, n, p, &length, &distance);
    if (!same_answer(found, length, distance)) {
      const size_t report[5] = {p, length, distance, found.length, found.distance};
      std::memcpy(difference, report, sizeof report);
      verdict = 1;
      break;
    }
    p -= every_position || found.length < tailpack::kMinMatch ? 1 : found.length;
  }
  std::free(memory);
  return verdict;
}

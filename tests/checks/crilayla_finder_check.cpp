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

// 0 when the finder's answer at p is the exhaustive one; else 1, with the
// difference written as check_crilayla_finder reports it.
int compare(const uint8_t* in, size_t n, size_t p, const tailpack::Match& found,
            size_t difference[5]) {
  size_t length = 0;
  size_t distance = 0;
  reference_crilayla_match(in, n, p, &length, &distance);
  if (same_answer(found, length, distance)) return 0;
  const size_t report[5] = {p, length, distance, found.length, found.distance};
  std::memcpy(difference, report, sizeof report);
  return 1;
}

}  // namespace

// Asks the finder for in[0..n) as the encoder's parse does (a stretch from
// the position below the last one's match, each of its literals checked
// as an answer) or, with every_position, at each position from n - 1 down
// to 256, one position per stretch. The finder's memory is filled with
// `fill` first, so that an entry read before it is written shows.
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
  for (size_t p = n - 1; p >= tailpack::kRawPrefixSize && verdict == 0;) {
    const tailpack::MatchFinder::Stretch stretch =
        finder.find(p, every_position ? p : tailpack::kRawPrefixSize);
    for (size_t literal = 0; literal < stretch.literals && verdict == 0; ++literal, --p) {
      verdict = compare(in, n, p, tailpack::Match{0, 0}, difference);
    }
    if (verdict == 0 && stretch.match.length >= tailpack::kMinMatch) {
      verdict = compare(in, n, p, stretch.match, difference);
      p -= every_position ? 1 : stretch.match.length;
    }
  }
  std::free(memory);
  return verdict;
}

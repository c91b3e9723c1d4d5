// The CRILAYLA match finder against the exhaustive search, answer by
// answer (tests/checks/crilayla_finder_check.cpp): a mode byte (bit 0:
// expand the data, see encoder_input.h; bit 1: ask at every position, for
// data up to kEveryPositionLimit bytes), a byte that fills the finder's
// memory before it starts, then the data. A difference prints the position
// with the expected and the found match.
#include <cstdio>

#include "fuzz/encoder_input.h"
#include "tailpack/crilayla_format.h"

extern "C" int check_crilayla_finder(const uint8_t* in, size_t n, int every_position,
                                     uint8_t fill, size_t difference[5]);

namespace {

// The exhaustive search costs up to 8192 candidates per answer, each as
// long as the match: asking at every position stays on short data (4 KB of
// periodic data took 10 s under the sanitizers), and the longest expanded
// data still runs well inside the time a run is given.
constexpr size_t kEveryPositionLimit = 2048;
constexpr size_t kDataLimit = size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz::Params params(input, size);
  const uint8_t mode = params.take_byte();
  const uint8_t fill = params.take_byte();
  const fuzz::Buffer data = fuzz::take_data(&params, mode & 1);
  const size_t n = data.size();
  if (n < tailpack::kRawPrefixSize || n > kDataLimit) return 0;
  const bool every_position = (mode & 2) != 0 && n <= kEveryPositionLimit;
  size_t difference[5];
  const int verdict = check_crilayla_finder(data.data(), n, every_position, fill, difference);
  if (verdict == 1) {
    std::fprintf(stderr,
                 "at position %zu: expected length %zu at distance %zu, "
                 "found length %zu at distance %zu\n",
                 difference[0], difference[1], difference[2], difference[3], difference[4]);
  }
  fuzz::check(verdict == 0, "the match finder's answer differs from the exhaustive search");
  return 0;
}

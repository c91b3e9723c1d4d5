// The LZ match finder, answer by answer: a mode byte (bit 0: expand the
// data, see encoder_input.h; bit 1: the LZ11 length cap, else LZ10's; the
// other bits: the byte that fills the finder's memory before it starts),
// mindisp, then the data. Along the greedy parse the encoders make, every
// match the finder returns must be the exhaustive search's (the same length
// and distance, or no match where it has none); a difference is printed
// with its position before the run ends as a finding.
#include <cinttypes>
#include <cstdio>

#include "fuzz/encoder_input.h"
#include "fuzz/harness.h"
#include "slidepack/lz_match.h"

extern "C" void reference_search_lz(const uint8_t* in, size_t n, size_t p, int32_t mindisp,
                                    uint32_t cap, size_t* length, size_t* distance);

namespace {

// The exhaustive search is slow on long matches; longer data is cut here.
constexpr size_t kLongestData = size_t{1} << 14;

template <uint32_t kCap>
void check_every_answer(const uint8_t* data, size_t n, int32_t mindisp, uint8_t fill) {
  fuzz::Buffer memory(slidepack::MatchFinder<kCap>::kMemorySize, fill);
  slidepack::MatchFinder<kCap> finder(data, n, mindisp, memory.data());
  for (size_t p = 0; p < n;) {
    const common::Match found = finder.find(p);
    common::Match expected;
    reference_search_lz(data, n, p, mindisp, kCap, &expected.length, &expected.distance);
    const bool is_match = expected.length >= slidepack::kMinMatch;
    const bool same = is_match ? found.length == expected.length && found.distance == expected.distance
                               : found.length < slidepack::kMinMatch;
    if (!same) {
      std::fprintf(stderr, "cap %" PRIu32 ", mindisp %" PRId32 ", position %zu of %zu: expected length %zu at distance %zu, found length %zu at distance %zu\n",
                   kCap, mindisp, p, n, expected.length, expected.distance, found.length, found.distance);
      fuzz::fail("the match finder's answer differs from the exhaustive search's");
    }
    p += is_match ? expected.length : 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz::Params params(input, size);
  const uint8_t mode = params.take_byte();
  const int32_t mindisp = params.take_i32();
  const fuzz::Buffer data = fuzz::take_data(&params, mode & 1);
  const size_t n = data.size() < kLongestData ? data.size() : kLongestData;
  const uint8_t fill = mode & ~3u;
  if (mode & 2) {
    check_every_answer<slidepack::kLz11MaxMatch>(data.data(), n, mindisp, fill);
  } else {
    check_every_answer<slidepack::kLz10MaxMatch>(data.data(), n, mindisp, fill);
  }
  return 0;
}

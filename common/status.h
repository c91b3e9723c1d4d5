// Result of a codec core. The cores are plain C++ over byte ranges and know
// nothing of Python; each module's glue maps a status to its exception.
#pragma once

namespace common {

enum class Status {
  ok,
  not_enough_data,    // the stream ends before the output is full
  too_far_back,       // a back-reference reaches before the first byte written
  no_signature,       // a CRILAYLA container without its signature
  negative_size,      // a CRILAYLA header with a negative decompressed size
  overruns_prefix,    // a CRILAYLA token that runs over the raw prefix
  input_too_short,    // CRILAYLA input shorter than its 256-byte raw prefix
  input_too_long,     // CRILAYLA input whose size field cannot hold its length
};

}  // namespace common

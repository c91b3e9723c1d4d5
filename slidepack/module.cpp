// slidepack: the LZ10 and LZ11 codecs.
#include "common/module.h"
#include "slidepack/lz_decode.h"
#include "slidepack/lz_encode.h"

namespace {

using LengthCheck = common::Status (*)(size_t, size_t);
using Decoder = common::Status (*)(const uint8_t*, size_t, uint8_t*, size_t, int32_t);

// Shared body of both decompress entry points, which differ only in the length check and decoder
// they pass in. Every early return comes before the decoder runs, so it never sees an unreachable
// length or a failed allocation.
PyObject* decompress(PyObject* args, PyObject* kwargs, const char* const* kwlist,
                     LengthCheck check_length, Decoder decode) {
  common::Input data;
  unsigned int decomplength;
  int dispextra;
  if (!common::parse(args, kwargs, "s#Ii", kwlist, &data.chars, &data.size,
                     &decomplength, &dispextra)) {
    return nullptr;
  }
  // Tested before the allocation, so that a short input with a huge decomplength is refused
  // without reserving that much memory.
  const common::Status reachable = check_length(data.length(), decomplength);
  if (reachable != common::Status::ok) return common::raise(reachable);
  common::Block out(decomplength);
  if (!out.ok()) return PyErr_NoMemory();
  const common::Status status =
      decode(data.bytes(), data.length(), out.data(), decomplength, dispextra);
  // The decoder's status goes on untested, so finish receives failures as well as successes.
  return common::finish(status, out, decomplength);
}

PyObject* decompressLZ10(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"data", "decomplength", "dispextra", nullptr};
  // The check and the decoder must be of the same format, as the check's limit holds only for that
  // format's streams.
  return decompress(args, kwargs, kwlist, slidepack::check_lz10_length, slidepack::decode_lz10);
}

PyObject* decompressLZ11(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"data", "decomplength", "dispextra", nullptr};
  return decompress(args, kwargs, kwlist, slidepack::check_lz11_length, slidepack::decode_lz11);
}

using Encoder = size_t (*)(const uint8_t*, size_t, int32_t, uint8_t*, uint8_t*);

// The encoders take the output buffer of the worst-case size, then their
// work memory, of any content. They cannot fail.
PyObject* compress(PyObject* args, PyObject* kwargs, const char* const* kwlist,
                   Encoder encode) {
  common::Input indata;
  int mindisp;
  if (!common::parse(args, kwargs, "s#i", kwlist, &indata.chars, &indata.size, &mindisp)) {
    return nullptr;
  }
  // Both block sizes follow from the input length alone, so all memory is in place before encoding
  // starts.
  common::Block out(slidepack::lz_encode_bound(indata.length()));
  if (!out.ok()) return PyErr_NoMemory();
  common::Block work(slidepack::lz_encode_work_size(indata.length()));
  if (!work.ok()) return PyErr_NoMemory();
  const size_t length =
      encode(indata.bytes(), indata.length(), mindisp, out.data(), work.data());
  // The block has the worst-case size; length is what the encoder actually produced, so it is
  // passed instead of the bound.
  return common::finish(common::Status::ok, out, length);
}

PyObject* compressLZ10(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"indata", "mindisp", nullptr};
  return compress(args, kwargs, kwlist, slidepack::encode_lz10);
}

PyObject* compressLZ11(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"indata", "mindisp", nullptr};
  return compress(args, kwargs, kwlist, slidepack::encode_lz11);
}

// The all-null entry ends the table; Python reads entries until it meets it.
PyMethodDef SlidepackMethods[] = {
    COMMON_KEYWORD_METHOD(decompressLZ10, "(data, decomplength, dispextra)", "Decompress lz10 data."),
    COMMON_KEYWORD_METHOD(compressLZ10, "(indata, mindisp)", "Compress lz10 data."),
    COMMON_KEYWORD_METHOD(decompressLZ11, "(data, decomplength, dispextra)", "Decompress lz11 data."),
    COMMON_KEYWORD_METHOD(compressLZ11, "(indata, mindisp)", "Compress lz11 data."),
    {nullptr, nullptr, 0, nullptr},
};

// The -1 means the module has no per-module state and does not support sub-interpreters. The
// object is static because the created module keeps pointing to it.
PyModuleDef slidepackmodule = {
    PyModuleDef_HEAD_INIT, "slidepack", "LZSS functions.", -1, SlidepackMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

COMMON_MODULE_INIT(slidepack) { return PyModule_Create(&slidepackmodule); }

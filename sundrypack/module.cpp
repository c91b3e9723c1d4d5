// sundrypack: the RLE decoder.
#include "common/module.h"
#include "sundrypack/rle_decode.h"

namespace {

// Takes no displacement argument, unlike the LZ decoders; otherwise the order is the same: parse,
// check the length, allocate, decode.
PyObject* decompressRLE(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"data", "decomplength", nullptr};
  common::Input data;
  unsigned int decomplength;
  if (!common::parse(args, kwargs, "s#I", kwlist, &data.chars, &data.size, &decomplength)) {
    return nullptr;
  }
  // Two input bytes give at most one run of 127 + 3 = 130 bytes, so a decomplength of 131 for them
  // is refused here, before any allocation.
  const common::Status reachable = sundrypack::check_rle_length(data.length(), decomplength);
  if (reachable != common::Status::ok) return common::raise(reachable);
  common::Block out(decomplength);
  if (!out.ok()) return PyErr_NoMemory();
  // Passing the length check does not ensure success: a stream of literal groups can still run out
  // early.
  const common::Status status =
      sundrypack::decode_rle(data.bytes(), data.length(), out.data(), decomplength);
  return common::finish(status, out, decomplength);
}

PyMethodDef SundrypackMethods[] = {
    COMMON_KEYWORD_METHOD(decompressRLE, "(data, decomplength)", "Decompress RLE data."),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef sundrypackmodule = {
    PyModuleDef_HEAD_INIT, "sundrypack", "Misc functions.", -1, SundrypackMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

COMMON_MODULE_INIT(sundrypack) { return PyModule_Create(&sundrypackmodule); }

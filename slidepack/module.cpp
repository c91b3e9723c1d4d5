// slidepack: the LZ10 and LZ11 codecs.
#include "common/frame.h"
#include "slidepack/lz_decode.h"

namespace {

using Decoder = common::Status (*)(const uint8_t*, size_t, uint8_t*, size_t, int32_t);

PyObject* decompress(PyObject* args, PyObject* kwargs, const char* const* kwlist,
                     Decoder decode) {
  common::Input data;
  unsigned int decomplength;
  int dispextra;
  if (!common::parse(args, kwargs, "s#Ii", kwlist, &data.chars, &data.size,
                     &decomplength, &dispextra)) {
    return nullptr;
  }
  common::Block out(decomplength);
  if (!out.ok()) return PyErr_NoMemory();
  const common::Status status =
      decode(data.bytes(), data.length(), out.data(), decomplength, dispextra);
  return common::finish(status, out, decomplength);
}

PyObject* decompressLZ10(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"data", "decomplength", "dispextra", nullptr};
  return decompress(args, kwargs, kwlist, slidepack::decode_lz10);
}

PyObject* decompressLZ11(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"data", "decomplength", "dispextra", nullptr};
  return decompress(args, kwargs, kwlist, slidepack::decode_lz11);
}

PyMethodDef SlidepackMethods[] = {
    common::keyword_method("decompressLZ10", decompressLZ10, "Decompress lz10 data."),
    common::keyword_method("decompressLZ11", decompressLZ11, "Decompress lz11 data."),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef slidepackmodule = {
    PyModuleDef_HEAD_INIT, "slidepack", "LZSS functions.", -1, SlidepackMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_slidepack() { return PyModule_Create(&slidepackmodule); }

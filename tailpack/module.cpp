// tailpack: the CRILAYLA container.
#include "common/module.h"
#include "tailpack/crilayla_decode.h"
#include "tailpack/crilayla_encode.h"

namespace {

// The packed size is unknown until encoding ends, so the block is allocated from a size computed
// up front and the encoder reports the length it used through `size`.
PyObject* compressCRILAYLA(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"indata", nullptr};
  common::Input indata;
  if (!common::parse(args, kwargs, "s#", kwlist, &indata.chars, &indata.size)) return nullptr;
  // Must come before the buffer size is computed, since that calculation takes the input length as
  // given.
  const common::Status accepted = tailpack::check_crilayla_input(indata.length());
  if (accepted != common::Status::ok) return common::raise(accepted);
  common::Block buffer(tailpack::crilayla_encode_buffer_size(indata.length()));
  if (!buffer.ok()) return PyErr_NoMemory();
  size_t size = 0;
  const common::Status status =
      tailpack::encode_crilayla(indata.bytes(), indata.length(), buffer.data(), &size);
  return common::finish(status, buffer, size);
}

// Unlike compression, the output size is known before any decoding, because it comes from the
// header.
PyObject* decompressCRILAYLA(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"indata", nullptr};
  common::Input indata;
  if (!common::parse(args, kwargs, "s#", kwlist, &indata.chars, &indata.size)) return nullptr;
  tailpack::Header header;
  common::Status status = tailpack::read_header(indata.bytes(), indata.length(), &header);
  if (status != common::Status::ok) return common::raise(status);
  // The container records the length without its 256 raw bytes: 1000 bytes of data are stored as
  // 744.
  const size_t size = tailpack::decoded_size(header);
  common::Block out(size);
  if (!out.ok()) return PyErr_NoMemory();
  // No input length is passed here, so the header must already have been accepted by read_header
  // for this same input.
  status = tailpack::decode_crilayla(indata.bytes(), header, out.data());
  return common::finish(status, out, size);
}

PyMethodDef TailpackMethods[] = {
    COMMON_KEYWORD_METHOD(compressCRILAYLA, "(indata)", "Compress CRILAYLA data."),
    COMMON_KEYWORD_METHOD(decompressCRILAYLA, "(indata)", "Decompress CRILAYLA data."),
    {nullptr, nullptr, 0, nullptr},
};

// The -1 tells Python that the module keeps no per-module state and cannot be re-initialised in
// sub-interpreters.
PyModuleDef tailpackmodule = {
    PyModuleDef_HEAD_INIT, "tailpack", "CRILAYLA functions.", -1, TailpackMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

COMMON_MODULE_INIT(tailpack) { return PyModule_Create(&tailpackmodule); }

// The call frame that every method of the three modules follows: parse the
// arguments, take each buffer once at its final size, run one codec, copy the
// output into a new bytes object, and release every buffer on every path.
//
// Buffers are `Block`s: they come from the interpreter's allocator and free
// themselves when the method returns, so an early return (a parser failure,
// a failed allocation, a codec error) cannot leak.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace common {

class Block {
 public:
  explicit Block(size_t size) : data_(static_cast<uint8_t*>(PyMem_Malloc(size))) {}
  ~Block() { PyMem_Free(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  bool ok() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};

// The "s#" argument: borrowed from the caller for the call, never written.
struct Input {
  const char* chars = nullptr;
  Py_ssize_t size = 0;

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(chars); }
  size_t length() const { return static_cast<size_t>(size); }
};

// PyArg_ParseTupleAndKeywords with the method's static keyword list.
template <typename... Targets>
bool parse(PyObject* args, PyObject* kwargs, const char* format,
           const char* const* kwlist, Targets*... targets) {
  return PyArg_ParseTupleAndKeywords(args, kwargs, format,
                                     const_cast<char**>(kwlist), targets...) != 0;
}

// A method-table entry for a method that takes positional and keyword
// arguments, as every method of these modules does.
inline PyMethodDef keyword_method(const char* name, PyCFunctionWithKeywords function,
                                  const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_VARARGS | METH_KEYWORDS, doc};
}

inline const char* message(Status status) {
  switch (status) {
    case Status::ok: break;
    case Status::not_enough_data: return "Not enough data.";
    case Status::too_far_back: return "Cannot go back more than already written.";
    case Status::no_signature: return "No CRILAYLA signature.";
    case Status::negative_size: return "Negative decompressed size.";
    case Status::overruns_prefix: return "Back-reference runs over the raw prefix.";
    case Status::input_too_short: return "Input is shorter than the 256-byte raw prefix.";
    case Status::input_too_long: return "Input is too long for a CRILAYLA container.";
  }
  return "Unknown error.";
}

// Sets the codec's error as ValueError; returns the method's null result.
inline PyObject* raise(Status status) {
  PyErr_SetString(PyExc_ValueError, message(status));
  return nullptr;
}

// The method's return: the first `size` bytes of `out` as a new bytes
// object, or the codec's error as ValueError. `out` is freed by its owner
// after this has copied it.
inline PyObject* finish(Status status, const Block& out, size_t size) {
  if (status != Status::ok) return raise(status);
  PyObject* result = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()),
                                               static_cast<Py_ssize_t>(size));
  if (result != nullptr) return result;
  // With a valid buffer and size, only memory can be lacking; PyPy then
  // sets a SystemError that wraps its MemoryError, CPython a MemoryError.
  PyErr_Clear();
  return PyErr_NoMemory();
}

}  // namespace common

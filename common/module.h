// What each module's glue declares besides its methods: the init function
// that the interpreter looks up, and method-table entries whose docstrings
// carry the signature.
#pragma once

#include "common/frame.h"

// The init function, the one symbol the module exports. Marked public here
// because under -fvisibility=hidden PyMODINIT_FUNC does so only from CPython
// 3.9 on.
#define COMMON_MODULE_INIT(name) \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name()

// The method-table entry of `function`, taking the arguments named in `args`
// (as in "(data, decomplength)"), with the docstring `text`. Both CPython and
// PyPy read a docstring that starts "name(args)\n--\n\n" as the method's
// __text_signature__, which inspect.signature and help() show, and keep the
// text after it as __doc__.
#define COMMON_KEYWORD_METHOD(function, args, text) \
  common::keyword_method(#function, function, #function args "\n--\n\n" text)

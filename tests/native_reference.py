"""Loads the plain C++ reference encoders of tests/reference through ctypes.

The references are the exhaustive searches that the real encoders must match
byte for byte. They are compiled on first use with the host's C++ compiler
(32-bit objects when the interpreter is 32-bit) into a cache folder keyed by
the sources' hash, so the tests and the benchmark share one build.
"""
import ctypes
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

REFERENCE_DIR = Path(__file__).resolve().parent / "reference"


def _sources():
    return sorted(REFERENCE_DIR.glob("*.cpp"))


def _library_path():
    digest = hashlib.sha256()
    for source in _sources():
        digest.update(source.name.encode())
        digest.update(source.read_bytes())
    bits = struct.calcsize("P") * 8
    cache = Path(tempfile.gettempdir()) / "packref-cache"
    return cache / f"reference-{bits}-{digest.hexdigest()[:16]}.so", bits


def build():
    """Returns the loaded reference library, or None without a C++ compiler."""
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    target, bits = _library_path()
    if not target.exists():
        if compiler is None:
            return None
        target.parent.mkdir(parents=True, exist_ok=True)
        partial = target.with_suffix(f".{os.getpid()}.tmp")
        command = [compiler, "-O2", "-std=c++17", "-shared", "-fPIC",
                   f"-m{bits}", "-o", str(partial), *map(str, _sources())]
        subprocess.run(command, check=True)
        os.replace(partial, target)
    return ctypes.CDLL(str(target))


def encoder(library, name, bound):
    """The library's reference encoder `name`, taking (in, n, int32 args...,
    out) and returning the output length, as a Python function of the input
    bytes and the int arguments. `bound(n)` is the output size it may need."""
    function = getattr(library, name)
    function.restype = ctypes.c_size_t

    def encode(data, *ints):
        data = bytes(data)
        function.argtypes = ([ctypes.c_char_p, ctypes.c_size_t]
                             + [ctypes.c_int32] * len(ints) + [ctypes.c_char_p])
        out = ctypes.create_string_buffer(max(bound(len(data)), 1))
        length = function(data, len(data), *ints, out)
        return out.raw[:length]

    return encode

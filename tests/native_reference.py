"""Loads the plain C++ reference encoders of tests/reference through ctypes.

The references are the exhaustive searches that the real encoders must match
byte for byte. They are compiled on first use with the host's C++ compiler
(32-bit objects when the interpreter is 32-bit) into a cache folder keyed by
the sources' hash, so the tests and the benchmark share one build.

The checks of tests/checks drive a real match finder, from the project's own
headers, answer by answer against those references; they are built into a
second library, with the finders' invariant checks on.
"""
import ctypes
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parent
REFERENCE_DIR = TESTS_DIR / "reference"
CHECKS_DIR = TESTS_DIR / "checks"
ROOT = TESTS_DIR.parent
# The project's folders whose headers the checks include.
HEADER_DIRS = ("common", "slidepack", "tailpack")


def _library_path(name, inputs):
    digest = hashlib.sha256()
    for path in inputs:
        digest.update(path.name.encode())
        digest.update(path.read_bytes())
    bits = struct.calcsize("P") * 8
    cache = Path(tempfile.gettempdir()) / "packref-cache"
    return cache / f"{name}-{bits}-{digest.hexdigest()[:16]}.so", bits


def _build(name, sources, headers=(), flags=()):
    """Loads the library of `sources` (compiled once per content of the
    sources and `headers`), or returns None without a C++ compiler."""
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    target, bits = _library_path(name, [*sources, *headers])
    if not target.exists():
        if compiler is None:
            return None
        target.parent.mkdir(parents=True, exist_ok=True)
        partial = target.with_suffix(f".{os.getpid()}.tmp")
        command = [compiler, "-O2", "-std=c++17", "-shared", "-fPIC",
                   f"-m{bits}", *flags, "-o", str(partial), *map(str, sources)]
        subprocess.run(command, check=True)
        os.replace(partial, target)
    return ctypes.CDLL(str(target))


def build():
    """Returns the loaded reference library, or None without a C++ compiler."""
    return _build("reference", sorted(REFERENCE_DIR.glob("*.cpp")))


def build_checks():
    """Returns the loaded library of the finder checks, which holds the
    references too, or None without a C++ compiler."""
    headers = sorted(h for folder in HEADER_DIRS for h in (ROOT / folder).glob("*.h"))
    sources = sorted(CHECKS_DIR.glob("*.cpp")) + sorted(REFERENCE_DIR.glob("*.cpp"))
    return _build("checks", sources, headers,
                  ["-fno-exceptions", "-fno-rtti", f"-I{ROOT}", "-DPACKCODECS_CHECKS"])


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

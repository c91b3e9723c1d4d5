"""The call frame that every method shares: arguments, buffers, failures."""
import pickle
import subprocess
import sys

import pytest

import slidepack
import sundrypack
import tailpack
from allocations import cpython_only, failing_allocation, traced_growth
from conftest import IS_PYPY
from streams import (NOT_ENOUGH, crilayla_container, crilayla_stream, lz10_reference,
                     lz11_reference, lz_stream)

h = bytes.fromhex
LZ10_ABC = h("006162636465666768")

# A valid call of each method, by position and by keyword.
CALLS = [
    ("decompressLZ10", slidepack.decompressLZ10, (LZ10_ABC, 8, 1),
     dict(data=LZ10_ABC, decomplength=8, dispextra=1)),
    ("decompressLZ11", slidepack.decompressLZ11, (LZ10_ABC, 8, 1),
     dict(dispextra=1, decomplength=8, data=LZ10_ABC)),
    ("compressLZ10", slidepack.compressLZ10, (b"abcXabcYabc", 1),
     dict(indata=b"abcXabcYabc", mindisp=1)),
    ("compressLZ11", slidepack.compressLZ11, (b"abcXabcYabc", 1),
     dict(mindisp=1, indata=b"abcXabcYabc")),
    ("decompressRLE", sundrypack.decompressRLE, (h("8041"), 3),
     dict(decomplength=3, data=h("8041"))),
    ("decompressCRILAYLA", tailpack.decompressCRILAYLA,
     (b"CRILAYLA" + bytes(8) + bytes(range(256)),),
     dict(indata=b"CRILAYLA" + bytes(8) + bytes(range(256)))),
]
CALL_IDS = [c[0] for c in CALLS]


@pytest.mark.parametrize("name, function, args, kwargs", CALLS, ids=CALL_IDS)
def test_keywords_in_any_order_give_the_same_result(name, function, args, kwargs):
    assert function(*args) == function(**kwargs) == function(**dict(reversed(kwargs.items())))


@pytest.mark.parametrize("name, function, args, kwargs", CALLS, ids=CALL_IDS)
def test_parser_refusals(name, function, args, kwargs):
    with pytest.raises(TypeError):
        function(*args[:-1])
    with pytest.raises(TypeError):
        function(*args, **{"unknown": 1})
    if not IS_PYPY:  # PyPy's "s#" also takes writable buffers
        with pytest.raises(TypeError):
            function(bytearray(args[0]), *args[1:])
    with pytest.raises(TypeError):
        function(*args, args[-1])


@pytest.mark.parametrize("function", [slidepack.decompressLZ10, slidepack.decompressLZ11])
@pytest.mark.parametrize("dispextra", [2**31, -2**31 - 1])
def test_signed_arguments_out_of_range_overflow(function, dispextra):
    with pytest.raises(OverflowError):
        function(LZ10_ABC, 8, dispextra)


def test_unsigned_length_is_taken_modulo_2_to_the_32():
    assert sundrypack.decompressRLE(h("FF41"), 2**32 + 5) == b"A" * 5
    assert slidepack.decompressLZ10(LZ10_ABC, -(2**32) + 8, 1) == b"abcdefgh"
    # -1 asks for 4294967295 bytes: either the block is refused or the
    # stream runs out long before it is full.
    with pytest.raises((MemoryError, ValueError)) as info:
        sundrypack.decompressRLE(h("FF41"), -1)
    assert info.type is MemoryError or str(info.value) == NOT_ENOUGH


def test_str_input_is_taken_as_utf8():
    assert sundrypack.decompressRLE("\x01é", 2) == "é".encode()
    assert slidepack.decompressLZ10("\x00é", 2, 1) == "é".encode()


# --- allocation failures and leaks (CPython's allocator hooks) --------------

BIG = 1 << 20

# Calls whose buffers are large enough that a leak of one is unmistakable.
BIG_CALLS = [
    ("decompressLZ10", slidepack.decompressLZ10,
     (h("7F61") + h("F000") * 7 + (h("FF") + h("F000") * 8) * (BIG // 144), BIG, 1)),
    ("decompressLZ11", slidepack.decompressLZ11,
     (h("7F61") + h("1FFFF000") * 7 + (h("FF") + h("1FFFF000") * 8) * 2, BIG, 1)),
    ("decompressRLE", sundrypack.decompressRLE, (h("FF41") * (BIG // 130 + 1), BIG)),
    ("decompressCRILAYLA", tailpack.decompressCRILAYLA,
     (crilayla_container(BIG - 256, crilayla_stream([0x41] * 3 + [(3, BIG - 259)]), bytes(256)),)),
]
FAILING_CALLS = [
    ("decompressLZ10", slidepack.decompressLZ10, (h("40610001"), BIG, 1)),
    ("decompressLZ11", slidepack.decompressLZ11, (h("40611FFFF000"), BIG, 1)),
    ("decompressRLE", sundrypack.decompressRLE, (h("FF41"), BIG)),
    # Long enough to reach BIG, so that they fail after the output is made.
    ("decompressLZ10 failing late", slidepack.decompressLZ10, (h("40610001") + bytes(BIG), BIG, 1)),
    ("decompressLZ11 failing late", slidepack.decompressLZ11, (h("40611FFFF001") + bytes(64), BIG, 1)),
    ("decompressRLE failing late", sundrypack.decompressRLE, (bytes(BIG), BIG)),
    ("decompressCRILAYLA", tailpack.decompressCRILAYLA,
     (b"CRILAYLA" + (BIG).to_bytes(4, "little") + (BIG).to_bytes(4, "little")
      + bytes(BIG + 256),)),
]


@cpython_only
@pytest.mark.parametrize("name, function, args", BIG_CALLS, ids=[c[0] for c in BIG_CALLS])
def test_every_refused_allocation_raises_memory_error_and_frees(name, function, args):
    assert len(function(*args)) == BIG
    # Refuse each allocation in turn, the interpreter's own included, until
    # the call has all it asks for: its output buffer and then its result.
    refusals = next(which for which in range(50)
                    if failing_allocation(function, args, which) == "ok")
    assert refusals >= 2
    for which in range(refusals):
        assert traced_growth(lambda: failing_allocation(function, args, which)) < BIG // 4


@cpython_only
@pytest.mark.parametrize("name, function, args", FAILING_CALLS, ids=[c[0] for c in FAILING_CALLS])
def test_value_error_leaves_nothing_allocated(name, function, args):
    def call():
        with pytest.raises(ValueError):
            function(*args)
    assert traced_growth(call) < BIG // 4


# Short streams asked for lengths near 2^32: no stream of their size gives
# that much, which every host reports the same way, before allocating.
UNREACHABLE_CALLS = [
    ("decompressLZ10", slidepack.decompressLZ10, (h("40610000"), 2**32 - 1, 1)),
    ("decompressLZ10 from the zeroed ring", slidepack.decompressLZ10, (h("FF") + h("F000") * 8, 145, 0)),
    ("decompressLZ11", slidepack.decompressLZ11, (h("40611FFFF000"), 2**32 - 1, 1)),
    ("decompressRLE", sundrypack.decompressRLE, (h("FF41"), -1)),
    ("decompressCRILAYLA", tailpack.decompressCRILAYLA,
     (crilayla_container(2**31 - 1, crilayla_stream([0x41] * 3 + [(3, 10**6)]), bytes(256)),)),
]


@pytest.mark.parametrize("name, function, args", UNREACHABLE_CALLS,
                         ids=[c[0] for c in UNREACHABLE_CALLS])
def test_unreachable_length_is_not_enough_data_on_every_host(name, function, args):
    with pytest.raises(ValueError, match=f"^{NOT_ENOUGH}$"):
        function(*args)


# --- a result the host cannot make (both hosts) ---------------------------

# A call needs its output buffer and the result beside it, which PyPy keeps
# twice (for C and for Python). With the address space limited to 3/4 of
# what a call needs, its output buffer fits but the result does not: the
# call must raise MemoryError and free the buffer, so that the same stream
# asked for half as much then fits, with room to spare.
LIMITED_SCRIPT = """
import importlib, pickle, resource, sys
module, name, path, room = sys.argv[1:]
function = getattr(importlib.import_module(module), name)
with open(path, "rb") as f:
    whole, half = pickle.load(f)

def mapped():
    with open("/proc/self/status") as status:
        line = next(l for l in status if l.startswith("VmSize:"))
    return int(line.split()[1]) * 1024

resource.setrlimit(resource.RLIMIT_AS, (mapped() + int(room), resource.RLIM_INFINITY))
outcomes = []
for args in (whole, whole, whole, half):
    try:
        outcomes.append(len(function(*args)))
    except BaseException as error:
        outcomes.append(type(error).__name__)
print(outcomes)
"""

LIMITED = 32 << 20


def lz_longest_stream(write, length):
    return lz_stream([0x61] + [(length, 0)] * (LIMITED // length + 1), write)


def limited_crilayla(size):
    return (crilayla_container(size - 256, crilayla_stream([0x41] * 3 + [(3, size - 259)]),
                               bytes(256)),)


LIMITED_CALLS = [
    ("decompressLZ10", "slidepack", (lz_longest_stream(lz10_reference, 18), LIMITED, 1),
     (lz_longest_stream(lz10_reference, 18), LIMITED // 2, 1)),
    ("decompressLZ11", "slidepack", (lz_longest_stream(lz11_reference, 65808), LIMITED, 1),
     (lz_longest_stream(lz11_reference, 65808), LIMITED // 2, 1)),
    ("decompressRLE", "sundrypack", (h("FF41") * (LIMITED // 130 + 1), LIMITED),
     (h("FF41") * (LIMITED // 130 + 1), LIMITED // 2)),
    ("decompressCRILAYLA", "tailpack", limited_crilayla(LIMITED), limited_crilayla(LIMITED // 2)),
]


def modules_are_instrumented():
    """Whether AddressSanitizer runs in this process: its allocator aborts on
    a refused block instead of returning null."""
    with open("/proc/self/maps") as maps:
        return "asan" in maps.read()


@pytest.mark.skipif(modules_are_instrumented(), reason="the sanitizer's allocator aborts")
@pytest.mark.parametrize("name, module, whole, half", LIMITED_CALLS,
                         ids=[c[0] for c in LIMITED_CALLS])
def test_result_that_cannot_be_made_raises_memory_error(name, module, whole, half, tmp_path):
    arguments = tmp_path / "arguments"
    arguments.write_bytes(pickle.dumps((whole, half)))
    result_copies = 2 if IS_PYPY else 1
    room = LIMITED * (1 + result_copies) * 3 // 4
    result = subprocess.run([sys.executable, "-c", LIMITED_SCRIPT, module, name, str(arguments),
                             str(room)], capture_output=True, text=True, check=True)
    assert result.stdout.split("\n")[0] == str(["MemoryError"] * 3 + [LIMITED // 2])

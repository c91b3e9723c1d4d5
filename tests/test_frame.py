"""The call frame that every method shares: arguments, buffers, failures."""
import gc
import platform

import pytest

import slidepack
import sundrypack
import tailpack
from conftest import IS_PYPY
from streams import NOT_ENOUGH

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

cpython_only = pytest.mark.skipif(platform.python_implementation() != "CPython",
                                  reason="needs CPython's allocator hooks and tracemalloc")
BIG = 1 << 20

# Calls whose buffers are large enough that a leak of one is unmistakable.
BIG_CALLS = [
    ("decompressLZ10", slidepack.decompressLZ10,
     (h("7F61") + h("F000") * 7 + (h("FF") + h("F000") * 8) * (BIG // 144), BIG, 1)),
    ("decompressLZ11", slidepack.decompressLZ11,
     (h("7F61") + h("1FFFF000") * 7 + (h("FF") + h("1FFFF000") * 8) * 2, BIG, 1)),
    ("decompressRLE", sundrypack.decompressRLE, (h("FF41") * (BIG // 130 + 1), BIG)),
]
FAILING_CALLS = [
    ("decompressLZ10", slidepack.decompressLZ10, (h("40610001"), BIG, 1)),
    ("decompressLZ11", slidepack.decompressLZ11, (h("40611FFFF000"), BIG, 1)),
    ("decompressRLE", sundrypack.decompressRLE, (h("FF41"), BIG)),
    ("decompressCRILAYLA", tailpack.decompressCRILAYLA,
     (b"CRILAYLA" + (BIG).to_bytes(4, "little") + (BIG).to_bytes(4, "little")
      + bytes(BIG + 256),)),
]


def traced_growth(call, repeat=20):
    import tracemalloc
    gc.collect()
    tracemalloc.start()
    try:
        call()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(repeat):
            call()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def failing_allocation(function, args, which):
    """Calls with the `which`-th allocation (from 0) of the call refused."""
    import _testcapi
    _testcapi.set_nomemory(which, which + 1)
    try:
        function(*args)
    except MemoryError:
        return "MemoryError"
    finally:
        _testcapi.remove_mem_hooks()
    return "ok"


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

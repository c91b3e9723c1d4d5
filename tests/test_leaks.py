"""Repeated calls leave nothing behind: each function, called many times on
good and bad input and through every way a call can end, keeps none of the
interpreter's memory (as tracemalloc traces it) after the calls."""
import pytest

import slidepack
import sundrypack
import tailpack
from allocations import cpython_only, traced_growth
from streams import (crilayla_container, crilayla_stream, lz10_reference, lz11_reference,
                     lz_stream, rle_stream)

pytestmark = cpython_only

h = bytes.fromhex
SIZE = 1 << 16            # decoded bytes of most calls: a kept output buffer shows
PAD = bytes(1 << 14)      # bytes after the stream that no decoder reads: a kept input shows
REPEAT = 100
# Bytes that REPEAT calls may add: a leak of 41 bytes a call, far below what
# one call allocates, goes over it; the interpreter's own noise stays far below.
LIMIT = 4096

LZ10 = lz_stream([0x61] + [(18, 0)] * (SIZE // 18), lz10_reference)
LZ11 = lz_stream([0x61, (SIZE - 1, 0)], lz11_reference)
RLE = rle_stream([("run", 128, 0x41)] * (SIZE // 128))
PREFIX = bytes(range(256))


def crilayla(size, tokens):
    return crilayla_container(size, crilayla_stream(tokens), PREFIX) + PAD


CRILAYLA = crilayla(SIZE, [0x41] * 3 + [(3, SIZE - 3)])


def decoder_cases(name, function, stream, *extra):
    """The ways a call with `stream` decoded to SIZE bytes can end, besides
    the format's own errors."""
    kwargs = dict(zip(("data", "decomplength", "dispextra"), (stream + PAD, SIZE, *extra)))
    return [
        (f"{name}", function, (stream + PAD, SIZE, *extra), {}, None),
        (f"{name} by keyword", function, (), kwargs, None),
        (f"{name} str", function, ("\x00abcdefgh" + "é" * 8000, 8, *extra), {}, None),
        (f"{name} stream ends", function, (stream[:len(stream) // 2], SIZE, *extra), {},
         ValueError),
        (f"{name} argument missing", function, (stream + PAD,), {}, TypeError),
        (f"{name} unknown keyword", function, (), {**kwargs, "level": 1}, TypeError),
        (f"{name} bytearray", function, (bytearray(stream + PAD), SIZE, *extra), {}, TypeError),
    ]


PLAIN = bytes(range(256)) * (SIZE // 512)  # input of the encoders


def encoder_cases(name, function):
    """The ways a call of an LZ encoder can end."""
    return [
        (f"{name}", function, (PLAIN, 1), {}, None),
        (f"{name} by keyword", function, (), dict(indata=PLAIN, mindisp=1), None),
        (f"{name} str", function, ("é" * (SIZE // 4), 0), {}, None),
        (f"{name} negative mindisp", function, (PLAIN, -1), {}, None),
        (f"{name} argument missing", function, (PLAIN,), {}, TypeError),
        (f"{name} unknown keyword", function, (), dict(indata=PLAIN, mindisp=1, level=9), TypeError),
        (f"{name} bytearray", function, (bytearray(PLAIN), 1), {}, TypeError),
        (f"{name} mindisp overflows", function, (PLAIN, 2**31), {}, OverflowError),
    ]


CASES = [
    # name, function, positional arguments, keyword arguments, exception raised
    *decoder_cases("lz10", slidepack.decompressLZ10, LZ10, 1),
    ("lz10 too far back", slidepack.decompressLZ10,
     (lz_stream([0x61, (3, 1)], lz10_reference) + PAD, SIZE, 1), {}, ValueError),
    ("lz10 dispextra overflows", slidepack.decompressLZ10, (LZ10, SIZE, 2**31), {},
     OverflowError),
    *encoder_cases("compress lz10", slidepack.compressLZ10),
    *decoder_cases("lz11", slidepack.decompressLZ11, LZ11, 1),
    ("lz11 distance 0", slidepack.decompressLZ11, (LZ11 + PAD, SIZE, 0), {}, ValueError),
    ("lz11 dispextra overflows", slidepack.decompressLZ11, (LZ11, SIZE, -2**31 - 1), {},
     OverflowError),
    *encoder_cases("compress lz11", slidepack.compressLZ11),
    *decoder_cases("rle", sundrypack.decompressRLE, RLE),
    ("compress crilayla", tailpack.compressCRILAYLA, (PLAIN,), {}, None),
    ("compress crilayla by keyword", tailpack.compressCRILAYLA, (), dict(indata=PLAIN), None),
    ("compress crilayla str", tailpack.compressCRILAYLA, ("é" * (SIZE // 4),), {}, None),
    ("compress crilayla too short", tailpack.compressCRILAYLA, (PLAIN[:255],), {}, ValueError),
    ("compress crilayla argument missing", tailpack.compressCRILAYLA, (), {}, TypeError),
    ("compress crilayla bytearray", tailpack.compressCRILAYLA, (bytearray(PLAIN),), {}, TypeError),
    ("crilayla", tailpack.decompressCRILAYLA, (CRILAYLA,), {}, None),
    ("crilayla by keyword", tailpack.decompressCRILAYLA, (), dict(indata=CRILAYLA), None),
    ("crilayla no signature", tailpack.decompressCRILAYLA, (b"CRILAYLB" + CRILAYLA[8:],), {},
     ValueError),
    ("crilayla negative size", tailpack.decompressCRILAYLA,
     (crilayla(-SIZE, [0x41] * 3 + [(3, SIZE - 3)]),), {}, ValueError),
    ("crilayla stream ends", tailpack.decompressCRILAYLA, (crilayla(SIZE, [0x41] * 300),),
     {}, ValueError),
    ("crilayla too far back", tailpack.decompressCRILAYLA,
     (crilayla(SIZE, [0x41] * 3 + [(4, SIZE - 3)]),), {}, ValueError),
    ("crilayla over the raw prefix", tailpack.decompressCRILAYLA,
     (crilayla(SIZE, [0x41] * 3 + [(3, SIZE)]),), {}, ValueError),
    ("crilayla argument missing", tailpack.decompressCRILAYLA, (), {}, TypeError),
    ("crilayla bytearray", tailpack.decompressCRILAYLA, (bytearray(CRILAYLA),), {}, TypeError),
]


def fresh(value):
    """An equal new object, so that a reference the call keeps to it would
    keep its memory too."""
    if isinstance(value, (bytes, bytearray)):
        return type(value)(bytearray(value))
    if isinstance(value, str):
        return (value + ".")[:-1]
    return value


@pytest.mark.parametrize("name, function, args, kwargs, raised", CASES, ids=[c[0] for c in CASES])
def test_repeated_calls_keep_nothing(name, function, args, kwargs, raised):
    def call():
        fresh_args = [fresh(a) for a in args]
        fresh_kwargs = {k: fresh(v) for k, v in kwargs.items()}
        if raised is None:
            function(*fresh_args, **fresh_kwargs)
            return
        with pytest.raises(raised):
            function(*fresh_args, **fresh_kwargs)
    assert traced_growth(call, REPEAT) < LIMIT

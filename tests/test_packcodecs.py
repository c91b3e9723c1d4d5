"""The packcodecs library: headered streams and CRILAYLA containers as files."""
import random

import pytest

import packcodecs
import slidepack
import tailpack
from packcodecs import Checked, Detected, _header

NO_RLE = "no RLE encoder"
NOT_ENOUGH = "Not enough data."
TRUNCATED = "Header is shorter than 4 bytes."


def text(length):
    words = [b"tile", b"palette", b"sprite", b"map", b"\x00\x00", b"\xff"]
    rng = random.Random(length)
    out = bytearray()
    while len(out) < length:
        out += rng.choice(words)
    return bytes(out[:length])


def noise(length):
    return random.Random(length).getrandbits(8 * length).to_bytes(length, "little")


# --- headers ---------------------------------------------------------------

HEADERS = [
    ("empty", "lz10", 0, "10 00 00 00"),
    ("one byte", "lz11", 1, "11 01 00 00"),
    ("largest 4-byte", "rle", (1 << 24) - 1, "30 ff ff ff"),
    ("smallest 8-byte", "lz10", 1 << 24, "10 00 00 00 00 00 00 01"),
    ("largest 8-byte", "lz11", (1 << 32) - 1, "11 00 00 00 ff ff ff ff"),
]


@pytest.mark.parametrize("name, size, expected", [c[1:] for c in HEADERS],
                         ids=[c[0] for c in HEADERS])
def test_header_bytes_and_reading_them_back(name, size, expected):
    written = _header.write(name, size)
    assert written.hex(" ") == expected
    assert _header.read(written) == (name, size, len(written))


def test_header_refuses_sizes_past_32_bits():
    with pytest.raises(ValueError, match="4294967295"):
        _header.write("lz10", 1 << 32)


AMBIGUOUS = [
    # A zero 24-bit size is the long form only when the short one could not
    # have said it.
    ("alone: empty stream", "10 00 00 00", 0, 4),
    ("32-bit size below 2^24: empty stream", "10 00 00 00 ff ff ff 00", 0, 4),
    ("32-bit size 2^24: long form", "10 00 00 00 00 00 00 01", 1 << 24, 8),
    ("cut long form: empty stream", "10 00 00 00 00 00 00", 0, 4),
]


@pytest.mark.parametrize("blob, size, length", [c[1:] for c in AMBIGUOUS],
                         ids=[c[0] for c in AMBIGUOUS])
def test_zero_24_bit_size(blob, size, length):
    assert _header.read(bytes.fromhex(blob)) == ("lz10", size, length)


# --- pack and unpack -------------------------------------------------------

def test_small_files_exact_bytes():
    assert packcodecs.pack(b"aaaa", "lz10").hex(" ") == "10 04 00 00 40 61 00 00"
    assert packcodecs.pack(b"", "lz11").hex(" ") == "11 00 00 00"
    assert packcodecs.unpack(bytes.fromhex("10 04 00 00 40 61 00 00")) == b"aaaa"
    assert packcodecs.unpack(bytes.fromhex("30 07 00 00 02 61 62 63 81 71")) == b"abcqqqq"
    assert packcodecs.unpack(bytes.fromhex("11 00 00 00")) == b""


ROUND_TRIPS = [
    ("lz10 empty", "lz10", b"", 0),
    ("lz10 text", "lz10", text(5000), 0),
    ("lz10 text mindisp 1", "lz10", text(5000), 1),
    ("lz10 noise", "lz10", noise(3000), 0),
    ("lz11 empty", "lz11", b"", 0),
    ("lz11 run", "lz11", b"z" * 70000, 0),
    ("lz11 text mindisp 1", "lz11", text(5000), 1),
    ("crilayla raw prefix only", "crilayla", text(256), 0),
    ("crilayla text", "crilayla", text(9000), 0),
    ("crilayla noise", "crilayla", noise(3000), 0),
]


@pytest.mark.parametrize("fmt, data, mindisp", [c[1:] for c in ROUND_TRIPS],
                         ids=[c[0] for c in ROUND_TRIPS])
def test_round_trip(fmt, data, mindisp):
    blob = packcodecs.pack(data, fmt, mindisp=mindisp)
    assert packcodecs.unpack(blob) == data
    assert packcodecs.detect(blob) == Detected(fmt, len(data))


@pytest.mark.parametrize("size, header", [((1 << 24) - 1, 4), (1 << 24, 8)],
                         ids=["below 2^24", "2^24"])
@pytest.mark.parametrize("fmt", ["lz10", "lz11"])
def test_header_form_at_the_size_boundary(fmt, size, header):
    data = bytearray(size)
    data[-1] = 1
    blob = packcodecs.pack(bytes(data), fmt)
    assert blob[:header] == _header.write(fmt, size)
    assert blob[header:] == getattr(slidepack, "compress" + fmt.upper())(bytes(data), 0)
    assert packcodecs.unpack(blob) == data
    assert packcodecs.detect(blob) == Detected(fmt, size)


def test_unpack_ignores_bytes_after_the_stream():
    assert packcodecs.unpack(packcodecs.pack(b"abc", "lz10") + b"\0\0pad") == b"abc"


UNPACK_ERRORS = [
    ("nothing", "", TRUNCATED),
    ("type byte only", "10", TRUNCATED),
    ("cut 4-byte header", "11 04 00", TRUNCATED),
    ("unknown type byte", "24 04 00 00 00 61 61 61 61", "Unknown type byte 0x24"),
    ("text", "68 65 6c 6c 6f", "Unknown type byte 0x68"),
    ("lz10 stream cut", "10 04 00 00 40 61", NOT_ENOUGH),
    ("lz11 stream cut", "11 11 00 00 40 61 f0", NOT_ENOUGH),
    ("rle stream cut", "30 07 00 00 02 61 62 63 81", NOT_ENOUGH),
    ("lz10 reaches before the start", "10 04 00 00 80 00 00",
     "Cannot go back more than already written."),
    # Gigabytes declared by a few bytes: refused before any allocation.
    ("lz11 size out of reach", "11 00 00 00 ff ff ff ff 00 61", NOT_ENOUGH),
    ("rle size out of reach", "30 ff ff ff 81 61", NOT_ENOUGH),
    ("crilayla header cut", "43 52 49 4c 41 59 4c 41 01 00", NOT_ENOUGH),
]


@pytest.mark.parametrize("blob, message", [c[1:] for c in UNPACK_ERRORS],
                         ids=[c[0] for c in UNPACK_ERRORS])
def test_unpack_errors(blob, message):
    with pytest.raises(ValueError, match=message):
        packcodecs.unpack(bytes.fromhex(blob))


def test_crilayla_trailing_bytes_are_ignored_by_unpack():
    data = text(1000)
    assert packcodecs.unpack(packcodecs.pack(data, "crilayla") + b"\0") == data


PACK_ERRORS = [
    ("rle", b"abc", "rle", 0, NO_RLE),
    ("unknown format", b"abc", "lz77", 0, "Unknown format 'lz77'"),
    ("negative mindisp", b"abc", "lz10", -1, "mindisp must be from 0 to 4096"),
    ("mindisp past the window", b"abc", "lz11", 4097, "mindisp must be from 0 to 4096"),
    ("mindisp for crilayla", text(300), "crilayla", 1, "LZ10 and LZ11 only"),
    ("crilayla shorter than its raw prefix", b"abc", "crilayla", 0, "256-byte raw prefix"),
]


@pytest.mark.parametrize("data, fmt, mindisp, message", [c[1:] for c in PACK_ERRORS],
                         ids=[c[0] for c in PACK_ERRORS])
def test_pack_errors(data, fmt, mindisp, message):
    with pytest.raises(ValueError, match=message):
        packcodecs.pack(data, fmt, mindisp=mindisp)


# --- detect ----------------------------------------------------------------

CONTAINER = tailpack.compressCRILAYLA(text(600))

DETECTED = [
    ("rle", "30 07 00 00 02 61 62 63 81 71", Detected("rle", 7)),
    ("empty lz10", "10 00 00 00", Detected("lz10", 0)),
    ("long lz11 form", _header.write("lz11", 1 << 24).hex()
     + slidepack.compressLZ11(bytes(1 << 24), 0).hex(), Detected("lz11", 1 << 24)),
    ("crilayla", CONTAINER.hex(), Detected("crilayla", 600)),
    ("nothing", "", None),
    ("unknown type byte", "24 04 00 00 00 61 61 61 61", None),
    ("cut header", "10 04", None),
    ("size out of reach", "10 ff 00 00 00 61 62 63", None),
    ("first token reaches back", "10 04 00 00 80 00 00", None),
    ("crilayla header cut", CONTAINER[:15].hex(), None),
    ("crilayla raw prefix cut", CONTAINER[:-1].hex(), None),
    ("crilayla negative size", (CONTAINER[:8] + b"\xff" * 4 + CONTAINER[12:]).hex(), None),
]


@pytest.mark.parametrize("blob, expected", [c[1:] for c in DETECTED],
                         ids=[c[0] for c in DETECTED])
def test_detect(blob, expected):
    assert packcodecs.detect(bytes.fromhex(blob)) == expected


# --- check -----------------------------------------------------------------

RUN = b"a" * 40 + text(500)

CHECKS = [
    ("lz10 every distance", packcodecs.pack(RUN, "lz10"), Checked("lz10", True, (0,))),
    ("lz10 no distance 1", packcodecs.pack(RUN, "lz10", mindisp=1),
     Checked("lz10", True, (1,))),
    ("lz11 either setting", packcodecs.pack(b"abcabcabc", "lz11"),
     Checked("lz11", True, (0, 1))),
    ("lz11 long form", packcodecs.pack(bytes(1 << 24), "lz11"), Checked("lz11", True, (0,))),
    ("crilayla", packcodecs.pack(text(2000), "crilayla"), Checked("crilayla", True, ())),
    # Literals where the encoders would have written a back-reference.
    ("lz10 all literals", bytes.fromhex("10 08 00 00 00") + b"a" * 8,
     Checked("lz10", False, ())),
    ("lz11 padded", packcodecs.pack(text(700), "lz11") + b"\0\0",
     Checked("lz11", False, ())),
    ("crilayla trailing byte", packcodecs.pack(text(2000), "crilayla") + b"\0",
     Checked("crilayla", False, ())),
]


@pytest.mark.parametrize("blob, expected", [c[1:] for c in CHECKS],
                         ids=[c[0] for c in CHECKS])
def test_check(blob, expected):
    assert packcodecs.check(blob) == expected


CHECK_ERRORS = [
    ("rle", "30 07 00 00 02 61 62 63 81 71", NO_RLE),
    ("unknown type byte", "24 04 00 00 00 61 61 61 61", "Unknown type byte 0x24"),
    ("lz11 stream cut", "11 11 00 00 40 61 f0", NOT_ENOUGH),
    ("crilayla cut", CONTAINER[:-1].hex(), NOT_ENOUGH),
]


@pytest.mark.parametrize("blob, message", [c[1:] for c in CHECK_ERRORS],
                         ids=[c[0] for c in CHECK_ERRORS])
def test_check_errors(blob, message):
    with pytest.raises(ValueError, match=message):
        packcodecs.check(bytes.fromhex(blob))

import random

import pytest

import slidepack
from allocations import cpython_only, traced_peak
from conftest import IS_PYPY
from streams import (NOT_ENOUGH, TOO_FAR, lz10_decode, lz10_reference, lz11_decode,
                     lz11_reference, lz_stream, outcome)

h = bytes.fromhex

LZ10_CASES = [
    # name, data, decomplength, dispextra, expected result or message
    ("eight literals", h("006162636465666768"), 8, 1, b"abcdefgh"),
    ("trailing bytes ignored", h("006162636465666768FFFF"), 8, 1, b"abcdefgh"),
    ("unread flag bits", h("0061"), 1, 1, b"a"),
    ("overlapping copy", h("40610000"), 4, 1, b"aaaa"),
    ("overlapping copy of period 9", h("00616263646566676840697008"), 19, 1,
     b"abcdefghiabcdefghia"),
    ("copy cut at the end", h("40610000"), 3, 1, b"aaa"),
    ("literal missing", h("40610000"), 5, 1, NOT_ENOUGH),
    ("reference half there", h("406100"), 5, 1, NOT_ENOUGH),
    ("reference too far", h("40610001"), 5, 1, TOO_FAR),
    ("distance 0 reads the zeroed ring", h("40610000"), 4, 0, h("61000000")),
    ("empty", b"", 0, 1, b""),
    ("empty but one byte asked", b"", 1, 1, NOT_ENOUGH),
    ("flag byte missing", h("006162636465666768"), 9, 1, NOT_ENOUGH),
    ("distance equal to written", h("2061620000"), 5, 2, b"ababa"),
    ("negative distance before the start", h("40610000"), 4, -1, h("61000000")),
    ("copy wholly before the start, room after it", h("40613000") + bytes(42), 40, -4088,
     h("61") + bytes(39)),
]

LZ11_CASES = [
    ("eight literals", h("006162636465666768"), 8, 1, b"abcdefgh"),
    ("longest short form", h("4061F000"), 17, 1, b"a" * 17),
    ("overlapping copy of period 9", h("00616263646566676840699008"), 19, 1,
     b"abcdefghiabcdefghia"),
    ("short form cut", h("4061F000"), 5, 1, b"a" * 5),
    ("shortest reference", h("40612000"), 4, 1, b"aaaa"),
    ("medium form, length 17", h("4061000000"), 18, 1, b"a" * 18),
    ("medium form, length 272", h("40610FF000"), 273, 1, b"a" * 273),
    ("long form, length 273", h("406110000000"), 274, 1, b"a" * 274),
    ("long form, length 65808", h("40611FFFF000"), 65809, 1, b"a" * 65809),
    ("empty", b"", 0, 1, b""),
    ("literal missing", h("40612000"), 5, 1, NOT_ENOUGH),
    ("distance 0", h("40612000"), 4, 0, TOO_FAR),
    ("negative distance", h("40612000"), 4, -5, TOO_FAR),
    ("reference too far", h("40612001"), 4, 1, TOO_FAR),
    ("long form cut needs all its bytes", h("4061100000"), 2, 1, NOT_ENOUGH),
]


@pytest.mark.parametrize("name, data, size, dispextra, expected", LZ10_CASES,
                         ids=[c[0] for c in LZ10_CASES])
def test_lz10_cases(name, data, size, dispextra, expected):
    assert outcome(slidepack.decompressLZ10, data, size, dispextra) == expected
    assert outcome(lz10_decode, data, size, dispextra) == expected


@pytest.mark.parametrize("name, data, size, dispextra, expected", LZ11_CASES,
                         ids=[c[0] for c in LZ11_CASES])
def test_lz11_cases(name, data, size, dispextra, expected):
    assert outcome(slidepack.decompressLZ11, data, size, dispextra) == expected
    assert outcome(lz11_decode, data, size, dispextra) == expected


def distinct_literals(count):
    """Literals such that the bytes 1, 4096 and 4097 back all differ."""
    return [(k * 7 + k // 251) % 251 for k in range(count)]


@pytest.mark.parametrize("dispextra, back", [(4096, 1), (4095, 4096), (4094, 4095)])
def test_lz10_distances_wrap_as_in_the_ring(dispextra, back):
    literals = distinct_literals(4100)
    stream = lz_stream(literals + [(3, 1)], lz10_reference)
    out = slidepack.decompressLZ10(stream, 4103, dispextra)
    p = 4100
    assert out[p] == out[p - back] and out[:p] == bytes(literals)
    assert out == lz10_decode(stream, 4103, dispextra)


def test_lz10_far_distance_needs_that_much_written():
    stream = lz_stream(distinct_literals(4096) + [(3, 1)], lz10_reference)
    assert outcome(slidepack.decompressLZ10, stream, 4099, 4096) == TOO_FAR


def test_lz11_far_distance_has_no_wrap():
    literals = distinct_literals(4100)
    stream = lz_stream(literals + [(3, 1)], lz11_reference)
    out = slidepack.decompressLZ11(stream, 4103, 4096)
    assert out[4100:] == bytes(literals[4100 - 4097:4100 - 4097 + 3])


FORMATS = {
    "lz10": (slidepack.decompressLZ10, lz10_decode, lz10_reference, 18),
    "lz11": (slidepack.decompressLZ11, lz11_decode, lz11_reference, 65808),
}


def random_tokens(rng, count, max_length, dispextra=1, long_share=0.1):
    """Valid tokens for `dispextra`, with the output length they give."""
    tokens = []
    produced = 0
    while len(tokens) < count:
        low = max(1, dispextra)
        if produced < low or rng.random() < 0.4:
            tokens.append(rng.randrange(256) if rng.random() < 0.7 else rng.choice(b"ab"))
            produced += 1
            continue
        distance = rng.randint(low, min(produced, 4095 + dispextra))
        cap = max_length if rng.random() < long_share else min(max_length, 40)
        length = rng.randint(3, cap)
        tokens.append((length, distance - dispextra))
        produced += length
    return tokens, produced


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("dispextra", [1, 2, 17, 1000])
def test_generated_streams_match_the_reference(fmt, dispextra):
    decode, reference, write, max_length = FORMATS[fmt]
    rng = random.Random(f"{fmt}-{dispextra}")
    for _ in range(20 if IS_PYPY else 60):
        tokens, produced = random_tokens(rng, rng.randint(1, 300), min(max_length, 2000), dispextra)
        stream = lz_stream(tokens, write)
        expected = reference(stream, produced, dispextra)
        assert decode(stream, produced, dispextra) == expected
        cut = rng.randint(0, produced)
        assert decode(stream, cut, dispextra) == expected[:cut]


# Distances on both sides of each that the block loop treats apart: below 8
# (a repeat shorter than an 8-byte step), the 8-byte steps that overlap the
# copy's own bytes, and the end of the window.
COPY_DISTANCES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 25, 4095, 4096]
COPY_LENGTHS = {"lz10": list(range(3, 19)),
                "lz11": list(range(3, 19)) + [24, 25, 40, 272, 273, 300]}


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("distance", COPY_DISTANCES)
def test_copies_at_every_place_in_a_block_match_the_reference(fmt, distance):
    """Each length at each place of a block, alone among literals and among
    other back-references, after enough history for the distance."""
    decode, reference, write, _ = FORMATS[fmt]
    rng = random.Random(f"{fmt}-{distance}")
    tokens = distinct_literals(4104)
    for length in COPY_LENGTHS[fmt]:
        for place in range(8):
            copy = (length, distance - 1)
            literals = [rng.randrange(256) for _ in range(7)]
            tokens += literals[:place] + [copy] + literals[place:]
            tokens += [copy if k == place or rng.random() < 0.5 else (rng.randint(3, 18), 99)
                       for k in range(8)]
    stream = lz_stream(tokens, write)
    produced = sum(1 if isinstance(token, int) else token[0] for token in tokens)
    assert decode(stream, produced, 1) == reference(stream, produced, 1)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("written", [8, 16, 4088, 4096, 4104])
def test_distances_at_the_edge_of_what_is_written_match_the_reference(fmt, written):
    """A back-reference at each place of the block that starts once `written`
    bytes are out, reaching to about the start of that block, of itself, or
    of the window (LZ10's ring beyond it), with bytes enough after it that the
    block is taken whole."""
    decode, reference, write, _ = FORMATS[fmt]
    for place in range(8):
        p = written + place
        for distance in sorted({written - 1, written, written + 1, p, p + 1, 4097, 4098, 8193}):
            dispextra = max(1, distance - 4095)
            tokens = distinct_literals(p) + [(18, distance - dispextra)] + [0x61] * 200
            stream = lz_stream(tokens, write)
            size = p + 218
            assert outcome(decode, stream, size, dispextra) == outcome(reference, stream, size,
                                                                         dispextra)


@pytest.mark.parametrize("fmt", FORMATS)
def test_output_may_end_at_every_byte(fmt):
    """The output full at each offset, so that decoding leaves its whole-block
    path at every place in a block and token."""
    decode, reference, write, max_length = FORMATS[fmt]
    rng = random.Random(f"ends-{fmt}")
    tokens, produced = random_tokens(rng, 400, min(max_length, 300), long_share=0.05)
    tokens[100:100] = [0] * 24  # blocks of literals only
    stream = lz_stream(tokens, write)
    expected = reference(stream, produced + 24, 1)
    for size in range(len(expected) + 1):
        assert decode(stream, size, 1) == expected[:size]


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("dispextra", [0, -3, 4096, 4200, 2**31 - 1, -2**31])
def test_any_fields_match_the_reference(fmt, dispextra):
    """Streams long enough for the whole-block path whose fields give any
    distance: too far, wrapping, or read from the zeroed ring."""
    decode, reference, write, max_length = FORMATS[fmt]
    rng = random.Random(f"fields-{fmt}-{dispextra}")
    for _ in range(10 if IS_PYPY else 40):
        history = rng.choice((rng.randint(0, 30), 4300))
        tokens = [rng.randrange(256) for _ in range(history)]
        for _ in range(rng.randint(10, 120)):
            if rng.random() < 0.4:
                tokens.append(rng.randrange(256))
            else:
                field = rng.choice((rng.randrange(4096), rng.randrange(16), 4095 - rng.randrange(16)))
                tokens.append((rng.randint(3, min(max_length, 40)), field))
        stream = lz_stream(tokens, write)
        size = history + rng.randint(0, 3000)
        assert outcome(decode, stream, size, dispextra) == outcome(reference, stream, size,
                                                                     dispextra)


@pytest.mark.parametrize("fmt", FORMATS)
def test_every_truncation_is_not_enough_data(fmt):
    decode, _, write, max_length = FORMATS[fmt]
    rng = random.Random(fmt)
    tokens, produced = random_tokens(rng, 40, max_length, long_share=0.3)
    stream = lz_stream(tokens, write)
    decode(stream, produced, 1)
    for cut in range(len(stream)):
        with pytest.raises(ValueError, match=f"^{NOT_ENOUGH}$"):
            decode(stream[:cut], produced, 1)


@pytest.mark.parametrize("fmt, length", [("lz10", 3), ("lz10", 18), ("lz11", 3), ("lz11", 16),
                                         ("lz11", 17), ("lz11", 272), ("lz11", 273),
                                         ("lz11", 65808)])
@pytest.mark.parametrize("written", [1, 5, 4095])
def test_reference_one_past_the_start_is_too_far(fmt, length, written):
    decode, reference, write, _ = FORMATS[fmt]
    stream = lz_stream(distinct_literals(written) + [(length, written)], write)
    assert outcome(decode, stream, written + length, 1) == TOO_FAR
    assert outcome(reference, stream, written + length, 1) == TOO_FAR
    stream = lz_stream(distinct_literals(written) + [(length, written - 1)], write)
    assert decode(stream, written + length, 1) == reference(stream, written + length, 1)


@pytest.mark.parametrize("fmt", FORMATS)
def test_arbitrary_bytes_match_the_reference(fmt):
    """Damaged streams: the same bytes or the same error as the reference."""
    decode, reference, _, _ = FORMATS[fmt]
    rng = random.Random(f"garbage-{fmt}")
    for _ in range(300 if IS_PYPY else 2000):
        data = bytes(rng.choice((0, 0, 0x10, 0xFF, rng.randrange(256)))
                     for _ in range(rng.randint(0, 40)))
        size = rng.choice((0, 1, 7, 8, 9, 30, 100, 300))
        dispextra = rng.choice((1, 1, 0, -1, -4096, 2, 4096, 5000, 2**31 - 1, -2**31))
        assert outcome(decode, data, size, dispextra) == outcome(reference, data, size, dispextra)


# --- the longest output a stream of its size gives ---------------------------

def longest_stream(write, head, reference, count, tail):
    """`head` tokens, `count` copies of `reference`, then `tail` tokens."""
    return lz_stream(head + [reference] * count + tail, write)


# name, decoder, dispextra, the stream, what it decodes to. Each stream is
# one that gives the most its size can: asked for one byte more, the call is
# refused before it allocates.
LONGEST = [
    ("lz10 whole blocks", slidepack.decompressLZ10, 0,
     longest_stream(lz10_reference, [], (18, 0), 8 * 8000, []), bytes(8 * 8000 * 18)),
    ("lz10 and a flag byte alone", slidepack.decompressLZ10, 0,
     longest_stream(lz10_reference, [], (18, 0), 8 * 8000, []) + h("00"), bytes(8 * 8000 * 18)),
    ("lz10 and a literal", slidepack.decompressLZ10, 0,
     longest_stream(lz10_reference, [], (18, 0), 8 * 8000, [0]), bytes(8 * 8000 * 18 + 1)),
    ("lz10 and a reference", slidepack.decompressLZ10, 0,
     longest_stream(lz10_reference, [], (18, 0), 8 * 8000 + 1, []),
     bytes((8 * 8000 + 1) * 18)),
    ("lz10 and seven references and a literal", slidepack.decompressLZ10, 0,
     longest_stream(lz10_reference, [], (18, 0), 8 * 8000 + 7, [0]),
     bytes((8 * 8000 + 7) * 18 + 1)),
    ("lz10 distances that wrap", slidepack.decompressLZ10, -2**31 + 4096,
     longest_stream(lz10_reference, [], (18, 4095), 8 * 8000, []), bytes(8 * 8000 * 18)),
    ("lz11 whole blocks", slidepack.decompressLZ11, 1,
     longest_stream(lz11_reference, [0x61], (65808, 0), 7 + 8 * 3, []), b"a" * (1 + 31 * 65808)),
    ("lz11 and a literal", slidepack.decompressLZ11, 1,
     longest_stream(lz11_reference, [0x61], (65808, 0), 7 + 8 * 3 + 2, [0x61]),
     b"a" * (2 + 33 * 65808)),
    ("lz11 and a 2-byte reference", slidepack.decompressLZ11, 1,
     longest_stream(lz11_reference, [0x61], (65808, 0), 7 + 8 * 3 + 2, [(16, 0)]),
     b"a" * (17 + 33 * 65808)),
    ("lz11 and a 3-byte reference", slidepack.decompressLZ11, 1,
     longest_stream(lz11_reference, [0x61], (65808, 0), 7 + 8 * 3 + 2, [(272, 0)]),
     b"a" * (273 + 33 * 65808)),
    ("lz11 a literal and one reference", slidepack.decompressLZ11, 1,
     longest_stream(lz11_reference, [0x61], (65808, 0), 1, []), b"a" * 65809),
]


@pytest.mark.parametrize("name, decode, dispextra, stream, expected", LONGEST,
                         ids=[c[0] for c in LONGEST])
def test_longest_output_decodes_and_one_more_byte_is_refused(name, decode, dispextra, stream,
                                                             expected):
    assert decode(stream, len(expected), dispextra) == expected
    with pytest.raises(ValueError, match=f"^{NOT_ENOUGH}$"):
        decode(stream, len(expected) + 1, dispextra)


@cpython_only
@pytest.mark.parametrize("name, decode, dispextra, stream, expected", LONGEST,
                         ids=[c[0] for c in LONGEST])
def test_length_no_stream_reaches_is_refused_before_allocating(name, decode, dispextra,
                                                               stream, expected):
    def call():
        with pytest.raises(ValueError):
            decode(stream, len(expected) + 1, dispextra)
    assert traced_peak(call) < len(expected) // 4

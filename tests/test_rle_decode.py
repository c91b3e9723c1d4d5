import random

import pytest

import sundrypack
from allocations import cpython_only, traced_peak
from conftest import IS_PYPY
from streams import NOT_ENOUGH, outcome, rle_decode, rle_stream

h = bytes.fromhex

CASES = [
    # name, data, decomplength, expected result or message
    ("nothing asked", h("FF"), 0, b""),
    ("nothing asked of nothing", b"", 0, b""),
    ("shortest run", h("8041"), 3, b"AAA"),
    ("one literal", h("0041"), 1, b"A"),
    ("longest run", h("FF5A"), 130, b"Z" * 130),
    ("longest literal group", h("7F") + bytes(range(128)), 128, bytes(range(128))),
    ("literals then run", h("02616263" "8171"), 7, b"abcqqqq"),
    ("run cut at the end", h("0041FF42"), 5, b"ABBBB"),
    ("bytes after the last group", h("0041") + b"anything", 1, b"A"),
    ("literal group cut where the data ends", h("7F4142"), 2, b"AB"),
    ("empty", b"", 1, NOT_ENOUGH),
    ("run without its value", h("0041FF"), 5, NOT_ENOUGH),
    ("literal group short", h("054142"), 3, NOT_ENOUGH),
    ("control byte missing", h("8041"), 4, NOT_ENOUGH),
]


@pytest.mark.parametrize("name, data, size, expected", CASES, ids=[c[0] for c in CASES])
def test_cases(name, data, size, expected):
    assert outcome(sundrypack.decompressRLE, data, size) == expected
    assert outcome(rle_decode, data, size) == expected


def random_groups(rng, count):
    groups = []
    for _ in range(count):
        if rng.random() < 0.5:
            groups.append(("run", rng.randint(3, 130), rng.randrange(256)))
        else:
            groups.append(("literal", bytes(rng.randrange(256) for _ in range(rng.randint(1, 128)))))
    return groups


def expand(groups):
    return b"".join(bytes([g[2]]) * g[1] if g[0] == "run" else g[1] for g in groups)


def test_generated_streams_decode():
    rng = random.Random("rle")
    for _ in range(50 if IS_PYPY else 300):
        groups = random_groups(rng, rng.randint(0, 40))
        stream, expected = rle_stream(groups), expand(groups)
        assert sundrypack.decompressRLE(stream, len(expected)) == expected
        cut = rng.randint(0, len(expected))
        assert sundrypack.decompressRLE(stream, cut) == expected[:cut]


def test_every_truncation_is_not_enough_data():
    groups = random_groups(random.Random("cut"), 30)
    stream, expected = rle_stream(groups), expand(groups)
    for cut in range(len(stream)):
        assert outcome(sundrypack.decompressRLE, stream[:cut], len(expected)) == NOT_ENOUGH


def test_arbitrary_bytes_match_the_reference():
    rng = random.Random("garbage")
    for _ in range(500 if IS_PYPY else 3000):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 12)))
        size = rng.choice((0, 1, 3, 50, 130, 131, 400))
        assert outcome(sundrypack.decompressRLE, data, size) == outcome(rle_decode, data, size)


# name, stream, what it decodes to: streams that give the most their size
# can; one byte more is refused before anything is allocated.
LONGEST = [
    ("runs", h("FF41") * 8000, b"A" * 130 * 8000),
    ("runs and a control byte alone", h("FF41") * 8000 + h("FF"), b"A" * 130 * 8000),
]


@pytest.mark.parametrize("name, stream, expected", LONGEST, ids=[c[0] for c in LONGEST])
def test_longest_output_decodes_and_one_more_byte_is_refused(name, stream, expected):
    assert sundrypack.decompressRLE(stream, len(expected)) == expected
    with pytest.raises(ValueError, match=f"^{NOT_ENOUGH}$"):
        sundrypack.decompressRLE(stream, len(expected) + 1)


@cpython_only
@pytest.mark.parametrize("name, stream, expected", LONGEST, ids=[c[0] for c in LONGEST])
def test_length_no_stream_reaches_is_refused_before_allocating(name, stream, expected):
    def call():
        with pytest.raises(ValueError):
            sundrypack.decompressRLE(stream, len(expected) + 1)
    assert traced_peak(call) < len(expected) // 4

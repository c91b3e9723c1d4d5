import random

import pytest

import tailpack
from conftest import IS_PYPY
from streams import (NEGATIVE_SIZE, NO_SIGNATURE, NOT_ENOUGH, OVERRUNS_PREFIX, TOO_FAR,
                     crilayla_container, crilayla_decode, crilayla_stream, outcome)

h = bytes.fromhex
PREFIX = bytes(range(256))


def container(size, stream, prefix=PREFIX):
    return crilayla_container(size, stream, prefix)


CASES = [
    # name, container, expected decoded region or message
    ("nothing coded", container(0, h("DEADBEEF")), b""),
    ("one literal", container(1, h("8055")), h("AB")),
    ("overlapping copy", container(7, h("200070868808")), h("11332211332211")),
    ("bits end inside a byte, padding in front",
     container(7, h("FFFF200070868808")), h("11332211332211")),
    ("stream runs out", container(2, h("8055")), NOT_ENOUGH),
    ("copy from before the first byte", container(4, crilayla_stream([0x11, (3, 3)])), TOO_FAR),
    ("copy over the raw prefix", container(4, crilayla_stream([0x11, 0x22, 0x33, (3, 3)])),
     OVERRUNS_PREFIX),
    ("negative size", container(-1, h("8055")), NEGATIVE_SIZE),
    ("size no stream can reach", container(2**31 - 1, h("8055")), NOT_ENOUGH),
    ("header cut", b"CRILAYLA\x01\x00\x00", NOT_ENOUGH),
    ("raw prefix cut", container(1, h("8055"))[:-1], NOT_ENOUGH),
    ("signature only", b"CRILAYLA", NOT_ENOUGH),
    ("empty", b"", NO_SIGNATURE),
    ("short", b"CRILAY", NO_SIGNATURE),
    ("lower case", b"crilayla" + container(1, h("8055"))[8:], NO_SIGNATURE),
]


@pytest.mark.parametrize("name, data, expected", CASES, ids=[c[0] for c in CASES])
def test_cases(name, data, expected):
    got = outcome(tailpack.decompressCRILAYLA, data)
    assert got == outcome(crilayla_decode, data)
    if isinstance(expected, bytes):
        assert got == PREFIX + expected
    else:
        assert got == expected


@pytest.mark.parametrize("index", range(8))
def test_any_changed_signature_byte(index):
    data = bytearray(container(1, h("8055")))
    data[index] ^= 0x20
    assert outcome(tailpack.decompressCRILAYLA, bytes(data)) == NO_SIGNATURE


def test_bytes_after_the_raw_prefix_are_ignored():
    data = container(7, h("200070868808"))
    assert tailpack.decompressCRILAYLA(data + b"\xff" * 300) == tailpack.decompressCRILAYLA(data)


def test_longest_distance_and_length_boundaries():
    region = bytes(range(200)) * 50
    for length in (5, 6, 12, 13, 43, 44, 298, 299, 553, 554, 808):
        tokens = [region[-1 - k] for k in range(8194)] + [(8194, length)]
        expected_region = bytearray(8194 + length)
        expected_region[length:] = region[-8194:]
        for k in range(length):
            expected_region[length - 1 - k] = expected_region[length - 1 - k + 8194]
        data = container(len(expected_region), crilayla_stream(tokens))
        assert tailpack.decompressCRILAYLA(data) == PREFIX + bytes(expected_region), length


@pytest.mark.parametrize("distance", [3, 4, 5, 6, 7, 8, 9, 16, 31])
def test_repeats_of_every_short_period_at_every_stage_of_the_copy(distance):
    # Lengths across the byte-wise widening of a short period, the 8-byte
    # steps at the widened distance and those from farther back, with every
    # remainder; each repeat is followed by more tokens, or ends the output.
    for length in [*range(3, 70), 71, 100, 255, 298, 299, 1000, 4099]:
        for tail in ([], [0x5A], [0x5A, (3, 3), 0xA5]):
            tokens = [(7 * k + distance) % 256 for k in range(distance)] + [(distance, length)] + tail
            produced = distance + length + sum(1 if isinstance(t, int) else t[1] for t in tail)
            data = container(produced, crilayla_stream(tokens))
            assert tailpack.decompressCRILAYLA(data) == crilayla_decode(data), (length, tail)


@pytest.mark.parametrize("run", [*range(0, 10), 13, 14, 15, 16, 17, 24, 25])
def test_runs_of_literals_between_references_up_to_the_front_of_the_output(run):
    # Literals taken several at a time, or as far as a reference, must stop
    # at that reference and never write below the output's first byte
    # however few bytes are left; the tail of 0 to 40 tokens moves the
    # output's front across the last steps of each kind.
    rng = random.Random(run)
    body = [rng.randrange(256) for _ in range(10)]
    for _ in range(4):
        body += [rng.randrange(256) for _ in range(run)]
        body += [(rng.randint(3, 10), rng.choice((3, 4, 9, 24, 25, 43, 44))), (rng.randint(8, 10), 5)]
    for tail in range(41):
        tokens = body + [rng.choice((rng.randrange(256), (4, 3))) for _ in range(tail)]
        produced = sum(1 if isinstance(t, int) else t[1] for t in tokens)
        data = container(produced, crilayla_stream(tokens, front_padding=bytes(tail % 9)))
        assert tailpack.decompressCRILAYLA(data) == crilayla_decode(data), tail


def random_tokens(rng, count):
    """Tokens in coding order that a container of their size can hold."""
    tokens = []
    produced = 0
    for _ in range(count):
        if produced < 3 or rng.random() < 0.5:
            tokens.append(rng.randrange(256))
            produced += 1
        else:
            distance = rng.randint(3, min(produced, 8194))
            length = rng.choice((rng.randint(3, 60), rng.randint(3, 1200)))
            tokens.append((distance, length))
            produced += length
    return tokens, produced


def test_generated_containers_match_the_reference():
    rng = random.Random("crilayla")
    for _ in range(30 if IS_PYPY else 150):
        tokens, produced = random_tokens(rng, rng.randint(0, 120))
        stream = crilayla_stream(tokens, front_padding=bytes(rng.randint(0, 3)))
        data = container(produced, stream, bytes(rng.randrange(256) for _ in range(256)))
        expected = crilayla_decode(data)
        assert tailpack.decompressCRILAYLA(data) == expected


def test_every_truncation_of_the_stream_is_not_enough_data():
    tokens, produced = random_tokens(random.Random("cut"), 60)
    stream = crilayla_stream(tokens)
    assert len(tailpack.decompressCRILAYLA(container(produced, stream))) == produced + 256
    for cut in range(1, len(stream) + 1):
        data = container(produced, stream[cut:])
        assert outcome(tailpack.decompressCRILAYLA, data) == NOT_ENOUGH
    for cut in range(len(container(produced, stream))):
        data = container(produced, stream)[:cut]
        assert outcome(tailpack.decompressCRILAYLA, data) in (NOT_ENOUGH, NO_SIGNATURE)


def test_damaged_containers_match_the_reference():
    """One header field or one stream byte changed: the same outcome."""
    rng = random.Random("damage")
    for _ in range(200 if IS_PYPY else 1500):
        tokens, produced = random_tokens(rng, rng.randint(1, 30))
        data = bytearray(container(produced, crilayla_stream(tokens)))
        where = rng.choice(("size", "compressed", "stream", "stream"))
        if where == "size":
            size = rng.choice((produced + rng.randint(-3, 3), rng.randrange(2**32)))
            data[8:12] = (size % 2**32).to_bytes(4, "little")
        elif where == "compressed":
            data[12:16] = (int.from_bytes(data[12:16], "little") + rng.randint(-3, 3)
                           ).to_bytes(4, "little", signed=True)
        else:
            data[16 + rng.randrange(len(data) - 272)] = rng.randrange(256)
        data = bytes(data)
        assert outcome(tailpack.decompressCRILAYLA, data) == outcome(crilayla_decode, data)

"""compressCRILAYLA: exact containers, identity with the plain reference
search, round trips, and the size bound."""
import ctypes
import random
import sys

import pytest

import native_reference
import tailpack
from conftest import IS_PYPY, corpus_params
from streams import crilayla_container, crilayla_stream, scatter_changes

h = bytes.fromhex
TOO_SHORT = "Input is shorter than the 256-byte raw prefix."
ASCENDING = bytes(range(256))


def all_literal_bound(n):
    """The container when every coded byte is a 9-bit literal."""
    token_bytes = -(-9 * (n - 256) // 8)
    return 16 + -(-(token_bytes + 2) // 4) * 4 + 256


def expected_container(data, tokens):
    """The container of `data` whose stream holds `tokens` (coding order)."""
    token_bytes = crilayla_stream(tokens)
    padding = bytes(2 + -(len(token_bytes) + 2) % 4)
    return crilayla_container(len(data) - 256, crilayla_stream(tokens, padding), data[:256])


def literals_from_the_end(region):
    return list(reversed(region))


def block_without_repeats(seed, size):
    """Bytes 1 to 255 in which no 3 bytes occur twice."""
    rng = random.Random(seed)
    while True:
        block = bytes(rng.randrange(1, 256) for _ in range(size))
        grams = [block[k:k + 3] for k in range(size - 2)]
        if len(set(grams)) == len(grams):
            return block


BLOCK = block_without_repeats(1, 40)
X6 = h("A1A2A3A4A5A6")
BELOW_MIDDLE = h("B1B2B3B4B5B6")
BELOW_TOP = bytes(range(0xC1, 0xCD))


def length_case(length):
    """Three literals, then one back-reference of `length` at distance 3."""
    data = ASCENDING + b"A" * (length + 3)
    return data, [0x41] * 3 + [(3, length)]


def reach_case(apart):
    """Two copies of BLOCK `apart` bytes apart, zeros between them."""
    data = bytes(256) + BLOCK + bytes(apart - 40) + BLOCK
    upper = literals_from_the_end(BLOCK)
    zeros = [0, 0, 0, (3, apart - 40 - 3)]
    lower = [(apart, 40)] if apart <= 8194 else literals_from_the_end(BLOCK)
    return data, upper + zeros + lower


# name, input, container as hex or as tokens in coding order
CASES = [
    ("n=256, nothing coded", bytes(range(256)), None, "00000000"),
    ("n=257, one literal", bytes(256) + h("AB"), None, "00008055"),
    ("n=259, three literals", bytes(256) + b"abc", None, "00000000208C9831"),
    ("run stops at position 256", bytes([7]) * 300, None, "00000000 00807F00 F0C08103"),
    ("length 44", ASCENDING + b"A" * 47, None, "00000000 00E07F00 30489020"),
    *[(f"length {n}", *length_case(n), None)
      for n in (3, 5, 6, 12, 13, 43, 44, 298, 299, 553, 554, 808, 1064)],
    ("distance 8194 reaches", *reach_case(8194), None),
    ("distance 8195 is out of reach", *reach_case(8195), None),
    ("nearest of equal matches",
     bytes(256) + X6 + BELOW_MIDDLE + X6 + BELOW_TOP + X6,
     literals_from_the_end(X6) + literals_from_the_end(BELOW_TOP) + [(18, 6)]
     + literals_from_the_end(BELOW_MIDDLE) + [(12, 6)], None),
    ("two-byte repeat stays literal", bytes(256) + b"PxyQRSTxy",
     literals_from_the_end(b"PxyQRSTxy"), None),
    ("no 3-byte repeat", bytes(256) + bytes(range(100, 144)),
     literals_from_the_end(range(100, 144)), None),
]


@pytest.mark.parametrize("name, data, tokens, stream_hex", CASES, ids=[c[0] for c in CASES])
def test_exact_container(name, data, tokens, stream_hex, reference_compress):
    if stream_hex is not None:
        stream = h(stream_hex.replace(" ", ""))
        expected = crilayla_container(len(data) - 256, stream, data[:256])
    else:
        expected = expected_container(data, tokens)
    assert tailpack.compressCRILAYLA(data) == expected
    assert reference_compress(data) == expected


def test_sizes_of_the_small_cases():
    assert len(tailpack.compressCRILAYLA(bytes(256))) == 276
    assert len(tailpack.compressCRILAYLA(bytes([7]) * 300)) == 284
    assert len(tailpack.compressCRILAYLA(bytes(256) + bytes(range(100, 144)))) == 324
    long_run = tailpack.compressCRILAYLA(ASCENDING + b"B" * 302)
    assert int.from_bytes(long_run[12:16], "little") == 12


@pytest.mark.parametrize("size", [0, 1, 100, 255])
def test_input_shorter_than_the_raw_prefix(size):
    with pytest.raises(ValueError) as error:
        tailpack.compressCRILAYLA(bytes(size))
    assert str(error.value) == TOO_SHORT


@pytest.mark.skipif(sys.maxsize < 2**32, reason="needs an input of over 2 GiB")
def test_input_whose_size_field_would_turn_negative():
    # The decoder reads the decompressed size as signed: a container for
    # 2^31 coded bytes would not read back, so it is refused before coding.
    data = bytes(256 + 2**31)
    with pytest.raises(ValueError) as error:
        tailpack.compressCRILAYLA(data)
    assert str(error.value) == "Input is too long for a CRILAYLA container."


def test_keyword_and_text_argument():
    data = "é" * 200
    assert tailpack.compressCRILAYLA(indata=data) == tailpack.compressCRILAYLA(data.encode())


# --- generated inputs, against the reference search ---------------------------

def random_over(alphabet):
    def make(rng, size):
        return bytes(rng.choice(alphabet) for _ in range(size))
    return make


def runs(rng, size):
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.choice(b"\x00\x00\x01\xff")]) * rng.choice([1, 2, 3, 5, 8, 40, 300, 700])
    return bytes(out[:size])


def periodic(rng, size):
    period = rng.choice([1, 2, 3, 4, 7, 12, 33])
    unit = bytes(rng.randrange(256) for _ in range(period))
    out = bytearray((unit * (size // period + 1))[:size])
    for _ in range(rng.randrange(8)):
        out[rng.randrange(size)] = rng.randrange(256)
    return bytes(out)


def noise_with_copies(rng, size, copies):
    """Random bytes where, for each (distance, length), `length` bytes at a
    random place repeat those `distance` bytes before them."""
    out = bytearray(rng.randrange(256) for _ in range(size))
    for distance, length in copies:
        start = rng.randrange(distance, size - length)
        out[start:start + length] = out[start - distance:start - distance + length]
    return bytes(out)


def far_copies(rng, size):
    """Blocks copied from 8180 to 8200 bytes further on, over noise."""
    return noise_with_copies(rng, size, [(rng.randrange(8180, 8201), rng.randrange(3, 80))
                                         for _ in range(12)])


def near_copies_after_noise(rng, size):
    """Short copies from 3 to 5 bytes further on, over noise: each match
    starts right below a stretch of literals, on entries made within it."""
    return noise_with_copies(rng, size, [(rng.randrange(3, 6), rng.randrange(3, 9))
                                         for _ in range(size // 40)])


def copies_of_the_end(rng, size):
    """Noise where the last few bytes of the input recur below: matches with
    the farthest candidate that the end of the input leaves in reach."""
    out = bytearray(rng.randrange(256) for _ in range(size))
    for _ in range(12):
        length = rng.randrange(3, 9)
        start = rng.randrange(256, size - 2 * length)
        out[start:start + length] = out[size - length:]
    return bytes(out)


def boundary_lengths(rng, size):
    """Copies whose lengths sit on either side of a change of length code."""
    return noise_with_copies(rng, size, [(rng.randrange(3, 2000), length)
                                         for length in (5, 6, 12, 13, 43, 44, 298, 299, 553, 554)])


def long_run_with_tail(rng, size):
    """One run that needs many 8-bit length fields, noise around it."""
    out = bytearray(rng.randrange(256) for _ in range(size))
    start = rng.randrange(256, size // 3)
    out[start:start + size // 2] = bytes([rng.randrange(256)]) * (size // 2)
    return bytes(out)


def text(rng, size):
    words = b"the of and a to in is you that it he was for on are as with his they at".split()
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + rng.choice([b" ", b" ", b", ", b".\n"])
    return bytes(out[:size])


def ab_with_changes(rng, size):
    out = bytearray(b"ab" * (size // 2 + 1))[:size]
    for position in range(rng.randrange(50), size, 1000):
        out[position] = ord("c")
    return bytes(out)


def near_periodic(rng, size):
    """A short unit repeated, a random byte changed every 12 to 30 bytes:
    thousands of candidates tie just below the longest match."""
    period = rng.choice([2, 3, 7])
    unit = bytes(rng.randrange(256) for _ in range(period))
    out = bytearray((unit * (size // period + 1))[:size])
    at = rng.randrange(12, 31)
    while at < size:
        out[at] = rng.choice([rng.randrange(256), unit[0]])
        at += rng.randrange(12, 31)
    return bytes(out)


def runs_near_the_run_search(rng, size):
    """Runs of two byte values, 12 to 20 long: either side of the depth from
    which runs are searched run by run."""
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.choice(b"\x00\x01")]) * rng.randrange(12, 21)
    return bytes(out[:size])


def runs_across_scan_steps(rng, size):
    """Runs whose lengths sit on either side of a word (8 bytes), of the
    first long step (16) and of the long steps after it (16 + 128 k), each
    ended by a byte of another value."""
    out = bytearray()
    while len(out) < size:
        b = rng.choice(b"\x00\x7f\x80\xff")
        out += bytes([b]) * rng.choice([7, 8, 9, 15, 16, 17, 23, 24, 25, 143, 144, 145, 271, 272, 273])
        out.append(b ^ rng.choice([0x01, 0x80, 0xff]))
    return bytes(out[:size])


def runs_across_words(rng, size):
    """Runs of three byte values back to back, 1 to 9 bytes long or on either
    side of the depth from which runs are searched: deep runs whose bottoms
    fall at every place within a word, and that begin in a word holding the
    end of a short run."""
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.choice(b"\x00\x01\x02")]) * rng.choice([1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 24])
    return bytes(out[:size])


def words(rng, size):
    """Words of 2 to 8 letters drawn from 12: matches of a few bytes, on
    chains that stay short."""
    out = bytearray()
    while len(out) < size:
        out += bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randrange(2, 9))) + b" "
    return bytes(out[:size])


def crowded_and_plain(rng, size):
    """Stretches of a period of 2 with scattered changes and of random data
    over 4 symbols, whose chains crowd, between stretches of words: the
    longer levels are engaged, run out (a long crowded stretch engages one
    again right away, for twice the span), stay unused past the reach and
    are engaged again, their tables passing over the plain stretch."""
    out = bytearray()
    while len(out) < size:
        out += scatter_changes(rng, b"ab", 12, 30, rng.randrange(10_000, 90_000))
        out += bytes(rng.choice(b"abcd") for _ in range(rng.randrange(10_000, 20_000)))
        out += words(rng, rng.randrange(70_000, 90_000))
    return bytes(out[:size])


GENERATORS = [
    ("one symbol", random_over(b"x"), [256, 300, 5000]),
    ("two symbols", random_over(b"ab"), [260, 3000, 12000]),
    ("four symbols", random_over(b"abcd"), [300, 4000, 12000]),
    ("all bytes", random_over(bytes(range(256))), [256, 257, 1000, 9000]),
    ("runs", runs, [400, 5000, 16000]),
    ("periodic", periodic, [500, 6000, 12000]),
    ("copies near distance 8194", far_copies, [9000, 12000]),
    ("near copies after noise", near_copies_after_noise, [1000, 12000]),
    ("copies of the end", copies_of_the_end, [600, 8000]),
    ("length-code boundaries", boundary_lengths, [3000, 6000]),
    ("long run", long_run_with_tail, [3000, 20000]),
    ("text", text, [2000, 12000]),
    ("ab with changes", ab_with_changes, [4000, 12000]),
    ("near-periodic", near_periodic, [3000, 12000]),
    ("runs near the run search", runs_near_the_run_search, [3000, 12000]),
    ("runs across the scan's steps", runs_across_scan_steps, [3000, 12000]),
    ("runs across words", runs_across_words, [3000, 12000]),
    ("crowded and plain stretches", crowded_and_plain, [250_000]),
]
GENERATED = [pytest.param(make, size, seed, id=f"{name}-{size}-{seed}")
             for name, make, sizes in GENERATORS for size in sizes for seed in range(3)]


@pytest.mark.parametrize("make, size, seed", GENERATED)
def test_same_container_as_the_reference_search(make, size, seed, reference_compress):
    data = make(random.Random(seed), size)
    container = tailpack.compressCRILAYLA(data)
    assert container == reference_compress(data)
    assert tailpack.decompressCRILAYLA(container) == data


@pytest.mark.parametrize("make, size, seed", GENERATED)
def test_every_answer_of_the_finder_is_the_exhaustive_one(make, size, seed, finder_differs):
    difference = finder_differs(make(random.Random(seed), size))
    assert difference is None, difference


# Small inputs on which the finder is also asked at every position, where the
# parse would pass over most of them inside matches.
EVERY_POSITION = [
    ("periodic", periodic, 3000), ("runs", runs, 3000), ("text", text, 3000),
    ("two symbols", random_over(b"ab"), 2000), ("copies near distance 8194", far_copies, 9000),
    ("near-periodic", near_periodic, 3000), ("runs near the run search", runs_near_the_run_search, 3000),
    ("near copies after noise", near_copies_after_noise, 3000),
    ("copies of the end", copies_of_the_end, 3000),
]


@pytest.mark.parametrize("name, make, size", EVERY_POSITION, ids=[c[0] for c in EVERY_POSITION])
def test_finder_answers_at_every_position(name, make, size, finder_differs):
    difference = finder_differs(make(random.Random(name), size), every_position=True)
    assert difference is None, difference


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_front_as_the_reference_search(path, reference_compress):
    with open(path, "rb") as file:
        data = file.read(24_000 if not IS_PYPY else 12_000)
    if len(data) < 256:
        pytest.skip("shorter than the raw prefix")
    assert tailpack.compressCRILAYLA(data) == reference_compress(data)


# --- round trips and the bound --------------------------------------------------

@pytest.mark.parametrize("path", corpus_params())
def test_corpus_round_trip(path):
    data = path.read_bytes()
    if IS_PYPY:
        data = data[:1 << 20]
    if len(data) < 256:
        pytest.skip("shorter than the raw prefix")
    container = tailpack.compressCRILAYLA(data)
    assert len(container) <= all_literal_bound(len(data))
    assert tailpack.decompressCRILAYLA(container) == data


BOUND_SIZES = [*range(256, 300), 511, 512, 513, 1000, 4099, 65536, 200_001]


@pytest.mark.parametrize("size", BOUND_SIZES)
def test_random_input_stays_within_the_all_literal_bound(size):
    data = random.Random(size).getrandbits(8 * size).to_bytes(size, "little")
    container = tailpack.compressCRILAYLA(data)
    assert len(container) <= all_literal_bound(size)
    assert len(container) % 4 == 0
    assert tailpack.decompressCRILAYLA(container) == data


# --- the reference, through ctypes ----------------------------------------------

@pytest.fixture(scope="session")
def finder_differs():
    """A function of the data that asks the match finder at each position
    the parse asks about (or at every position) and returns None when every
    answer is the exhaustive search's, else a text naming the first position
    that differs with the expected and the found match."""
    library = native_reference.build_checks()
    if library is None:
        pytest.skip("no C++ compiler for the finder checks")
    check = library.check_crilayla_finder
    check.restype = ctypes.c_int
    check.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_uint8,
                      ctypes.POINTER(ctypes.c_size_t)]

    def differs(data, every_position=False, fill=0xA5):
        difference = (ctypes.c_size_t * 5)()
        verdict = check(bytes(data), len(data), every_position, fill, difference)
        assert verdict in (0, 1), "the check could not run"
        if verdict == 0:
            return None
        position, length, distance, found_length, found_distance = difference
        return (f"at position {position}: expected length {length} at distance {distance}, "
                f"found length {found_length} at distance {found_distance}")

    return differs


@pytest.fixture(scope="session")
def reference_compress(reference):
    return native_reference.encoder(reference, "reference_encode_crilayla", all_literal_bound)

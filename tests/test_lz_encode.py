"""compressLZ10 and compressLZ11: exact streams, identity with the plain
exhaustive-search encoders of tests/reference, and round trips."""
import random

import pytest
from hypothesis import given, settings, strategies as st

import native_reference
import slidepack
from conftest import IS_PYPY, corpus_params
from allocations import cpython_only, failing_allocation, traced_growth
from streams import phase_shifted, scatter_changes, stutter, symbol_runs

h = bytes.fromhex


def bound(n):
    return n + (n + 7) // 8


ENCODERS = {
    "lz10": (slidepack.compressLZ10, slidepack.decompressLZ10),
    "lz11": (slidepack.compressLZ11, slidepack.decompressLZ11),
}

# 18 distinct non-zero bytes, zeros, and the same bytes again 4096 (or 4097)
# bytes after the first copy.
EIGHTEEN = bytes(range(1, 19))
COPY_4096 = EIGHTEEN + bytes(4096 - 18) + EIGHTEEN
COPY_4097 = EIGHTEEN + bytes(4097 - 18) + EIGHTEEN
ABAB = b"ab" * 6
HELLO = b"hello hello hello world"

EXACT_CASES = [
    # name, format, input, mindisp, stream (hex)
    ("empty", "lz10", b"", 0, ""),
    ("one byte", "lz10", b"A", 0, "0041"),
    ("two-byte match not taken", "lz10", b"aaa", 0, "00616161"),
    ("overlapping match", "lz10", b"aaaa", 0, "40610000"),
    ("full block, no trailing flag", "lz10", b"abcdefgh", 0, "006162636465666768"),
    ("second block", "lz10", b"abcdefghi", 0, "0061626364656667680069"),
    ("farthest of equal matches", "lz10", b"abcXabcYabc", 0, "0A616263580003590007"),
    ("run, farthest capped match", "lz10", b"a" * 40, 0, "7061F000F0120024"),
    ("run without distance 1", "lz10", b"a" * 40, 1, "306161F001F0136161"),
    ("period 2, mindisp 0", "lz10", ABAB, 0, "2061627001"),
    ("period 2, mindisp 1", "lz10", ABAB, 1, "2061627001"),
    ("period 2, mindisp 2", "lz10", ABAB, 2, "086162616250 03"),
    ("period 2, mindisp 3", "lz10", ABAB, 3, "08616261625003"),
    ("period 2, mindisp 4", "lz10", ABAB, 4, "026162616261623005"),
    ("block of eight, then literals", "lz10", HELLO, 0, "0268656C6C6F2090057700 6F726C64"),
    ("run points back to the first byte", "lz10", b"q" * 100, 0,
     "7E71F000F012F024F036F048605A"),
    ("literals only above the window", "lz10", b"a" * 20, 4096,
     "00" + "61" * 8 + "00" + "61" * 8 + "00" + "61" * 4),
    ("empty", "lz11", b"", 0, ""),
    ("no match", "lz11", b"abcdefgh", 0, "006162636465666768"),
    ("shortest reference", "lz11", b"aaaa", 0, "40612000"),
    ("longest 2-byte form", "lz11", b"q" * 17, 0, "4071F000"),
    ("shortest 3-byte form", "lz11", b"q" * 18, 0, "4071000000"),
    ("longest 3-byte form", "lz11", b"q" * 273, 0, "40710FF000"),
    ("shortest 4-byte form", "lz11", b"q" * 274, 0, "407110000000"),
    ("literals after a match", "lz11", b"q" * 273 + b"rstu", 0, "40710FF00072737475"),
    ("the cap", "lz11", b"q" * 65809, 0, "40711FFFF000"),
    ("the cap and one byte", "lz11", b"q" * 65810, 0, "40711FFFF00071"),
    ("the cap, then the farthest candidate", "lz11", b"q" * (65809 + 4096), 0,
     "60711FFFF00010EEFFFF"),
    ("farthest of equal matches", "lz11", b"abcXabcYabc", 0, "0A616263582003592007"),
    ("long 2-byte form", "lz11", HELLO, 0, "0268656C6C6F20B0057700 6F726C64"),
    ("run, 3-byte form", "lz11", b"a" * 40, 0, "4061016000"),
    ("run without distance 1", "lz11", b"a" * 40, 1, "206161015001"),
    ("period 2, mindisp 0", "lz11", ABAB, 0, "2061629001"),
    ("period 2, mindisp 2", "lz11", ABAB, 2, "08616261627003"),
    ("period 2, mindisp 4", "lz11", ABAB, 4, "026162616261625005"),
]


@pytest.mark.parametrize("name, fmt, data, mindisp, stream", EXACT_CASES,
                         ids=[f"{c[1]}: {c[0]}" for c in EXACT_CASES])
def test_exact_streams(name, fmt, data, mindisp, stream):
    compress, decompress = ENCODERS[fmt]
    assert compress(data, mindisp) == h(stream)
    assert decompress(h(stream), len(data), 1) == data


def tokens(stream, fmt):
    """The tokens of a complete stream: a byte for a literal, or a
    (length, distance) pair for a back-reference."""
    i = 0
    while i < len(stream):
        flags = stream[i]
        i += 1
        for bit in range(7, -1, -1):
            if i >= len(stream):
                return
            if not flags >> bit & 1:
                yield stream[i]
                i += 1
                continue
            nibble = stream[i] >> 4
            if fmt == "lz10":
                size, length = 2, nibble + 3
            elif nibble >= 2:
                size, length = 2, nibble + 1
            elif nibble == 0:
                size, length = 3, (stream[i] << 4 & 0xF0 | stream[i + 1] >> 4) + 17
            else:
                size = 4
                length = ((stream[i] & 0x0F) << 12 | stream[i + 1] << 4 | stream[i + 2] >> 4) + 273
            distance = ((stream[i + size - 2] & 0x0F) << 8 | stream[i + size - 1]) + 1
            yield (length, distance)
            i += size


def describe(token):
    return f"literal {token:#04x}" if isinstance(token, int) else "length {} at distance {}".format(*token)


def reference_of(reference, fmt):
    """The reference encoder of `fmt`, called as (data, mindisp)."""
    return native_reference.encoder(reference, f"reference_encode_{fmt}", bound)


def assert_same_answers(stream, expected, fmt, context=""):
    """Asserts that two streams of the same input are equal, naming the first
    position of the parse where their matches (or literals) differ."""
    position = 0
    for ours, theirs in zip(tokens(stream, fmt), tokens(expected, fmt)):
        assert ours == theirs, (f"{context}: at position {position} the exhaustive search "
                                f"gives {describe(theirs)}, the encoder {describe(ours)}")
        position += 1 if isinstance(ours, int) else ours[0]
    assert stream == expected, context


def assert_matches_reference(reference, fmt, data, mindisps):
    """At each mindisp: the reference's stream, and one that decodes."""
    compress, decompress = ENCODERS[fmt]
    expected_of = reference_of(reference, fmt)
    for mindisp in mindisps:
        stream = compress(data, mindisp)
        assert_same_answers(stream, expected_of(data, mindisp), fmt, f"mindisp {mindisp}")
        assert decompress(stream, len(data), 1) == data


@pytest.mark.parametrize("fmt", ENCODERS)
def test_copy_exactly_one_window_back_is_one_reference(fmt):
    compress, _ = ENCODERS[fmt]
    assert list(tokens(compress(COPY_4096, 0), fmt))[-1] == (18, 4096)
    assert compress(COPY_4096, 0).endswith(h("FFFF") if fmt == "lz10" else h("001FFF"))
    # One byte farther the copy is out of reach: eighteen literals.
    assert list(tokens(compress(COPY_4097, 0), fmt))[-18:] == list(EIGHTEEN)


# --- identity with the exhaustive search --------------------------------------

def alphabet(size, length, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(size) for _ in range(length))


def runs(length, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < length:
        out += bytes([rng.randrange(3)]) * rng.randrange(1, 300)
    return bytes(out[:length])


def periodic(period, length, seed, defects=0):
    rng = random.Random(seed)
    pattern = bytes(rng.randrange(256) for _ in range(period))
    out = bytearray(pattern * (length // period + 1))[:length]
    for _ in range(defects):
        out[rng.randrange(length)] ^= 0x5A
    return bytes(out)


def copied(gap, length, seed):
    """Random bytes with 30 of them repeated exactly `gap` bytes later."""
    rng = random.Random(seed)
    out = bytearray(rng.randrange(256) for _ in range(length))
    start = rng.randrange(length - gap - 30)
    out[start + gap:start + gap + 30] = out[start:start + 30]
    return bytes(out)


def planted(length, seed):
    """Random bytes with short copies of 3 to 9 bytes planted at distances
    across the window: matches that end at every offset of an 8-byte word."""
    rng = random.Random(seed)
    out = bytearray(rng.randrange(256) for _ in range(length))
    for at in range(4200, length - 16, 23):
        size = rng.randrange(3, 10)
        source = at - rng.randrange(1, 4097)
        out[at:at + size] = out[source:source + size]
    return bytes(out)


def ending_in_a_copy(length, size, seed):
    """Random bytes whose last `size` bytes copy earlier ones: literals up to
    and past the last position with a whole 8-byte word after it, then a
    match among the last few bytes."""
    rng = random.Random(seed)
    out = bytearray(rng.randrange(256) for _ in range(length - size))
    source = rng.randrange(len(out) - size)
    return bytes(out + out[source:source + size])


SCALE = 4 if IS_PYPY else 1
GENERATED = [
    ("one symbol", b"z" * 9000),
    ("two symbols", alphabet(2, 6000 // SCALE, 1)),
    ("four symbols", alphabet(4, 6000 // SCALE, 2)),
    ("256 symbols", alphabet(256, 6000 // SCALE, 3)),
    ("runs", runs(9000 // SCALE, 4)),
    *[(f"period {p}", periodic(p, 2 * p + 3000 // SCALE, p)) for p in (1, 2, 3, 17, 18, 19)],
    *[(f"period {p}", periodic(p, p + 2500 // SCALE, p)) for p in (4095, 4096, 4097)],
    ("period 2 with defects", periodic(2, 20000, 5, defects=12)),
    ("period 18 with defects", periodic(18, 20000, 6, defects=12)),
    # Periods that divide the window: stretches that equal the bytes a window
    # back, broken at random places.
    ("period 4 with defects", periodic(4, 30000, 12, defects=20)),
    ("period 4096 with defects", periodic(4096, 20000, 13, defects=8)),
    # Past a full window, the farthest cap-long candidate lies tens of
    # distances from the far end: past the few tried one by one.
    *[(f"period {p}, past a window", periodic(p, 12000 // SCALE, p)) for p in (11, 41, 57)],
    ("copy 4096 apart", copied(4096, 4200, 7)),
    ("copy 4097 apart", copied(4097, 4200, 8)),
    ("short copies in random bytes", planted(12000 // SCALE + 4200, 9)),
    # Past 64 KiB, chain steps too long for their 16 bits, which name some
    # farther position of the window instead.
    ("short copies in random bytes past 64 KiB", planted(70000, 21)),
    *[(f"random bytes ending in a copy of {size}", ending_in_a_copy(3000, size, size))
      for size in (3, 7, 8, 9, 12)],
    *[(f"run of {n}", b"r" * n)
      for n in (16, 17, 18, 19, 272, 273, 274, 8192, 8193, 8210, 8337, 20011,
                65808, 65809, 65810, 65809 + 4097)],
    ("runs around the LZ11 cap", b"x" * 65807 + b"y" + b"x" * 65810 + b"yy" + b"x" * 300),
    *[(f"{n} bytes of two symbols", alphabet(2, n, n)) for n in (7, 8, 9, 15, 16, 17, 33)],
]


def runs_between(symbols, shortest, longest, between, length, seed):
    """Runs of one byte of `shortest` to `longest` bytes, each followed by up
    to `between` bytes over `symbols` symbols: candidates that lie in a run,
    whose run ends before, at or after the run at the searched position, and
    go on alike or not after it."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < length:
        out += b"r" * rng.randint(shortest, longest)
        out += bytes(rng.randrange(symbols) for _ in range(rng.randint(1, between)))
    return bytes(out[:length])


# Runs crossed as one span of a chain. At the top level only its farthest
# candidate and the one whose run ends where that of the searched position
# does may be longer than the best, and the others are not weighed. Below
# it, searches that start a run of 3 to 7 bytes cross the window's runs of
# that byte, each measured back from its nearest entry: within a word, past
# one, and cut at the window's far end.
RUN_SPANS = [
    ("runs of 8-40, two symbols between", runs_between(2, 8, 40, 3, 12000 // SCALE, 1)),
    ("runs of 8-24, one symbol between", runs_between(1, 8, 24, 2, 12000 // SCALE, 2)),
    ("runs of 16-300, four symbols between", runs_between(4, 16, 300, 6, 20000 // SCALE, 3)),
    ("runs of 200-5000, two symbols between", runs_between(2, 200, 5000, 4, 40000 // SCALE, 4)),
    ("runs of 3-7, two symbols between", runs_between(2, 3, 7, 3, 12000 // SCALE, 5)),
    ("runs of 3-60, three symbols between", runs_between(3, 3, 60, 2, 12000 // SCALE, 6)),
    # Too short for the run index: the lower levels cross these runs.
    ("runs of 3-7, two symbols between, 4096 bytes", runs_between(2, 3, 7, 3, 4096, 7)),
]


def scattered(unit, low, high, length, seed):
    """`unit` repeated with a random byte written every `low` to `high` bytes:
    thousands of candidates tie below the cap, and the farthest of them must
    win."""
    return scatter_changes(random.Random(seed), unit, low, high, length)


def rare_ones(share, length, seed):
    """Bytes 0 and 1, a 1 with probability `share`: runs of zeros of every
    length, all ended alike."""
    rng = random.Random(seed)
    return bytes(rng.random() < share for _ in range(length))


TIED = [
    # Past one window, past two, and past several.
    *[(f"period 2, changes every 12-30, {n} bytes", scattered(b"ab", 12, 30, n, n))
      for n in (4500, 8300, 20000 // SCALE)],
    ("period 3, changes every 12-30", scattered(b"abc", 12, 30, 12000 // SCALE, 1)),
    ("period 5, changes every 4-8", scattered(b"\x11\x9c\x03\xe7\x5a", 4, 8, 12000 // SCALE, 14)),
    ("period 6, changes every 4-8", scattered(b"abcdef", 4, 8, 12000 // SCALE, 15)),
    ("period 8, changes every 4-8", scattered(b"\x3a\xe1\x07\x9d\x52\xc4\x18\x6f", 4, 8, 12000 // SCALE, 16)),
    ("zeros, a byte every 8-24", scattered(b"\0", 8, 24, 12000 // SCALE, 2)),
    ("zeros, a byte every 33-37", scattered(b"\0", 33, 37, 12000 // SCALE, 12)),
    ("bytes 0 and 1, one in ten a 1", rare_ones(0.1, 12000 // SCALE, 13)),
    # Runs crossed by reading them backward, of tens of bytes and of a few
    # hundred, past which they are read by vectors.
    ("zeros, a byte every 30-100", scattered(b"\0", 30, 100, 12000 // SCALE, 10)),
    ("zeros, a byte every 100-400", scattered(b"\0", 100, 400, 12000 // SCALE, 11)),
    # Matches that reach the LZ10 cap, and longer LZ11 matches.
    ("period 2, changes every 40-80", scattered(b"ab", 40, 80, 12000 // SCALE, 3)),
    ("period 2, changes every 100-300", scattered(b"ab", 100, 300, 12000 // SCALE, 4)),
    # About 4096 / p tied candidates per search.
    *[(f"period {p}, changes every 20-40", scattered(bytes(range(p)), 20, 40, 12000 // SCALE, p))
      for p in (7, 8, 9)],
    # Top-level chains that pass the search's budget while their spans are
    # walked, not only while they are gathered.
    ("period 11, changes every 20-30", scattered(bytes(range(11)), 20, 30, 12000 // SCALE, 18)),
    # Tied stretches apart by more than a window of random bytes.
    ("tied, random, tied", scattered(b"ab", 12, 30, 5000, 5) + alphabet(256, 4500, 6)
     + scattered(b"ab", 12, 30, 5000, 7)),
    # Short tied stretches among ordinary bytes: searches that turn crowded
    # and back every few tokens.
    ("tied and four symbols by turns", b"".join(
        scattered(b"ab", 12, 30, 150, 8 + i) + alphabet(4, 150, 40 + i) for i in range(40 // SCALE))),
    # Runs of two symbols: spans of tied candidates, LZ11 walks them all.
    ("runs of 2-6 of 2 symbols", b"".join(
        bytes([97 + i % 2]) * random.Random(i).randint(2, 6) for i in range(3000 // SCALE))),
    # Ties past the first 64 bytes, measured from the candidates left.
    ("period 2, changes every 70-90", scattered(b"ab", 70, 90, 12000 // SCALE, 9)),
]


# Searches answered by trying the farthest distances in place, then by the
# index for the nearer ones, and by turns with crowded ones.
FAR = [
    ("ab 5-50 times, then c", stutter(random.Random(1), 1, 50, 20000 // SCALE)),
    ("ab 1-500 times, then c", stutter(random.Random(2), 1, 500, 20000 // SCALE)),
    *[(f"period {len(unit)}, phase shifted every {low}-{high}",
       phase_shifted(random.Random(seed), unit, low, high, 16000 // SCALE))
      for seed, unit, low, high in ((3, b"ab", 12, 30), (4, b"abc", 12, 30), (5, b"ab", 100, 300))],
    *[(f"runs of {shortest}-{longest} of 2 symbols",
       symbol_runs(random.Random(seed), b"ab", shortest, longest, 16000 // SCALE))
      for seed, shortest, longest in ((6, 24, 40), (7, 8, 16))],
    ("ab 5-50 times and period 2 with changes by turns", b"".join(
        stutter(random.Random(8 + i), 1, 50, 400) + scattered(b"ab", 12, 30, 400, 60 + i)
        for i in range(30 // SCALE))),
]


def recurring_words(count, size, gap, length, seed, changed=0.0, start=0, end=0, period=None):
    """`count` random words of `size` bytes, of which the first `start` and
    the last `end` are the same in all (or each its first `period` bytes
    repeated), written in random order, each with up to `gap` random bytes
    after it and, at the rate `changed`, one of its bytes changed: cap-long
    matches whose farthest candidate recurs, leaves the window, or differs
    near the cap, among many keys."""
    rng = random.Random(seed)
    head, tail = (bytes(rng.randrange(256) for _ in range(n)) for n in (start, end))
    words = [head + bytes(rng.randrange(256) for _ in range(size - start - end)) + tail
             for _ in range(count)]
    if period:
        words = [(word[:period] * size)[:size] for word in words]
    out = bytearray()
    while len(out) < length:
        word = bytearray(rng.choice(words))
        if rng.random() < changed:
            word[rng.randrange(size)] ^= 0x5A
        out += word + bytes(rng.randrange(256) for _ in range(rng.randrange(gap + 1)))
    return bytes(out[:length])


# LZ10 searches that reach the cap, answered from the farthest candidate an
# earlier search found for the same bytes, on inputs long enough for that.
RECURRING = [
    ("words of 20, some changed", recurring_words(12, 20, 4, 30000, 1, changed=0.3)),
    ("words of 18, most changed", recurring_words(20, 18, 2, 30000, 2, changed=0.5)),
    ("words of 24 among random bytes", recurring_words(40, 24, 8, 30000, 3, changed=0.1)),
    # Keys alike in all but a few of their bytes, many of the same hash.
    ("words alike but in their last 2 bytes", recurring_words(48, 18, 1, 30000, 4, start=16)),
    ("words alike but in bytes 3 to 9", recurring_words(48, 18, 1, 30000, 1, start=3, end=8)),
    # Words of a short period with a common start: before mindisp + 1 bytes
    # back, a word's bytes may recur where no search can see them.
    ("words of a period of 5", recurring_words(40, 40, 50, 30000, 8, start=3, period=5)),
    # Words, then long enough of data where no hint answers for the hints
    # to pause, then the words again.
    ("words, three symbols, words", recurring_words(12, 20, 4, 6000, 9)
     + alphabet(3, 70000, 10) + recurring_words(12, 20, 4, 6000, 9)),
    # The same words again after more than a window of others.
    ("words, other words, the first words", recurring_words(12, 20, 4, 9000, 4)
     + recurring_words(12, 20, 4, 6000, 5) + recurring_words(12, 20, 4, 9000, 4)),
]


def byte_runs(values, lengths, enders, length, seed, tail=b"", tail_length=0):
    """Runs of a byte of `values`, each of a length drawn from `lengths` and
    ended by a byte of `enders` (or by the next run where that is the same
    byte), then up to `tail_length` bytes of `tail`: the window's runs, tied
    at the length of the run a search starts, and told apart by the byte
    that ends each and the bytes after it."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < length:
        out += bytes([rng.choice(values)]) * rng.choice(lengths)
        out += bytes(rng.choice(enders) for _ in range(1 if enders else 0))
        out += bytes(rng.choice(tail) for _ in range(rng.randint(0, tail_length)))
    return bytes(out[:length])


def runs_a_window_apart(shifts, seed):
    """Pairs of runs of zeros, the second 4096 + shift bytes after the
    first, among random bytes: runs that cross the far end of the window."""
    rng = random.Random(seed)
    out = bytearray()
    for shift in shifts:
        run = bytes(rng.randint(8, 30)) + bytes([rng.randrange(1, 4)])
        out += run + bytes(rng.randrange(1, 256) for _ in range(4096 + shift - len(run))) + run
    return bytes(out)


def run_leaving_the_window(shifts, seed):
    """A long run of zeros, then random bytes with runs of 3 to 7 zeros,
    then a run of 12 zeros that begins 4096 + shift bytes after the long
    run's end: the long run keeps its last -shift bytes in the window, as
    many as the short runs or fewer."""
    rng = random.Random(seed)
    out = bytearray()
    for shift in shifts:
        filler = bytearray(rng.randrange(1, 256) for _ in range(4096 + shift))
        for at in range(50, len(filler) - 10, 400):
            size = rng.randint(3, 7)
            filler[at:at + size] = bytes(size)
        out += bytes(100) + filler + bytes(12) + b"\1"
    return bytes(out)


def padded_records(longest, padding, length, seed):
    """Records of 1 to `longest` random bytes, each padded with up to
    `padding` zeros."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < length:
        out += bytes(rng.randrange(256) for _ in range(rng.randint(1, longest)))
        out += bytes(rng.randint(0, padding))
    return bytes(out[:length])


# Searches that start a run of one byte, answered from the window's runs
# (inputs past 4096 bytes): runs around the 8 bytes of a key and the LZ10
# cap, ended alike and not, of several bytes, more than the records held,
# longer than the window and crossing its far end.
RUNS = [
    ("runs of 6-20 zeros, ended by 3 bytes", byte_runs(b"\0", range(6, 21), b"\1\2\3", 12000, 1)),
    ("runs of 7-9 zeros ended alike, then 2 symbols",
     byte_runs(b"\0", range(7, 10), b"\1", 12000, 2, tail=b"\0\1", tail_length=3)),
    ("runs of 16-19 and 30-40 zeros, ended by 2 bytes",
     byte_runs(b"\0", [*range(16, 20), *range(30, 41)], b"\1\2", 12000, 3)),
    ("runs of 1-300 zeros, ended by any byte", byte_runs(b"\0", range(1, 301), bytes(range(1, 256)), 20000, 4)),
    ("runs of 3 bytes, 8-24 long, ended by each other", byte_runs(b"\0\xffa", range(8, 25), b"", 12000, 5)),
    ("runs of 8 zeros, ended by any byte", byte_runs(b"\0", [8], bytes(range(1, 256)), 30000 // SCALE, 6)),
    ("runs of 8 and 9 zeros ended alike, then a random byte",
     byte_runs(b"\0", [8, 9], b"\1", 20000 // SCALE, 7, tail=bytes(range(256)), tail_length=1)),
    ("runs a window apart", runs_a_window_apart((-20, -18, -17, -9, -8, -1, 0, 1, 8, 17, 18), 8)),
    ("a run leaving the window, shorter ones in it",
     run_leaving_the_window((-12, -9, -7, -5, -4, -3, -1, 0), 9)),
    ("runs longer than the window", b"\0" * 5000 + b"\1" + b"\0" * 4500 + b"\2" + b"\0" * 300 + b"\1"
     + b"\0" * 4200 + b"\1" + b"\0" * 20),
    ("zeros, 1-3 random bytes every 2-8", byte_runs(b"\0", range(2, 9), b"", 12000, 10,
                                                    tail=bytes(range(256)), tail_length=3)),
    ("records padded with zeros", padded_records(30, 40, 21000 // SCALE, 11)),
    # Searches that start 3 to 7 bytes of one value: below the levels whose
    # keys hold more than the run, the runs answer (runs of 3 and 4 below
    # the 5-byte level, of 5 to 7 below the 8-byte one).
    ("runs of 3-7 zeros, ended by 3 bytes, then random bytes",
     byte_runs(b"\0", range(3, 8), b"\1\2\3", 12000, 12, tail=bytes(range(256)), tail_length=3)),
    ("runs of 3 and 4 zeros ended alike, then 2 symbols",
     byte_runs(b"\0", [3, 4], b"\1", 12000, 13, tail=b"\0\1", tail_length=4)),
    ("runs of 5-7 zeros ended alike, then 2 symbols",
     byte_runs(b"\0", [5, 6, 7], b"\1", 12000, 14, tail=b"\0\1", tail_length=4)),
    ("runs of 3-7 of 3 bytes, ended by each other", byte_runs(b"\0\5\6", range(3, 8), b"", 12000, 15)),
    # More runs in a window than of 8 bytes or more: runs of 3 back to back.
    ("runs of 3 of 3 bytes, back to back", byte_runs(b"\0\1\2", [3], b"", 12000, 16)),
    ("runs of 3-7 zeros up to the input's end",
     byte_runs(b"\0", range(3, 8), b"\1\2", 9000, 17, tail=bytes(range(256)), tail_length=2) + bytes(7)),
]
GENERATED += RUN_SPANS + TIED + FAR + RECURRING + RUNS


# 4083 and 4084: the last mindisp searched through the index, the first not.
MINDISPS = [-1, 0, 1, 2, 17, 4083, 4084, 4087, 4088, 4095, 4096, 5000]


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("name, data", GENERATED, ids=[g[0] for g in GENERATED])
def test_generated_inputs_match_the_reference(reference, fmt, name, data):
    assert_matches_reference(reference, fmt, data, MINDISPS)


# Widths of the window where run searches are made, down to the narrowest
# (3839) and one narrower.
RUN_MINDISPS = [300, 2000, 3839, 3840]


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("name, data", RUNS, ids=[r[0] for r in RUNS])
def test_run_searches_match_the_reference_past_mindisp(reference, fmt, name, data):
    assert_matches_reference(reference, fmt, data, RUN_MINDISPS)


@pytest.mark.parametrize("fmt", ENCODERS)
def test_every_short_input_matches_the_reference(reference, fmt):
    compress, _ = ENCODERS[fmt]
    expected_of = reference_of(reference, fmt)
    rng = random.Random(fmt)
    for length in range(41):
        for symbols in (1, 2, 3, 256):
            data = bytes(rng.randrange(symbols) for _ in range(length))
            for mindisp in (0, 1, 2, 3, 4):
                assert_same_answers(compress(data, mindisp), expected_of(data, mindisp), fmt,
                                    f"{data!r}, mindisp {mindisp}")


small_alphabet_bytes = st.integers(1, 6).flatmap(
    lambda size: st.lists(st.integers(0, size - 1), max_size=3000).map(bytes))
patterned_bytes = st.tuples(st.binary(min_size=1, max_size=40), st.integers(1, 300),
                            st.binary(max_size=20)).map(lambda t: t[0] * t[1] + t[2])


@settings(max_examples=60 if IS_PYPY else 250, deadline=None)
@given(data=st.one_of(small_alphabet_bytes, patterned_bytes, st.binary(max_size=2000)),
       mindisp=st.sampled_from([-(2 ** 31), 0, 1, 2, 3, 17, 100, 4094, 4095, 4096, 2 ** 31 - 1]),
       fmt=st.sampled_from(sorted(ENCODERS)))
def test_property_identity_and_round_trip(reference, data, mindisp, fmt):
    compress, decompress = ENCODERS[fmt]
    stream = compress(data, mindisp)
    assert_same_answers(stream, reference_of(reference, fmt)(data, mindisp), fmt, f"mindisp {mindisp}")
    assert len(stream) <= bound(len(data))
    assert decompress(stream, len(data), 1) == data


# --- mindisp -----------------------------------------------------------------

NEGATIVE_MINDISP_INPUTS = [b"a" * 40, ABAB, HELLO, periodic(3, 5000, 9), alphabet(4, 3000, 10)]


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("mindisp", [-1, -4096, -(2 ** 31)])
def test_negative_mindisp_is_taken_as_zero(fmt, mindisp):
    compress, _ = ENCODERS[fmt]
    for data in NEGATIVE_MINDISP_INPUTS:
        assert compress(data, mindisp) == compress(data, 0)


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("mindisp", [2 ** 31, -(2 ** 31) - 1])
def test_mindisp_outside_32_bits_overflows(fmt, mindisp):
    compress, _ = ENCODERS[fmt]
    with pytest.raises(OverflowError):
        compress(b"abc", mindisp)


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("mindisp", [4096, 4097, 2 ** 31 - 1])
def test_mindisp_beyond_the_window_gives_literals_only(fmt, mindisp):
    compress, _ = ENCODERS[fmt]
    data = b"q" * 9000
    stream = compress(data, mindisp)
    assert len(stream) == bound(len(data))
    assert stream[:9] == h("00") + b"q" * 8


def literal_blocks(data):
    """The stream of `data` coded as literals only: a zero flag byte before
    every eight bytes and before the rest."""
    return b"".join(b"\0" + data[i:i + 8] for i in range(0, len(data), 8))


# Lengths of every remainder mod 8, with and without whole blocks before it;
# a mindisp that allows every distance, and two that allow none.
LITERAL_LENGTHS = [*range(0, 26), 63, 64, 65, 4095, 4096, 4097, 4103, 4104]


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("mindisp", [0, 4096, 2 ** 31 - 1])
def test_inputs_without_a_match_are_whole_literal_blocks(fmt, mindisp):
    compress, decompress = ENCODERS[fmt]
    for length in LITERAL_LENGTHS:
        # Big-endian 16-bit counters: no 3-byte sequence occurs twice.
        data = b"".join(i.to_bytes(2, "big") for i in range(256, 256 + length // 2 + 1))[:length]
        assert compress(data, mindisp) == literal_blocks(data), (length, mindisp)
    for length in LITERAL_LENGTHS:
        if mindisp >= 4096:
            assert compress(b"q" * length, mindisp) == literal_blocks(b"q" * length), length


@pytest.mark.parametrize("fmt", ENCODERS)
def test_positions_before_the_nearest_distance_are_literals(reference, fmt):
    """A run from the start: the first mindisp + 1 bytes have no distance in
    reach and are literals, whole blocks of them and the rest, before the
    first reference, wherever the block boundaries fall."""
    compress, _ = ENCODERS[fmt]
    expected_of = reference_of(reference, fmt)
    for mindisp in (1, 6, 7, 8, 9, 100, 4083, 4084, 4095):
        for extra in (0, 1, 2, 3, 4, 7, 8, 9, 30):
            data = b"q" * (mindisp + 1 + extra)
            assert_same_answers(compress(data, mindisp), expected_of(data, mindisp), fmt,
                                f"mindisp {mindisp}, {len(data)} bytes")


def near_window_copies(length, seed):
    """Random bytes with copies of 2, 3, 4 and 9 bytes planted at every
    distance from 4082 to 4096, starting at every offset of an 8-byte word,
    in the first positions where the distance is in reach and up to the last
    bytes of the input."""
    rng = random.Random(seed)
    out = bytearray(rng.randrange(256) for _ in range(length))
    starts = [*range(4082, 4110, 3), *range(4200, length - 3, 11), length - 3, length - 4]
    for index, at in enumerate(starts):
        distance = 4082 + index % 15
        size = min((2, 3, 4, 9)[index % 4], length - at)
        if at >= distance:
            out[at:at + size] = out[at - distance:at - distance + size]
    return bytes(out)


# The index searches up to 4083, the in-place scan of the few distances
# from 4084 (12 distances) to 4095 (one).
NEAR_WINDOW_MINDISPS = [4082, 4083, 4084, 4085, 4087, 4088, 4090, 4094, 4095, 4096]


@pytest.mark.parametrize("fmt", ENCODERS)
@pytest.mark.parametrize("length", [4100, 4101, 4103, 4104, 4105, 6000])
def test_few_distances_match_the_reference(reference, fmt, length):
    assert_matches_reference(reference, fmt, near_window_copies(length, length), NEAR_WINDOW_MINDISPS)


@pytest.mark.parametrize("fmt", ENCODERS)
def test_memory_of_an_earlier_call_is_not_read(reference, fmt):
    """The work memory comes uncleared, and the next call of the same size
    is likely given the same block: each call must clear what it reads,
    around the length where the finder switches from clearing the entries
    of its positions to clearing its whole tables."""
    compress, _ = ENCODERS[fmt]
    expected_of = reference_of(reference, fmt)
    for length in (40, 100, 1000, 2047, 2048, 2049, 5000):
        for seed in range(3):
            earlier, data = alphabet(3, length, seed), alphabet(3, length, seed + 10)
            compress(earlier, 0)
            assert_same_answers(compress(data, 0), expected_of(data, 0), fmt, f"{length} bytes")


@pytest.mark.parametrize("fmt", ENCODERS)
def test_mindisp_keeps_near_distances_out(fmt):
    compress, decompress = ENCODERS[fmt]
    data = periodic(5, 6000, 11, defects=3)
    for mindisp in (0, 4, 5, 9, 10, 4095):
        stream = compress(data, mindisp)
        distances = [t[1] for t in tokens(stream, fmt) if isinstance(t, tuple)]
        assert min(distances, default=mindisp + 1) > mindisp
        assert decompress(stream, len(data), 1) == data


# --- buffers --------------------------------------------------------------------

@cpython_only
@pytest.mark.parametrize("fmt", ENCODERS)
def test_every_refused_allocation_raises_memory_error_and_frees(fmt):
    compress, _ = ENCODERS[fmt]
    args = (bytes(1 << 16), 0)
    # Refuse each allocation in turn until the call has all it asks for: the
    # output buffer, the work block and the result. Twenty leaked blocks of
    # either buffer would show.
    refusals = next(which for which in range(50)
                    if failing_allocation(compress, args, which) == "ok")
    assert refusals >= 3
    for which in range(refusals):
        assert traced_growth(lambda: failing_allocation(compress, args, which)) < (1 << 16)


# --- the corpus ----------------------------------------------------------------

CORPUS_LIMIT = 256 * 1024 if IS_PYPY else None


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_round_trips(path):
    data = path.read_bytes()[:CORPUS_LIMIT]
    for fmt, (compress, decompress) in ENCODERS.items():
        for mindisp in (0, 3):
            stream = compress(data, mindisp)
            assert len(stream) <= bound(len(data))
            assert decompress(stream, len(data), 1) == data, (fmt, mindisp)


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_slices_match_the_reference(reference, path):
    data = path.read_bytes()
    middle = len(data) // 2
    pieces = [data[:12000 // SCALE], data[middle:middle + 12000 // SCALE]]
    for fmt, (compress, _) in ENCODERS.items():
        expected_of = reference_of(reference, fmt)
        for piece in pieces:
            for mindisp in (0, 1, 100):
                assert_same_answers(compress(piece, mindisp), expected_of(piece, mindisp), fmt,
                                    f"mindisp {mindisp}")

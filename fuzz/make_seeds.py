"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Seeds are valid inputs of each format, built with the stream writers of
tests/streams.py, in the layout the target reads: the call's parameters
first (32-bit little-endian), then the stream. They are generated from fixed
random seeds, so running this again writes the same files. Only files named
seed-* are replaced; other files in a target's folder are inputs that once
found a fault and stay as regression cases.

    python fuzz/make_seeds.py
"""
import random
import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

from streams import (crilayla_container, crilayla_stream, lz10_reference,  # noqa: E402
                     lz11_reference, lz_stream, rle_stream, scatter_changes)

CORPUS = HERE / "corpus"


def u32(value):
    return struct.pack("<I", value % 2**32)


def length_field(length):
    """The length field of fuzz/harness.h's take_length for `length`."""
    assert 0 <= length <= 1 << 18
    return u32(length if length < 1 << 16 else 0xFF000000 | length)


def text(rng, size):
    words = [b"the", b"pack", b"stream", b"block", b"of", b"tile", b"data", b"\x00\x00",
             b"sprite", b"\xff\xfe", b"map"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + bytes([rng.choice(b" \n,")])
    return bytes(out[:size])


# --- LZ10 and LZ11 -------------------------------------------------------------

def lz_tokens(rng, count, max_length, dispextra, far=False):
    """Valid tokens for `dispextra` (ints are literals, pairs (length, field))
    and the length they decode to."""
    tokens, produced = [], 0
    low = max(1, dispextra)
    while len(tokens) < count:
        if produced < low or rng.random() < 0.35:
            tokens.append(rng.choice(b"abc\x00") if rng.random() < 0.5 else rng.randrange(256))
            produced += 1
            continue
        reach = min(produced, 4095 + dispextra)
        distance = rng.randint(max(low, reach - 100) if far else low, reach)
        length = rng.randint(3, max_length if rng.random() < 0.2 else min(max_length, 20))
        tokens.append((length, distance - dispextra))
        produced += length
    return tokens, produced


def lz_seeds(write, max_length, name):
    rng = random.Random(name)
    seeds = {}

    def add(label, tokens_produced, dispextra, length=None):
        tokens, produced = tokens_produced
        size = produced if length is None else length
        seeds[label] = length_field(size) + u32(dispextra) + lz_stream(tokens, write)

    add("literals", (list(b"abcdefgh"), 8), 1)
    add("run", ([0x61, (3, 0)], 4), 1)
    for k, count in enumerate((10, 40, 200, 600)):
        add(f"tokens-{k}", lz_tokens(rng, count, max_length, 1), 1)
    add("cut-short", lz_tokens(rng, 50, max_length, 1), 1, length=37)
    add("dispextra-2", lz_tokens(rng, 60, max_length, 2), 2)
    add("dispextra-17", lz_tokens(rng, 60, max_length, 17), 17)
    # Enough bytes written for a reference 4096 back, mostly by copies so that
    # the stream stays short.
    history = [rng.randrange(256) for _ in range(64)] + [(16, 63)] * 252
    add("farthest", (history + [(max_length, 4095)], 64 + 16 * 252 + max_length), 1)
    add("far-tokens", lz_tokens(rng, 300, max_length, 1, far=True), 1)
    add("dispextra-0", ([0x61, (3, 0)], 4), 0)
    add("dispextra-negative", ([0x61, 0x62, (3, 0)], 5), -1)
    add("too-far", ([0x61, (3, 1)], 5), 1)
    return seeds


def lz11_extra_seeds():
    """The long forms at their limits."""
    return {
        "longest": length_field(65809) + u32(1) + lz_stream([0x61, (65808, 0)], lz11_reference),
        "medium-forms": length_field(1 + 17 + 272 + 273) + u32(1)
        + lz_stream([0x61, (17, 0), (272, 0), (273, 0)], lz11_reference),
    }


# --- RLE --------------------------------------------------------------------------

def rle_seeds():
    rng = random.Random("rle")
    seeds = {}

    def add(label, groups, length=None):
        expanded = sum(g[1] if g[0] == "run" else len(g[1]) for g in groups)
        seeds[label] = length_field(expanded if length is None else length) + rle_stream(groups)

    add("run", [("run", 3, 0x41)])
    add("literal", [("literal", b"A")])
    add("longest-groups", [("run", 130, 0x5A), ("literal", bytes(range(128)))])
    for k in range(5):
        groups = []
        for _ in range(rng.randint(5, 40)):
            if rng.random() < 0.5:
                groups.append(("run", rng.randint(3, 130), rng.randrange(256)))
            else:
                groups.append(("literal", text(rng, rng.randint(1, 128))))
        add(f"groups-{k}", groups)
    add("run-cut", [("literal", b"A"), ("run", 130, 0x42)], length=5)
    add("literal-cut", [("literal", b"ABCDEFGH")], length=3)
    return seeds


# --- CRILAYLA ---------------------------------------------------------------------

def crilayla_tokens(rng, count):
    """Tokens in coding order, literals or (distance, length), and their size."""
    tokens, produced = [], 0
    while len(tokens) < count:
        if produced < 3 or rng.random() < 0.4:
            tokens.append(rng.randrange(256))
            produced += 1
            continue
        distance = rng.randint(3, min(produced, 8194))
        length = rng.choice((rng.randint(3, 12), rng.randint(13, 60), rng.randint(44, 900)))
        tokens.append((distance, length))
        produced += length
    return tokens, produced


def crilayla_seeds():
    rng = random.Random("crilayla")
    prefix = bytes(range(256))
    seeds = {
        "nothing-coded": crilayla_container(0, b"", prefix),
        "one-literal": crilayla_container(1, bytes.fromhex("8055"), prefix),
        "overlap": crilayla_container(7, bytes.fromhex("200070868808"), prefix),
    }
    for k, count in enumerate((8, 30, 120, 400)):
        tokens, produced = crilayla_tokens(rng, count)
        stream = crilayla_stream(tokens, front_padding=bytes(k % 3))
        seeds[f"tokens-{k}"] = crilayla_container(produced, stream, text(rng, 256))
    history = [rng.randrange(256) for _ in range(100)] + [(97, 300)] * 28
    seeds["farthest"] = crilayla_container(100 + 28 * 300 + 300,
                                           crilayla_stream(history + [(8194, 300)]), prefix)
    return seeds


def damage_program(rng, count):
    """A token program of fuzz/crilayla_fuzz.h's build_container."""
    out = bytearray()
    for _ in range(count):
        if rng.random() < 0.5:
            out += bytes([rng.randrange(0, 256, 2), rng.randrange(256)])
        else:
            code = rng.choice((rng.randrange(64), rng.randrange(64, 128)))
            out.append(code << 1 | 1)
            if code >= 64:
                out.append(rng.randrange(256))
            out += rng.randbytes(2)
    return bytes(out)


def damage_seeds():
    """One seed per kind of damage, the first leaving the container whole."""
    rng = random.Random("damage")
    kinds = ["whole", "size-near", "size-any", "compressed-near", "compressed-any",
             "stream-byte", "stream-bit", "truncated"]
    return {kind: bytes([k | (k % 4) << 4]) + u32(rng.randrange(2**32))
            + bytes([rng.choice((1, 0xFF, rng.randrange(256)))])
            + damage_program(rng, rng.randint(10, 300))
            for k, kind in enumerate(kinds)}


# --- encoders ---------------------------------------------------------------------

def expanding(length, tokens):
    """The expanded form of fuzz/encoder_input.h: a length, then an LZ11
    stream (dispextra 1) that decodes to that many bytes."""
    return length_field(length) + lz_stream(tokens, lz11_reference)


def long_repeats(rng, count):
    """LZ11 tokens of long, mostly periodic data, and its length."""
    tokens, produced = list(text(rng, 64)), 64
    for _ in range(count):
        if rng.random() < 0.3:
            tokens += list(rng.randbytes(3))
            produced += 3
        else:
            distance = rng.choice((1, 2, 3, 64, rng.randint(1, min(produced, 4096))))
            length = rng.choice((rng.randint(3, 300), rng.randint(300, 20000)))
            tokens.append((length, distance - 1))
            produced += length
    return tokens, produced


def plain_data(rng):
    return {
        "text": text(rng, 3000),
        "random": rng.randbytes(700),
        "zeros": bytes(2048),
        "periods": b"ab" * 300 + b"abc" * 300 + bytes(range(256)) * 4,
    }


def lz_encoder_seeds(name):
    rng = random.Random(name)
    seeds = {}
    mindisps = (0, 1, 2, 17, 4095, 4096, -1, 2**31 - 1, -2**31)
    for k, (label, data) in enumerate(plain_data(rng).items()):
        seeds[label] = b"\0" + u32(mindisps[k % 2]) + data
    for mindisp in mindisps:
        seeds[f"mindisp-{mindisp}"] = b"\0" + u32(mindisp) + text(rng, 600)
    tokens, produced = long_repeats(rng, 40)
    seeds["expanded"] = b"\1" + u32(0) + expanding(min(produced, 1 << 18), tokens)
    seeds["expanded-longest-match"] = b"\1" + u32(1) + expanding(70000, [0x61, (65808, 0),
                                                                          (4191, 0)])
    history = rng.randbytes(4096)
    seeds["farthest"] = b"\0" + u32(0) + history + history[:300]
    # Thousands of candidates tied below the cap: the searches by occurrence
    # maps.
    seeds["crowded"] = b"\0" + u32(0) + scatter_changes(rng, b"ab", 12, 30, 8000)
    seeds["crowded-zeros"] = b"\0" + u32(3) + scatter_changes(rng, b"\0", 8, 24, 8000)
    return seeds


def lz_finder_seeds():
    """The encoders' seeds, each with the LZ10 and with the LZ11 cap."""
    seeds = {}
    for label, seed in lz_encoder_seeds("lz-finder").items():
        seeds[f"{label}-lz10"] = seed
        seeds[f"{label}-lz11"] = bytes([seed[0] | 2]) + seed[1:]
    return seeds


def crilayla_encoder_seeds():
    rng = random.Random("crilayla-encoder")
    seeds = {label: b"\0" + data for label, data in plain_data(rng).items()}
    seeds["prefix-only"] = b"\0" + text(rng, 256)
    seeds["too-short"] = b"\0" + text(rng, 255)
    seeds["empty"] = b"\0"
    tokens, produced = long_repeats(rng, 40)
    seeds["expanded"] = b"\1" + expanding(min(produced, 1 << 18), tokens)
    history = text(rng, 256) + rng.randbytes(8194)
    seeds["farthest"] = b"\0" + history + history[-8194:-8194 + 600]
    return seeds


def crilayla_finder_seeds():
    """The encoder's seeds with a fill byte after the mode, expanded data
    within the target's limit, and data on which the finder is asked at
    every position."""
    seeds = {label: data[:1] + b"\xa5" + data[1:] for label, data in crilayla_encoder_seeds().items()}
    rng = random.Random("crilayla-finder")
    tokens, produced = long_repeats(rng, 40)
    seeds["expanded"] = b"\1\xa5" + expanding(min(produced, 1 << 16), tokens)
    seeds["every-position"] = b"\2\0" + text(rng, 1200) + b"abc" * 200
    return seeds


SEEDS = {
    "lz10_decode": lambda: lz_seeds(lz10_reference, 18, "lz10"),
    "lz11_decode": lambda: {**lz_seeds(lz11_reference, 300, "lz11"), **lz11_extra_seeds()},
    "rle_decode": rle_seeds,
    "crilayla_decode": crilayla_seeds,
    "crilayla_damage": damage_seeds,
    "lz10_round_trip": lambda: lz_encoder_seeds("lz10-encoder"),
    "lz11_round_trip": lambda: lz_encoder_seeds("lz11-encoder"),
    "crilayla_round_trip": crilayla_encoder_seeds,
    "lz_finder": lz_finder_seeds,
    "crilayla_finder": crilayla_finder_seeds,
}


def main():
    for target, make in SEEDS.items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("seed-*"):
            old.unlink()
        seeds = make()
        for label, data in seeds.items():
            (folder / f"seed-{label}").write_bytes(data)
        print(f"{target}: {len(seeds)} seeds, {sum(map(len, seeds.values()))} bytes")


if __name__ == "__main__":
    main()

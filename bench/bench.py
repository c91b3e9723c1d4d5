"""Speed and size of the codecs, side by side with zlib and with the plain
reference encoders of tests/reference, measured in one run.

With no paths it runs on inputs it makes itself (the GENERATED table): 4 MiB
inputs that are hard for the match search, plus random and zero bytes. Paths
may be files or folders; a folder gives every file under it except notes about
the data (SHA256SUMS, *.md).

For each codec it prints two Markdown tables: the encoder (sizes; MB/s of
ours, of the reference and of zlib level 6; the ratios; whether our stream
equals the reference's byte for byte) and the decoder against zlib.decompress
of a level-6 stream. `x zlib` and `x ref` are our MB/s over zlib's and over
the reference's (above 1: ours is faster); a legend above the tables says what
every column means. Every time is the best of as many calls as fit in a
quarter of a second, at least three (at least one for the reference).

The reference is an exhaustive search, hundreds of times slower than ours
(10 to 20 s a megabyte on incompressible data), so by default it runs on the
first 64 KiB of each input only; --full-reference runs it on whole inputs and
--no-reference leaves it out. Inputs shorter than an encoder accepts (256
bytes for CRILAYLA) are left out of its tables with a note. Progress goes to
stderr, the tables to stdout.
"""
import argparse
import math
import random
import sys
import time
import zlib
from dataclasses import dataclass, fields
from pathlib import Path
from typing import Callable

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import native_reference  # noqa: E402
import slidepack  # noqa: E402
import tailpack  # noqa: E402

MiB = 1 << 20
DEFAULT_SAMPLE = 64 << 10


def lz_bound(n):
    return n + (n + 7) // 8


def crilayla_bound(n):
    """The container when every coded byte is a 9-bit literal."""
    token_bytes = -(-9 * (n - 256) // 8)
    return 16 + -(-(token_bytes + 2) // 4) * 4 + 256


@dataclass
class Codec:
    name: str
    compress: Callable[[bytes], bytes]
    decompress: Callable[[bytes, int], bytes]
    reference_symbol: str          # the reference encoder in tests/reference
    reference_args: tuple          # its int arguments after the input
    reference_bound: Callable[[int], int]
    min_size: int = 1              # shorter inputs are left out: empty ones, and
                                   # those the encoder refuses


CODECS = [
    Codec("lz10", lambda data: slidepack.compressLZ10(data, 0),
          lambda stream, n: slidepack.decompressLZ10(stream, n, 1),
          "reference_encode_lz10", (0,), lz_bound),
    Codec("lz11", lambda data: slidepack.compressLZ11(data, 0),
          lambda stream, n: slidepack.decompressLZ11(stream, n, 1),
          "reference_encode_lz11", (0,), lz_bound),
    Codec("crilayla", tailpack.compressCRILAYLA,
          lambda container, n: tailpack.decompressCRILAYLA(container),
          "reference_encode_crilayla", (), crilayla_bound, min_size=256),
]


def random_bytes(rng, size):
    """Random.randbytes, which Python 3.8 lacks (same bytes)."""
    return rng.getrandbits(8 * size).to_bytes(size, "little")


def random_symbols(alphabet):
    """Random bytes mapped onto a small alphabet."""
    mapping = bytes(alphabet[i % len(alphabet)] for i in range(256))
    return lambda rng, size: random_bytes(rng, size).translate(mapping)


def repeated(pattern):
    return lambda rng, size: (pattern * (size // len(pattern) + 1))[:size]


def ab_with_changes(rng, size):
    """ab repeated, with a random byte set every 500 to 1500 bytes."""
    data = bytearray(repeated(b"ab")(rng, size))
    at = rng.randrange(500, 1500)
    while at < size:
        data[at] = rng.randrange(256)
        at += rng.randrange(500, 1500)
    return bytes(data)


# The inputs of a run without paths: name, size, make(rng, size). Each make
# gets a Random seeded with its name, so that adding a row changes no other.
GENERATED = [
    ("one byte repeated", 4 * MiB, repeated(b"\x00")),
    ("two symbols, random", 4 * MiB, random_symbols(b"ab")),
    ("four symbols, random", 4 * MiB, random_symbols(b"abcd")),
    ("ab repeated", 4 * MiB, repeated(b"ab")),
    ("ab, a byte changed per ~1000", 4 * MiB, ab_with_changes),
    ("random bytes, 1 MB", 1 * MiB, random_bytes),
]


def generated_inputs():
    return [(name, make(random.Random(name), size)) for name, size, make in GENERATED]


class InputError(Exception):
    """Paths that give nothing to measure."""


# Files that describe a folder of data rather than being data.
FOLDER_NOTES = ("SHA256SUMS", "*.md")


def is_data(path):
    return path.is_file() and not any(path.match(pattern) for pattern in FOLDER_NOTES)


def file_inputs(paths):
    inputs = []
    for path in map(Path, paths):
        files = sorted(filter(is_data, path.rglob("*"))) if path.is_dir() else [path]
        try:
            inputs += [(p.name, p.read_bytes()) for p in files]
        except OSError as error:
            raise InputError(f"{error.filename}: {error.strerror}") from None
    if not any(data for _, data in inputs):
        raise InputError(f"nothing to measure in {' '.join(paths)}: no file with data")
    return inputs


def progress(text, end="\n"):
    print(text, end=end, file=sys.stderr, flush=True)


def best_time(function, *args, runs=3, span=0.25):
    """Best of at least `runs` calls, and of more while they take less than
    `span` seconds in all, so that fast calls are timed as steadily as slow
    ones."""
    best = math.inf
    total = 0.0
    count = 0
    while count < runs or (total < span and count < 1000):
        start = time.perf_counter()
        result = function(*args)
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        total += elapsed
        count += 1
    return best, result


def quotient(a, b):
    return a / b if b else math.inf if a else math.nan


def mb_per_s(size, seconds):
    return quotient(size / 1e6, seconds)


def geomean(values):
    values = [v for v in values if v > 0 and math.isfinite(v)]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else math.nan


def size_label(size):
    return f"{size >> 10} KiB" if size % 1024 == 0 else f"{size} bytes"


class Reference:
    """The reference encoders, run on the first `sample` bytes of each input,
    or on all of it when `sample` is None."""

    def __init__(self, library, sample):
        self.library = library
        self.sample = sample

    def label(self):
        return "" if self.sample is None else f" (first {size_label(self.sample)})"

    def measure(self, codec, data, stream):
        """Bytes it ran on, its time, and whether our stream of those bytes
        (`stream` when they are the whole input) equals its own."""
        size = len(data)
        if self.sample is not None:
            size = min(size, max(self.sample, codec.min_size))
        piece = data[:size]
        ours = stream if size == len(data) else codec.compress(piece)
        encode = native_reference.encoder(self.library, codec.reference_symbol,
                                          codec.reference_bound)
        progress(f", reference on {size} bytes", end="")
        start = time.perf_counter()
        seconds, expected = best_time(encode, piece, *codec.reference_args, runs=1)
        progress(f" {time.perf_counter() - start:.1f} s", end="")
        return size, seconds, expected == ours


@dataclass
class Measurement:
    """One input through one codec; the sum of all of them is the total row."""
    name: str
    size: int
    out: int
    encode_s: float
    zlib_encode_s: float
    decode_s: float
    zlib_decode_s: float
    ref_size: int = 0
    ref_s: float = 0.0
    same: bool = True


def measure(codec, name, data, reference):
    start = time.perf_counter()
    encode_s, stream = best_time(codec.compress, data)
    zlib_encode_s, deflated = best_time(zlib.compress, data, 6)
    decode_s, decoded = best_time(codec.decompress, stream, len(data))
    zlib_decode_s, _ = best_time(zlib.decompress, deflated)
    if decoded != data:
        raise AssertionError(f"{codec.name} round trip of {name} gives other bytes")
    progress(f"ours and zlib {time.perf_counter() - start:.1f} s", end="")
    result = Measurement(name, len(data), len(stream), encode_s, zlib_encode_s,
                         decode_s, zlib_decode_s)
    if reference is not None:
        result.ref_size, result.ref_s, result.same = reference.measure(codec, data, stream)
    return result


def total(measurements):
    def combine(field):
        values = [getattr(m, field.name) for m in measurements]
        return all(values) if field.type is bool else sum(values)
    return Measurement("total", **{f.name: combine(f) for f in fields(Measurement)[1:]})


@dataclass
class Column:
    header: str
    value: Callable[[Measurement], object]
    style: str = ""
    averaged: bool = False         # a ratio: its geometric mean over the inputs is shown


def encoder_columns(reference):
    columns = [
        Column("input", lambda m: m.name),
        Column("bytes", lambda m: m.size),
        Column("out", lambda m: m.out),
        Column("ratio", lambda m: quotient(m.out, m.size), ".3f"),
        Column("ours MB/s", lambda m: mb_per_s(m.size, m.encode_s), ".1f"),
    ]
    if reference is not None:
        columns += [
            Column(f"ref MB/s{reference.label()}", lambda m: mb_per_s(m.ref_size, m.ref_s), ".2f"),
            Column("x ref", lambda m: quotient(mb_per_s(m.size, m.encode_s),
                                               mb_per_s(m.ref_size, m.ref_s)), ".0f", True),
        ]
    columns += [
        Column("zlib-6 MB/s", lambda m: mb_per_s(m.size, m.zlib_encode_s), ".1f"),
        Column("x zlib", lambda m: quotient(m.zlib_encode_s, m.encode_s), ".2f", True),
    ]
    if reference is not None:
        columns.append(Column(f"same{reference.label()}", lambda m: "yes" if m.same else "NO"))
    return columns


DECODER_COLUMNS = [
    Column("input", lambda m: m.name),
    Column("bytes", lambda m: m.size),
    Column("ours MB/s", lambda m: mb_per_s(m.size, m.decode_s), ".0f"),
    Column("zlib MB/s", lambda m: mb_per_s(m.size, m.zlib_decode_s), ".0f"),
    Column("x zlib", lambda m: quotient(m.zlib_decode_s, m.decode_s), ".2f", True),
]


def table(columns, measurements):
    """Markdown: a row per input, the total and the geometric means."""
    rows = [[format(c.value(m), c.style) for c in columns]
            for m in measurements + [total(measurements)]]
    rows.append(["geometric mean"] + [
        format(geomean([c.value(m) for m in measurements]), c.style) if c.averaged else ""
        for c in columns[1:]])
    lines = ["| " + " | ".join(c.header for c in columns) + " |",
             "|" + "|".join("---" if i == 0 else "---:" for i in range(len(columns))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def legend(reference):
    """What the columns mean, as a Markdown list."""
    items = ["`ratio`: out / bytes.",
             "`x zlib`: our MB/s over zlib's, both on whole inputs (above 1: ours is faster); "
             "zlib.compress(data, 6) for the encoders, zlib.decompress of that stream for "
             "the decoders."]
    if reference is not None:
        where = ("whole inputs" if reference.sample is None else
                 f"the first {size_label(reference.sample)} of each input (all of it "
                 "when shorter)")
        items.append(f"`ref MB/s`: the reference encoder, the exhaustive search of "
                     f"tests/reference, on {where}; `x ref`: ours MB/s over ref MB/s; "
                     "`same`: whether our stream of those same bytes is the reference's, "
                     "byte for byte.")
    items.append("Each time is the best of as many calls as fit in a quarter of a second, "
                 "at least three (at least one for the reference).")
    return "\n".join("- " + item for item in items)


def skipped_note(codec, names):
    what = ("empty" if codec.min_size == 1 else
            f"under {codec.min_size} bytes, the shortest input the encoder accepts")
    shown = ", ".join(names[:5]) + (f" and {len(names) - 5} more" if len(names) > 5 else "")
    return f"Left out, {what}: {shown}."


def bench_codec(codec, inputs, reference):
    accepted = [(name, data) for name, data in inputs if len(data) >= codec.min_size]
    skipped = [name for name, data in inputs if len(data) < codec.min_size]
    measurements = []
    for index, (name, data) in enumerate(accepted, 1):
        progress(f"{codec.name} {index}/{len(accepted)} {name} ({len(data)} bytes): ", end="")
        measurements.append(measure(codec, name, data, reference))
        progress("")
    note = [skipped_note(codec, skipped)] if skipped else []
    if not measurements:
        print_section(f"### {codec.name}", *note)
        return
    print_section(f"### {codec.name} encoder", *note,
                  table(encoder_columns(reference), measurements))
    print_section(f"### {codec.name} decoder", table(DECODER_COLUMNS, measurements))


def print_section(*paragraphs):
    print("\n\n".join(paragraphs), end="\n\n", flush=True)


def byte_count(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def parse_args():
    parser = argparse.ArgumentParser(prog="bench.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="*", help="files or folders (default: generated inputs)")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--sample", type=byte_count, default=DEFAULT_SAMPLE, metavar="BYTES",
                        help="run the reference on the first BYTES of each input "
                             f"(default: {DEFAULT_SAMPLE})")
    choice.add_argument("--full-reference", action="store_true",
                        help="run the reference on whole inputs (minutes on a folder of "
                             "megabytes)")
    choice.add_argument("--no-reference", action="store_true",
                        help="leave the reference encoders out")
    return parser.parse_args()


def load_reference(args):
    if args.no_reference:
        return None
    progress("loading the reference encoders (compiled on first use)")
    library = native_reference.build()
    if library is None:
        print("(no C++ compiler: the reference encoders are left out)\n")
        return None
    return Reference(library, None if args.full_reference else args.sample)


def main():
    args = parse_args()
    try:
        inputs = file_inputs(args.paths) if args.paths else generated_inputs()
    except InputError as error:
        sys.exit(f"bench.py: error: {error}")
    reference = load_reference(args)
    print(legend(reference), end="\n\n", flush=True)
    for codec in CODECS:
        bench_codec(codec, inputs, reference)


if __name__ == "__main__":
    main()

"""Speed and size of the codecs, side by side with zlib and with the plain
reference encoders of tests/reference, measured in one run.

With no paths it runs on inputs it makes itself (the GENERATED table): 4 MiB
inputs that are hard for the match search, plus random and zero bytes. Paths
may be files or folders; a folder gives every file under it except notes about
the data (SHA256SUMS, *.md).

For each codec it prints two Markdown tables: the encoder (sizes; MB/s of
ours, of the reference and of zlib levels 6 and 1; the ratios; whether our
stream equals the reference's byte for byte) and the decoder against
zlib.decompress of a level-6 stream. `x zlib` and `x ref` are our MB/s over
zlib's and over the reference's (above 1: ours is faster); a legend above the
tables says what every column means. Every time is the best of as many calls
as fit in a quarter of a second, at least three (at least one for the
reference); ours, zlib's and the baseline's are called by turns, so that a
change in the host's speed meets them alike.

The reference is an exhaustive search, hundreds of times slower than ours
(10 to 20 s a megabyte on incompressible data), so by default it runs on the
first 64 KiB of each input only; --full-reference runs it on whole inputs and
--no-reference leaves it out. Inputs shorter than an encoder accepts (256
bytes for CRILAYLA) are left out of its tables with a note. Progress goes to
stderr, the tables to stdout.

After each codec's tables comes its small-inputs table: the first 100 bytes,
1 KiB, 4 KiB and 16 KiB of every input long enough, compressed one call after
another as an archive of many small files is, in microseconds per call (the
fixed cost of a call: buffers, tables, the module's glue) beside zlib and
the --baseline build.

--worst-cases measures the encoders on generated 1 MiB inputs instead (the
WORST_CASES table), each built against one weakness of a match search:
near-periodic data with scattered changes, sparse data, repeated units of 1
to 10,000 bytes, few-symbol random data, runs; then the LZ encoders over a
sweep of mindisp. --baseline FOLDER adds the encoders and decoders of another
build (the slidepack and tailpack modules in FOLDER, for instance main's)
beside ours; its decoders decode our streams.
--codec keeps only the named codecs.
"""
import argparse
import dataclasses
import importlib.util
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
from streams import phase_shifted, scatter_changes, stutter, symbol_runs  # noqa: E402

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
    decode: Callable[[object, bytes, int], bytes]  # module, stream, decompressed size
    reference_symbol: str          # the reference encoder in tests/reference
    reference_args: tuple          # its int arguments after the input
    reference_bound: Callable[[int], int]
    module: object                 # the extension module of the encoder
    min_size: int = 1              # shorter inputs are left out: empty ones, and
                                   # those the encoder refuses

    def decompress(self, stream, size):
        return self.decode(self.module, stream, size)


CODECS = [
    Codec("lz10", lambda data: slidepack.compressLZ10(data, 0),
          lambda module, stream, n: module.decompressLZ10(stream, n, 1),
          "reference_encode_lz10", (0,), lz_bound, slidepack),
    Codec("lz11", lambda data: slidepack.compressLZ11(data, 0),
          lambda module, stream, n: module.decompressLZ11(stream, n, 1),
          "reference_encode_lz11", (0,), lz_bound, slidepack),
    Codec("crilayla", tailpack.compressCRILAYLA,
          lambda module, container, n: module.decompressCRILAYLA(container),
          "reference_encode_crilayla", (), crilayla_bound, tailpack, min_size=256),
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


def scattered_changes(unit, low, high):
    return lambda rng, size: scatter_changes(rng, unit, low, high, size)


# The inputs of a run without paths: name, size, make(rng, size). Each make
# gets a Random seeded with its name, so that adding a row changes no other.
GENERATED = [
    ("one byte repeated", 4 * MiB, repeated(b"\x00")),
    ("two symbols, random", 4 * MiB, random_symbols(b"ab")),
    ("four symbols, random", 4 * MiB, random_symbols(b"abcd")),
    ("ab repeated", 4 * MiB, repeated(b"ab")),
    ("ab, a byte changed per ~1000", 4 * MiB, scattered_changes(b"ab", 500, 1499)),
    ("random bytes, 1 MB", 1 * MiB, random_bytes),
]


def random_unit(length):
    return lambda rng, size: repeated(random_bytes(rng, length))(rng, size)


def runs_of(symbols, longest, shortest=1):
    return lambda rng, size: symbol_runs(rng, symbols, shortest, longest, size)


def phase_shifts(unit, low, high):
    return lambda rng, size: phase_shifted(rng, unit, low, high, size)


def sparse_ones(share):
    """Bytes 0 and 1, a 1 with probability `share`."""
    return lambda rng, size: bytes(rng.random() < share for _ in range(size))


def stutters(low, high):
    return lambda rng, size: stutter(rng, low, high, size)


def counters(rng, size):
    """16-bit little-endian counts: every 3-byte key recurs, few match long."""
    return b"".join((i & 0xFFFF).to_bytes(2, "little") for i in range(size // 2))


def by_turns(first, second, span):
    """`span` bytes of `first`'s input, then `span` of `second`'s, by turns:
    searches crowded with tied candidates among ordinary ones."""
    def make(rng, size):
        a, b = first(rng, size), second(rng, size)
        return b"".join((a, b)[i // span % 2][i:i + span] for i in range(0, size, span))
    return make


def changed_random_unit(length, low, high):
    return lambda rng, size: scattered_changes(random_bytes(rng, length), low, high)(rng, size)


def zero_bursts(low, high, shortest, longest):
    """Runs of `low` to `high` zeros, each followed by `shortest` to
    `longest` random bytes: sparse data whose runs are mostly too short to
    fill a search's 8-byte key."""
    def make(rng, size):
        out = bytearray()
        while len(out) < size:
            out += bytes(rng.randint(low, high)) + random_bytes(rng, rng.randint(shortest, longest))
        return bytes(out[:size])
    return make


# Inputs built against the match search, in the form of GENERATED.
WORST_CASES = [
    ("period 2, a byte changed every 12-30", MiB, scattered_changes(b"ab", 12, 30)),
    ("period 3, a byte changed every 12-30", MiB, scattered_changes(b"abc", 12, 30)),
    ("period 7, a byte changed every 12-30", MiB, scattered_changes(b"abcdefg", 12, 30)),
    ("period 41, a byte changed every 12-30", MiB, scattered_changes(bytes(range(41)), 12, 30)),
    ("period 2, a byte changed every 100-300", MiB, scattered_changes(b"ab", 100, 300)),
    ("period 2, phase shifted every 12-30", MiB, phase_shifts(b"ab", 12, 30)),
    ("period 3, phase shifted every 12-30", MiB, phase_shifts(b"abc", 12, 30)),
    ("period 2, phase shifted every 100-300", MiB, phase_shifts(b"ab", 100, 300)),
    ("zeros, a random byte every 8-24", MiB, scattered_changes(b"\0", 8, 24)),
    ("zeros, a random byte every 2-6", MiB, scattered_changes(b"\0", 2, 6)),
    ("zeros, a random byte every 30-100", MiB, scattered_changes(b"\0", 30, 100)),
    ("zeros, a random byte every 16-17", MiB, scattered_changes(b"\0", 16, 17)),
    ("zeros, a random byte every 33-37", MiB, scattered_changes(b"\0", 33, 37)),
    ("period 2, a byte changed every 20-40", MiB, scattered_changes(b"ab", 20, 40)),
    ("period 4, a byte changed every 12-30", MiB, scattered_changes(b"abcd", 12, 30)),
    ("period 2 with changes and 13 symbols, 200 bytes by turns", MiB,
     by_turns(scattered_changes(b"ab", 12, 30), random_symbols(b"etaoinshrdlu "), 200)),
    ("bytes 0 and 1, one in three a 1", MiB, sparse_ones(0.3)),
    ("bytes 0 and 1, one in ten a 1", MiB, sparse_ones(0.1)),
    *[(f"random unit of {n} repeated", MiB, random_unit(n))
      for n in (1, 2, 3, 7, 41, 52, 57, 100, 1000, 4095, 4096, 4097, 4099, 8191, 8192, 8193,
                8194, 8195, 10000)],
    ("random unit of 5, a byte changed every 4-8", MiB, changed_random_unit(5, 4, 8)),
    ("period 6, a byte changed every 4-8", MiB, scattered_changes(b"abcdef", 4, 8)),
    ("random unit of 8, a byte changed every 4-8", MiB, changed_random_unit(8, 4, 8)),
    ("random unit of 4096, a byte changed every 12-30", MiB, changed_random_unit(4096, 12, 30)),
    *[(f"{n} symbols, random", MiB, random_symbols(b"abcdefghijklmnop"[:n]))
      for n in (2, 3, 4, 5, 16)],
    ("runs of 1-300 of 3 symbols", MiB, runs_of(b"abc", 300)),
    ("runs of 1-8 of 2 symbols", MiB, runs_of(b"ab", 8)),
    ("runs of 2-6 of 2 symbols", MiB, runs_of(b"ab", 6, 2)),
    ("runs of 3-4 of 2 symbols", MiB, runs_of(b"ab", 4, 3)),
    ("runs of 24-40 of 2 symbols", MiB, runs_of(b"ab", 40, 24)),
    ("runs of 8-16 of 2 symbols", MiB, runs_of(b"ab", 16, 8)),
    ("ab repeated 5-50 times, then c", MiB, stutters(5, 50)),
    ("ab repeated 1-500 times, then c", MiB, stutters(1, 500)),
    ("16-bit counters", MiB, counters),
]
MINDISP_SWEEP = (-1, 0, 1, 2, 100, 2000, 4000, 4083, 4084, 4088, 4094, 4095, 4096, 5000,
                 2 ** 31 - 1)
CORPUS = Path(__file__).resolve().parents[2] / "shared" / "bench" / "corpus"


def generated_inputs(table=GENERATED):
    return [(name, make(random.Random(name), size)) for name, size, make in table]


def mindisp_sweep_inputs():
    """tiles-8bpp.bin where the corpus is at hand, a period of 3, and sparse
    data whose searches stay crowded where mindisp narrows the window."""
    tiles = CORPUS / "tiles-8bpp.bin"
    inputs = [("tiles-8bpp.bin", tiles.read_bytes())] if tiles.is_file() else []
    bursts = "zeros, 1-3 random bytes every 2-8"
    return inputs + [("aab repeated", b"aab" * 100_000),
                     (bursts, zero_bursts(2, 8, 1, 3)(random.Random(bursts), MiB))]


def with_mindisp(codec, mindisp):
    """The LZ codec `codec` whose encoder is given `mindisp`."""
    compress = getattr(codec.module, f"compress{codec.name.upper()}")
    return dataclasses.replace(codec, compress=lambda data: compress(data, mindisp),
                               reference_args=(mindisp,))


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


def best_times(calls, runs=3, span=0.25):
    """(best time, result) of each function of `calls`, called by turns: at
    least `runs` rounds, and more while the calls take less than `span`
    seconds per function in all, so that fast calls are timed as steadily as
    slow ones. Taken by turns, the functions compared meet the same changes
    of the host's speed, which the ratios between them then leave out."""
    best = [math.inf] * len(calls)
    results = [None] * len(calls)
    total = 0.0
    rounds = 0
    while rounds < runs or (total < span * len(calls) and rounds < 1000):
        for i, function in enumerate(calls):
            start = time.perf_counter()
            results[i] = function()
            elapsed = time.perf_counter() - start
            best[i] = min(best[i], elapsed)
            total += elapsed
        rounds += 1
    return list(zip(best, results))


def best_time(function, *args, runs=3, span=0.25):
    return best_times([lambda: function(*args)], runs, span)[0]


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
    zlib_fast_encode_s: float
    decode_s: float
    zlib_decode_s: float
    ref_size: int = 0
    ref_s: float = 0.0
    same: bool = True
    base_s: float = 0.0
    base_decode_s: float = 0.0


def measure(codec, name, data, reference, baseline=None):
    """`baseline`: the same codec of another build, timed by turns with ours."""
    start = time.perf_counter()
    encoders = [lambda: codec.compress(data), lambda: zlib.compress(data, 6),
                lambda: zlib.compress(data, 1)]
    if baseline is not None:
        encoders.append(lambda: baseline.compress(data))
    (encode_s, stream), (zlib_encode_s, deflated), (zlib_fast_encode_s, _), *base = \
        best_times(encoders)
    decoders = [lambda: codec.decompress(stream, len(data)), lambda: zlib.decompress(deflated)]
    if baseline is not None:
        decoders.append(lambda: baseline.decompress(stream, len(data)))
    (decode_s, decoded), (zlib_decode_s, _), *base_decode = best_times(decoders)
    if decoded != data:
        raise AssertionError(f"{codec.name} round trip of {name} gives other bytes")
    progress(f"ours and zlib {time.perf_counter() - start:.1f} s", end="")
    result = Measurement(name, len(data), len(stream), encode_s, zlib_encode_s,
                         zlib_fast_encode_s, decode_s, zlib_decode_s)
    if baseline is not None:
        result.base_s = base[0][0]
        result.base_decode_s, decoded = base_decode[0]
        if decoded != data:
            raise AssertionError(f"baseline {codec.name} decoding of {name} gives other bytes")
    if reference is not None:
        result.ref_size, result.ref_s, result.same = reference.measure(codec, data, stream)
    return result


SMALL_SIZES = (100, 1 << 10, 4 << 10, 16 << 10)


def calls_us(compressors, pieces):
    """Microseconds per call of each of `compressors` over `pieces`, one
    after another, the compressors by turns, best of as many rounds as fit in
    a tenth of a second each, at least three."""
    def round_of_calls(compress):
        return lambda: [compress(piece) for piece in pieces]
    times = best_times([round_of_calls(compress) for compress in compressors], span=0.1)
    return [seconds / len(pieces) * 1e6 for seconds, _ in times]


def small_inputs_table(codec, inputs, baseline):
    """Markdown: per size in SMALL_SIZES that the encoder accepts, the time
    per call over the first `size` bytes of each input that long; None when
    no input is."""
    header = ["size", "pieces", "ours µs/call", "ours calls/s", "zlib-6 µs/call", "x zlib"]
    if baseline:
        header += ["baseline µs/call", "x baseline"]
    rows = []
    for size in SMALL_SIZES:
        pieces = [data[:size] for _, data in inputs if len(data) >= size >= codec.min_size]
        if not pieces:
            continue
        compressors = [codec.compress, lambda piece: zlib.compress(piece, 6)]
        if baseline:
            compressors.append(baseline.compress)
        ours, deflate, *base = calls_us(compressors, pieces)
        row = [size_label(size), str(len(pieces)), f"{ours:.1f}", f"{1e6 / ours:.0f}",
               f"{deflate:.1f}", f"{deflate / ours:.2f}"]
        if baseline:
            row += [f"{base[0]:.1f}", f"{base[0] / ours:.2f}"]
        rows.append(row)
    if not rows:
        return None
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|"]
    return "\n".join(lines + ["| " + " | ".join(row) + " |" for row in rows])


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


def encoder_columns(reference, baseline):
    columns = [
        Column("input", lambda m: m.name),
        Column("bytes", lambda m: m.size),
        Column("out", lambda m: m.out),
        Column("ratio", lambda m: quotient(m.out, m.size), ".3f"),
        Column("ours MB/s", lambda m: mb_per_s(m.size, m.encode_s), ".1f"),
    ]
    if baseline:
        columns += [
            Column("baseline MB/s", lambda m: mb_per_s(m.size, m.base_s), ".1f"),
            Column("x baseline", lambda m: quotient(m.base_s, m.encode_s), ".2f", True),
        ]
    if reference is not None:
        columns += [
            Column(f"ref MB/s{reference.label()}", lambda m: mb_per_s(m.ref_size, m.ref_s), ".2f"),
            Column("x ref", lambda m: quotient(mb_per_s(m.size, m.encode_s),
                                               mb_per_s(m.ref_size, m.ref_s)), ".2f", True),
        ]
    columns += [
        Column("zlib-6 MB/s", lambda m: mb_per_s(m.size, m.zlib_encode_s), ".1f"),
        Column("x zlib", lambda m: quotient(m.zlib_encode_s, m.encode_s), ".2f", True),
        Column("zlib-1 MB/s", lambda m: mb_per_s(m.size, m.zlib_fast_encode_s), ".1f"),
        Column("x zlib-1", lambda m: quotient(m.zlib_fast_encode_s, m.encode_s), ".2f", True),
    ]
    if reference is not None:
        columns.append(Column(f"same{reference.label()}", lambda m: "yes" if m.same else "NO"))
    return columns


def decoder_columns(baseline):
    columns = [
        Column("input", lambda m: m.name),
        Column("bytes", lambda m: m.size),
        Column("ours MB/s", lambda m: mb_per_s(m.size, m.decode_s), ".0f"),
    ]
    if baseline:
        columns += [
            Column("baseline MB/s", lambda m: mb_per_s(m.size, m.base_decode_s), ".0f"),
            Column("x baseline", lambda m: quotient(m.base_decode_s, m.decode_s), ".2f", True),
        ]
    columns += [
        Column("zlib MB/s", lambda m: mb_per_s(m.size, m.zlib_decode_s), ".0f"),
        Column("x zlib", lambda m: quotient(m.zlib_decode_s, m.decode_s), ".2f", True),
    ]
    return columns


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


def legend(reference, baselines):
    """What the columns mean, as a Markdown list."""
    items = ["`ratio`: out / bytes.",
             "`x zlib`: our MB/s over zlib's, both on whole inputs (above 1: ours is faster); "
             "zlib.compress(data, 6) for the encoders, zlib.decompress of that stream for "
             "the decoders; `x zlib-1`: the same against zlib.compress(data, 1), zlib's "
             "fastest level. On the total row, a ratio is over all the inputs together."]
    if reference is not None:
        where = ("whole inputs" if reference.sample is None else
                 f"the first {size_label(reference.sample)} of each input (all of it "
                 "when shorter)")
        items.append(f"`ref MB/s`: the reference encoder, the exhaustive search of "
                     f"tests/reference, on {where}; `x ref`: ours MB/s over ref MB/s; "
                     "`same`: whether our stream of those same bytes is the reference's, "
                     "byte for byte.")
    if baselines:
        items.append("`baseline MB/s`: the encoder or the decoder of the build given with "
                     "--baseline, its decoder on our stream; `x baseline`: ours MB/s over "
                     "its MB/s (in the small-inputs tables, its time per call over ours).")
    items.append("Each time is the best of as many calls as fit in a quarter of a second, "
                 "at least three (at least one for the reference); ours, zlib's and the "
                 "baseline's are called by turns.")
    return "\n".join("- " + item for item in items)


def skipped_note(codec, names):
    what = ("empty" if codec.min_size == 1 else
            f"under {codec.min_size} bytes, the shortest input the encoder accepts")
    shown = ", ".join(names[:5]) + (f" and {len(names) - 5} more" if len(names) > 5 else "")
    return f"Left out, {what}: {shown}."


def bench_codec(codec, inputs, reference, baselines=None, title=None, decoder=True):
    """The encoder's and, with `decoder`, the decoder's table of `codec` over
    `inputs`; `baselines` maps a codec's name to the same codec of another
    build."""
    title = title or codec.name
    baseline = (baselines or {}).get(codec.name)
    accepted = [(name, data) for name, data in inputs if len(data) >= codec.min_size]
    skipped = [name for name, data in inputs if len(data) < codec.min_size]
    measurements = []
    for index, (name, data) in enumerate(accepted, 1):
        progress(f"{title} {index}/{len(accepted)} {name} ({len(data)} bytes): ", end="")
        measurements.append(measure(codec, name, data, reference, baseline))
        progress("")
    note = [skipped_note(codec, skipped)] if skipped else []
    if not measurements:
        print_section(f"### {title}", *note)
        return
    print_section(f"### {title} encoder", *note,
                  table(encoder_columns(reference, baseline), measurements))
    if decoder:
        print_section(f"### {title} decoder", table(decoder_columns(baseline), measurements))


def bench_small_inputs(codec, inputs, baselines):
    progress(f"{codec.name} small inputs")
    small = small_inputs_table(codec, inputs, (baselines or {}).get(codec.name))
    if small is not None:
        print_section(f"### {codec.name} small inputs", small)


def bench_worst_cases(codecs, reference, baselines):
    inputs = generated_inputs(WORST_CASES)
    for codec in codecs:
        bench_codec(codec, inputs, reference, baselines, f"{codec.name}, worst cases")
    sweep = mindisp_sweep_inputs()
    for codec in codecs:
        if codec.name == "crilayla":
            continue
        for mindisp in MINDISP_SWEEP:
            base = baselines.get(codec.name)
            bench_codec(with_mindisp(codec, mindisp), sweep, reference,
                        {codec.name: base and with_mindisp(base, mindisp)},
                        f"{codec.name}, mindisp {mindisp}", decoder=False)


def load_module(folder, name):
    """The extension module `name` of another build, from `folder`."""
    matches = sorted(Path(folder).glob(f"{name}.*.so")) + sorted(Path(folder).glob(f"{name}.so"))
    if not matches:
        raise InputError(f"{folder}: no {name} module")
    module_spec = importlib.util.spec_from_file_location(name, matches[0])
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def load_baselines(folder):
    """The codecs of the build in `folder`, by name."""
    if folder is None:
        return {}
    modules = {name: load_module(folder, name) for name in ("slidepack", "tailpack")}
    baselines = {}
    for codec in CODECS:
        module = modules[codec.module.__name__]
        if codec.name == "crilayla":
            baselines[codec.name] = dataclasses.replace(codec, module=module,
                                                        compress=module.compressCRILAYLA)
        else:
            baselines[codec.name] = with_mindisp(dataclasses.replace(codec, module=module), 0)
    return baselines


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
    parser.add_argument("--worst-cases", action="store_true",
                        help="the encoders on the WORST_CASES inputs, then the LZ encoders "
                             "over a sweep of mindisp, instead of PATHS")
    parser.add_argument("--baseline", metavar="FOLDER",
                        help="also time the encoders and decoders of the slidepack and "
                             "tailpack modules in FOLDER (another build)")
    parser.add_argument("--codec", action="append", choices=[c.name for c in CODECS],
                        help="only this codec (may be repeated; default: all)")
    args = parser.parse_args()
    if args.worst_cases and args.paths:
        parser.error("--worst-cases takes no paths")
    return args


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
    codecs = [c for c in CODECS if not args.codec or c.name in args.codec]
    try:
        baselines = load_baselines(args.baseline)
        if not args.worst_cases:
            inputs = file_inputs(args.paths) if args.paths else generated_inputs()
    except InputError as error:
        sys.exit(f"bench.py: error: {error}")
    reference = load_reference(args)
    print(legend(reference, baselines), end="\n\n", flush=True)
    if args.worst_cases:
        bench_worst_cases(codecs, reference, baselines)
        return
    for codec in codecs:
        bench_codec(codec, inputs, reference, baselines)
        bench_small_inputs(codec, inputs, baselines)


if __name__ == "__main__":
    main()

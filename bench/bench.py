"""Speed and size of the codecs, side by side with zlib and with the plain
reference encoders of tests/reference, measured in one run.

    python bench/bench.py [--no-reference] [--codec NAME] [FILE_OR_FOLDER ...]
    python bench/bench.py --worst-cases [--no-reference] [--codec NAME] [--baseline SLIDEPACK_SO]

With no paths it runs on inputs it makes itself: 4 MB adversarial inputs for
the match search, plus random and zero bytes. For each codec it prints one
Markdown table of the encoder (sizes, MB/s of ours, of the reference and of
zlib level 6, and the ratios; `same` says whether our stream equals the
reference's byte for byte) and one of the decoder against zlib.decompress of
a level-6 stream. Each of ours and zlib's is the best of three runs; the
reference runs once.

--worst-cases times the encoders on generated families of 1 MB inputs, each
built against one weakness of a match search (near-periodic data with
scattered changes, sparse data, repeated units of 1 to 10,000 bytes,
few-symbol random data, runs), the LZ encoders also over a sweep of mindisp,
beside the reference and, for the LZ encoders with --baseline, another build
of slidepack (for instance main's) loaded from its shared library. --codec
keeps only the named codecs (lz10, lz11, crilayla).
"""
import argparse
import importlib.util
import math
import random
import sys
import time
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import native_reference  # noqa: E402
import slidepack  # noqa: E402
import tailpack  # noqa: E402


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
    min_size: int = 0              # smallest input the encoder accepts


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


def generated_inputs():
    size = 4 << 20
    rng = random.Random(2024)
    ab_changed = bytearray(b"ab" * (size // 2))
    at = 0
    while True:
        at += rng.randrange(500, 1500)
        if at >= size:
            break
        ab_changed[at] = rng.randrange(256)
    return [
        ("one byte repeated", b"\x00" * size),
        ("two symbols, random", rng.randbytes(size).translate(bytes(b"ab"[i % 2] for i in range(256)))),
        ("four symbols, random", rng.randbytes(size).translate(bytes(b"abcd"[i % 4] for i in range(256)))),
        ("ab repeated", b"ab" * (size // 2)),
        ("ab, a byte changed per ~1000", bytes(ab_changed)),
        ("random bytes, 1 MB", rng.randbytes(1 << 20)),
    ]


def scattered_changes(unit, low, high):
    """`unit` repeated, a random byte written every `low` to `high` bytes."""
    def make(rng, size):
        out = bytearray(unit * (size // len(unit) + 1))[:size]
        at = 0
        while (at := at + rng.randint(low, high)) < size:
            out[at] = rng.randrange(256)
        return bytes(out)
    return make


def random_unit(length):
    return lambda rng, size: (rng.randbytes(length) * (size // length + 1))[:size]


def few_symbols(count):
    table = bytes(b"abcdefghijklmnop"[i % count] for i in range(256))
    return lambda rng, size: rng.randbytes(size).translate(table)


def runs_of(symbols, longest, shortest=1):
    def make(rng, size):
        out = bytearray()
        while len(out) < size:
            out += bytes([rng.choice(symbols)]) * rng.randint(shortest, longest)
        return bytes(out[:size])
    return make


def phase_shifts(unit, low, high):
    """Stretches of `low` to `high` bytes of `unit` repeated, each starting at
    a random phase of it."""
    def make(rng, size):
        out = bytearray()
        while len(out) < size:
            span, phase = rng.randint(low, high), rng.randrange(len(unit))
            out += (unit * (span // len(unit) + 2))[phase:phase + span]
        return bytes(out[:size])
    return make


def sparse_ones(share):
    """Bytes 0 and 1, a 1 with probability `share`."""
    return lambda rng, size: bytes(rng.random() < share for _ in range(size))


def stutter(rng, size):
    """"ab" repeated a random 5 to 50 times, then "c": a short period whose
    stretches all differ in length."""
    out = bytearray()
    while len(out) < size:
        out += b"ab" * rng.randint(5, 50) + b"c"
    return bytes(out[:size])


def counters(rng, size):
    """16-bit little-endian counts: every 3-byte key recurs, few match long."""
    return b"".join((i & 0xFFFF).to_bytes(2, "little") for i in range(size // 2))


# (name, generator of `size` bytes from a random.Random)
WORST_CASES = [
    ("period 2, a byte changed every 12-30", scattered_changes(b"ab", 12, 30)),
    ("period 3, a byte changed every 12-30", scattered_changes(b"abc", 12, 30)),
    ("period 7, a byte changed every 12-30", scattered_changes(b"abcdefg", 12, 30)),
    ("period 41, a byte changed every 12-30", scattered_changes(bytes(range(41)), 12, 30)),
    ("period 2, a byte changed every 100-300", scattered_changes(b"ab", 100, 300)),
    ("period 2, phase shifted every 12-30", phase_shifts(b"ab", 12, 30)),
    ("period 3, phase shifted every 12-30", phase_shifts(b"abc", 12, 30)),
    ("zeros, a random byte every 8-24", scattered_changes(b"\0", 8, 24)),
    ("zeros, a random byte every 2-6", scattered_changes(b"\0", 2, 6)),
    ("zeros, a random byte every 30-100", scattered_changes(b"\0", 30, 100)),
    ("bytes 0 and 1, one in three a 1", sparse_ones(0.3)),
    *[(f"random unit of {n} repeated", random_unit(n))
      for n in (1, 2, 3, 7, 41, 52, 57, 100, 1000, 4095, 4096, 4097, 4099, 8191, 8192, 8193,
                8194, 8195, 10000)],
    ("random unit of 4096, a byte changed every 12-30",
     lambda rng, size: scattered_changes(rng.randbytes(4096), 12, 30)(rng, size)),
    *[(f"{n} symbols, random", few_symbols(n)) for n in (2, 3, 4, 5, 16)],
    ("runs of 1-300 of 3 symbols", runs_of(b"abc", 300)),
    ("runs of 1-8 of 2 symbols", runs_of(b"ab", 8)),
    ("runs of 2-6 of 2 symbols", runs_of(b"ab", 6, 2)),
    ("runs of 24-40 of 2 symbols", runs_of(b"ab", 40, 24)),
    ("ab repeated 5-50 times, then c", stutter),
    ("16-bit counters", counters),
]
MINDISP_SWEEP = (-1, 0, 1, 2, 100, 2000, 4000, 4094, 4095, 4096, 5000)


def worst_case_inputs(size=1 << 20):
    rng = random.Random(9)
    return [(name, make(rng, size)) for name, make in WORST_CASES]


def mindisp_sweep_inputs():
    """(name, data) for the mindisp sweep: tiles-8bpp.bin where the corpus
    is at hand, and a period of 3."""
    tiles = Path(__file__).resolve().parents[2] / "shared" / "bench" / "corpus" / "tiles-8bpp.bin"
    inputs = [("tiles-8bpp.bin", tiles.read_bytes())] if tiles.is_file() else []
    return inputs + [("aab repeated", b"aab" * 100_000)]


def load_baseline(path):
    """The slidepack module of another build, from its shared library."""
    spec = importlib.util.spec_from_file_location("slidepack", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bench_lz_cases(fmt, cases, reference, baseline):
    """One row per (name, data, mindisp): MB/s of ours, the baseline's and
    the reference's, the ratios, and whether the streams are equal."""
    compress = getattr(slidepack, f"compress{fmt.upper()}")
    encode_reference = (native_reference.encoder(reference, f"reference_encode_{fmt}", lz_bound)
                        if reference is not None else None)
    header = ["input", "mindisp", "ours MB/s"]
    header += ["baseline MB/s", "x baseline"] if baseline is not None else []
    header += ["ref MB/s", "x ref", "same"] if reference is not None else []
    rows = []
    for name, data, mindisp in cases:
        ours_s, stream = best_time(compress, data, mindisp)
        row = [name, mindisp, f"{mb_per_s(len(data), ours_s):.1f}"]
        if baseline is not None:
            base_s, _ = best_time(getattr(baseline, f"compress{fmt.upper()}"), data, mindisp)
            row += [f"{mb_per_s(len(data), base_s):.1f}", f"{base_s / ours_s:.2f}"]
        if encode_reference is not None:
            ref_s, expected = best_time(encode_reference, data, mindisp, runs=1)
            row += [f"{mb_per_s(len(data), ref_s):.2f}", f"{ref_s / ours_s:.1f}",
                    "yes" if expected == stream else "NO"]
        rows.append(row)
        print(f"  {fmt} {name}, mindisp {mindisp}: {row[2]} MB/s", file=sys.stderr, flush=True)
    return table(header, rows)


def bench_worst_cases(reference, baseline, codecs):
    inputs = worst_case_inputs()
    families = [(name, data, 0) for name, data in inputs]
    sweep = [(name, data, mindisp) for name, data in mindisp_sweep_inputs()
             for mindisp in MINDISP_SWEEP]
    for fmt in ("lz10", "lz11"):
        if fmt not in codecs:
            continue
        print(f"### {fmt} encoder, worst-case families\n")
        print(bench_lz_cases(fmt, families, reference, baseline), end="\n\n", flush=True)
        print(f"### {fmt} encoder, mindisp sweep\n")
        print(bench_lz_cases(fmt, sweep, reference, baseline), end="\n\n", flush=True)
    for codec in CODECS:
        if codec.name == "crilayla" and codec.name in codecs:
            print("### crilayla encoder, worst-case families\n")
            print(bench_encoder(codec, inputs, reference), end="\n\n", flush=True)


# Files that describe a folder of data rather than being data.
FOLDER_NOTES = ("SHA256SUMS", "*.md")


def is_data(path):
    return path.is_file() and not any(path.match(pattern) for pattern in FOLDER_NOTES)


def file_inputs(paths):
    inputs = []
    for path in map(Path, paths):
        files = sorted(filter(is_data, path.rglob("*"))) if path.is_dir() else [path]
        inputs += [(p.name, p.read_bytes()) for p in files]
    return inputs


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


def mb_per_s(size, seconds):
    return size / seconds / 1e6 if seconds > 0 else math.inf


def geomean(values):
    values = [v for v in values if v > 0 and math.isfinite(v)]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else math.nan


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def bench_encoder(codec, inputs, reference):
    rows, totals = [], dict(size=0, out=0, ours=0.0, ref=0.0, zlib=0.0)
    ref_ratios, zlib_ratios, all_same = [], [], True
    encode_reference = (native_reference.encoder(reference, codec.reference_symbol,
                                                 codec.reference_bound)
                        if reference is not None else None)
    for name, data in inputs:
        ours_s, stream = best_time(codec.compress, data)
        zlib_s, _ = best_time(zlib.compress, data, 6)
        row = [name, len(data), len(stream), f"{len(stream) / max(len(data), 1):.3f}",
               f"{mb_per_s(len(data), ours_s):.1f}"]
        if encode_reference is not None:
            ref_s, expected = best_time(encode_reference, data, *codec.reference_args, runs=1)
            same = expected == stream
            all_same &= same
            ref_ratios.append(ref_s / ours_s)
            totals["ref"] += ref_s
            row += [f"{mb_per_s(len(data), ref_s):.2f}", f"{ref_s / ours_s:.0f}"]
        zlib_ratios.append(zlib_s / ours_s)
        row += [f"{mb_per_s(len(data), zlib_s):.1f}", f"{zlib_s / ours_s:.2f}"]
        if encode_reference is not None:
            row.append("yes" if same else "NO")
        rows.append(row)
        totals["size"] += len(data)
        totals["out"] += len(stream)
        totals["ours"] += ours_s
        totals["zlib"] += zlib_s
    total = ["total", totals["size"], totals["out"],
             f"{totals['out'] / max(totals['size'], 1):.3f}",
             f"{mb_per_s(totals['size'], totals['ours']):.1f}"]
    means = ["geometric mean", "", "", "", ""]
    if reference is not None:
        total += [f"{mb_per_s(totals['size'], totals['ref']):.2f}",
                  f"{totals['ref'] / totals['ours']:.0f}"]
        means += ["", f"{geomean(ref_ratios):.0f}"]
    total += [f"{mb_per_s(totals['size'], totals['zlib']):.1f}",
              f"{totals['zlib'] / totals['ours']:.2f}"]
    means += ["", f"{geomean(zlib_ratios):.2f}"]
    if reference is not None:
        total.append("yes" if all_same else "NO")
        means.append("")
    header = ["input", "bytes", "out", "ratio", "ours MB/s"]
    if reference is not None:
        header += ["ref MB/s", "x ref"]
    header += ["zlib-6 MB/s", "x zlib"]
    if reference is not None:
        header.append("same")
    return table(header, rows + [total, means])


def bench_decoder(codec, inputs):
    rows, ratios = [], []
    total_size = total_ours = total_zlib = 0
    for name, data in inputs:
        stream = codec.compress(data)
        deflated = zlib.compress(data, 6)
        ours_s, decoded = best_time(codec.decompress, stream, len(data))
        zlib_s, _ = best_time(zlib.decompress, deflated)
        assert decoded == data, f"{codec.name} round trip of {name}"
        ratios.append(zlib_s / ours_s)
        total_size += len(data)
        total_ours += ours_s
        total_zlib += zlib_s
        rows.append([name, len(data), f"{mb_per_s(len(data), ours_s):.0f}",
                     f"{mb_per_s(len(data), zlib_s):.0f}", f"{zlib_s / ours_s:.2f}"])
    rows.append(["total", total_size, f"{mb_per_s(total_size, total_ours):.0f}",
                 f"{mb_per_s(total_size, total_zlib):.0f}", f"{total_zlib / total_ours:.2f}"])
    rows.append(["geometric mean", "", "", "", f"{geomean(ratios):.2f}"])
    return table(["input", "bytes", "ours MB/s", "zlib MB/s", "x zlib"], rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*", help="files or folders (default: generated inputs)")
    parser.add_argument("--no-reference", action="store_true",
                        help="skip the slow reference encoders")
    parser.add_argument("--worst-cases", action="store_true",
                        help="the encoders on the worst-case families, the LZ ones also over "
                             "the mindisp sweep")
    parser.add_argument("--baseline", metavar="SLIDEPACK_SO",
                        help="with --worst-cases: another build of slidepack to compare with")
    parser.add_argument("--codec", action="append", choices=[c.name for c in CODECS],
                        help="only this codec (may be repeated; default: all)")
    args = parser.parse_args()
    codecs = args.codec or [c.name for c in CODECS]
    reference = None if args.no_reference else native_reference.build()
    if reference is None and not args.no_reference:
        print("(no C++ compiler: the reference encoders are left out)\n")
    if args.worst_cases:
        bench_worst_cases(reference, load_baseline(args.baseline) if args.baseline else None, codecs)
        return
    inputs = file_inputs(args.paths) if args.paths else generated_inputs()
    for codec in CODECS:
        if codec.name not in codecs:
            continue
        accepted = [(name, data) for name, data in inputs if len(data) >= codec.min_size]
        print(f"### {codec.name} encoder\n")
        print(bench_encoder(codec, accepted, reference), end="\n\n", flush=True)
        print(f"### {codec.name} decoder\n")
        print(bench_decoder(codec, accepted), end="\n\n", flush=True)


if __name__ == "__main__":
    main()

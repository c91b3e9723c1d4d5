"""Speed and size of the codecs, side by side with zlib and with the plain
reference encoders of tests/reference, measured in one run.

    python bench/bench.py [--no-reference] [--families] [--codec NAME] [FILE_OR_FOLDER ...]

With no paths it runs on inputs it makes itself: 4 MB adversarial inputs for
the match search, plus random and zero bytes; with --families, on the 1 MB
worst-case families of the match finders instead (near-periodic data with
scattered changes, sparse data, repeated units of 1 to 10,000 bytes,
few-symbol random data, runs). For each codec it prints one
Markdown table of the encoder (sizes, MB/s of ours, of the reference and of
zlib level 6, and the ratios; `same` says whether our stream equals the
reference's byte for byte) and one of the decoder against zlib.decompress of
a level-6 stream. Each of ours and zlib's is the best of three runs; the
reference runs once.
"""
import argparse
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


# Worst cases of the match finders, 1 MB each: inputs where thousands of
# candidates tie below the longest match, or where a period sits at the
# edge of the window.
FAMILY_SIZE = 1 << 20


def near_periodic(rng, period, gaps):
    """A random unit repeated, a random byte changed every gaps[0] to
    gaps[1] bytes."""
    unit = rng.randbytes(period)
    out = bytearray((unit * (FAMILY_SIZE // period + 1))[:FAMILY_SIZE])
    at = rng.randint(*gaps)
    while at < FAMILY_SIZE:
        out[at] = rng.randrange(256)
        at += rng.randint(*gaps)
    return bytes(out)


def phase_shifts(rng, period, spans):
    """Stretches of spans[0] to spans[1] bytes of one repeated unit, each
    starting at a random phase of it."""
    unit = rng.randbytes(period)
    out = bytearray()
    while len(out) < FAMILY_SIZE:
        span, phase = rng.randint(*spans), rng.randrange(period)
        out += (unit * (span // period + 2))[phase:phase + span]
    return bytes(out[:FAMILY_SIZE])


def sparse(rng, gaps):
    """Zeros with a random non-zero byte every gaps[0] to gaps[1] bytes."""
    out = bytearray(FAMILY_SIZE)
    at = rng.randint(*gaps)
    while at < FAMILY_SIZE:
        out[at] = rng.randrange(1, 256)
        at += rng.randint(*gaps)
    return bytes(out)


def few_symbols(rng, count):
    return rng.randbytes(FAMILY_SIZE).translate(bytes(i % count for i in range(256)))


def runs(rng, values, lengths):
    """Runs of one of `values` byte values, each of lengths[0] to lengths[1]."""
    out = bytearray()
    while len(out) < FAMILY_SIZE:
        out += bytes([rng.randrange(values)]) * rng.randint(*lengths)
    return bytes(out[:FAMILY_SIZE])


def repeated_unit(rng, period):
    return (rng.randbytes(period) * (FAMILY_SIZE // period + 1))[:FAMILY_SIZE]


WORST_CASE_FAMILIES = [
    *[(f"period {p}, a byte changed per {a}-{b}", lambda rng, p=p, a=a, b=b: near_periodic(rng, p, (a, b)))
      for p, a, b in [(2, 12, 30), (3, 12, 30), (4, 12, 30), (7, 12, 30), (2, 100, 300)]],
    *[(f"period {p}, phase shifted per {a}-{b}", lambda rng, p=p, a=a, b=b: phase_shifts(rng, p, (a, b)))
      for p, a, b in [(2, 12, 30), (3, 12, 30)]],
    *[(f"zeros, a byte per {a}-{b}", lambda rng, a=a, b=b: sparse(rng, (a, b)))
      for a, b in [(2, 6), (8, 24), (30, 100)]],
    *[(f"unit of {p} repeated", lambda rng, p=p: repeated_unit(rng, p))
      for p in [1, 2, 41, 57, 1000, 4099, 8191, 8192, 8193, 8194, 8195, 10000]],
    *[(f"{k} symbols, random", lambda rng, k=k: few_symbols(rng, k)) for k in [2, 3, 16]],
    ("runs of 4 values, 1-300 long", lambda rng: runs(rng, 4, (1, 300))),
    ("runs of 2 values, 1-12 long", lambda rng: runs(rng, 2, (1, 12))),
    ("runs of 2 values, 2-6 long", lambda rng: runs(rng, 2, (2, 6))),
    ("runs of 2 values, 24-40 long", lambda rng: runs(rng, 2, (24, 40))),
    ("bytes 0 and 1, one in three a 1", lambda rng: bytes(rng.random() < 0.3 for _ in range(FAMILY_SIZE))),
]


def family_inputs():
    rng = random.Random(9)
    return [(name, make(rng)) for name, make in WORST_CASE_FAMILIES]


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
    parser.add_argument("--families", action="store_true",
                        help="the worst-case families instead of the other generated inputs")
    parser.add_argument("--codec", action="append", choices=[c.name for c in CODECS],
                        help="only this codec (may be repeated; default: all)")
    args = parser.parse_args()
    if args.paths:
        inputs = file_inputs(args.paths)
    else:
        inputs = family_inputs() if args.families else generated_inputs()
    reference = None if args.no_reference else native_reference.build()
    if reference is None and not args.no_reference:
        print("(no C++ compiler: the reference encoders are left out)\n")
    for codec in CODECS:
        if args.codec and codec.name not in args.codec:
            continue
        accepted = [(name, data) for name, data in inputs if len(data) >= codec.min_size]
        print(f"### {codec.name} encoder\n")
        print(bench_encoder(codec, accepted, reference), end="\n\n", flush=True)
        print(f"### {codec.name} decoder\n")
        print(bench_decoder(codec, accepted), end="\n\n", flush=True)


if __name__ == "__main__":
    main()

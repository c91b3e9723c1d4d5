"""The benchmark script as a user runs it, on tiny inputs so that it is quick."""
import ast
import random
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[1] / "bench" / "bench.py"


def run_bench(*args):
    return subprocess.run([sys.executable, str(BENCH), *map(str, args)],
                          capture_output=True, text=True, timeout=120)


def sections(stdout):
    """Each `### ` heading of the output and the lines under it."""
    found, lines = {}, None
    for line in stdout.splitlines():
        if line.startswith("### "):
            lines = found[line[4:]] = []
        elif lines is not None and line:
            lines.append(line)
    return found


def table_rows(lines):
    """The Markdown table among `lines` as dicts of header to cell."""
    cells = [[cell.strip() for cell in line.strip("|").split("|")]
             for line in lines if line.startswith("|") and not line.startswith("|---")]
    header, *rows = cells
    return [dict(zip(header, row)) for row in rows]


def write_files(folder, files):
    folder.mkdir(exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return folder


def missing_path(tmp_path):
    return tmp_path / "absent"


def empty_folder(tmp_path):
    return write_files(tmp_path / "empty", {})


def notes_and_empty_files(tmp_path):
    return write_files(tmp_path / "notes", {"SHA256SUMS": b"0" * 64 + b"  empty.bin\n",
                                            "README.md": b"# data\n", "empty.bin": b""})


@pytest.mark.parametrize("make_path", [missing_path, empty_folder, notes_and_empty_files],
                         ids=lambda make: make.__name__)
def test_nothing_to_measure_is_a_one_line_error(tmp_path, make_path):
    path = make_path(tmp_path)
    result = run_bench("--no-reference", path)
    assert result.returncode != 0
    assert result.stdout == ""
    assert len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert str(path) in result.stderr


def test_inputs_under_256_bytes_leave_crilayla_out_with_a_note(tmp_path):
    folder = write_files(tmp_path / "tiny", {"one.bin": b"x", "short.txt": b"abcabcabc" * 11,
                                             "edge.bin": bytes(range(255))})
    result = run_bench("--no-reference", folder)
    assert result.returncode == 0, result.stderr
    found = sections(result.stdout)
    for codec in ("lz10", "lz11"):
        for table in ("encoder", "decoder"):
            names = [row["input"] for row in table_rows(found[f"{codec} {table}"])]
            assert names == ["edge.bin", "one.bin", "short.txt", "total", "geometric mean"]
    assert "crilayla encoder" not in found and "crilayla decoder" not in found
    note = " ".join(found["crilayla"])
    assert "under 256 bytes" in note
    assert all(name in note for name in ("one.bin", "short.txt", "edge.bin"))


def varied_text(size):
    rng = random.Random(11)
    words = [b"tile", b"map", b"sprite", b"palette", b"\x00\x01", b"\n"]
    text = b""
    while len(text) < size:
        text += rng.choice(words) + bytes([rng.randrange(256)])
    return text[:size]


# LZ samples of 100 bytes out of 1000; CRILAYLA's grow to the 256 it needs.
REFERENCE_RUNS = {
    "sample": (["--sample", 100], "same (first 100 bytes)"),
    "whole inputs": (["--full-reference"], "same"),
}


@pytest.mark.parametrize("options, same_column", REFERENCE_RUNS.values(), ids=REFERENCE_RUNS)
def test_reference_is_compared_with_ours_on_the_same_bytes(tmp_path, reference, options,
                                                           same_column):
    folder = write_files(tmp_path / "levels", {"level.bin": varied_text(1000),
                                               "tiny.bin": b"tiny"})
    result = run_bench(*options, folder)
    assert result.returncode == 0, result.stderr
    assert "`x ref`" in result.stdout and "`x zlib`" in result.stdout
    found = sections(result.stdout)
    for codec, inputs in (("lz10", ["level.bin", "tiny.bin"]), ("lz11", ["level.bin", "tiny.bin"]),
                          ("crilayla", ["level.bin"])):
        rows = table_rows(found[f"{codec} encoder"])
        assert [row["input"] for row in rows[:-2]] == inputs
        assert [row[same_column] for row in rows[:-1]] == ["yes"] * (len(inputs) + 1)
    assert "tiny.bin" in found["crilayla encoder"][0]


def test_baseline_build_is_timed_beside_ours_in_every_table(tmp_path):
    """A copy of this build's modules as the baseline: each encoder and
    decoder table gets its columns, with a ratio for every row."""
    import slidepack
    import tailpack
    build = tmp_path / "build"
    build.mkdir()
    for module in (slidepack, tailpack):
        shutil.copy(module.__file__, build)
    folder = write_files(tmp_path / "levels", {"level.bin": varied_text(1000)})
    result = run_bench("--no-reference", "--baseline", build, folder)
    assert result.returncode == 0, result.stderr
    found = sections(result.stdout)
    for codec in ("lz10", "lz11", "crilayla"):
        for table in ("encoder", "decoder"):
            rows = table_rows(found[f"{codec} {table}"])
            assert [row["input"] for row in rows] == ["level.bin", "total", "geometric mean"]
            assert all(float(row["x baseline"]) > 0 for row in rows)


def test_help_is_whole():
    result = run_bench("--help")
    assert result.returncode == 0
    description = ast.get_docstring(ast.parse(BENCH.read_text()))
    assert " ".join(description.split()) in " ".join(result.stdout.split())
    for option in ("--sample BYTES", "--full-reference", "--no-reference"):
        assert option in result.stdout

"""The packcodecs command line, run as a user runs it."""
import errno
import io
import os
import subprocess
import sys
from pathlib import Path

import pytest

import packcodecs
from conftest import IS_PYPY
from packcodecs import cli

# Where the package is imported from here; the subprocesses import it too.
PACKAGE_ROOT = Path(packcodecs.__file__).resolve().parents[1]
# Its run of "z" is coded at distance 1 unless mindisp keeps that out.
TEXT = b"zzzzzzzz the quick brown fox jumps over the lazy dog; " * 60


def run(*args, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_ROOT),
                                                      env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "packcodecs", *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True)


def snapshot(folder):
    """Every file under `folder` with its bytes and modification time."""
    return {str(p.relative_to(folder)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(folder.rglob("*")) if p.is_file()}


def put(folder, name, data):
    path = folder / name
    path.write_bytes(data)
    return path


FORMATS = [
    ("lz10", []),
    ("lz10", ["--mindisp", "1"]),
    ("lz11", []),
    ("crilayla", []),
]


@pytest.mark.parametrize("fmt, options", FORMATS, ids=[f + "".join(o) for f, o in FORMATS])
def test_round_trip(tmp_path, fmt, options):
    put(tmp_path, "asset.bin", TEXT)
    before = snapshot(tmp_path)
    mindisp = int(options[1]) if options else 0
    expected = packcodecs.pack(TEXT, fmt, mindisp=mindisp)
    packed = f"asset.bin.{fmt}"

    result = run("pack", "--format", fmt, *options, "asset.bin", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"asset.bin -> {packed}: {len(TEXT)} -> {len(expected)} bytes\n"
    assert (tmp_path / packed).read_bytes() == expected

    result = run("info", packed, cwd=tmp_path)
    percent = 100 * len(expected) / len(TEXT)
    assert result.stdout == f"{packed}: {fmt}, {len(expected)} -> {len(TEXT)} bytes ({percent:.1f}%)\n"

    result = run("check", packed, cwd=tmp_path)
    verdict = "identical" if fmt == "crilayla" else f"identical with mindisp {mindisp}"
    assert (result.returncode, result.stdout) == (0, f"{packed}: {fmt}, {verdict}\n")

    (tmp_path / "out").mkdir()
    result = run("unpack", "-o", "out", packed, cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"{packed} -> out/asset.bin: {len(expected)} -> {len(TEXT)} bytes\n"
    assert (tmp_path / "out" / "asset.bin").read_bytes() == TEXT
    assert {k: v for k, v in snapshot(tmp_path).items() if k in before} == before


def test_rle_unpacks(tmp_path):
    put(tmp_path, "title.rle", bytes.fromhex("30 07 00 00 02 61 62 63 81 71"))
    put(tmp_path, "title.dat", bytes.fromhex("30 03 00 00 80 7a"))
    result = run("unpack", "title.rle", "title.dat", cwd=tmp_path)
    assert result.returncode == 0
    assert (tmp_path / "title").read_bytes() == b"abcqqqq"
    assert (tmp_path / "title.dat.unpacked").read_bytes() == b"zzz"


@pytest.mark.parametrize("fmt", ["lz10", "lz11"])
def test_header_form_at_the_size_boundary(tmp_path, fmt):
    sizes = {"short": (1 << 24) - 1, "long": 1 << 24}
    for name, size in sizes.items():
        put(tmp_path, name, bytes(size - 1) + b"\1")
    result = run("pack", "--format", fmt, *sizes, cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    short, long = ((tmp_path / f"{name}.{fmt}").read_bytes() for name in sizes)
    assert short[:4] == bytes([packcodecs._header.FORMAT_TYPES[fmt]]) + b"\xff\xff\xff"
    assert long[:8] == bytes([packcodecs._header.FORMAT_TYPES[fmt]]) + bytes.fromhex("00000000000001")

    (tmp_path / "out").mkdir()
    result = run("unpack", "-o", "out", f"short.{fmt}", f"long.{fmt}", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    for name, size in sizes.items():
        assert (tmp_path / "out" / name).read_bytes() == bytes(size - 1) + b"\1"


GOOD = packcodecs.pack(TEXT, "lz11")

BAD_FILES = [
    ("missing file", None, "No such file or directory"),
    ("unknown type byte", b"\x24\x10\x00\x00" + TEXT, "Unknown type byte 0x24"),
    ("text", TEXT, "Unknown type byte 0x7A"),
    ("truncated header", b"\x11\x10", "Header is shorter than 4 bytes."),
    ("truncated stream", GOOD[:-3], "Not enough data."),
    ("crilayla cut", packcodecs.pack(TEXT, "crilayla")[:-1], "Not enough data."),
]


@pytest.mark.parametrize("data, message", [c[1:] for c in BAD_FILES],
                         ids=[c[0] for c in BAD_FILES])
@pytest.mark.parametrize("command", ["unpack", "check"])
def test_bad_files_fail_alone(tmp_path, command, data, message):
    put(tmp_path, "a.lz11", GOOD)
    if data is not None:
        put(tmp_path, "bad.lz11", data)
    put(tmp_path, "z.lz11", GOOD)
    before = snapshot(tmp_path)
    result = run(command, "a.lz11", "bad.lz11", "z.lz11", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith("bad.lz11: ") and message in result.stderr
    assert len(result.stderr.splitlines()) == 1
    assert [line.split()[0].rstrip(":") for line in result.stdout.splitlines()] \
        == ["a.lz11", "z.lz11"]
    after = snapshot(tmp_path)
    assert {k: v for k, v in after.items() if k in before} == before
    assert "bad" not in after


def test_info_refuses_what_it_does_not_recognise(tmp_path):
    put(tmp_path, "a.lz11", GOOD)
    put(tmp_path, "notes.txt", TEXT)
    result = run("info", "notes.txt", "a.lz11", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == "notes.txt: not a recognised LZ10, LZ11, RLE or CRILAYLA file\n"
    assert result.stdout.startswith("a.lz11: lz11, ")


def test_check_reports_streams_made_otherwise(tmp_path):
    put(tmp_path, "literals.lz10", bytes.fromhex("10 08 00 00 00") + b"a" * 8)
    put(tmp_path, "padded.crilayla", packcodecs.pack(TEXT, "crilayla") + b"\0")
    put(tmp_path, "made.lz10", packcodecs.pack(b"abc" * 20, "lz10"))
    result = run("check", "literals.lz10", "padded.crilayla", "made.lz10", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout.splitlines() == [
        "literals.lz10: lz10, not identical with mindisp 0 or 1",
        "padded.crilayla: crilayla, not identical",
        "made.lz10: lz10, identical with mindisp 0 and 1",
    ]


def test_existing_output_is_kept_unless_forced(tmp_path):
    put(tmp_path, "asset.bin", TEXT)
    put(tmp_path, "asset.bin.lz10", b"keep")
    result = run("pack", "--format", "lz10", "asset.bin", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == "asset.bin: asset.bin.lz10 exists (--force replaces it)\n"
    assert (tmp_path / "asset.bin.lz10").read_bytes() == b"keep"

    result = run("pack", "--format", "lz10", "--force", "asset.bin", cwd=tmp_path)
    assert result.returncode == 0
    assert (tmp_path / "asset.bin.lz10").read_bytes() == packcodecs.pack(TEXT, "lz10")


def test_force_never_writes_over_an_input(tmp_path):
    # "map.lz10" unpacks to "map", which is itself an input of the run.
    put(tmp_path, "map", GOOD)
    put(tmp_path, "map.lz10", packcodecs.pack(b"other", "lz10"))
    result = run("unpack", "--force", "map", "map.lz10", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == "map.lz10: map is one of the inputs\n"
    assert (tmp_path / "map").read_bytes() == GOOD
    assert (tmp_path / "map.unpacked").read_bytes() == TEXT


UNWRITABLE = [
    ("folder is a file", "plain", "Not a directory"),
    ("folder is missing", "missing", "No such file or directory"),
]


@pytest.mark.parametrize("folder, message", [c[1:] for c in UNWRITABLE],
                         ids=[c[0] for c in UNWRITABLE])
def test_unwritable_output_folder(tmp_path, folder, message):
    put(tmp_path, "plain", b"")
    put(tmp_path, "asset.bin", TEXT)
    before = snapshot(tmp_path)
    result = run("pack", "--format", "lz11", "-o", folder, "asset.bin", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith(f"asset.bin: {folder}/asset.bin.lz11")
    assert message in result.stderr and "Traceback" not in result.stderr
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("step", ["write", "fsync", "replace"])
def test_failed_write_leaves_nothing(tmp_path, monkeypatch, capsys, step):
    put(tmp_path, "asset.bin", TEXT)
    before = snapshot(tmp_path)

    def full(*args):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    class FullDisk(io.FileIO):
        write = full

    if step == "write":
        monkeypatch.setattr(os, "fdopen", lambda descriptor, mode: FullDisk(descriptor, mode))
    else:
        monkeypatch.setattr(os, step, full)
    status = cli.main(["pack", "--format", "lz10", str(tmp_path / "asset.bin")])
    monkeypatch.undo()
    assert status == 1
    source = tmp_path / "asset.bin"
    assert capsys.readouterr().err == f"{source}: {source}.lz10: No space left on device\n"
    assert snapshot(tmp_path) == before


USAGE_ERRORS = [
    ("rle has no encoder", ["pack", "--format", "rle", "a"], "no RLE encoder"),
    ("format required", ["pack", "a"], "--format"),
    ("mindisp for crilayla", ["pack", "--format", "crilayla", "--mindisp", "1", "a"],
     "--mindisp applies to lz10 and lz11 only"),
    ("mindisp past the window", ["pack", "--format", "lz10", "--mindisp", "4097", "a"],
     "from 0 to 4096"),
    ("no files", ["unpack"], "FILE"),
    ("no command", [], "COMMAND"),
]


@pytest.mark.parametrize("args, message", [c[1:] for c in USAGE_ERRORS],
                         ids=[c[0] for c in USAGE_ERRORS])
def test_usage_errors(tmp_path, args, message):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert message in result.stderr and result.stdout == ""
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("command", ["info", "unpack", "pack", "check"])
def test_help_of_each_command(tmp_path, command):
    result = run(command, "--help", cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.startswith(f"usage: packcodecs {command} ")


class Terminal(io.StringIO):
    def isatty(self):
        return True


PROGRESS = [
    ("many files on a terminal", Terminal, [0] * 8, True),
    ("few files on a terminal", Terminal, [0] * 7, False),
    ("one large file on a terminal", Terminal, [16 << 20], True),
    ("one smaller file on a terminal", Terminal, [(16 << 20) - 1], False),
    ("many files into a pipe", io.StringIO, [0] * 8, False),
]


@pytest.mark.parametrize("stream, sizes, shown", [c[1:] for c in PROGRESS],
                         ids=[c[0] for c in PROGRESS])
def test_progress_line(tmp_path, capsys, stream, sizes, shown):
    names = []
    for index, size in enumerate(sizes):
        path = tmp_path / f"f{index}"
        with open(path, "wb") as sparse:
            sparse.truncate(size)
        names.append(str(path))
    stderr = stream()
    assert cli.run(names, lambda name: (name + " done", True), stderr) == 0
    assert capsys.readouterr().out.splitlines() == [n + " done" for n in names]
    # Each progress line is wiped before the file's own line is printed.
    steps = [f"\r\x1b[K[{i + 1}/{len(names)}] {name}\r\x1b[K" for i, name in enumerate(names)]
    assert stderr.getvalue() == ("".join(steps) if shown else "")


def test_outputs_get_the_usual_permissions(tmp_path):
    put(tmp_path, "asset.bin", TEXT)
    umask = os.umask(0)
    os.umask(umask)
    assert run("pack", "--format", "lz10", "asset.bin", cwd=tmp_path).returncode == 0
    assert (tmp_path / "asset.bin.lz10").stat().st_mode & 0o777 == 0o666 & ~umask


@pytest.mark.skipif(IS_PYPY, reason="the PyPy host runs the package from the source tree")
def test_console_script_is_installed(tmp_path):
    script = Path(sys.executable).with_name("packcodecs")
    result = subprocess.run([str(script), "info", "--help"], capture_output=True, text=True)
    assert result.returncode == 0
    assert result.stdout.startswith("usage: packcodecs info ")

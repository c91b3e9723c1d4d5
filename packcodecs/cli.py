"""The packcodecs command line: info, unpack, pack and check over files.

Each file gives one line on stdout, or one `FILE: message` line on stderr.
The exit status is 0 when every file succeeded, 1 when any failed (for
`check`, also when any file is not identical) and 2 for a usage error.
"""
from __future__ import annotations

import argparse
import os
import secrets
import sys
import textwrap
from pathlib import Path
from typing import Callable, Optional, Sequence, Set, TextIO, Tuple

from . import FORMATS, MAX_MINDISP, NO_RLE_ENCODER, check, detect, pack, unpack

# Extensions that `unpack` strips and `pack` adds: the format's name.
EXTENSIONS = tuple("." + name for name in FORMATS)
UNPACKED_EXTENSION = ".unpacked"
# A progress line is worth showing from this many files or bytes on.
PROGRESS_FILES = 8
PROGRESS_BYTES = 16 << 20

DESCRIPTION = (
    "Unpack, pack and check LZ10, LZ11 and RLE files behind their 4- or 8-byte "
    "header (a type byte, then the decompressed size) and CRILAYLA containers. "
    "Each command takes one or many files and prints one line per file on stdout; "
    "errors go to stderr as FILE: message. The exit status is 0 when every file "
    "succeeded, 1 otherwise, 2 for a usage error.")

WRITING = (
    "The output goes beside each input, or into DIR with -o. It is written under a "
    "temporary name in its folder and renamed when complete, so no partial file is "
    "left; an existing file is not replaced unless --force is given, and no input "
    "is ever written.")


class Refused(Exception):
    """A file that is not processed, for a reason stated in the message."""


Job = Callable[[str], Tuple[str, bool]]


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command == "pack":
        if args.mindisp is not None and args.format == "crilayla":
            args.usage.error("--mindisp applies to lz10 and lz11 only")
    try:
        return run(args.files, job_for(args), sys.stderr)
    except KeyboardInterrupt:
        return 130


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="packcodecs", description=paragraphs(DESCRIPTION),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    info = add_command(commands, "info", "print format, sizes and ratio of each file",
                       "Print FILE: FORMAT, PACKED -> UNPACKED bytes (PACKED as a "
                       "percentage of UNPACKED) for each file. Reads the header and "
                       "tries the first bytes of the stream only: a file that passes "
                       "may still fail to unpack.")
    check_ = add_command(commands, "check", "whether repacking gives each file back",
                         "Unpack each file, pack it again with the same format (LZ10 "
                         "and LZ11 with --mindisp 0 and 1) and print whether the "
                         "result equals the file byte for byte, and with which "
                         "mindisp. The whole file is compared, header and trailing "
                         "bytes included. A file that is not identical makes the exit "
                         "status 1. RLE files cannot be checked: there is no RLE "
                         "encoder.")
    unpack_ = add_command(commands, "unpack", "decompress each file",
                          "Decompress each file to its name without the extension "
                          f"{', '.join(EXTENSIONS)} when it has one, else to its name "
                          f"with {UNPACKED_EXTENSION} added.\n\n" + WRITING)
    pack_ = add_command(commands, "pack", "compress each file",
                        "Compress each file to its name with .FORMAT added (font.bin "
                        "to font.bin.lz10). LZ10 and LZ11 get the 4-byte header below "
                        "16 MiB and the 8-byte one from there on; CRILAYLA is its own "
                        "container.\n\n" + WRITING)
    pack_.add_argument("--format", required=True, type=format_argument,
                       metavar="{lz10,lz11,crilayla}", help="the format to write")
    pack_.add_argument("--mindisp", type=mindisp_argument, metavar="N",
                       help="LZ10 and LZ11: never use distances 1 to N "
                            f"(0 to {MAX_MINDISP}; default 0, every distance)")
    for command in (unpack_, pack_):
        command.add_argument("-o", "--output", metavar="DIR", type=Path,
                             help="write into DIR instead of beside each input")
        command.add_argument("-f", "--force", action="store_true",
                             help="replace output files that exist")
    for command in (info, check_, unpack_, pack_):
        command.add_argument("files", nargs="+", metavar="FILE")
        command.set_defaults(usage=command)
    return parser


def add_command(commands, name: str, summary: str, description: str) -> argparse.ArgumentParser:
    return commands.add_parser(name, help=summary, description=paragraphs(description),
                               formatter_class=argparse.RawDescriptionHelpFormatter)


def paragraphs(text: str) -> str:
    """`text` filled to the width of argparse's help, keeping its paragraphs."""
    return "\n\n".join(textwrap.fill(part, 78) for part in text.split("\n\n"))


def format_argument(text: str) -> str:
    if text == "rle":
        raise argparse.ArgumentTypeError(NO_RLE_ENCODER)
    if text not in FORMATS:
        raise argparse.ArgumentTypeError(f"invalid format {text!r} (lz10, lz11 or crilayla)")
    return text


def mindisp_argument(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= MAX_MINDISP:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number from 0 to {MAX_MINDISP}")
    return value


def job_for(args: argparse.Namespace) -> Job:
    if args.command == "info":
        return info_line
    if args.command == "check":
        return check_line
    writer = Writer(args.output, args.force, args.files)
    if args.command == "unpack":
        return lambda name: writer.convert(name, unpacked_name(name), unpack)
    mindisp = args.mindisp or 0
    return lambda name: writer.convert(
        name, f"{os.path.basename(name)}.{args.format}",
        lambda data: pack(data, args.format, mindisp=mindisp))


def run(files: Sequence[str], job: Job, stderr: TextIO) -> int:
    """Apply `job` to each file; 0 when every file succeeded, else 1."""
    progress = Progress(stderr, files)
    failed = False
    for index, name in enumerate(files):
        progress.show(index, name)
        try:
            line, ok = job(name)
        except (OSError, ValueError, MemoryError, Refused) as error:
            progress.clear()
            print(f"{name}: {describe(error, name)}", file=stderr, flush=True)
            failed = True
            continue
        progress.clear()
        print(line, flush=True)
        failed = failed or not ok
    return 1 if failed else 0


def describe(error: BaseException, name: str) -> str:
    if isinstance(error, MemoryError):
        return "out of memory"
    if isinstance(error, OSError) and error.strerror:
        if error.filename is not None and os.fspath(error.filename) != name:
            return f"{error.filename}: {error.strerror}"
        return error.strerror
    return str(error)


def ratio(packed: int, unpacked: int) -> str:
    return f" ({100 * packed / unpacked:.1f}%)" if unpacked else ""


def info_line(name: str) -> Tuple[str, bool]:
    blob = Path(name).read_bytes()
    found = detect(blob)
    if found is None:
        raise Refused("not a recognised LZ10, LZ11, RLE or CRILAYLA file")
    return (f"{name}: {found.format}, {len(blob)} -> {found.size} bytes"
            f"{ratio(len(blob), found.size)}", True)


def check_line(name: str) -> Tuple[str, bool]:
    result = check(Path(name).read_bytes())
    if result.format == "crilayla":
        verdict = "identical" if result.identical else "not identical"
    elif result.identical:
        settings = " and ".join(str(m) for m in result.mindisps)
        verdict = f"identical with mindisp {settings}"
    else:
        verdict = "not identical with mindisp 0 or 1"
    return f"{name}: {result.format}, {verdict}", result.identical


def unpacked_name(name: str) -> str:
    base = os.path.basename(name)
    root, extension = os.path.splitext(base)
    return root if extension in EXTENSIONS else base + UNPACKED_EXTENSION


class Writer:
    """Writes each output whole or not at all, never over an input."""

    def __init__(self, folder: Optional[Path], force: bool, inputs: Sequence[str]) -> None:
        self.folder = folder
        self.force = force
        self.inputs = identities(inputs)

    def convert(self, name: str, output_name: str,
                transform: Callable[[bytes], bytes]) -> Tuple[str, bool]:
        source = Path(name)
        blob = source.read_bytes()
        target = (self.folder if self.folder is not None else source.parent) / output_name
        self.refuse_target(target)
        data = transform(blob)
        self.write(target, data)
        return f"{name} -> {target}: {len(blob)} -> {len(data)} bytes", True

    def refuse_target(self, target: Path) -> None:
        if not os.path.lexists(target):
            return
        if not self.force:
            raise Refused(f"{target} exists (--force replaces it)")
        if identity(target) in self.inputs:
            raise Refused(f"{target} is one of the inputs")

    def write(self, target: Path, data: bytes) -> None:
        try:
            temporary, handle = create_beside(target)
        except OSError as error:
            raise about(error, target) from None
        try:
            with handle:
                handle.write(data)
                handle.flush()
                os.fsync(handle.fileno())
            self.refuse_target(target)
            os.replace(temporary, target)
        except OSError as error:
            remove_quietly(temporary)
            raise about(error, target) from None
        except BaseException:
            remove_quietly(temporary)
            raise


def create_beside(target: Path):
    """A new file of a name of its own in the target's folder, open for writing.

    It is created with the usual permissions (0666 less the umask), which the
    rename then hands on to the target.
    """
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    while True:
        temporary = target.with_name(f".{target.name}.{secrets.token_hex(4)}.tmp")
        try:
            descriptor = os.open(temporary, flags, 0o666)
        except FileExistsError:
            continue
        return temporary, os.fdopen(descriptor, "wb")


def about(error: OSError, target: Path) -> OSError:
    """`error` as a failure to write `target`, not the temporary file."""
    return OSError(error.errno, error.strerror, str(target))


def remove_quietly(path: Path) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def identity(path) -> Optional[Tuple[int, int]]:
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def identities(paths: Sequence[str]) -> Set[Tuple[int, int]]:
    return {key for key in map(identity, paths) if key is not None}


class Progress:
    """A `[3/120] FILE` line on stderr, kept beneath the output lines.

    Shown only when stderr is a terminal and the run is long: many files, or
    many bytes in all.
    """

    def __init__(self, stream: TextIO, files: Sequence[str]) -> None:
        self.stream = stream
        self.total = len(files)
        self.enabled = stream.isatty() and (
            self.total >= PROGRESS_FILES or total_size(files) >= PROGRESS_BYTES)
        self.shown = False

    def show(self, index: int, name: str) -> None:
        if self.enabled:
            self.stream.write(f"\r\x1b[K[{index + 1}/{self.total}] {name}")
            self.stream.flush()
            self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False


def total_size(files: Sequence[str]) -> int:
    total = 0
    for name in files:
        try:
            total += os.stat(name).st_size
        except OSError:
            pass
    return total

"""Headered LZ10, LZ11 and RLE files and CRILAYLA containers.

The modules `slidepack`, `tailpack` and `sundrypack` work on bare streams.
This package reads and writes the files that hold them: an LZ10, LZ11 or RLE
stream behind its type byte and decompressed size, or a CRILAYLA container,
which carries its own header.

    detect(blob)   the format and declared size of a file, or None
    unpack(blob)   the decompressed bytes
    pack(data, fmt, mindisp=0)
                   a headered LZ10 or LZ11 stream, or a CRILAYLA container
    check(blob)    whether packing the unpacked bytes again gives the file
"""
from __future__ import annotations

from typing import NamedTuple, Optional, Tuple

import slidepack
import sundrypack
import tailpack

from . import _header

__all__ = ["FORMATS", "Detected", "Checked", "detect", "unpack", "pack", "check"]

FORMATS = ("lz10", "lz11", "rle", "crilayla")

SIGNATURE = b"CRILAYLA"
# Signature, decompressed size, compressed size.
CONTAINER_HEADER = 16
RAW_PREFIX = 256
# The LZ encoders' settings in use: every distance, or all but distance 1.
LZ_MINDISPS = (0, 1)
MAX_MINDISP = 4096
# Output bytes that detect() decodes to try a stream.
TRIAL_LENGTH = 1024

NO_RLE_ENCODER = ("This library has no RLE encoder: RLE streams can be unpacked "
                  "but not packed or checked.")

DECODERS = {
    "lz10": lambda stream, size: slidepack.decompressLZ10(stream, size, 1),
    "lz11": lambda stream, size: slidepack.decompressLZ11(stream, size, 1),
    "rle": sundrypack.decompressRLE,
}
ENCODERS = {"lz10": slidepack.compressLZ10, "lz11": slidepack.compressLZ11}


class Detected(NamedTuple):
    """What `detect` found: the format and the length `unpack` returns."""

    format: str
    size: int


class Checked(NamedTuple):
    """What `check` found.

    `mindisps` holds the LZ encoder settings that give the file back byte
    for byte; it is empty for CRILAYLA, whose encoder has no setting.
    """

    format: str
    identical: bool
    mindisps: Tuple[int, ...]


def detect(blob: bytes) -> Optional[Detected]:
    """The format of `blob` and its decompressed size, or None.

    A CRILAYLA container is recognised by its signature, a complete 16-byte
    header with a size that is not negative, and a length that holds the
    stream and the 256 raw bytes it declares. An LZ10, LZ11 or RLE file is
    recognised by its type byte (0x10, 0x11, 0x30), a complete header, a
    declared size that a stream of the remaining length can reach, and a
    trial decode of its first 1024 bytes. Nothing past those bytes is read,
    so a file that passes may still fail to unpack. The type byte is weak
    evidence: data that happens to begin with 0x10, 0x11 or 0x30 (an ASCII
    "0", for RLE, which decodes almost anything) and a plausible size is
    taken for a stream, and a file that begins with a type byte and three
    zero bytes reads as an empty one (unless a 32-bit size of 2^24 or more
    follows).
    """
    blob = bytes(blob)
    if blob.startswith(SIGNATURE):
        return _detect_container(blob)
    try:
        header = _header.read(blob)
        stream = _stream(blob, header)
        DECODERS[header.format](stream, min(header.size, TRIAL_LENGTH))
    except ValueError:
        return None
    return Detected(header.format, header.size)


def _detect_container(blob: bytes) -> Optional[Detected]:
    if len(blob) < CONTAINER_HEADER:
        return None
    size = int.from_bytes(blob[8:12], "little", signed=True)
    stream_length = int.from_bytes(blob[12:16], "little")
    if size < 0 or CONTAINER_HEADER + stream_length + RAW_PREFIX > len(blob):
        return None
    return Detected("crilayla", RAW_PREFIX + size)


def _stream(blob: bytes, header: _header.Header) -> bytes:
    """The stream after `header`, once its declared size proves reachable.

    The decoders allocate the declared size before they read: a few bytes
    that declare gigabytes are turned away here.
    """
    stream = blob[header.length:]
    if header.size > _header.most_produced(header.format, len(stream)):
        raise ValueError("Not enough data.")
    return stream


def unpack(blob: bytes) -> bytes:
    """The decompressed bytes of a headered stream or a CRILAYLA container.

    LZ back-references are read with `dispextra` 1, as the common encoders
    write them; bytes after the stream or the container are ignored. Raises
    the codecs' ValueError for a damaged stream, and ValueError for an
    unknown type byte or a header cut short.

    >>> unpack(bytes.fromhex("10 04 00 00 40 61 00 00"))
    b'aaaa'
    """
    blob = bytes(blob)
    if blob.startswith(SIGNATURE):
        return tailpack.decompressCRILAYLA(blob)
    header = _header.read(blob)
    return DECODERS[header.format](_stream(blob, header), header.size)


def pack(data: bytes, fmt: str, *, mindisp: int = 0) -> bytes:
    """`data` as a headered LZ10 or LZ11 stream, or a CRILAYLA container.

    The header takes the 4-byte form below 2^24 bytes and the 8-byte form
    from there up to 2^32 - 1; longer data raises ValueError. `mindisp`
    (LZ only, 0 to 4096) keeps distances 1 to `mindisp` out of the stream:
    0 allows every distance, 1 is the other setting in common use. There is
    no RLE encoder, and "rle" raises ValueError saying so.

    >>> pack(b"aaaa", "lz10").hex(" ")
    '10 04 00 00 40 61 00 00'
    """
    data = bytes(data)
    if fmt == "rle":
        raise ValueError(NO_RLE_ENCODER)
    if fmt == "crilayla":
        if mindisp:
            raise ValueError("mindisp applies to LZ10 and LZ11 only.")
        return tailpack.compressCRILAYLA(data)
    if fmt not in ENCODERS:
        raise ValueError(f"Unknown format {fmt!r}: expected one of {', '.join(FORMATS)}.")
    if not 0 <= mindisp <= MAX_MINDISP:
        raise ValueError(f"mindisp must be from 0 to {MAX_MINDISP}.")
    header = _header.write(fmt, len(data))
    return header + ENCODERS[fmt](data, mindisp)


def check(blob: bytes) -> Checked:
    """Whether packing the unpacked `blob` again gives `blob` byte for byte.

    The whole file is compared, header and any bytes after the stream
    included. LZ streams are packed with `mindisp` 0 and 1; the result names
    the settings that match. An RLE file raises ValueError (no encoder).

    >>> check(pack(b"abcabcabc", "lz11"))
    Checked(format='lz11', identical=True, mindisps=(0, 1))
    """
    blob = bytes(blob)
    if blob.startswith(SIGNATURE):
        repacked = pack(unpack(blob), "crilayla")
        return Checked("crilayla", repacked == blob, ())
    fmt = _header.read(blob).format
    if fmt == "rle":
        raise ValueError(NO_RLE_ENCODER)
    data = unpack(blob)
    matching = tuple(m for m in LZ_MINDISPS if pack(data, fmt, mindisp=m) == blob)
    return Checked(fmt, bool(matching), matching)

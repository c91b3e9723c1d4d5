"""The header in front of LZ10, LZ11 and RLE streams in archives.

A type byte, then the decompressed size as a 24-bit little-endian number
(the 4-byte form). Sizes of 2^24 bytes and more do not fit: the 24-bit field
is 0 and a 32-bit little-endian size follows (the 8-byte form).

A 24-bit size of 0 is read as the 8-byte form only when 8 bytes are there and
their 32-bit size is 2^24 or more, that is, only when the 4-byte form could
not have said it; otherwise it is the 4-byte header of an empty stream. That
reads back every header `write` makes, and a 4-byte form with size 0 means
what it says.
"""
from __future__ import annotations

from typing import NamedTuple

TYPE_BYTES = {0x10: "lz10", 0x11: "lz11", 0x30: "rle"}
FORMAT_TYPES = {name: byte for byte, name in TYPE_BYTES.items()}

SHORT_LIMIT = 1 << 24
LONG_LIMIT = 1 << 32

TRUNCATED = "Header is shorter than 4 bytes."


class Header(NamedTuple):
    format: str
    size: int
    length: int


def unknown_type(byte: int) -> str:
    return (f"Unknown type byte 0x{byte:02X}: not LZ10 (0x10), LZ11 (0x11), "
            "RLE (0x30) or a CRILAYLA container.")


def read(blob: bytes) -> Header:
    """The header at the start of `blob`; ValueError when there is none."""
    if not blob:
        raise ValueError(TRUNCATED)
    name = TYPE_BYTES.get(blob[0])
    if name is None:
        raise ValueError(unknown_type(blob[0]))
    if len(blob) < 4:
        raise ValueError(TRUNCATED)
    size = int.from_bytes(blob[1:4], "little")
    if size == 0 and len(blob) >= 8:
        long_size = int.from_bytes(blob[4:8], "little")
        if long_size >= SHORT_LIMIT:
            return Header(name, long_size, 8)
    return Header(name, size, 4)


def write(name: str, size: int) -> bytes:
    """The shortest header that declares `size` bytes of format `name`."""
    kind = bytes([FORMAT_TYPES[name]])
    if size < SHORT_LIMIT:
        return kind + size.to_bytes(3, "little")
    if size < LONG_LIMIT:
        return kind + bytes(3) + size.to_bytes(4, "little")
    raise ValueError(f"{size} bytes are too many for a stream header "
                     f"(at most {LONG_LIMIT - 1}).")


def most_produced(name: str, stream_length: int) -> int:
    """The most bytes a stream of `stream_length` bytes can decode to.

    The densest token of each format: an LZ10 back-reference of 2 bytes
    copies 18, an LZ11 one of 4 bytes 65808, an RLE run of 2 bytes 130.
    Flag bytes only lower the figure.
    """
    per_byte = {"lz10": 9, "lz11": 16452, "rle": 65}[name]
    return stream_length * per_byte

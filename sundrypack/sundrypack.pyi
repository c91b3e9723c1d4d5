"""Misc functions."""

def decompressRLE(data: bytes | str, decomplength: int) -> bytes:
    """Decompress RLE data."""

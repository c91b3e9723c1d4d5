"""LZSS functions."""

def decompressLZ10(data: bytes | str, decomplength: int, dispextra: int) -> bytes:
    """Decompress lz10 data."""

def decompressLZ11(data: bytes | str, decomplength: int, dispextra: int) -> bytes:
    """Decompress lz11 data."""

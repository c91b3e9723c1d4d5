"""LZSS functions."""

def decompressLZ10(data: bytes | str, decomplength: int, dispextra: int) -> bytes:
    """Decompress lz10 data."""

def compressLZ10(indata: bytes | str, mindisp: int) -> bytes:
    """Compress lz10 data."""

def decompressLZ11(data: bytes | str, decomplength: int, dispextra: int) -> bytes:
    """Decompress lz11 data."""

def compressLZ11(indata: bytes | str, mindisp: int) -> bytes:
    """Compress lz11 data."""

"""CRILAYLA functions."""

def compressCRILAYLA(indata: bytes | str) -> bytes:
    """Compress CRILAYLA data."""

def decompressCRILAYLA(indata: bytes | str) -> bytes:
    """Decompress CRILAYLA data."""

"""CRILAYLA functions."""

def decompressCRILAYLA(indata: bytes | str) -> bytes:
    """Decompress CRILAYLA data."""

"""Straightforward decoders and stream writers for the four formats.

The decoders follow the formats step by step (the LZ10 one through its
4096-byte history ring) and raise the same errors as the modules, so that the
modules can be compared with them on any input. The writers turn a list of
tokens into a stream, for generating valid streams of known content.
"""

NOT_ENOUGH = "Not enough data."
TOO_FAR = "Cannot go back more than already written."
NO_SIGNATURE = "No CRILAYLA signature."
NEGATIVE_SIZE = "Negative decompressed size."
OVERRUNS_PREFIX = "Back-reference runs over the raw prefix."


def outcome(function, *args):
    """The result, or the ValueError's message, of one call."""
    try:
        return function(*args)
    except ValueError as error:
        return str(error)


def wrap32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


# --- LZ10 and LZ11 ---------------------------------------------------------

def _longest_output(k, block_bytes, longest, leftover):
    """The most that k stream bytes give: whole blocks of eight tokens of
    the longest output, then a last block of a flag byte and token bytes;
    leftover[b] is the most that b bytes too few for another such token give
    (len(leftover) is that token's size)."""
    whole, last = divmod(k, block_bytes)
    token_bytes = max(last - 1, 0)
    size = len(leftover)
    return (whole * 8 + token_bytes // size) * longest + leftover[token_bytes % size]


def lz10_most(k):
    """Every token may be an 18-byte reference (distances of 0 or below read
    the zeroed ring); an odd byte left is a literal."""
    return _longest_output(k, 17, 18, (0, 1))


def lz11_most(k):
    """The first token is a literal; after it 65808-byte references, the
    bytes left as the longest token of their size."""
    if k < 2:
        return 0
    return _longest_output(k + 3, 33, 65808, (0, 1, 16, 272)) - 65807


def _lz_blocks(data, decomplength, out, put, reference):
    """The block loop of both formats; `reference` reads one back-reference
    at data[i], copies it through `put` and returns the index past it."""
    i = 0
    while len(out) < decomplength:
        if i >= len(data):
            raise ValueError(NOT_ENOUGH)
        flags = data[i]
        i += 1
        for bit in range(7, -1, -1):
            if len(out) >= decomplength:
                break
            if flags >> bit & 1:
                i = reference(data, i)
                continue
            if i >= len(data):
                raise ValueError(NOT_ENOUGH)
            put(data[i])
            i += 1
    return bytes(out)


def lz10_decode(data, decomplength, dispextra):
    if decomplength > lz10_most(len(data)):
        raise ValueError(NOT_ENOUGH)
    ring = bytearray(4096)
    out = bytearray()

    def put(byte):
        ring[len(out) % 4096] = byte
        out.append(byte)

    def reference(data, i):
        if i + 1 >= len(data):
            raise ValueError(NOT_ENOUGH)
        length = (data[i] >> 4) + 3
        distance = wrap32(((data[i] & 0xF) << 8 | data[i + 1]) + dispextra)
        if len(out) < distance:
            raise ValueError(TOO_FAR)
        for _ in range(length):
            if len(out) >= decomplength:
                break
            put(ring[(len(out) + 4096 - distance) & 0xFFF])
        return i + 2

    return _lz_blocks(data, decomplength, out, put, reference)


def lz11_decode(data, decomplength, dispextra):
    if decomplength > lz11_most(len(data)):
        raise ValueError(NOT_ENOUGH)
    out = bytearray()

    def reference(data, i):
        if i >= len(data):
            raise ValueError(NOT_ENOUGH)
        size = {0: 3, 1: 4}.get(data[i] >> 4, 2)
        if len(data) - i < size:
            raise ValueError(NOT_ENOUGH)
        t = data[i:i + size]
        if size == 2:
            length, field = (t[0] >> 4) + 1, (t[0] & 0xF) << 8 | t[1]
        elif size == 3:
            length = ((t[0] & 0xF) << 4 | t[1] >> 4) + 17
            field = (t[1] & 0xF) << 8 | t[2]
        else:
            length = ((t[0] & 0xF) << 12 | t[1] << 4 | t[2] >> 4) + 273
            field = (t[2] & 0xF) << 8 | t[3]
        distance = wrap32(field + dispextra)
        if distance <= 0 or distance > len(out):
            raise ValueError(TOO_FAR)
        for _ in range(length):
            if len(out) >= decomplength:
                break
            out.append(out[-distance])
        return i + size

    return _lz_blocks(data, decomplength, out, out.append, reference)


def lz10_reference(length, field):
    assert 3 <= length <= 18 and 0 <= field < 4096
    return bytes([(length - 3) << 4 | field >> 8, field & 0xFF])


def lz11_reference(length, field):
    assert 3 <= length <= 65808 and 0 <= field < 4096
    if length <= 16:
        return bytes([(length - 1) << 4 | field >> 8, field & 0xFF])
    if length <= 272:
        value = length - 17
        return bytes([value >> 4, (value & 0xF) << 4 | field >> 8, field & 0xFF])
    value = length - 273
    return bytes([0x10 | value >> 12, value >> 4 & 0xFF, (value & 0xF) << 4 | field >> 8,
                  field & 0xFF])


def lz_stream(tokens, write_reference):
    """tokens: ints (literal bytes) or (length, field) pairs."""
    out = bytearray()
    for start in range(0, len(tokens), 8):
        block = tokens[start:start + 8]
        flags = 0
        body = bytearray()
        for k, token in enumerate(block):
            if isinstance(token, int):
                body.append(token)
            else:
                flags |= 0x80 >> k
                body += write_reference(*token)
        out.append(flags)
        out += body
    return bytes(out)


# --- RLE -------------------------------------------------------------------

def rle_most(k):
    """A run of 130 per pair of bytes; a control byte alone gives nothing."""
    return k // 2 * 130


def rle_decode(data, decomplength):
    if decomplength > rle_most(len(data)):
        raise ValueError(NOT_ENOUGH)
    out = bytearray()
    i = 0
    while len(out) < decomplength:
        if i >= len(data):
            raise ValueError(NOT_ENOUGH)
        control = data[i]
        i += 1
        missing = decomplength - len(out)
        if control & 0x80:
            if i >= len(data):
                raise ValueError(NOT_ENOUGH)
            out += bytes([data[i]]) * min((control & 0x7F) + 3, missing)
            i += 1
        else:
            count = (control & 0x7F) + 1
            needed = min(count, missing)
            if len(data) - i < needed:
                raise ValueError(NOT_ENOUGH)
            out += data[i:i + needed]
            i += count
    return bytes(out)


def rle_stream(groups):
    """groups: ("run", count, byte) or ("literal", bytes)."""
    out = bytearray()
    for group in groups:
        if group[0] == "run":
            _, count, byte = group
            out += bytes([0x80 | count - 3, byte])
        else:
            out += bytes([len(group[1]) - 1]) + group[1]
    return bytes(out)


# --- CRILAYLA ----------------------------------------------------------------

def crilayla_container(decompressed_size, stream, prefix):
    return (b"CRILAYLA" + decompressed_size.to_bytes(4, "little", signed=True)
            + len(stream).to_bytes(4, "little") + stream + prefix)


def crilayla_stream(tokens, front_padding=b""):
    """tokens in coding order: ints (literals) or (distance, length) pairs.

    Packs their bits eight to a byte from bit 7 down, the first byte last in
    the stream, the last partial byte zero-filled at the bottom.
    """
    bits = []

    def put(value, width):
        bits.extend(value >> shift & 1 for shift in range(width - 1, -1, -1))

    for token in tokens:
        if isinstance(token, int):
            put(0, 1)
            put(token, 8)
            continue
        distance, length = token
        put(1, 1)
        put(distance - 3, 13)
        rest = length - 3
        for width in (2, 3, 5):
            put(min(rest, (1 << width) - 1), width)
            if rest < (1 << width) - 1:
                break
            rest -= (1 << width) - 1
        else:
            while True:
                put(min(rest, 255), 8)
                if rest < 255:
                    break
                rest -= 255
    bits += [0] * (-len(bits) % 8)
    data = bytes(int("".join(map(str, bits[k:k + 8])), 2) for k in range(0, len(bits), 8))
    return front_padding + data[::-1]


def crilayla_decode(indata):
    if indata[:8] != b"CRILAYLA":
        raise ValueError(NO_SIGNATURE)
    if len(indata) < 16:
        raise ValueError(NOT_ENOUGH)
    size = int.from_bytes(indata[8:12], "little", signed=True)
    compressed = int.from_bytes(indata[12:16], "little")
    if size < 0:
        raise ValueError(NEGATIVE_SIZE)
    if len(indata) < compressed + 272:
        raise ValueError(NOT_ENOUGH)
    # No token yields more than 32 bytes per bit of stream.
    if size > 256 * compressed:
        raise ValueError(NOT_ENOUGH)
    stream = indata[16:16 + compressed]
    out = bytearray(size + 256)
    out[:256] = indata[16 + compressed:16 + compressed + 256]
    position = len(stream)
    reservoir = 0
    left = 0

    def read(width):
        nonlocal position, reservoir, left
        value = 0
        for _ in range(width):
            if left == 0:
                if position == 0:
                    raise ValueError(NOT_ENOUGH)
                position -= 1
                reservoir = stream[position]
                left = 8
            left -= 1
            value = value << 1 | reservoir >> left & 1
        return value

    produced = 0
    while produced < size:
        p = size + 255 - produced
        if read(1) == 0:
            out[p] = read(8)
            produced += 1
            continue
        distance = read(13) + 3
        if distance > produced:
            raise ValueError(TOO_FAR)
        length = 3
        widths = iter((2, 3, 5))
        while True:
            width = next(widths, 8)
            field = read(width)
            length += field
            if length > size - produced:
                raise ValueError(OVERRUNS_PREFIX)
            if field != (1 << width) - 1:
                break
        for k in range(length):
            out[p - k] = out[p - k + distance]
        produced += length
    return bytes(out)


# --- Inputs for the encoders ---------------------------------------------------

def scatter_changes(rng, unit, low, high, size):
    """`size` bytes of `unit` repeated, a random byte written every `low` to
    `high` bytes: many candidates of one length tie below the longest match."""
    out = bytearray(unit * (size // len(unit) + 1))[:size]
    at = rng.randint(low, high)
    while at < size:
        out[at] = rng.randrange(256)
        at += rng.randint(low, high)
    return bytes(out)


def stutter(rng, low, high, size):
    """"ab" repeated `low` to `high` times, then "c": cap-long matches found
    at varying depths from the far end of the window."""
    out = bytearray()
    while len(out) < size:
        out += b"ab" * rng.randint(low, high) + b"c"
    return bytes(out[:size])


def phase_shifted(rng, unit, low, high, size):
    """Stretches of `low` to `high` bytes of `unit` repeated, each starting at
    a random phase of it."""
    out = bytearray()
    while len(out) < size:
        span, phase = rng.randint(low, high), rng.randrange(len(unit))
        out += (unit * (span // len(unit) + 2))[phase:phase + span]
    return bytes(out[:size])


def symbol_runs(rng, symbols, shortest, longest, size):
    """Runs of `shortest` to `longest` bytes, each of a symbol drawn from
    `symbols`."""
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.choice(symbols)]) * rng.randint(shortest, longest)
    return bytes(out[:size])

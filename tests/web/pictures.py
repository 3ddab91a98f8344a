"""Pictures as rows of RGB bytes: PNG files read with the standard library alone, and the
comparisons the page's tests make."""

import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Picture:
    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # width * height * 3 bytes, row by row

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return self.rgb[at : at + 3]


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data):
    """An 8-bit RGB or RGBA PNG without interlacing, as the program and Chromium write them."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG")
    at = len(PNG_SIGNATURE)
    compressed = b""
    width = height = channels = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1 : start + 1 + stride])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                row[i] = (row[i] + _paeth(left, up, corner)) & 0xFF
        rows.append(bytes(row))
        previous = row
    pixels = b"".join(rows)
    if channels == 4:
        pixels = b"".join(pixels[i : i + 3] for i in range(0, len(pixels), 4))
    return Picture(width, height, pixels)


def write_png(path, picture):
    """An 8-bit RGB PNG, for looking at a picture that did not match."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    stride = picture.width * 3
    raw = b"".join(b"\0" + picture.rgb[y * stride : (y + 1) * stride]
                   for y in range(picture.height))
    header = struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(PNG_SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                   + chunk(b"IEND", b""))


def read_png_file(path):
    with open(path, "rb") as file:
        return read_png(file.read())


def differences(got, expected, masked=()):
    """Empty when the two are the same pixels outside the `masked` rectangles (x, y, width,
    height); else what differs, in words."""
    if (got.width, got.height) != (expected.width, expected.height):
        return f"{got.width}x{got.height} instead of {expected.width}x{expected.height}"

    def hidden(x, y):
        return any(mx <= x < mx + mw and my <= y < my + mh for mx, my, mw, mh in masked)

    if not masked and got.rgb == expected.rgb:
        return ""
    count = 0
    first = None
    for y in range(got.height):
        row = slice(y * got.width * 3, (y + 1) * got.width * 3)
        if got.rgb[row] == expected.rgb[row]:
            continue
        for x in range(got.width):
            if hidden(x, y) or got.pixel(x, y) == expected.pixel(x, y):
                continue
            count += 1
            if first is None:
                first = (x, y, got.pixel(x, y).hex(), expected.pixel(x, y).hex())
    if count == 0:
        return ""
    x, y, was, wanted = first
    return f"{count} pixels differ, the first at ({x}, {y}): {was} instead of {wanted}"


def scaled_differences(got, expected, scale):
    """Empty when `got` is `expected` with every pixel a `scale` by `scale` block."""
    if (got.width, got.height) != (expected.width * scale, expected.height * scale):
        return (
            f"{got.width}x{got.height} instead of "
            f"{expected.width * scale}x{expected.height * scale}"
        )
    for y in range(got.height):
        for x in range(got.width):
            if got.pixel(x, y) != expected.pixel(x // scale, y // scale):
                return (
                    f"({x}, {y}) is {got.pixel(x, y).hex()} instead of "
                    f"{expected.pixel(x // scale, y // scale).hex()}"
                )
    return ""

#!/usr/bin/env python3
"""Builds the 8x14 code page 437 glyph table from PSF console fonts.

Reads one or more gzip'd (or plain) PSF v1/v2 fonts with a Unicode table, picks the glyph of
every code page 437 byte through that table, and writes src/charset/cp437_font.cpp and
src/charset/FONT-LICENSE. The fonts are consulted in the order given, so a second file of
the same typeface can fill in the letters the first one leaves out.

    scripts/make_font.py                # the default Terminus files from console-setup
    scripts/make_font.py --preview      # also print every glyph as text

Standard library only.
"""

import argparse
import gzip
import re
import struct
import sys
import textwrap
from pathlib import Path

WIDTH_PX = 8
HEIGHT_PX = 14

CONSOLE_FONTS = Path("/usr/share/consolefonts")
CONSOLE_SETUP_DOC = Path("/usr/share/doc/console-setup-linux")

# Terminus Font 8x14 normal (ter-u14n). console-setup splits it into 512-glyph files; the
# "Full" ones carry exact Unicode tables, Vietnamese adds the Latin letters FullGreek drops.
DEFAULT_FONTS = [
    CONSOLE_FONTS / "FullGreek-Terminus14.psf.gz",
    CONSOLE_FONTS / "Vietnamese-Terminus14.psf.gz",
]
DEFAULT_FONT_NAME = "Terminus Font 4.48 (ter-u14n, 8x14 normal) by Dimitar Toshkov Zhekov"

# Bytes 0 to 31 and 127 show as pictures; byte 0 is blank, byte 255 a non-breaking space.
CP437 = (
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    + "".join(chr(c) for c in range(0x20, 0x7F))
    + "⌂"
    + "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    + "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    + "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0"
)
assert len(CP437) == 256

BLANK_BYTES = (0x00, 0x20, 0xFF)

# Other code points with the same shape, tried when a font lacks the usual one.
ALTERNATIVES = {
    "►": "▶",
    "◄": "◀",
    "Å": "\u212b",  # angstrom sign
    "µ": "μ",
    "ß": "β",
    "Ω": "\u2126",  # ohm sign
    "Σ": "∑",
    "φ": "ϕ",
    "ε": "ϵ",
    "■": "▪",
}

# Hand-drawn glyphs for what a font may lack: the pictures of the control bytes, the shades
# and half blocks, and a few accented letters. Each sheet names its glyphs on its first line.
DRAWN_SHEETS = [
    """
    ☺        ☻        ♥        ♦        ♣        ♠        •        ◘
    ........ ........ ........ ........ ........ ........ ........ ########
    ........ ........ ........ ........ ........ ........ ........ ########
    ..###... ..###... ........ ........ ..###... ...#.... ........ ########
    .#...#.. .#####.. ........ ...#.... ..###... ..###... ........ ########
    #.....#. #######. .##.##.. ..###... ##.#.##. .#####.. ........ ########
    #.#.#.#. ##.#.##. #######. .#####.. #######. #######. ..###... ##...###
    #.....#. #######. #######. #######. ##.#.##. #######. .#####.. #.....##
    ##...##. #.###.#. #######. .#####.. ...#.... .#.#.#.. .#####.. #.....##
    #.###.#. ##...##. .#####.. ..###... ..###... ...#.... ..###... ##...###
    .#...#.. .#####.. ..###... ...#.... ........ ..###... ........ ########
    ..###... ..###... ...#.... ........ ........ ........ ........ ########
    ........ ........ ........ ........ ........ ........ ........ ########
    ........ ........ ........ ........ ........ ........ ........ ########
    ........ ........ ........ ........ ........ ........ ........ ########
    """,
    """
    ○        ◙        ♂        ♀        ♪        ♫        ☼        ►
    ........ ######## ........ ........ ........ ........ ........ ........
    ........ ######## ........ ........ ........ ........ ........ ........
    ........ ######## ...####. ..###... ...##... ..#####. ...#.... ........
    ........ ######## .....##. .#...#.. ...#.#.. ..#...#. .#.#.#.. #.......
    ..###... ##...### ....#.#. .#...#.. ...#..#. ..#####. ..###... ###.....
    .#...#.. #.###.## .###.... .#...#.. ...#.... ..#...#. ###.###. #####...
    .#...#.. #.###.## #...#... ..###... ...#.... ..#...#. ..###... #######.
    .#...#.. #.###.## #...#... ...#.... ...#.... ..#.###. .#.#.#.. #####...
    ..###... ##...### #...#... .#####.. .###.... ###.###. ...#.... ###.....
    ........ ######## .###.... ...#.... ####.... ###..... ........ #.......
    ........ ######## ........ ...#.... .##..... ........ ........ ........
    ........ ######## ........ ........ ........ ........ ........ ........
    ........ ######## ........ ........ ........ ........ ........ ........
    ........ ######## ........ ........ ........ ........ ........ ........
    """,
    """
    ◄        ↕        ‼        ¶        §        ▬        ↨        ↑
    ........ ........ ........ ........ ........ ........ ........ ........
    ........ ........ ........ ........ ........ ........ ........ ........
    ........ ...#.... .#..#... ..#####. ..###... ........ ...#.... ...#....
    ......#. ..###... .#..#... .###.#.. .#...#.. ........ ..###... ..###...
    ....###. .#.#.#.. .#..#... .###.#.. .#...... ........ .#.#.#.. .#.#.#..
    ..#####. ...#.... .#..#... .###.#.. ..###... ........ ...#.... ...#....
    #######. ...#.... .#..#... ..##.#.. .#...#.. ........ ...#.... ...#....
    ..#####. ...#.... .#..#... ...#.#.. .#...#.. ........ .#.#.#.. ...#....
    ....###. .#.#.#.. .#..#... ...#.#.. ..###... #######. ..###... ...#....
    ......#. ..###... ........ ...#.#.. .....#.. #######. ...#.... ...#....
    ........ ...#.... .#..#... ...#.#.. .#...#.. #######. .#####.. ...#....
    ........ ........ .#..#... ...#.#.. ..###... ........ ........ ...#....
    ........ ........ ........ ........ ........ ........ ........ ........
    ........ ........ ........ ........ ........ ........ ........ ........
    """,
    """
    ↓        →        ←        ∟        ↔        ▲        ▼        ⌂
    ........ ........ ........ ........ ........ ........ ........ ........
    ........ ........ ........ ........ ........ ........ ........ ........
    ...#.... ........ ........ ........ ........ ........ ........ ........
    ...#.... ........ ........ ........ ........ ...#.... #######. ........
    ...#.... ....#... ..#..... ........ ..#.#... ...#.... .#####.. ...#....
    ...#.... .....#.. .#...... .#...... .#...#.. ..###... .#####.. ..#.#...
    ...#.... #######. #######. .#...... #######. ..###... ..###... .#...#..
    ...#.... .....#.. .#...... .#...... .#...#.. .#####.. ..###... #.....#.
    ...#.... ....#... ..#..... .#...... ..#.#... .#####.. ...#.... #.....#.
    .#.#.#.. ........ ........ .######. ........ #######. ...#.... #.....#.
    ..###... ........ ........ ........ ........ ........ ........ #######.
    ...#.... ........ ........ ........ ........ ........ ........ ........
    ........ ........ ........ ........ ........ ........ ........ ........
    ........ ........ ........ ........ ........ ........ ........ ........
    """,
    """
    ░        ▒        ▓        █        ▄        ▌        ▐        ▀
    #...#... #.#.#.#. .###.### ######## ........ ####.... ....#### ########
    ..#...#. .#.#.#.# ##.###.# ######## ........ ####.... ....#### ########
    #...#... #.#.#.#. .###.### ######## ........ ####.... ....#### ########
    ..#...#. .#.#.#.# ##.###.# ######## ........ ####.... ....#### ########
    #...#... #.#.#.#. .###.### ######## ........ ####.... ....#### ########
    ..#...#. .#.#.#.# ##.###.# ######## ........ ####.... ....#### ########
    #...#... #.#.#.#. .###.### ######## ........ ####.... ....#### ########
    ..#...#. .#.#.#.# ##.###.# ######## ######## ####.... ....#### ........
    #...#... #.#.#.#. .###.### ######## ######## ####.... ....#### ........
    ..#...#. .#.#.#.# ##.###.# ######## ######## ####.... ....#### ........
    #...#... #.#.#.#. .###.### ######## ######## ####.... ....#### ........
    ..#...#. .#.#.#.# ##.###.# ######## ######## ####.... ....#### ........
    #...#... #.#.#.#. .###.### ######## ######## ####.... ....#### ........
    ..#...#. .#.#.#.# ##.###.# ######## ######## ####.... ....#### ........
    """,
    """
    å        Å        ì        ò
    ........ ...##... ........ ........
    ........ ..#..#.. ........ ........
    ...##... ...##... .#...... ..#.....
    ..#..#.. ..####.. ..#..... ...#....
    ...##... .#....#. ........ ........
    ..####.. .#....#. .##..... ..####..
    ......#. .#....#. ..#..... .#....#.
    ..#####. .######. ..#..... .#....#.
    .#....#. .#....#. ..#..... .#....#.
    .#....#. .#....#. ..#..... .#....#.
    .#...##. .#....#. ..#..... .#....#.
    ..###.#. .#....#. .###.... ..####..
    ........ ........ ........ ........
    ........ ........ ........ ........
    """,
]


def parse_sheets(sheets):
    drawn = {}
    for sheet in sheets:
        lines = [line.split() for line in sheet.strip("\n").splitlines() if line.strip()]
        names, rows = lines[0], lines[1:]
        if len(rows) != HEIGHT_PX:
            sys.exit(f"drawn sheet {''.join(names)}: {len(rows)} rows, want {HEIGHT_PX}")
        for column, name in enumerate(names):
            glyph = []
            for row in rows:
                cells = row[column]
                if len(cells) != WIDTH_PX or set(cells) - set(".#"):
                    sys.exit(f"drawn glyph {name}: bad row {cells!r}")
                glyph.append(int(cells.replace("#", "1").replace(".", "0"), 2))
            if name in drawn:
                sys.exit(f"drawn glyph {name} appears twice")
            drawn[name] = bytes(glyph)
    return drawn


class PsfFont:
    """A PSF font reduced to what the table needs: 8x14 bitmaps keyed by character."""

    def __init__(self, path):
        self.path = Path(path)
        data = self.path.read_bytes()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        if data[:2] == b"\x36\x04":
            self._parse_v1(data)
        elif data[:4] == b"\x72\xb5\x4a\x86":
            self._parse_v2(data)
        else:
            sys.exit(f"{self.path}: not a PSF font")
        if (self.width, self.height) != (WIDTH_PX, HEIGHT_PX):
            sys.exit(f"{self.path}: glyphs are {self.width}x{self.height}, want 8x14")

    def _parse_v1(self, data):
        mode, char_size = data[2], data[3]
        count = 512 if mode & 0x01 else 256
        if not mode & 0x02:
            sys.exit(f"{self.path}: no Unicode table")
        self.width, self.height = 8, char_size
        self.glyphs = [data[4 + i * char_size : 4 + (i + 1) * char_size] for i in range(count)]
        table = data[4 + count * char_size :]
        entries, pos = [], 0
        for _ in range(count):
            chars, in_sequence = [], False
            while True:
                (unit,) = struct.unpack_from("<H", table, pos)
                pos += 2
                if unit == 0xFFFF:
                    break
                if unit == 0xFFFE:
                    in_sequence = True
                elif not in_sequence:
                    chars.append(chr(unit))
            entries.append(chars)
        self._index(entries)

    def _parse_v2(self, data):
        _, version, header_size, flags, count, char_size, height, width = struct.unpack_from(
            "<8I", data
        )
        if version != 0 or not flags & 0x01:
            sys.exit(f"{self.path}: PSF2 version {version} or no Unicode table")
        self.width, self.height = width, height
        row_bytes = (width + 7) // 8
        if row_bytes * height != char_size:
            sys.exit(f"{self.path}: odd glyph size {char_size}")
        start = header_size
        self.glyphs = [
            data[start + i * char_size : start + (i + 1) * char_size] for i in range(count)
        ]
        table = data[start + count * char_size :]
        entries, pos = [], 0
        for _ in range(count):
            end = table.index(b"\xff", pos)
            single = table[pos:end].split(b"\xfe")[0]
            entries.append(list(single.decode("utf-8")))
            pos = end + 1
        self._index(entries)

    def _index(self, entries):
        # Only a glyph's first character is its own: console-setup appends stand-ins after it
        # (an arrow for a triangle, single lines for double ones), which code page 437 must not get.
        self.by_char = {}
        for glyph, chars in zip(self.glyphs, entries):
            if chars and chars[0] not in self.by_char:
                self.by_char[chars[0]] = glyph

    def glyph(self, char):
        glyph = self.by_char.get(char)
        return glyph if glyph and any(glyph) else None


def pick_glyphs(fonts, drawn):
    """Returns the 256 glyphs and, per byte, where each came from."""
    glyphs, sources = [], []
    for byte, char in enumerate(CP437):
        if byte in BLANK_BYTES:
            glyphs.append(bytes(HEIGHT_PX))
            sources.append(None)
            continue
        candidates = [char] + ([ALTERNATIVES[char]] if char in ALTERNATIVES else [])
        found = next(
            ((f.glyph(c), f.path.name, c) for c in candidates for f in fonts if f.glyph(c)), None
        )
        if found is None and char in drawn:
            found = (drawn[char], "drawn", char)
        if found is None:
            sys.exit(f"no glyph for byte 0x{byte:02X} ({char}, U+{ord(char):04X})")
        glyphs.append(found[0])
        sources.append(found[1:])
    seen = {}
    for byte, glyph in enumerate(glyphs):
        if byte in BLANK_BYTES:
            continue
        if glyph in seen:
            sys.exit(f"bytes 0x{seen[glyph]:02X} and 0x{byte:02X} would share one glyph")
        seen[glyph] = byte
    return glyphs, sources


def licence_text(copyright_fonts):
    """The Terminus section of console-setup's font copyright file."""
    with gzip.open(copyright_fonts, "rt", encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^== ter-u.*?(?=^== )", text, re.S | re.M)
    if not match:
        sys.exit(f"{copyright_fonts}: no Terminus section")
    body = match.group(0).split("\n")
    while body and (body[0].startswith("==") or body[0].startswith("   ter-u")):
        body.pop(0)
    return "\n".join(body).strip("\n") + "\n"


def package_version(doc_dir):
    with gzip.open(doc_dir / "changelog.gz", "rt", encoding="utf-8") as f:
        match = re.match(r"(\S+) \(([^)]+)\)", f.readline())
    return f"{match.group(1)}-linux {match.group(2)}" if match else "console-setup-linux"


def describe(char):
    if char == " ":
        return "blank"
    if char == "\u00a0":
        return "no-break space"
    if char == "\\":
        return "backslash"  # a trailing backslash would continue the comment
    return char


def comment(text):
    return ["// " + line for line in textwrap.wrap(text, 97, break_on_hyphens=False)]


def write_table(path, glyphs, sources, font_name, font_files, package):
    lines = ["// Generated by scripts/make_font.py; do not edit."]
    lines += comment(
        f"Glyphs of {font_name}, from {', '.join(font_files)} ({package}); see FONT-LICENSE."
    )
    by_source = {}
    for byte, (origin, char) in ((b, s) for b, s in enumerate(sources) if s):
        if origin == font_files[0] and char == CP437[byte]:
            continue
        if origin == "drawn":
            label = "drawn by the script"
        elif char == CP437[byte]:
            label = f"from {origin}"
        else:
            label = f"U+{ord(char):04X} of {origin}"
        by_source.setdefault(label, []).append(f"{byte:02X}")
    for label, byte_list in by_source.items():
        verb = "Bytes {} are" if len(byte_list) > 1 else "Byte {} is"
        lines += comment(f"{verb.format(' '.join(byte_list))} {label}.")
    lines += [
        "",
        '#include "charset/cp437.h"',
        "",
        "namespace kartomix {",
        "",
        "// clang-format off",
        "const std::array<Glyph, 256> kFont8x14 = {{",
    ]
    for byte, glyph in enumerate(glyphs):
        rows = ", ".join(f"0x{row:02x}" for row in glyph)
        lines.append(f"    {{{rows}}},  // {byte:02X} {describe(CP437[byte])}".rstrip())
    lines += ["}};", "// clang-format on", "", "}  // namespace kartomix", ""]
    path.write_text("\n".join(lines), encoding="utf-8")


def write_licence(path, font_name, font_files, package, text):
    header = textwrap.fill(
        f"The glyphs in cp437_font.cpp are {font_name}, read from {', '.join(font_files)} of"
        f" Debian's {package} (/usr/share/consolefonts) by scripts/make_font.py. They are a"
        ' modified subset of that font, not "Terminus Font" itself, and remain under its'
        " licence below, as given in the package's copyright.fonts.",
        76,
        break_on_hyphens=False,
    )
    path.write_text(header + "\n\n" + text, encoding="utf-8")


def preview(glyphs):
    for start in range(0, 256, 16):
        line = range(start, start + 16)
        print("  ".join(f"{b:02X} {CP437[b] if 32 < b < 255 else ' '}    " for b in line))
        for row in range(HEIGHT_PX):
            print("  ".join(f"{glyphs[b][row]:08b}".translate({48: ".", 49: "#"}) for b in line))


def main():
    repo = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--font", action="append", type=Path, help="PSF file; repeat in order")
    parser.add_argument("--font-name", default=DEFAULT_FONT_NAME, help="font named in the outputs")
    parser.add_argument("--copyright", type=Path, default=CONSOLE_SETUP_DOC / "copyright.fonts.gz")
    parser.add_argument("--out-dir", type=Path, default=repo / "src" / "charset")
    parser.add_argument("--preview", action="store_true", help="print the glyphs as text")
    args = parser.parse_args()

    fonts = [PsfFont(path) for path in (args.font or DEFAULT_FONTS)]
    glyphs, sources = pick_glyphs(fonts, parse_sheets(DRAWN_SHEETS))
    font_files = [font.path.name for font in fonts]
    package = package_version(CONSOLE_SETUP_DOC)
    out = args.out_dir
    write_table(out / "cp437_font.cpp", glyphs, sources, args.font_name, font_files, package)
    licence = licence_text(args.copyright)
    write_licence(out / "FONT-LICENSE", args.font_name, font_files, package, licence)
    drawn = [f"{b:02X}" for b, s in enumerate(sources) if s and s[0] == "drawn"]
    print(f"wrote {out}/cp437_font.cpp; drawn: {' '.join(drawn) or 'none'}", file=sys.stderr)
    if args.preview:
        preview(glyphs)


if __name__ == "__main__":
    main()

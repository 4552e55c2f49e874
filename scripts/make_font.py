#!/usr/bin/env python3
"""Generate src/frontends/font8x16.inc, the 8x16 code page 437 glyph table.

Reads Linux console fonts (PSF1 or PSF2, gzip-compressed, with a Unicode
table) from their installed Debian paths and writes, for each of the 256 code
page 437 codes, 16 bytes: one byte a row from the top, bit 7 = leftmost pixel.
Missing glyphs fall back to visually equivalent code points; every
substitution is printed, and the exit status is 1 if a glyph stays blank.

The output holds only the brace-enclosed rows, to be included inside an
array definition:

    static const unsigned char font8x16[256][16] = {
    #include "font8x16.inc"
    };

Usage: python3 scripts/make_font.py
Needs the Debian package console-setup-linux installed, only to regenerate
the table; the generated file is kept in the repo.

The glyphs come from console-setup's VGA fonts, built from u_vga16.bdf.
FullGreek-VGA16 has every code page 437 glyph but four Latin letters (and
has the two pointers 0x10 and 0x11 only as the equivalent triangles);
Uni2-VGA16, from the same source, supplies those four letters.  Uni2-VGA16
alone will not do: its Unicode table maps the double-line box drawing
characters to single-line glyphs.
"""

import gzip
import os
import struct
import sys

FONT_DIR = "/usr/share/consolefonts"
FONT_FILES = ["FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"]  # in order
FONT_DESC = ("console-setup VGA 8x16 (FullGreek-VGA16, Uni2-VGA16), from"
             " u_vga16.bdf, Copyright (c) 2000, 2001 Dmitry Bolkhovityanov")
FONT_PACKAGE = "console-setup-linux (Debian)"
FONT_LICENCE = "MIT/X11-style permissive licence, see font8x16.LICENSE"

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_PATH = os.path.join(HERE, "..", "src", "frontends", "font8x16.inc")

# Code page 437 -> Unicode, the IBM PC glyph set: 0x00 blank, 0x01-0x1F and
# 0x7F the graphic symbols, where Python's codec has the control characters;
# the codec's own table for the rest (0xFF is the no-break space).
CP437 = [
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
] + list(range(0x20, 0x7F)) + [0x2302] + [ord(bytes([c]).decode("cp437")) for c in range(0x80, 0x100)]
assert len(CP437) == 256

# Codes drawn as empty cells whatever the font has there.
BLANK = (0x00, 0x20, 0xFF)

# Visually equivalent code points to try, in order, when a font lacks the
# one in CP437.
FALLBACK = {
    0x2022: [0x25CF, 0x00B7],          # bullet
    0x25D8: [0x25D9],                  # inverse bullet
    0x25BA: [0x25B6],                  # right-pointing pointer
    0x25C4: [0x25C0],                  # left-pointing pointer
    0x25AC: [0x2582, 0x2584],          # black rectangle
    0x221F: [0x2514],                  # right angle
    0x2302: [0x25B3],                  # house
    0x20A7: [0x0050],                  # peseta sign
    0x2310: [0x00AC],                  # reversed not sign
    0x00DF: [0x03B2],                  # sharp s / beta
    0x03A3: [0x2211],                  # capital sigma / n-ary sum
    0x00B5: [0x03BC],                  # micro sign / mu
    0x03A9: [0x2126],                  # capital omega / ohm sign
    0x03C6: [0x03D5, 0x00F8, 0x2205],  # phi
    0x03B5: [0x2208, 0x03F5],          # epsilon / element of
    0x2219: [0x00B7, 0x2022],          # bullet operator
    0x00B7: [0x2219],                  # middle dot
    0x207F: [0x006E],                  # superscript n
    0x25A0: [0x25AA, 0x2588],          # black square
}


def read_psf(path):
    """Return (glyphs, unicode_map) of a gzip-compressed PSF1 or PSF2 font.

    glyphs is a list of row-byte strings; unicode_map maps each single code
    point listed in the font's Unicode table to its glyph index (the first
    glyph listing it wins).  Combining sequences are ignored.
    """
    with gzip.open(path, "rb") as f:
        data = f.read()
    umap = {}

    def add(cp, index):
        umap.setdefault(cp, index)

    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 0x01 else 256
        width = 8
        start = 4
        size = height
        table = mode & 0x06
        pos = start + count * size
        if table:
            for index in range(count):
                in_seq = False
                while True:
                    (u,) = struct.unpack_from("<H", data, pos)
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u == 0xFFFE:
                        in_seq = True
                    elif not in_seq:
                        add(u, index)
    elif data[:4] == b"\x72\xb5\x4a\x86":
        (_, start, flags, count, size, height,
         width) = struct.unpack_from("<7I", data, 4)
        table = flags & 0x01
        pos = start + count * size
        if table:
            for index in range(count):
                end = data.index(b"\xff", pos)
                entry = data[pos:end]
                pos = end + 1
                single = entry.split(b"\xfe", 1)[0]
                for ch in single.decode("utf-8"):
                    add(ord(ch), index)
    else:
        raise ValueError("%s: not a PSF1 or PSF2 font" % path)

    if width != 8 or height != 16:
        raise ValueError("%s: font is %dx%d, not 8x16" % (path, width, height))
    if not table:
        raise ValueError("%s: font has no Unicode table" % path)
    glyphs = [data[start + i * size:start + (i + 1) * size]
              for i in range(count)]
    if len(glyphs[-1]) != size:
        raise ValueError("%s: truncated glyph data" % path)
    return glyphs, umap


def build_table(fonts):
    """Return (rows, notes, missing) for the 256 CP437 codes.

    fonts is a list of (name, glyphs, unicode_map), searched in order for the
    code point itself, then likewise for each of its fallbacks.  notes lists
    (code, wanted, used, font name) wherever another code point or a font
    after the first was used; missing lists (code, wanted) left blank.
    """
    rows = []
    notes = []
    missing = []
    for code, cp in enumerate(CP437):
        if code in BLANK:
            rows.append(bytes(16))
            continue
        found = None
        for candidate in [cp] + FALLBACK.get(cp, []):
            for name, glyphs, umap in fonts:
                if candidate in umap:
                    found = (candidate, name, glyphs[umap[candidate]])
                    break
            if found:
                break
        if found is None:
            missing.append((code, cp))
            rows.append(bytes(16))
            continue
        used, name, glyph = found
        if used != cp or name != fonts[0][0]:
            notes.append((code, cp, used, name))
        rows.append(bytes(glyph))
    return rows, notes, missing


def format_inc(rows):
    lines = [
        "// 8x16 glyphs for the 256 code page 437 codes: 16 bytes a glyph,",
        "// one byte a row from the top, bit 7 = leftmost pixel.",
        "// Generated by scripts/make_font.py; do not edit.",
        "// Font: %s" % FONT_DESC,
        "// Package: %s" % FONT_PACKAGE,
        "// Licence: %s" % FONT_LICENCE,
        "// Include inside an array definition:",
        "//   static const unsigned char font8x16[256][16] = {",
        "//   #include \"font8x16.inc\"",
        "//   };",
    ]
    for code, row in enumerate(rows):
        body = ", ".join("0x%02x" % b for b in row)
        lines.append("{%s}, // 0x%02x" % (body, code))
    return "\n".join(lines) + "\n"


def main():
    fonts = []
    for name in FONT_FILES:
        glyphs, umap = read_psf(os.path.join(FONT_DIR, name))
        fonts.append((name, glyphs, umap))
    rows, notes, missing = build_table(fonts)
    for code, cp, used, name in notes:
        if used == cp:
            print("0x%02x: U+%04X taken from %s" % (code, cp, name))
        else:
            print("0x%02x: U+%04X not in the fonts, used U+%04X from %s"
                  % (code, cp, used, name))
    for code, cp in missing:
        print("0x%02x: U+%04X not in the fonts, left blank" % (code, cp))
    with open(OUT_PATH, "w", encoding="ascii", newline="\n") as f:
        f.write(format_inc(rows))
    print("wrote %s" % os.path.normpath(OUT_PATH))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

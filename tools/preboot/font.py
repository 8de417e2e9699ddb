"""Makes the reference platform's font: the glyphs of Latin-1, of the full-width punctuation that
the layout of Chinese and Japanese rows knows by code, and of every string in the tree."""

import struct
from pathlib import Path

from preboot import Error, codegen, strings

UNIFONT = Path("/usr/share/unifont/unifont.hex")
PACKAGE_SIMPLE_FONTS = 0x07
GLYPH_WIDE = 0x02
# The filler of the form packages, which has no glyph.
MARKS = {ord(strings.WIDE_FILLER)}


def read_unifont():
    """{code point: 16 rows of one byte, or of two for a wide glyph}"""
    lines = (line.split(":") for line in UNIFONT.read_text().split())
    return {int(code, 16): bytes.fromhex(rows) for code, rows in lines}


def wide_characters():
    return {code for code, rows in read_unifont().items() if len(rows) == 32}


def used_characters(sources, glyphs):
    used = {*range(0x20, 0x7F), *range(0xA0, 0x100), *map(ord, "".join(strings.LANGUAGES.values()))}
    used |= {code for code in [*range(0x3000, 0x3040), *range(0xFF01, 0xFF61)] if code in glyphs}
    for source in sources:
        for place, _, name, text in strings.read_source(Path(source)):
            for code in (code for code in map(ord, text) if code >= 0x20 and code not in MARKS):
                if code > 0xFFFF or code not in glyphs:
                    raise Error(f"{place}: {name} needs a glyph for U+{code:04X}")
                used.add(code)
    return sorted(used)


def column(rows):
    """Pads 16 rows to UEFI's 19."""
    return bytes(1) + rows + bytes(2)


def main(output, *sources):
    glyphs = read_unifont()
    narrow, wide = [], []
    for code in used_characters(sources, glyphs):
        rows = glyphs[code]
        if len(rows) == 16:
            narrow.append(struct.pack("<HB", code, 0) + column(rows))
        else:
            halves = column(rows[0::2]) + column(rows[1::2])
            wide.append(struct.pack("<HB", code, GLYPH_WIDE) + halves + bytes(3))
    body = struct.pack("<HH", len(narrow), len(wide)) + b"".join(narrow + wide)
    package = struct.pack("<I", PACKAGE_SIMPLE_FONTS << 24 | 4 + len(body)) + body
    text = '#include "platform/screens/font.h"\n' + codegen.bytes_function("FontPackage", package)
    codegen.write_if_changed(Path(output), text)


if __name__ == "__main__":
    codegen.run(main)

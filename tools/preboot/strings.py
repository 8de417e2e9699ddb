"""Compiles a folder of string sources into HII string packages.

en-US.txt fixes the ids and names; every other <language>.txt gives texts by name, and a name
that it leaves out keeps the English text:

    2 Title "Secure Erase"          Title "Sicheres Löschen"

Texts are JSON strings, and lines that start with # are comments. Id 1 is the language's name.

The packages of forms (--forms) put a filler, a character of no glyph, before each wide character.
The firmware's form browser and console count one column for each character whatever its glyph, and
the console draws a text into no more columns than it has characters: a wide character alone would
be cut in half, and the text after it would stand a column too far left. A filler draws nothing,
not even the background. The browser wraps a help text at HELP_COLUMNS characters and may break it
between a filler and its character: the row that then starts without its filler would lose half of
its last glyph, so a text that may wrap and ends in a wide character ends in a blank too, which the
console may cut in its place.
"""

import json
import re
import struct
from pathlib import Path

from preboot import Error, codegen

ENGLISH = "en-US"

# The tags as they are stored in PlatformLang, in the order of the packages.
LANGUAGES = {
    ENGLISH: "English",
    "da-DA": "Dansk",
    "de-DE": "Deutsch",
    "es-ES": "Español",
    "fi-FI": "Suomi",
    "fr-FR": "Français",
    "it-IT": "Italiano",
    "ja-JA": "日本語",
    "nl-BE": "Nederlands",
    "no-NO": "Norsk",
    "pt-PT": "Português",
    "sv-SV": "Svenska",
    "zh-CN": "简体中文",
    "zh-TW": "繁體中文",
    "ru-RU": "русский",
}

WIDE_FILLER = "\u200b"
HELP_COLUMNS = 29
LANGUAGE_NAME_ID = 1
PACKAGE_STRINGS = 0x04
BLOCK_END, BLOCK_UCS2, BLOCK_SKIP2 = 0x00, 0x14, 0x21

LINE = re.compile(r'(?:(\d+)\s+)?([A-Za-z]\w*)\s+(".*")')
SPECIFIER = re.compile(r"%-?\d*(?:\.\d+)?l?[saduxXcg]")


def read_source(path):
    """Yields (place, id or None, name, text) for each string of a file."""
    names = set()
    for number, line in enumerate(path.read_text().splitlines(), 1):
        place = f"{path}:{number}"
        if not line.strip() or line.startswith("#"):
            continue
        match = LINE.fullmatch(line.strip())
        try:
            text = json.loads(match[3] if match else "")
        except ValueError:
            raise Error(f'{place}: expected [id] Name "text"') from None
        if match[2] in names:
            raise Error(f"{place}: {match[2]} is defined twice")
        names.add(match[2])
        yield place, match[1] and int(match[1]), match[2], text


def read_package(folder):
    """Returns ({name: id}, {language: {id: text}})."""
    ids, english = {}, {}
    for place, string_id, name, text in read_source(folder / f"{ENGLISH}.txt"):
        if not string_id or not LANGUAGE_NAME_ID < string_id <= 0xFFFF or string_id in english:
            raise Error(f"{place}: {name} needs an id of its own, from 2 up")
        ids[name], english[string_id] = string_id, text

    texts = {ENGLISH: english}
    for path in sorted(folder.glob("*.txt")):
        if path.stem not in LANGUAGES:
            raise Error(f"{path}: not one of the languages {', '.join(LANGUAGES)}")
        if path.stem != ENGLISH:
            texts[path.stem] = read_translation(path, ids, english)
    return ids, texts


def read_translation(path, ids, english):
    texts = {}
    for place, _, name, text in read_source(path):
        if name not in ids:
            raise Error(f"{place}: {name} is not in {ENGLISH}.txt")
        if SPECIFIER.findall(text) != SPECIFIER.findall(english[ids[name]]):
            raise Error(f"{place}: the format specifiers of {name} differ from the English")
        texts[ids[name]] = text
    return texts


def fill_wide(text, wide):
    """The text with WIDE_FILLER before each wide character, and a blank after a last one when the
    text is longer than a row of help."""
    filled = "".join(WIDE_FILLER + c if ord(c) in wide else c for c in text)
    wraps = len(filled) > HELP_COLUMNS and ord(text[-1]) in wide
    return filled + " " if wraps else filled


def encode_package(language, texts):
    blocks, next_id = b"", LANGUAGE_NAME_ID
    for string_id, text in sorted({LANGUAGE_NAME_ID: LANGUAGES[language], **texts}.items()):
        if string_id != next_id:
            blocks += struct.pack("<BH", BLOCK_SKIP2, string_id - next_id)
        blocks += bytes([BLOCK_UCS2]) + (text + "\0").encode("utf-16-le")
        next_id = string_id + 1
    blocks += bytes([BLOCK_END])

    layout = struct.Struct(f"<III32xH{len(language) + 1}s")
    kind_and_length = PACKAGE_STRINGS << 24 | layout.size + len(blocks)
    tag = language.encode()
    return layout.pack(kind_and_length, layout.size, layout.size, LANGUAGE_NAME_ID, tag) + blocks


def main(folder, output, *options):
    folder = Path(folder)
    ids, texts = read_package(folder)
    if "--forms" in options:
        from preboot import font

        wide = font.wide_characters()
        for language in texts.values():
            language.update((i, fill_wide(text, wide)) for i, text in language.items())
    # A string that a language lacks is the English one: the firmware looks strings up by language
    # and would otherwise show nothing in its place.
    packages = b"".join(
        encode_package(tag, {**texts[ENGLISH], **texts[tag]}) for tag in LANGUAGES if tag in texts
    )

    namespace = folder.name.title().replace("_", "") + "Str"
    constants = "".join(f"inline constexpr EFI_STRING_ID {n} = {i};\n" for n, i in ids.items())
    codegen.write_if_changed(
        Path(f"{output}.h"),
        f'#pragma once\n#include "framework/bytes.h"\n'
        f"namespace {namespace} {{\n{constants}Bytes Packages();\n}}\n",
    )
    codegen.write_if_changed(
        Path(f"{output}.cpp"),
        f'#include "strings/{folder.name}.h"\n'
        + codegen.bytes_function(f"{namespace}::Packages", packages),
    )


if __name__ == "__main__":
    codegen.run(main)

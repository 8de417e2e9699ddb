"""What the string and font tools refuse in a translation, and what the font makes of the rest."""

import struct

import pytest

from preboot import BUILD, ROOT, Error, font, strings

ENGLISH = """\
2 Title "Secure Erase"
3 Progress "Erasing %s: %d%%"
"""


def generated_bytes(path):
    """The data of the Bytes function in a generated C++ file."""
    text = path.read_text()
    return bytes(int(n) for n in text[text.index("= {\n") + 4 : text.index("}")].split(","))


def package(folder, translation, language="ja-JA"):
    (folder / "en-US.txt").write_text(ENGLISH)
    (folder / f"{language}.txt").write_text(translation)
    return folder


@pytest.mark.parametrize(
    "translation, complaint",
    [
        ('Progress "%d%% %sを消去中"\n', "format specifiers of Progress differ"),
        ('Progress "%sを消去中"\n', "format specifiers of Progress differ"),
        ('Progress "%aを消去中: %d%%"\n', "format specifiers of Progress differ"),
        ('Titel "安全な消去"\n', "Titel is not in en-US.txt"),
        ('Title "安全な消去"\nTitle "消去"\n', "Title is defined twice"),
        ("Title 安全な消去\n", r'expected \[id\] Name "text"'),
    ],
)
def test_the_build_refuses_a_translation_that_does_not_match_the_english(
    tmp_path, translation, complaint
):
    with pytest.raises(Error, match=complaint):
        strings.read_package(package(tmp_path, translation))


def test_a_translation_gives_texts_by_name_and_leaves_the_rest_to_english(tmp_path):
    ids, texts = strings.read_package(package(tmp_path, 'Progress "%sを消去中: %d%%"\n'))
    assert texts["ja-JA"] == {ids["Progress"]: "%sを消去中: %d%%"}
    with pytest.raises(Error, match="not one of the languages"):
        strings.read_package(package(tmp_path, 'Title "Sikker sletting"\n', "nb-NO"))


def test_the_font_fails_on_a_character_that_unifont_lacks(tmp_path):
    source = package(tmp_path, 'Title "消去\ue000"\n') / "ja-JA.txt"
    with pytest.raises(Error, match=r"ja-JA.txt:1: Title needs a glyph for U\+E000"):
        font.main(tmp_path / "font.cpp", source)


def test_the_font_holds_the_glyphs_in_use_with_wide_ones_for_chinese_and_japanese(tmp_path):
    source = package(tmp_path, 'Title "ドライブ消去"\n', "zh-TW")
    (tmp_path / "ru-RU.txt").write_text('Title "Стирание"\n')
    font.main(tmp_path / "font.cpp", source / "zh-TW.txt", source / "ru-RU.txt")
    narrow, wide = glyphs_of(generated_bytes(tmp_path / "font.cpp"))
    assert set(map(ord, "Стирание")) <= narrow and {ord("A"), ord("é")} <= narrow
    assert set(map(ord, "ドライブ消去日本語")) <= wide and not wide & narrow
    assert ord("。") in wide, "the punctuation that the layout of rows knows"
    # Nothing that no string uses: the font stays small.
    assert ord("漢") not in wide and ord("Ж") not in narrow


def glyphs_of(data):
    """The characters of a simple font package: narrow ones, then wide ones."""
    narrow_count, wide_count = struct.unpack_from("<HH", data, 4)
    narrow = {struct.unpack_from("<H", data, 8 + 22 * n)[0] for n in range(narrow_count)}
    start = 8 + 22 * narrow_count
    wide = {struct.unpack_from("<H", data, start + 44 * n)[0] for n in range(wide_count)}
    return narrow, wide


def test_the_platform_font_has_a_glyph_for_every_string_of_the_tree():
    narrow, wide = glyphs_of(generated_bytes(BUILD / "firmware" / "generated" / "font.cpp"))
    sources = [
        path
        for path in ROOT.glob("**/strings/*/*.txt")
        if BUILD not in path.parents and "tests" not in path.parts
    ]
    assert any(path.parts[-4] != path.parts[-5] for path in sources), "packages of an image folder"
    for path in sources:
        for _, _, name, text in strings.read_source(path):
            lacking = {c for c in text if ord(c) >= 0x20 and ord(c) not in narrow | wide}
            assert not lacking, f"{path.relative_to(ROOT)}: {name} lacks {lacking}"


def test_the_texts_of_forms_put_a_filler_before_each_wide_character_for_the_browser():
    wide = set(map(ord, "日本語简体"))
    filled = strings.fill_wide("Language: 日本語 (ja)", wide)
    assert filled == "Language: \u200b日\u200b本\u200b語 (ja)"
    assert strings.fill_wide("简体", wide) == "\u200b简\u200b体"
    help_text = "简体" * (strings.HELP_COLUMNS // 4 + 1)
    assert strings.fill_wide(help_text, wide) == "\u200b简\u200b体" * (len(help_text) // 2) + " "
    assert strings.fill_wide("Boot", wide) == "Boot"
    narrow, wide = glyphs_of(generated_bytes(BUILD / "firmware" / "generated" / "font.cpp"))
    assert ord(strings.WIDE_FILLER) not in narrow | wide, "the filler draws nothing"

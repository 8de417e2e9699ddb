"""The string packages that the build makes of the string sources."""

from preboot import strings


def test_a_string_that_a_language_leaves_out_is_the_english_one(tmp_path):
    (tmp_path / "en-US.txt").write_text('2 Title "Secure Erase"\n3 Drive "Drive %s"\n')
    (tmp_path / "de-DE.txt").write_text('Title "Sicheres Löschen"\n')
    strings.main(tmp_path, tmp_path / "out")
    generated = (tmp_path / "out.cpp").read_text()
    body = generated.split("{\n", 2)[2].split("}", 1)[0]
    german = strings.encode_package("de-DE", {2: "Sicheres Löschen", 3: "Drive %s"})
    english = strings.encode_package("en-US", {2: "Secure Erase", 3: "Drive %s"})
    packages = bytes(int(number) for number in body.replace("\n", "").split(","))
    assert english + german in packages

"""What the firmware build promises of every image it makes."""

import subprocess

import pefile
import pytest

from preboot import BUILD, ROOT, checks, figures, stack, strings

FIRMWARE = BUILD / "firmware"
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
NX_COMPATIBLE = 0x0100
DYNAMIC_BASE = 0x0040
RELOCATIONS_STRIPPED = 0x0001
PAGE = 4096
# The firmware runs every driver, callback and application on one 128 KiB stack, beneath its own
# frames and those of the services and images that an image calls; each image keeps to an eighth.
STACK_LIMIT = 16 << 10


def images():
    return sorted(FIRMWARE.glob("*.efi"))


@pytest.mark.parametrize("path", images(), ids=lambda path: path.stem)
def test_an_image_is_relocatable_nx_compatible_and_imports_nothing(path):
    image = pefile.PE(str(path))
    header = image.OPTIONAL_HEADER
    assert not hasattr(image, "DIRECTORY_ENTRY_IMPORT"), "an image imports nothing"
    # An image whose code has no absolute addresses needs no relocations, but may not say that it
    # cannot be moved.
    assert not image.FILE_HEADER.Characteristics & RELOCATIONS_STRIPPED
    assert header.DllCharacteristics & DYNAMIC_BASE
    assert header.DllCharacteristics & NX_COMPATIBLE
    assert header.SectionAlignment == PAGE
    for section in image.sections:
        name = section.Name.rstrip(b"\0").decode()
        assert section.VirtualAddress % PAGE == 0, f"{name} starts on a page"
        flags = section.Characteristics
        writable_code = flags & IMAGE_SCN_MEM_WRITE and flags & IMAGE_SCN_MEM_EXECUTE
        assert not writable_code, f"{name} is both writable and executable"


def test_the_build_is_reproducible(tmp_path):
    """A build in another folder makes the same bytes."""
    again = tmp_path / "firmware"
    command = ["cmake", "-G", "Ninja", "-S", ROOT, "-B", again, "-DPREBOOT_BUILD=firmware"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", again], check=True, stdout=subprocess.DEVNULL)
    made = sorted(path.name for path in [*FIRMWARE.glob("*.efi"), FIRMWARE / "features.fv"])
    assert made, "the firmware build made images"
    for name in made:
        assert (again / name).read_bytes() == (FIRMWARE / name).read_bytes(), name


def test_the_boot_menu_code_fits_in_64_kib():
    code = figures.code_size(FIRMWARE / "BootMenuApp.efi")
    assert 0 < code <= 64 << 10, f"{code} bytes of code"


def test_the_feature_volume_with_every_language_compresses_with_xz_to_640_kib():
    fv = FIRMWARE / "features.fv"
    size, packed = checks.feature_volume_sizes(fv)
    languages = {tag for tag in strings.LANGUAGES if tag.encode() + b"\0" in fv.read_bytes()}
    print(f"features.fv: {size} bytes, {packed} with xz; languages: {' '.join(sorted(languages))}")
    assert languages == set(strings.LANGUAGES), "every language is in the volume"
    assert packed <= checks.FEATURE_VOLUME_MOST, f"{packed} bytes with xz"


@pytest.mark.parametrize("path", images(), ids=lambda path: path.stem)
def test_an_image_keeps_its_deepest_stack_to_16_kib(path):
    functions = stack.measure(path, path.with_suffix(".map"))
    names = {function.name for function in functions.values()}
    assert "EfiMain" in names and "?" not in names, "the map names every function of the image"
    (used, chain), recursive = stack.deepest(functions)
    print(f"{path.stem}: {used} bytes of stack; recursive, counted once: {recursive}")
    assert used <= STACK_LIMIT, " > ".join(chain)


def test_the_stack_measure_counts_frames_along_the_deepest_direct_call():
    functions = {
        0x10: stack.Function("Entry", 0x10, 0x20, frame=40, callees={0x20, 0x30}),
        0x20: stack.Function("Shallow", 0x20, 0x30, frame=16),
        0x30: stack.Function("Deep", 0x30, 0x40, frame=200, callees={0x10, 0x40}),
        0x40: stack.Function("Leaf", 0x40, 0x50, frame=8),
    }
    (used, chain), recursive = stack.deepest(functions)
    assert (used, chain) == (248, ["Entry", "Deep", "Leaf"])
    assert recursive == ["Entry"]
    functions[0x40].unbounded = True
    with pytest.raises(ValueError, match="Leaf moves the stack pointer"):
        stack.deepest(functions)

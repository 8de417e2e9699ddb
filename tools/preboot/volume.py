"""Firmware volumes: packs images as files of one, and adds such files to OVMF's DXE volume."""

import lzma
import struct
from dataclasses import dataclass
from pathlib import Path
from uuid import UUID

from preboot import Error, codegen, symbols

FILE_SYSTEM_2 = UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
LZMA_SECTION = UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")

FILE_TYPES = {"Driver": 0x07, "Application": 0x09}
SECTION_PE32, SECTION_DEPEX, SECTION_NAME, SECTION_VOLUME = 0x10, 0x13, 0x15, 0x17
FILE_HEADER_SIZE = 24
ERASED = b"\xff"

# Every driver waits for the same protocols, so they are dispatched in the order of the volume.
DEPENDENCIES = [
    "EF9FC172-A1B2-4693-B327-6D32FC416042",  # HII database
    "0FD96974-23AA-4CDC-B9CB-98D17750322A",  # HII string
    "587E72D7-CC50-4F79-8209-CA291FC1A10F",  # HII configuration routing
    "6441F818-6362-4E44-B570-7DBA31DD2453",  # variable write
    "26BACCB3-6F42-11D4-BCE7-0080C73C8881",  # timer
    "26BACCB2-6F42-11D4-BCE7-0080C73C8881",  # metronome
    "27CFAC87-46CC-11D4-9A38-0090273FC14D",  # real-time clock
    "27CFAC88-46CC-11D4-9A38-0090273FC14D",  # reset
]
DEPEX_PUSH, DEPEX_AND, DEPEX_END = b"\x02", b"\x03", b"\x08"


@dataclass(frozen=True)
class Image:
    name: str
    kind: str
    group: str
    guid: UUID
    path: Path


def built_images(folder):
    rows = (line.split() for line in (folder / "images.txt").read_text().splitlines() if line)
    return [
        Image(name, kind, group, symbols.guids()[guid], folder / f"{name}.efi")
        for name, kind, group, guid in rows
    ]


def align(offset, boundary):
    return offset + -offset % boundary


def size_at(data, offset):
    return int.from_bytes(data[offset : offset + 3], "little")


def section(kind, body):
    return (4 + len(body)).to_bytes(3, "little") + bytes([kind]) + body


def join_aligned(parts, boundary, filler):
    joined = b""
    for part in parts:
        joined = joined.ljust(align(len(joined), boundary), filler) + part
    return joined


def file_header(name, file_type, attributes, body_size):
    no_data_checksum, valid = 0xAA, 0xF8
    rest = bytes([file_type, attributes]) + (FILE_HEADER_SIZE + body_size).to_bytes(3, "little")
    return name + bytes([-sum(name + rest) & 0xFF, no_data_checksum]) + rest + bytes([valid])


def image_file(image):
    sections = [
        section(SECTION_PE32, image.path.read_bytes()),
        section(SECTION_NAME, (image.name + "\0").encode("utf-16-le")),
    ]
    if image.kind == "Driver":
        pushes = b"".join(DEPEX_PUSH + UUID(guid).bytes_le for guid in DEPENDENCIES)
        depex = pushes + DEPEX_AND * (len(DEPENDENCIES) - 1) + DEPEX_END
        sections.insert(0, section(SECTION_DEPEX, depex))
    body = join_aligned(sections, 4, b"\0")
    return file_header(image.guid.bytes_le, FILE_TYPES[image.kind], 0, len(body)) + body


def image_files(images):
    return join_aligned(map(image_file, images), 8, ERASED)


def make_volume(images):
    block, attributes, revision = 4096, 0x0004FEFF, 2
    layout = struct.Struct("<16x16sQ4sIHHHxBII8x")
    files = image_files(images)
    size = align(layout.size + len(files), block)

    def header(checksum):
        fields = (size, b"_FVH", attributes, layout.size, checksum, 0, revision)
        return layout.pack(FILE_SYSTEM_2.bytes_le, *fields, size // block, block)

    checksum = -sum(struct.unpack(f"<{layout.size // 2}H", header(0))) & 0xFFFF
    return (header(checksum) + files).ljust(size, ERASED)


def volume_end(data, volume):
    return volume + struct.unpack_from("<Q", data, volume + 32)[0]


def file_offsets(data, volume):
    """The offset of each file of the volume, and last that of its free space."""
    offset = volume + struct.unpack_from("<H", data, volume + 48)[0]
    while data[offset : offset + FILE_HEADER_SIZE].strip(ERASED):
        yield offset
        offset = volume + align(offset - volume + size_at(data, offset + 20), 8)
    yield offset


def place(data, offset, limit, addition):
    if offset + len(addition) > limit:
        raise Error("the images do not fit into OVMF's flash")
    data[offset:limit] = addition.ljust(limit - offset, ERASED)


def append_to_dxe_volume(sections, files):
    """The DXE volume is the last section of what OVMF decompresses."""
    offset = 0
    while align(offset + size_at(sections, offset), 4) < len(sections):
        offset = align(offset + size_at(sections, offset), 4)
    if sections[offset + 3] != SECTION_VOLUME:
        raise Error("this OVMF's DXE volume is not where it is expected")
    *_, free = file_offsets(sections, offset + 4)
    place(sections, free, volume_end(sections, offset + 4), files)


def add_to_ovmf(code, images):
    """OVMF's code flash with the images in its DXE volume."""
    code = bytearray(code)
    *_, start, _ = file_offsets(code, 0)
    guided = start + FILE_HEADER_SIZE
    if code[guided + 4 : guided + 20] != LZMA_SECTION.bytes_le:
        raise Error("this OVMF's main volume is not compressed as expected")
    data = guided + struct.unpack_from("<H", code, guided + 20)[0]
    sections = bytearray(lzma.decompress(code[data : guided + size_at(code, guided)]))
    append_to_dxe_volume(sections, image_files(images))

    settings = {"id": lzma.FILTER_LZMA1, "preset": 1, "dict_size": 1 << 24}
    packed = bytearray(lzma.compress(sections, lzma.FORMAT_ALONE, filters=[settings]))
    struct.pack_into("<Q", packed, 5, len(sections))  # The firmware wants the size up front.
    body = section(code[guided + 3], code[guided + 4 : data] + packed)
    header = file_header(bytes(code[start : start + 16]), *code[start + 18 : start + 20], len(body))
    place(code, start, volume_end(code, 0), header + body)
    return bytes(code)


def main(folder):
    features = [image for image in built_images(Path(folder)) if image.group == "feature"]
    (Path(folder) / "features.fv").write_bytes(make_volume(features))


if __name__ == "__main__":
    codegen.run(main)

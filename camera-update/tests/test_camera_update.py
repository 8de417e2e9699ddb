"""The camera update in a whole machine: a modelled camera module is found and registered, a payload
on a USB stick updates it at boot-UI-ready, and after a power cycle the module runs the new
firmware."""

import struct
import subprocess
import uuid

TYPE_C = uuid.UUID("BAE9716C-E96D-6083-96E2-A86DA2AC80F6")


def kind_k_image(size, version):
    """A kind 'k' image that announces 1BCF:2B8A with the version in its first device descriptor."""
    image = bytearray(((index * 13 + 1 + (index >> 9)) | 0x10) & 0xFF for index in range(size))
    image[0:2] = b"\x89\x00"
    image[250] = 0
    image[256:258] = b"CY"
    descriptor = bytes([0x12, 1, 0, 2, 0xEF, 2, 1, 0x40]) + struct.pack(
        "<HHH", 0x1BCF, 0x2B8A, version
    )
    image[0x400 : 0x400 + len(descriptor)] = descriptor
    return bytes(image)


def record(body, version):
    return TYPE_C.bytes_le + struct.pack("<IIII", 32, 0, 32 + len(body), version) + body


def usb_stick(folder, payload):
    stick, source = folder / "stick.img", folder / "DEVUPD.BIN"
    source.write_bytes(payload)
    subprocess.run(
        ["mkfs.fat", "-C", "-n", "UPDATE", stick, "16384"], check=True, capture_output=True
    )
    subprocess.run(["mmd", "-i", stick, "::/QZ"], check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", stick, source, "::/QZ/DEVUPD.BIN"], check=True)
    return stick


def test_a_camera_is_updated_from_a_payload_and_runs_it_after_a_power_cycle(boot, tmp_path):
    payload = record(record(kind_k_image(0x2000, 0x0105), 0x0105), 0x0105)
    machine = (
        '[[camera]]\nport = 3\nchip = "k"\n'
        f'[[drive]]\nkind = "usb"\nimage = "{usb_stick(tmp_path, payload)}"\n'
        '[[variable]]\nname = "CommonBuiltInDevsConfig"\nvendor = "QZ_SETUP_VARIABLE_GUID"\n'
        'data = "01 00"\n'
    )
    guest = boot(more=machine)
    guest.wait_for("[camera] port 3 1BCF:2B8A version 0100")
    guest.wait_for(
        "[update] register BAE9716C-E96D-6083-96E2-A86DA2AC80F6 Sunplus Camera Controller"
    )
    guest.wait_for("[update] payload 8256")
    guest.wait_for("[update] start BAE9716C-E96D-6083-96E2-A86DA2AC80F6 payload 00000105")
    guest.wait_for("[update] end BAE9716C-E96D-6083-96E2-A86DA2AC80F6 payload 00000105")
    guest.wait_for("[update] applied BAE9716C-E96D-6083-96E2-A86DA2AC80F6: 0")
    # The flash is kept within a second of its last change.
    guest.wait_for("Press a key")
    guest.power_off()

    guest = boot(more=machine)
    guest.wait_for("[camera] port 3 1BCF:2B8A version 0105")
    guest.wait_for("Press a key")
    assert not any("[update] payload" in line for line in guest.log), "the payload was used up"

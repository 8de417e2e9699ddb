"""The boot menu on a whole machine: boot options on SATA, NVMe and USB disks, reached through
full, partition, file and USB short-form paths, are listed and booted with their optional data."""

import struct
import subprocess
import uuid

from preboot import BUILD
from preboot.qemu import SECURE_BOOT_CERTIFICATE, SECURE_BOOT_KEY, SECURE_BOOT_PASS_PHRASE

PROBE = BUILD / "firmware" / "OptionsProbeApp.efi"
TRAILER_SIGNATURE = 0x515A5349
ACTIVE = 0x1
PARTITION_START = 2048
PARTITION_SECTORS = 65536
DISK_SIZE = 48 << 20
FIRST_SLOT = 0x10


def node(kind, subtype, data=b""):
    return struct.pack("<BBH", kind, subtype, 4 + len(data)) + data


def path(*nodes):
    return b"".join(nodes) + node(0x7F, 0xFF)


def pci(slot):
    acpi = node(2, 1, struct.pack("<II", 0x0A0341D0, 0))
    return acpi + node(1, 1, struct.pack("<BB", 0, slot))


def sata(port):
    return node(3, 18, struct.pack("<HHH", port, 0xFFFF, 0))


def partition(guid):
    data = struct.pack("<IQQ", 1, PARTITION_START, PARTITION_SECTORS)
    return node(4, 1, data + guid.bytes_le + bytes([2, 2]))


def file(name):
    return node(4, 4, (name + "\0").encode("utf-16-le"))


def usb_class(device_class, subclass, protocol):
    return node(3, 15, struct.pack("<HHBBB", 0xFFFF, 0xFFFF, device_class, subclass, protocol))


def load_option(description, device_path, data=b"", attributes=ACTIVE, flags=0):
    header = struct.pack("<IH", attributes, len(device_path))
    text = (description + "\0").encode("utf-16-le")
    trailer = struct.pack("<II", flags, TRAILER_SIGNATURE)
    return header + text + device_path + data + trailer


def variable(name, vendor, data):
    return f'[[variable]]\nname = "{name}"\nvendor = "{vendor}"\ndata = "{data.hex(" ")}"\n'


def boot_variables(options, enabled=None, usb=True):
    """Boot#### and BootOrder for {number: option}, with the platform's order and switches."""
    enabled = enabled or {}
    text = "".join(
        variable(f"Boot{number:04X}", "EFI_GLOBAL_VARIABLE", data)
        for number, data in options.items()
    )
    numbers = list(options)
    text += variable("BootOrder", "EFI_GLOBAL_VARIABLE", struct.pack(f"<{len(numbers)}H", *numbers))
    order = bytes(range(1, len(numbers) + 1)).ljust(25, b"\0")
    entries = struct.pack(f"<{len(numbers)}H", *numbers).ljust(50, b"\0")
    switches = bytes(enabled.get(number, 1) for number in numbers).ljust(25, b"\0")
    platform_order = struct.pack("<H", len(numbers)) + order + entries + bytes(2) + switches
    text += variable("QZ_UefiBootOrder", "QZ_SETUP_VARIABLE_GUID", platform_order)
    text += variable("QZ_BootOptions", "QZ_SETUP_VARIABLE_GUID", bytes([0, 0, 0, 0, 0, usb]))
    return text


def make_disk(folder, name, files, sectors=PARTITION_SECTORS):
    """A GPT disk with one FAT partition holding the probe under each of the names, or for a
    dictionary of names the image that each names."""
    sources = files if isinstance(files, dict) else dict.fromkeys(files, PROBE)
    disk, fat, guid = folder / f"{name}.img", folder / f"{name}.fat", uuid.uuid4()
    disk.write_bytes(b"")
    size = DISK_SIZE if sectors == PARTITION_SECTORS else (PARTITION_START * 2 + sectors) * 512
    subprocess.run(["truncate", "-s", str(size), disk], check=True)
    end = PARTITION_START + sectors - 1
    subprocess.run(
        ["sgdisk", "-n", f"1:{PARTITION_START}:{end}", "-t", "1:ef00", "-u", f"1:{guid}", disk],
        check=True,
        capture_output=True,
    )
    subprocess.run(
        ["mkfs.fat", "-C", "-n", name.upper(), fat, str(sectors // 2)],
        check=True,
        capture_output=True,
    )
    for name_in_fat, source in sources.items():
        folders = name_in_fat.split("\\")[1:-1]
        for depth in range(1, len(folders) + 1):
            subprocess.run(
                ["mmd", "-D", "s", "-i", fat, "::/" + "/".join(folders[:depth])],
                capture_output=True,
            )
        subprocess.run(
            ["mcopy", "-o", "-i", fat, source, "::" + name_in_fat.replace("\\", "/")], check=True
        )
    with disk.open("r+b") as image:
        image.seek(PARTITION_START * 512)
        image.write(fat.read_bytes())
    return disk, guid


def drive(kind, image):
    return f'[[drive]]\nkind = "{kind}"\nimage = "{image}"\n'


def open_menu(guest):
    guest.wait_for("Press a key")
    guest.press("f9")
    return guest.wait_for("Boot Menu")


def boot_from_menu(guest, caption):
    """Opens the menu, boots the choice, and returns the optional data that the probe received."""
    guest.wait_for("Press a key")
    guest.press("f9")
    guest.choose("Boot Menu", caption)
    shown = guest.wait_for("[options-probe]").lines[0].removeprefix("[options-probe] ")
    return bytes.fromhex(shown)


BOOTED = {
    "SATA full": b"sata",
    "NVMe partition": b"nvme",
    "USB stick": b"usb",
    "File anywhere": b"file",
}


def test_menu_lists_and_boots_options_on_three_kinds_of_disk(boot, tmp_path):
    sata_disk, sata_guid = make_disk(tmp_path, "sata", ["\\EFI\\PROBE\\PROBE.EFI"])
    nvme_disk, nvme_guid = make_disk(
        tmp_path, "nvme", ["\\EFI\\PROBE\\PROBE.EFI", "\\EFI\\ONLY\\HERE.EFI"]
    )
    usb_disk, _ = make_disk(tmp_path, "usb", ["\\EFI\\BOOT\\BOOTX64.EFI"])
    probe = file("\\EFI\\PROBE\\PROBE.EFI")
    options = {
        0x0001: load_option(
            "SATA full", path(pci(FIRST_SLOT), sata(0), partition(sata_guid), probe), b"sata"
        ),
        0x0002: load_option("NVMe partition", path(partition(nvme_guid), probe), b"nvme"),
        0x0003: load_option("USB stick", path(usb_class(8, 6, 0x50)), b"usb"),
        0x0004: load_option("File anywhere", path(file("\\EFI\\ONLY\\HERE.EFI")), b"file"),
        0x0005: load_option("Disabled", path(partition(sata_guid), probe), b"off"),
    }
    machine = (
        boot_variables(options, enabled={0x0005: 0})
        + drive("qemu-sata", sata_disk)
        + drive("qemu-nvme", nvme_disk)
        + drive("usb", usb_disk)
    )
    guest = boot(more=machine)
    menu = open_menu(guest)
    listed = [choice for choice in menu.choices if choice.startswith("UEFI - ")]
    assert listed[:4] == [
        "UEFI - SATA full",
        "UEFI - NVMe partition",
        "UEFI - USB stick",
        "UEFI - File anywhere",
    ]
    assert "UEFI - Disabled" not in menu.choices
    assert menu.choices[-1] == "Boot from file"

    guest.press("esc")
    arrived = {caption: boot_from_menu(guest, "UEFI - " + caption) for caption in BOOTED}
    assert arrived == BOOTED


def three_disks(tmp_path, usb=True):
    """A machine with the probe on a SATA, an NVMe and a USB disk, and one option for each."""
    disks = {
        kind: make_disk(tmp_path, kind, ["\\EFI\\PROBE\\PROBE.EFI"]) for kind in ("sata", "nvme")
    }
    disks["usb"] = make_disk(tmp_path, "usb", ["\\EFI\\BOOT\\BOOTX64.EFI"])
    probe = file("\\EFI\\PROBE\\PROBE.EFI")
    options = {
        0x0001: load_option("SATA", path(partition(disks["sata"][1]), probe), b"sata"),
        0x0002: load_option("USB stick", path(usb_class(8, 6, 0x50)), b"usb"),
    }
    return (
        boot_variables(options, usb=usb)
        + drive("qemu-sata", disks["sata"][0])
        + drive("qemu-nvme", disks["nvme"][0])
        + drive("usb", disks["usb"][0])
    )


def boot_from_file(guest, volume, name):
    guest.wait_for("Press a key")
    guest.press("f9")
    guest.choose("Boot Menu", "Boot from file")
    guest.choose("Select a volume", volume)
    guest.choose("Select a file", name)


def test_boot_from_file_starts_the_chosen_file_and_tells_smm(boot, tmp_path):
    guest = boot(more=three_disks(tmp_path))
    boot_from_file(guest, "NVME", "\\EFI\\PROBE\\PROBE.EFI")
    assert guest.wait_for("[options-probe]").lines == ["[options-probe] "]
    assert "[smm] pre-boot 1" in guest.log
    guest.wait_for("Press a key")


def test_usb_boot_off_hides_and_refuses_usb_disks(boot, tmp_path):
    guest = boot(more=three_disks(tmp_path, usb=False))
    menu = open_menu(guest)
    assert "UEFI - SATA" in menu.choices
    assert not [choice for choice in menu.choices if "USB" in choice], menu.choices
    guest.press("esc")

    boot_from_file(guest, "USB", "\\EFI\\BOOT\\BOOTX64.EFI")
    guest.wait_for("Press a key")
    assert not any(line.startswith("[smm] pre-boot") for line in guest.log), "never booted"
    assert not any("[options-probe]" in line for line in guest.log)


def test_secure_boot_refuses_an_unsigned_image_with_its_notice_and_boots_a_signed_one(
    boot, tmp_path
):
    key, signed = tmp_path / "key.pem", tmp_path / "signed.efi"
    subprocess.run(
        ["openssl", "pkey", "-in", SECURE_BOOT_KEY, "-passin", f"pass:{SECURE_BOOT_PASS_PHRASE}"]
        + ["-out", key],
        check=True,
    )
    subprocess.run(
        ["sbsign", "--key", key, "--cert", SECURE_BOOT_CERTIFICATE] + ["--output", signed, PROBE],
        check=True,
        capture_output=True,
    )
    disk, guid = make_disk(
        tmp_path, "sata", {"\\EFI\\PROBE\\PROBE.EFI": PROBE, "\\EFI\\PROBE\\SIGNED.EFI": signed}
    )
    options = {
        0x0001: load_option(
            "Unsigned", path(partition(guid), file("\\EFI\\PROBE\\PROBE.EFI")), b"unsigned"
        ),
        0x0002: load_option(
            "Signed", path(partition(guid), file("\\EFI\\PROBE\\SIGNED.EFI")), b"signed"
        ),
    }
    guest = boot(more="secure_boot = true\n" + boot_variables(options) + drive("qemu-sata", disk))
    guest.wait_for("Press a key")
    guest.press("f9")
    guest.choose("Boot Menu", "UEFI - Unsigned")
    guest.wait_for("Selected boot image did not authenticate.")
    assert not any("[options-probe]" in line for line in guest.log)
    guest.press("enter")

    assert boot_from_menu(guest, "UEFI - Signed") == b"signed"


def test_network_menu_lists_only_the_network_options(boot, tmp_path):
    disk, _ = make_disk(tmp_path, "sata", ["\\EFI\\PROBE\\PROBE.EFI"])
    switches = variable("QZ_BootOptions", "QZ_SETUP_VARIABLE_GUID", bytes([1, 0, 0, 0, 0, 1]))
    guest = boot(more="[network]\n" + switches + drive("qemu-sata", disk))
    guest.wait_for("Press a key")
    guest.press("f12")
    menu = guest.wait_for("Network (PXE) Boot Menu")
    assert menu.choices, "the firmware makes options for its network interface"
    assert all(choice.startswith("UEFI N/W - ") for choice in menu.choices), menu.choices
    assert "Boot from file" not in menu.choices
    guest.press("esc")

    guest.wait_for("Press a key")
    guest.press("f9")
    menu = guest.wait_for("Boot Menu")
    assert any(choice.startswith("UEFI N/W - ") for choice in menu.choices), menu.choices
    assert any(choice.startswith("UEFI - ") for choice in menu.choices), menu.choices


def network_path(uri):
    """The path of the machine's network interface, down to an HTTP address."""
    mac = node(3, 11, bytes.fromhex("525400123456").ljust(32, b"\0") + bytes([1]))
    ipv4 = node(3, 12, bytes(27 - 4))
    return path(pci(2), mac, ipv4, node(3, 24, uri.encode()))


def test_a_disk_image_served_over_http_boots_from_a_ram_disk(boot, tmp_path):
    served = tmp_path / "served"
    served.mkdir()
    # Small, so that the download stays short on a busy host.
    disk, _ = make_disk(tmp_path, "ramdisk", ["\\EFI\\BOOT\\BOOTX64.EFI"], sectors=8192)
    disk.rename(served / "disk.img")
    options = {
        0x0001: load_option("Disk image", network_path("http://10.0.2.100/disk.img"), b"ram")
    }
    network = f'[network]\nserve = "{served}"\n'
    guest = boot(more=network + boot_variables(options))
    assert boot_from_menu(guest, "UEFI N/W - Disk image") == b"ram"

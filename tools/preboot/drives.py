"""A machine's drives: their image files, and how QEMU attaches them."""

import subprocess

from preboot import machine, recovery

DEFAULT_SIZE = 64 << 20
STATE_SIZE = 4096

# Drive N sits in PCI slot FIRST_SLOT + N; include/machine_description.h tells the guest the same.
FIRST_SLOT = 0x10

# What `contents = "data"` fills a drive with, each time followed by its number.
DATA_MARK = b"CONFIDENTIAL"

# The first block of the system partition of `contents = "esp"`.
ESP_START = 2048


def image_path(state, index, drive):
    return drive.get("image", state / f"drive{index}.img")


def create_image(path, drive, state):
    size, contents = drive.get("size", DEFAULT_SIZE), drive.get("contents", "zeros")
    if contents == "recovery":
        key = recovery.ensure_key(state)
        recovery.build_medium(path, key, drive.get("label", "KV_AED"), size=size)
        return
    with path.open("wb") as image:
        if contents == "data":
            for number in range(size // 512):
                image.write((DATA_MARK + number.to_bytes(4, "little")) * 32)
        image.truncate(size)
    if contents == "fat":
        subprocess.run(["mkfs.fat", path], check=True, capture_output=True)
    elif contents == "esp":
        make_system_disk(path)


def make_system_disk(path):
    """A GPT disk whose one partition is a FAT32 system partition with an EFI folder."""
    partition = f"{path}@@{ESP_START * 512}"
    for command in (
        ["sgdisk", "-n", f"1:{ESP_START}:0", "-t", "1:ef00", path],
        ["mformat", "-i", partition, "-F", "::"],
        ["mmd", "-i", partition, "::/EFI"],
    ):
        subprocess.run(command, check=True, capture_output=True)


def backend(name, path):
    escaped = str(path).replace(",", ",,")
    return ["-drive", f"if=none,id={name},format=raw,file={escaped}"]


def attach(state, index, drive):
    """Creates the drive's files when they are missing, and returns QEMU's arguments for it."""
    path, name, slot = image_path(state, index, drive), f"drive{index}", f"{FIRST_SLOT + index:x}"
    if not path.exists():
        create_image(path, drive, state)
    block = drive.get("block_size", 512)
    common = f"drive={name},logical_block_size={block},physical_block_size={block}"
    serial = "serial=" + drive.get("serial", f"QZ{index:06}").replace(",", ",,")
    arguments = backend(name, path)

    if drive["kind"] in machine.MODELLED_DRIVES:
        # The model keeps the data on function 0, and its passwords on function 1.
        memory = state / f"{name}.state"
        if not memory.exists():
            memory.write_bytes(bytes(STATE_SIZE))
        arguments += backend(f"{name}state", memory)
        devices = [
            f"virtio-blk-pci,addr={slot}.0,multifunction=on,{common}",
            f"virtio-blk-pci,addr={slot}.1,drive={name}state",
        ]
    elif drive["kind"] == "qemu-sata":
        devices = [
            f"ahci,id=ahci{index},addr={slot}",
            f"ide-hd,bus=ahci{index}.0,{serial},{common}",
        ]
    elif drive["kind"] == "qemu-nvme":
        devices = [f"nvme,addr={slot},{serial},{common}"]
    else:
        devices = [
            f"qemu-xhci,id=usb{index},addr={slot}",
            f"usb-storage,bus=usb{index}.0,removable=on,{serial},{common}",
        ]
    return arguments + [word for device in devices for word in ("-device", device)]

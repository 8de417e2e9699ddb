"""The partition table guard on a whole machine: GPT disks made by sgdisk, with 512- and 4096-byte
blocks on SATA and NVMe, are backed up at the first boot and restored after the host damages
them, and sgdisk and a byte-for-byte comparison judge the result."""

import contextlib
import subprocess

import pytest

DISK_SIZE = 48 << 20
SETTING = "QZ_GptSaveRestore"
POLICY = "QZ_MbrGptRecoveryPolicy"
BACKUP_SAVED, BACKUP_RESTORED = 0x2E, 0x2F


@contextlib.contextmanager
def block_device(image, block_size):
    """The image as the host's kernel sees it with this block size, for sgdisk."""
    if block_size == 512:
        yield image
        return
    device = subprocess.run(
        ["losetup", "-b", str(block_size), "-f", "--show", image],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    try:
        yield device
    finally:
        subprocess.run(["losetup", "-d", device], check=True)


def sgdisk(image, block_size, *arguments):
    with block_device(image, block_size) as device:
        return subprocess.run(
            ["sgdisk", *arguments, device], capture_output=True, text=True, check=False
        )


def make_disk(folder, name, block_size):
    """A GPT disk with two partitions; its second holds data, so that a restore that overwrote
    it would show."""
    image = folder / f"{name}.img"
    with image.open("wb") as disk:
        disk.truncate(DISK_SIZE)
    made = sgdisk(image, block_size, "-n", "1:0:+8M", "-t", "1:ef00", "-n", "2:0:0")
    assert made.returncode == 0, made.stderr
    with image.open("r+b") as disk:
        disk.seek(DISK_SIZE // 2)
        disk.write(b"PARTITION DATA" * 1000)
    return image


def damage(image, block_size, where):
    """Zeroes the primary table, the backup table, or both. The protective MBR goes each time: with
    it and one whole table, the firmware's own partition driver mends the other before any image
    of ours runs."""
    entries = 16384 // block_size
    blocks = DISK_SIZE // block_size
    with image.open("r+b") as disk:
        disk.write(bytes(block_size))
        if where in ("primary", "both"):
            disk.write(bytes((1 + entries) * block_size))
        if where in ("backup", "both"):
            disk.seek((blocks - 1 - entries) * block_size)
            disk.write(bytes((entries + 1) * block_size))


def is_clean(image, block_size):
    """sgdisk finds the table, and no fault in it."""
    verified = sgdisk(image, block_size, "-v")
    report = verified.stdout + verified.stderr
    found = "Creating new GPT" not in report and "Found invalid GPT" not in report
    return verified.returncode == 0 and found and "No problems found" in report, report


def variable(name, data):
    return f'[[variable]]\nname = "{name}"\nvendor = "QZ_SETUP_VARIABLE_GUID"\ndata = "{data}"\n'


def machine(kind, image, block_size, policy=1, gate=True, serial="GPT-0001"):
    return (
        f"status_reporting = {'true' if gate else 'false'}\n"
        + variable(SETTING, "01 00")
        + variable(POLICY, f"{policy:02x}")
        + f'[[drive]]\nkind = "{kind}"\nimage = "{image}"\nblock_size = {block_size}\n'
        + f'serial = "{serial}"\n'
    )


def events(guest):
    """The backup events that the guard reported, in order."""
    found = []
    for line in guest.log:
        if line.startswith("[status] 40000001 F0870000"):
            found.append(bytes.fromhex(line.split()[-1])[9])
    return found


def boot_to_start(guest):
    guest.wait_for("Press a key")
    guest.power_off()


@pytest.mark.parametrize(
    "kind, block_size, where, gate",
    [
        ("qemu-sata", 512, "primary", True),
        ("qemu-sata", 512, "both", False),
        ("qemu-sata", 512, "backup", True),
        # QEMU's own AHCI disks take 512-byte blocks only; the modelled SATA drive takes either.
        ("ata", 4096, "both", False),
        ("ata", 4096, "primary", True),
        ("qemu-nvme", 512, "backup", True),
        ("qemu-nvme", 4096, "both", True),
        ("qemu-nvme", 4096, "primary", False),
    ],
)
def test_a_damaged_table_is_restored_byte_for_byte(boot, tmp_path, kind, block_size, where, gate):
    image = make_disk(tmp_path, "system", block_size)
    original = image.read_bytes()
    settings = machine(kind, image, block_size, gate=gate)

    first = boot(more=settings)
    boot_to_start(first)
    assert image.read_bytes() == original, "taking a backup writes nothing to the disk"
    assert events(first) == ([BACKUP_SAVED] if gate else [])

    damage(image, block_size, where)
    assert not is_clean(image, block_size)[0]
    second = boot(more=settings)
    second.choose("HDD GPT was found corrupted and has been recovered automatically", "ENTER")
    second.wait_for("Press a key")
    assert second.resets == 1, "a restore ends in a cold reset"
    second.power_off()
    assert events(second) == ([BACKUP_RESTORED] if gate else [])
    clean, report = is_clean(image, block_size)
    assert clean, report
    assert image.read_bytes() == original


def test_no_keeps_the_damage_and_another_disk_is_left_alone(boot, tmp_path):
    image = make_disk(tmp_path, "system", 512)
    settings = machine("qemu-sata", image, 512, policy=0)
    boot_to_start(boot(more=settings))

    damage(image, 512, "primary")
    damaged = image.read_bytes()
    guest = boot(more=settings)
    screen = guest.choose("Corrupted System HDD GPT.", "No")
    assert screen.default == "No"
    guest.wait_for("Press a key")
    assert guest.resets == 0
    guest.power_off()
    assert image.read_bytes() == damaged, '"No" writes nothing'

    other = make_disk(tmp_path, "other", 512)
    untouched = other.read_bytes()
    guest = boot(more=machine("qemu-sata", other, 512, policy=1, serial="GPT-0002"))
    guest.enter("Backup GPT is available but HDD has changed.", "3")
    guest.wait_for("Press a key")
    guest.power_off()
    assert other.read_bytes() == untouched, "another disk is never written"

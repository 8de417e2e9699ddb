"""The network firmware update on a whole machine, against a catalog and an image on a loopback
server: a check that setup asked for downloads the newer release with progress, stages a copy that
the host reads back byte for byte, hands it to the platform's flash service and restarts."""

import subprocess

CURRENT = "X99 Ver. 01.10.00"
IDENTITY = "ABCD"


def utf16(text, size=None):
    data = text.encode("utf-16-le") + b"\0\0"
    return (data + bytes(size - len(data)) if size else data).hex(" ")


def signing_key(folder):
    """A throwaway key, made for this test only, and its modulus in hex."""
    key = folder / "key.pem"
    subprocess.run(["openssl", "genrsa", "-out", key, "2048"], check=True, capture_output=True)
    modulus = subprocess.run(
        ["openssl", "rsa", "-in", key, "-noout", "-modulus"], check=True, capture_output=True
    ).stdout.decode()
    return key, modulus.strip().split("=")[1].lower()


def signed_image(folder, key, payload):
    (folder / "payload.bin").write_bytes(payload)
    signature = subprocess.run(
        ["openssl", "dgst", "-sha256", "-sign", key, folder / "payload.bin"],
        check=True,
        capture_output=True,
    ).stdout
    return payload + signature


def esp_disk(folder):
    """A GPT disk whose one partition is a FAT system partition with an EFI folder."""
    disk = folder / "esp.img"
    with open(disk, "wb") as out:
        out.truncate(48 << 20)
    subprocess.run(
        ["sgdisk", "-n", "1:2048:0", "-t", "1:ef00", disk], check=True, capture_output=True
    )
    part = f"{disk}@@1M"
    subprocess.run(["mformat", "-i", part, "-F", "::"], check=True, capture_output=True)
    subprocess.run(["mmd", "-i", part, "::/EFI"], check=True, capture_output=True)
    return disk


def read_staged(disk, folder):
    out = folder / "staged.bin"
    subprocess.run(
        ["mcopy", "-n", "-i", f"{disk}@@1M", "::/EFI/QZ/DEVFW/Firmware.BIN", out],
        check=True,
        capture_output=True,
    )
    return out.read_bytes()


def machine(modulus, disk):
    variables = [
        ("QzNetBiosUpdateForceCheckOnNextReboot", "01"),
        ("QzNetBiosUpdateAutomaticSetting", "04"),
        ("QzNetBiosUpdateServerBaseSourceType", "01"),
        ("QzNetBiosUpdateServerBaseUserDefinedUrl", utf16("http://10.0.2.100/", 512)),
    ]
    entries = "".join(
        f'[[variable]]\nname = "{name}"\nvendor = "QZ_SETUP_VARIABLE_GUID"\ndata = "{data}"\n'
        for name, data in variables
    )
    return (
        f'qemu_arguments = ["-smbios", "type=0,version={CURRENT}", '
        f'"-smbios", "type=2,product={IDENTITY}"]\n'
        f'[network]\n[firmware_update]\nkey = "{modulus}"\n{entries}'
        f'[[drive]]\nkind = "qemu-sata"\nimage = "{disk}"\n'
    )


def test_a_pending_check_stages_the_newer_image_and_hands_it_over(boot, loopback_server, tmp_path):
    key, modulus = signing_key(tmp_path)
    image = signed_image(tmp_path, key, bytes((i * 7 + i // 253) & 0xFF for i in range(300_000)))
    server = loopback_server()
    releases = server.folder / IDENTITY
    releases.mkdir()
    (releases / f"{IDENTITY}.xml").write_text(
        f"<BIOS><SysId>{IDENTITY}</SysId>"
        "<Rel Ver='01.09.00' Bin='old.bin' L='0'/>"
        "<Rel Ver='01.12.00' Bin='new.bin' L='1' Date='2026-12-01'/></BIOS>\n"
    )
    (releases / "new.bin").write_bytes(image)
    disk = esp_disk(tmp_path)

    guest = boot(more=machine(modulus, disk), server=server)
    guest.wait_for("Downloading BIOS image", 240)
    guest.wait_for("[flash] 300256 bytes", 240)
    guest.wait_for("Network BIOS update has completed successfully!", 60)
    guest.press("enter")
    guest.wait_for("[phase] feature start", 120)
    assert guest.resets >= 1
    assert any(line.startswith("[progress] 100") for line in guest.log)
    guest.power_off()
    assert read_staged(disk, tmp_path) == image

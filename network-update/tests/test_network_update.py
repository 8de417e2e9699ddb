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


def machine(modulus, disk, forced="01", policy="04"):
    variables = [
        ("QzNetBiosUpdateForceCheckOnNextReboot", forced),
        ("QzNetBiosUpdateAutomaticSetting", policy),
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


def payload(size, seed):
    return bytes((i * 7 + i // 253 + seed) & 0xFF for i in range(size))


def serve_releases(server, new, old=b""):
    releases = server.folder / IDENTITY
    releases.mkdir(exist_ok=True)
    (releases / f"{IDENTITY}.xml").write_text(
        f"<BIOS><SysId>{IDENTITY}</SysId>"
        "<Rel Ver='01.09.00' Bin='old.bin' L='0'/>"
        "<Rel Ver='01.12.00' Bin='new.bin' L='1' Date='2026-12-01'/></BIOS>\n"
    )
    (releases / "new.bin").write_bytes(new)
    (releases / "old.bin").write_bytes(old)


def test_a_pending_check_stages_the_newer_image_and_hands_it_over(boot, loopback_server, tmp_path):
    key, modulus = signing_key(tmp_path)
    image = signed_image(tmp_path, key, payload(300_000, 0))
    server = loopback_server()
    serve_releases(server, image)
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


def test_a_check_from_setup_can_roll_back(boot, loopback_server, tmp_path):
    key, modulus = signing_key(tmp_path)
    old = signed_image(tmp_path, key, payload(200_000, 5))
    server = loopback_server()
    serve_releases(server, signed_image(tmp_path, key, payload(1000, 1)), old)
    disk = esp_disk(tmp_path)

    guest = boot(more=machine(modulus, disk, forced="81", policy="02"), server=server)
    guest.choose("BitLocker", "Continue")
    screen = guest.choose("Would you like to install it now?", "Rollback to 01.09.00")
    assert screen.choices == ["Update to 01.12.00", "Rollback to 01.09.00", "Cancel"]
    assert screen.default == "Cancel"
    guest.wait_for("[flash] 200256 bytes", 240)
    guest.wait_for("Network BIOS update has completed successfully!", 60)
    guest.power_off()
    assert read_staged(disk, tmp_path) == old


def test_an_image_with_a_bad_signature_is_reported_as_a_flash_failure(
    boot, loopback_server, tmp_path
):
    key, modulus = signing_key(tmp_path)
    image = bytearray(signed_image(tmp_path, key, payload(50_000, 2)))
    image[10] ^= 1
    server = loopback_server()
    serve_releases(server, bytes(image))
    guest = boot(more=machine(modulus, esp_disk(tmp_path)), server=server)
    guest.wait_for("[flash] 50256 bytes", 240)
    guest.wait_for("Failure while flashing BIOS image", 60)
    guest.wait_for("[status] 80000002 F0979883", 60)
    assert not any("completed successfully" in line for line in guest.log)


def test_esc_cancels_the_download(boot, loopback_server, tmp_path):
    key, modulus = signing_key(tmp_path)
    server = loopback_server()
    serve_releases(server, signed_image(tmp_path, key, payload(60 << 20, 3)))
    guest = boot(more=machine(modulus, esp_disk(tmp_path)), server=server)
    guest.wait_for("Downloading BIOS image", 240)
    guest.press("esc")
    guest.wait_for("[phase] feature start", 240)
    assert not any(line.startswith("[flash]") for line in guest.log)
    assert not any("Operation cancelled." in line for line in guest.log)

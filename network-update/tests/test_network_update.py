"""The network firmware update on a whole machine, against a catalog and an image on a loopback
server: a check that setup asked for downloads the newer release with progress, stages a copy that
the host reads back byte for byte, hands it to the platform's flash service and restarts."""

import subprocess


from preboot import browser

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


def machine(modulus, disk, forced="01", policy="04", base="http://10.0.2.100/"):
    variables = [
        ("QzNetBiosUpdateForceCheckOnNextReboot", forced),
        ("QzNetBiosUpdateAutomaticSetting", policy),
        ("QzNetBiosUpdateServerBaseSourceType", "01"),
        ("QzNetBiosUpdateServerBaseUserDefinedUrl", utf16(base, 512)),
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


def serve_releases(server, new, old=b"", folder=""):
    releases = server.folder / folder / IDENTITY
    releases.mkdir(parents=True, exist_ok=True)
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


# Reached from setup: F10, then the Main formset's Update System BIOS page and the pages below it.


def open_update_page(guest, *pages):
    browser.enter_setup(guest)
    browser.open_formset(guest, "Main")
    for page in ("Update System BIOS",) + pages:
        browser.open_item(guest, page)


def test_check_now_in_setup_restarts_into_a_check_that_installs_the_update(
    boot, loopback_server, tmp_path
):
    key, modulus = signing_key(tmp_path)
    image = signed_image(tmp_path, key, payload(120_000, 4))
    server = loopback_server()
    serve_releases(server, image)
    disk = esp_disk(tmp_path)
    guest = boot(more=machine(modulus, disk, forced="00", policy="01"), server=server)
    open_update_page(guest)
    browser.run_item(guest, "Check the Network for BIOS Updates")
    guest.wait_for("[question] 7006")
    # The check runs after a cold restart, and asks first, as a check from setup does.
    guest.choose("BitLocker", "Continue")
    assert guest.resets >= 1
    screen = guest.choose("Would you like to install it now?", "Update to 01.12.00")
    assert "Update version: 01.12.00" in screen.lines
    guest.wait_for("Downloading BIOS image", 240)
    guest.wait_for("[flash] 120256 bytes", 240)
    guest.wait_for("Network BIOS update has completed successfully!", 60)
    assert any(line.startswith("[progress] 100") for line in guest.log)
    guest.power_off()
    assert read_staged(disk, tmp_path) == image


def custom_url_editor(guest):
    """From the BIOS Update Preferences page: the editor's screen, which shows the address."""
    browser.run_item(guest, "Edit Custom URL")
    return guest.wait_for("Type the CUSTOM URL")


def test_the_url_editor_and_the_connection_test_working_and_failing(
    boot, loopback_server, tmp_path
):
    key, modulus = signing_key(tmp_path)
    server = loopback_server()
    serve_releases(server, signed_image(tmp_path, key, payload(1000, 6)), folder="mirror")
    disk = esp_disk(tmp_path)
    mirror = "http://fw:s3cret@10.0.2.100/mirror/"
    guest = boot(more=machine(modulus, disk, forced="00", base=mirror), server=server)

    # The editor shows the stored address with its password masked, and takes a new one into
    # the browser's copy, which it shows from then on.
    open_update_page(guest, "BIOS Update Preferences")
    assert "Current URL: http://fw:***@10.0.2.100/mirror/" in custom_url_editor(guest).lines
    guest.type("http://10.0.2.100/elsewhere/\r")
    browser.settle(guest)
    assert "Current URL: http://10.0.2.100/elsewhere/" in custom_url_editor(guest).lines
    guest.press("esc")
    browser.settle(guest)

    # The test reaches the stored source, whose password it does not show either.
    browser.press_and_settle(guest, "esc")
    browser.open_item(guest, "Network Configuration Settings")
    browser.run_item(guest, "Test Network Connection")
    guest.wait_for("Starting network test...")
    result = guest.wait_for("Your network server connection is working.", 120)
    assert result.title == "Test Network Connection"
    assert "Current Custom Source URL: http://fw:***@10.0.2.100/mirror/" in result.lines
    assert "IPv4 Configuration: Automatic" in result.lines
    assert any(line.startswith("IPv4 Address: 10.0.2.") for line in result.lines)
    guest.press("enter")
    guest.power_off()

    # A source without a catalog fails the test with the transfer service's reason.
    nowhere = "http://10.0.2.100/nothing-here/"
    guest = boot(
        more=machine(modulus, disk, forced="00", base=nowhere), server=server, state="nowhere"
    )
    open_update_page(guest, "Network Configuration Settings")
    browser.run_item(guest, "Test Network Connection")
    failed = guest.wait_for("An error has occurred with your network connection.", 120)
    assert failed.title == "Test Network Connection Failed"
    assert "Error: The file was not found on the server." in failed.lines
    assert f"Current Custom Source URL: {nowhere}" in failed.lines
    assert not any("s3cret" in line for line in guest.log)


# The firmware's browser counts as changes only what is typed into its own questions: Save Changes
# and Exit writes an address that only the editor changed.
def test_an_address_from_the_editor_is_saved_with_setup(boot, tmp_path):
    key, modulus = signing_key(tmp_path)
    guest = boot(more=machine(modulus, esp_disk(tmp_path), forced="00"))
    open_update_page(guest, "BIOS Update Preferences")
    custom_url_editor(guest)
    guest.type("http://fw:s3cret@10.0.2.100/mirror/\r")
    browser.settle(guest)
    browser.save_and_exit(guest, 2)
    open_update_page(guest, "BIOS Update Preferences")
    assert "Current URL: http://fw:***@10.0.2.100/mirror/" in custom_url_editor(guest).lines

"""OS recovery on a whole machine: the agent is installed from signed media into the RAM disk and
booted, and damaged media end at the failure screen with nothing booted. The keys are made here."""

import subprocess

import pytest

from preboot import recovery

FAT_OFFSET = 35 * 512
IMAGE_PASSWORD = "image-secret"


def settings(key, medium, trigger="user", more="", flags=4, cpr="01 00 00 00", agent=""):
    """A machine whose local drive holds the medium, when there is one, with recovery allowed."""
    needed = (
        '[[variable]]\nname = "OsRecoveryNeeded"\nvendor = "QZ_OS_RECOVERY_VARIABLE_GUID"\n'
        'data = "01"\n'
        if trigger == "managed"
        else ""
    )
    return f"""
memory = "2G"
extra_images = ["RecoveryAgentApp"]
{'boot_delay = 0' if trigger == "managed" else ''}

[recovery]
config_flags = {flags}

[recovery.agent]
{agent or 'url = "http://10.0.2.100/recovery"'}
key = "{recovery.modulus(key).hex(" ")}"

[recovery.image]
url = "http://10.0.2.100/os"
user = "admin"
password = "{IMAGE_PASSWORD}"

[[variable]]
name = "QzCpr"
vendor = "QZ_SETUP_VARIABLE_GUID"
data = "{cpr}"

{needed}
{f'[[drive]]{chr(10)}kind = "qemu-sata"{chr(10)}image = "{medium}"' if medium else ""}
{more}
"""


@pytest.fixture
def key(tmp_path):
    return recovery.ensure_key(tmp_path / "keys")


def medium(tmp_path, key, fault=None, name="medium.img"):
    path = tmp_path / name
    recovery.build_medium(path, key, fault=fault)
    return path


def test_user_recovery_from_the_local_drive_boots_the_agent(boot, tmp_path, key):
    video = "pcd = { PcdBootHorizontalResolution = 640, PcdBootVerticalResolution = 480 }\n"
    guest = boot(more=video + settings(key, medium(tmp_path, key)))
    guest.wait_for("F11")
    guest.press("f11")
    guest.choose("Choose where", "Restore from local drive")
    # The sources were probed for the choice without a progress screen.
    probed = guest.log[: next(i for i, line in enumerate(guest.log) if "Choose where" in line)]
    assert not any("Loading Recovery Software" in line for line in probed)
    agent = guest.wait_for("[agent] press a key", timeout=240)
    shown = {line.split(": ", 1)[0]: line.split(": ", 1)[1] for line in agent.lines if ": " in line}
    assert shown["[agent] OsRecoveryOSImageSrc"] == "http://10.0.2.100/os"
    assert shown["[agent] OsRecoveryUsername"] == "admin"
    assert shown["[agent] OsRecoveryPassword"] == f"{len(IMAGE_PASSWORD)} characters"
    assert shown["[agent] OsRecoveryManaged"].startswith("1 bytes, starting 0")
    assert "stored" not in " ".join(agent.lines)
    assert "[agent] OsRecoveryTriggerFlags: none" in agent.lines
    # The agent is booted as the boot menu boots, in the mode that the machine prefers.
    assert shown["[agent] video mode"] == "640 x 480"

    # The RAM disk, as the agent sees it, is a GPT disk that the host's tools read and write.
    start, size = (int(word, 16) for word in shown["[agent] RAM disk"].split())
    assert size == 1 << 30
    image = tmp_path / "ram-disk.img"
    guest.qmp("pmemsave", val=start, size=size, filename=str(image))
    guest.wait_until(lambda: image.exists() and image.stat().st_size == size, "the RAM disk dump")
    verified = subprocess.run(["sgdisk", "-v", str(image)], capture_output=True, text=True)
    assert "No problems found" in verified.stdout, verified.stdout
    volume = f"{image}@@{FAT_OFFSET}"
    listing = subprocess.run(["mdir", "-i", volume, "::/efi/boot"], capture_output=True, text=True)
    assert "bootx64  efi" in listing.stdout.lower(), listing.stdout + listing.stderr
    note = tmp_path / "note.txt"
    note.write_text("written by mtools")
    subprocess.run(["mcopy", "-i", volume, str(note), "::/note.txt"], check=True)
    typed = subprocess.run(["mtype", "-i", volume, "::/note.txt"], capture_output=True, text=True)
    assert typed.stdout == "written by mtools"

    resets = guest.resets
    guest.press("enter")
    guest.wait_until(lambda: guest.resets > resets, "the reset after the agent")
    assert not any(IMAGE_PASSWORD in line for line in guest.log)
    assert IMAGE_PASSWORD not in guest.terminal.text()


def source_failure(code, source=3):
    """The status code of a source's failure: its extended data, in the log's hexadecimal."""
    return f"0000000000000000842c02{source:02x}" + code.to_bytes(4, "little").hex()


@pytest.mark.parametrize(
    "fault, code",
    [("forged-signature", 0x07), ("flipped-byte", 0x08), ("truncated", 0x08)],
)
def test_damaged_media_end_at_the_failure_screen(boot, tmp_path, key, fault, code):
    guest = boot(more=settings(key, medium(tmp_path, key, fault), trigger="managed"))
    # The source's own failure is reported; the run as a whole found no manifest that installs.
    guest.wait_for(source_failure(code), timeout=240)
    failure = guest.wait_for("QZ Restova Failed", timeout=240)
    assert failure.lines[0] == "Execution Status: There was an error finding any valid manifest."
    resets = guest.resets
    assert failure.default == "Ok"
    guest.press("enter")
    guest.wait_until(lambda: guest.resets > resets, "the reset after the failure screen")
    assert not any("[agent]" in line for line in guest.log)
    assert "[agent]" not in guest.terminal.text()


def test_the_refresh_of_the_embedded_device_keeps_its_staged_firmware(boot, tmp_path, key):
    staged = {"efi/qz/devfw/Firmware.BIN": b"staged firmware", "stale.txt": b"old agent's file"}
    embedded = tmp_path / "embedded.img"
    older = {recovery.AGENT_PATH: b"an older agent"}
    recovery.build_medium(embedded, key, label="QZ_AED", files=older, unlisted=staged, version=0)
    more = f'[[drive]]\nkind = "emmc"\nimage = "{embedded}"\n'
    guest = boot(more=settings(key, medium(tmp_path, key), trigger="managed", more=more))
    guest.wait_for("[agent] press a key", timeout=240)
    guest.press("enter")
    guest.power_off()

    def read(name):
        command = ["mtype", "-i", str(embedded), f"::/{name}"]
        return subprocess.run(command, capture_output=True).stdout

    assert read("efi/qz/devfw/Firmware.BIN") == b"staged firmware"
    assert (
        read("efi/boot/bootx64.efi") == (recovery.BUILD / "firmware" / recovery.AGENT).read_bytes()
    )
    listing = subprocess.run(["mdir", "-i", str(embedded), "::/"], capture_output=True, text=True)
    assert "stale" not in listing.stdout.lower()


def test_a_candidate_that_fails_to_install_gives_way_to_the_next(boot, tmp_path, key):
    # The embedded device offers the newer agent, so it is tried first, and its damaged file fails.
    embedded = tmp_path / "embedded.img"
    recovery.build_medium(embedded, key, label="QZ_AED", fault="flipped-byte", version=2)
    more = f'[[drive]]\nkind = "emmc"\nimage = "{embedded}"\n'
    both = (1 << 2) | (1 << 3)
    local = medium(tmp_path, key)
    guest = boot(more=settings(key, local, trigger="managed", more=more, flags=both))
    copying = guest.wait_for('Copying "efi\\boot\\bootx64.efi"', timeout=240)
    assert copying.lines[0] == "Loading Recovery Software from Embedded OS Recovery Device"
    guest.wait_for(source_failure(0x08, source=1), timeout=240)
    guest.wait_for("[agent] press a key", timeout=240)
    assert "[smm] recovery 8 value 3 source 3" in guest.log


def test_recovery_from_the_embedded_device_boots_the_agent(boot, tmp_path, key):
    embedded = tmp_path / "embedded.img"
    recovery.build_medium(embedded, key, label="QZ_AED")
    more = f'[[drive]]\nkind = "emmc"\nimage = "{embedded}"\n'
    embedded_source = 1 << 3
    guest = boot(more=settings(key, None, trigger="managed", more=more, flags=embedded_source))
    guest.wait_for("Loading Recovery Software from Embedded OS Recovery Device", timeout=240)
    guest.wait_for("[agent] press a key", timeout=240)
    assert "[smm] recovery 8 value 3 source 1" in guest.log


NETWORK_ALLOWED = "01 01 00 00"


@pytest.mark.parametrize("scheme", ["http", "ftp"])
def test_managed_recovery_over_the_network_boots_the_agent(boot, loopback_server, key, scheme):
    user, password = "agent", "p@ss:w/rd#1"
    server = loopback_server(ftp_users={user: password})
    folder = server.folder if scheme == "http" else server.ftp_folder
    recovery.stage_medium(folder / "recovery", key)
    agent = f'url = "{scheme}://10.0.2.100/recovery"'
    if scheme == "ftp":
        agent += f'\nuser = "{user}"\npassword = "{password}"'
    more = settings(key, None, "managed", "[network]\n", cpr=NETWORK_ALLOWED, agent=agent)
    guest = boot(more=more, server=server)
    guest.wait_for("Downloading Recovery Software from Network", timeout=240)
    guest.wait_for("[agent] press a key", timeout=240)
    assert "[smm] recovery 8 value 3 source 0" in guest.log
    assert not any(password in line or "p%40ss" in line for line in guest.log)


def test_a_dead_server_ends_at_the_failure_screen(boot, key):
    more = settings(key, None, "managed", "[network]\n", cpr=NETWORK_ALLOWED)
    guest = boot(more=more)
    failure = guest.wait_for("QZ Restova Failed", timeout=240)
    assert failure.lines[0] == "Execution Status: There was an error finding any valid manifest."
    assert not any("[agent]" in line for line in guest.log)


def test_a_truncated_download_ends_at_the_failure_screen_once_its_retries_are_spent(
    boot, loopback_server, key
):
    server = loopback_server()
    recovery.stage_medium(server.folder / "recovery", key)
    agent = server.folder / "recovery" / recovery.AGENT_PATH
    server.cut["/recovery/" + recovery.AGENT_PATH] = agent.stat().st_size // 2
    two_tries = (2 << 12) | 4
    more = settings(key, None, "managed", "[network]\n", flags=two_tries, cpr=NETWORK_ALLOWED)
    guest = boot(more=more, server=server)
    failure = guest.wait_for("QZ Restova Failed", timeout=240)
    assert failure.lines[0].startswith("Execution Status: Multiple attempts to download files")
    assert {"Ok", "Cancel"} <= {*failure.choices, failure.default}
    assert not any("[agent]" in line for line in guest.log)

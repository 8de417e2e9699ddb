"""The drive lock on a whole machine: locked ATA and Opal drives ask for their passwords at every
start, stay locked after two wrong ones, and open with the right one."""

import hashlib
import shutil
import struct

from preboot.browser import (
    back_to,
    enter_setup,
    leave_setup,
    open_formset,
    open_item,
    run_item,
    select,
    settle,
)

ATA_PROMPT = "Enter Tessaril User Password."
OPAL_PROMPT = "Enter current Tessaril password."
PROBE = 'extra_images = ["DriveProbeDxe"]\n'
# The ATA drive's security word as the probe shows it: supported, enabled, and locked or not.
LOCKED = "security 0007"
OPEN = "security 0003"


def answer_twice_wrongly(guest, prompt):
    guest.enter(prompt, "wrong-one")
    guest.choose("Incorrect password.  Please try again.", "OK")
    guest.enter(prompt, "wrong-two")
    guest.choose("can no longer be unlocked until power is cycled", "Continue booting")


def test_locked_drives_ask_for_their_passwords_at_every_start(boot):
    guest = boot("drive-lock", more=PROBE)
    answer_twice_wrongly(guest, ATA_PROMPT)
    answer_twice_wrongly(guest, OPAL_PROMPT)
    assert LOCKED in " ".join(guest.wait_for("Drives:").lines)
    assert not any("[smm] drive unlock" in line for line in guest.log), "nothing was unlocked"
    guest.power_off()

    guest = boot("drive-lock", more=PROBE)
    guest.enter(ATA_PROMPT, "hunter2-pw")
    guest.wait_for("Correct password entered.")
    guest.enter(OPAL_PROMPT, "opal-pw-77")
    guest.wait_for("Correct password entered.")
    assert OPEN in " ".join(guest.wait_for("Drives:").lines)
    assert any("[smm] drive unlock ATA 52 bytes" in line for line in guest.log)
    assert any("[smm] drive unlock Opal 80 bytes" in line for line in guest.log)
    assert not any("hunter2-pw" in line or "opal-pw-77" in line for line in guest.log)


UNLOCKED_DRIVES = """
[display]
no_panel = true

[[drive]]
kind = "ata"
contents = "data"
model = "QZ SATA SSD 860"
serial = "ATA-0001"
label = "Drive Bay 1: "
abilities = ["security"]

[[drive]]
kind = "nvme"
contents = "data"
model = "QZ NVMe SSD 970"
serial = "NVME-0002"
abilities = ["opal"]
"""
ATA_NAME = "QZ SATA SSD 860"
# The status code of a drive password change: type, value.
PASSWORD_EVENT = "40000001 F0880000"
OPAL_NAME = "QZ NVMe SSD 970"


def open_drive_options(guest, drive, then):
    enter_setup(guest)
    open_formset(guest, "Security")
    open_item(guest, "Hard Drive Utilities", "Tessaril Security")
    open_item(guest, "Tessaril Security", drive)
    open_item(guest, drive, then)


def set_password(guest, prompt, password):
    guest.enter(prompt, password)
    guest.enter("Please re-enter your password to confirm", password)


def probe(guest):
    """The drive probe's lines: the ATA security word, and whether the NVMe drive reads."""
    lines = guest.wait_for("Drives:").lines
    guest.press("enter")
    return " ".join(lines)


def changed_in_setup(guest):
    """A password change made in setup reports itself to the platform once it is done."""
    guest.wait_for(PASSWORD_EVENT)


def test_passwords_set_changed_and_removed_in_setup_hold_after_a_power_cycle(boot):
    guest = boot(more=PROBE + UNLOCKED_DRIVES)
    assert "security 0001" in probe(guest), "supported, not enabled"
    open_drive_options(guest, ATA_NAME, "Enable Tessaril")
    run_item(guest, "Enable Tessaril")
    set_password(guest, "Enter Tessaril User Password.", "ata-first")
    changed_in_setup(guest)
    back_to(guest, OPAL_NAME)
    open_item(guest, OPAL_NAME, "Enable Tessaril")
    run_item(guest, "Enable Tessaril")
    set_password(guest, "Set Tessaril Administrator Password", "opal-first")
    changed_in_setup(guest)
    guest.power_off()

    guest = boot(more=PROBE + UNLOCKED_DRIVES)
    answer_twice_wrongly(guest, ATA_PROMPT)
    answer_twice_wrongly(guest, OPAL_PROMPT)
    assert LOCKED in probe(guest)
    guest.power_off()

    guest = boot(more=PROBE + UNLOCKED_DRIVES)
    guest.enter(ATA_PROMPT, "ata-first")
    guest.wait_for("Correct password entered.")
    guest.enter(OPAL_PROMPT, "opal-first")
    guest.wait_for("Correct password entered.")
    assert OPEN in probe(guest)
    open_drive_options(guest, ATA_NAME, "Change Tessaril User Password")
    run_item(guest, "Change Tessaril User Password")
    set_password(guest, "Enter Tessaril User Password.", "ata-second")
    changed_in_setup(guest)
    back_to(guest, OPAL_NAME)
    open_item(guest, OPAL_NAME, "Disable Tessaril")
    run_item(guest, "Disable Tessaril")
    guest.enter("Enter current Tessaril Administrator password.", "opal-first")
    changed_in_setup(guest)
    guest.power_off()

    # The changed password opens the drive; the Opal drive asks for nothing any more.
    guest = boot(more=PROBE + UNLOCKED_DRIVES)
    guest.enter(ATA_PROMPT, "ata-second")
    guest.wait_for("Correct password entered.")
    assert OPEN in probe(guest)
    open_drive_options(guest, ATA_NAME, "Disable Tessaril")
    run_item(guest, "Disable Tessaril")
    guest.enter("Disable Tessaril User Password", "ata-second")
    changed_in_setup(guest)
    assert not any(OPAL_PROMPT in line for line in guest.log)
    guest.power_off()

    guest = boot(more=PROBE + UNLOCKED_DRIVES)
    assert "security 0001" in probe(guest)
    assert not any("Tessaril Password" == line.removeprefix("[screen] ") for line in guest.log)


ADMIN = "Sesame42"
# Where the reference platform's credential store keeps the administrator password.
CREDENTIAL_VENDOR = "9757F03A-62A7-42EE-A265-329FEE434A6A"


def stored_password(text, rounds=2000, salt=bytes(range(16))):
    """The credential store's record of a password: a salted digest, stretched."""
    digest = hashlib.sha256(salt + text.encode("utf-16-le")).digest()
    for _ in range(rounds - 1):
        digest = hashlib.sha256(digest + salt).digest()
    return struct.pack("<II16s32s", 1, rounds, salt, digest).hex()


WITH_ADMINISTRATOR = f"""
[[variable]]
name = "AdminPW"
vendor = "{CREDENTIAL_VENDOR}"
attributes = ["NV", "BS"]
data = "{stored_password(ADMIN)}"
"""


def tick_automatic(guest, drive, question):
    back_to(guest, drive)
    open_item(guest, drive, "Automatic Tessaril")
    select(guest, "Automatic Tessaril")
    guest.press("enter")
    guest.wait_for(f"[question] {question}")
    settle(guest)


def test_automatic_mode_opens_drives_alone_and_elsewhere_with_the_administrator_password(
    boot, tmp_path
):
    machine = PROBE + UNLOCKED_DRIVES + WITH_ADMINISTRATOR
    guest = boot(more=machine)
    assert "security 0001" in probe(guest)
    enter_setup(guest)
    guest.enter("Enter BIOS Administrator Password", ADMIN)
    guest.wait_for("[setup] administrator authenticated")
    open_formset(guest, "Security")
    open_item(guest, "Hard Drive Utilities", "Tessaril Security")
    open_item(guest, "Tessaril Security", ATA_NAME)
    open_item(guest, ATA_NAME, "Automatic Tessaril")
    select(guest, "Automatic Tessaril")
    guest.press("enter")
    guest.wait_for("[question] 2026")
    settle(guest)
    tick_automatic(guest, OPAL_NAME, "2030")
    leave_setup(guest)
    # Both drives are locked with the generated password once setup is left.
    changed_in_setup(guest)
    changed_in_setup(guest)
    guest.power_off()

    guest = boot(more=machine)
    assert OPEN in probe(guest), "unlocked without a prompt"
    assert not any(line == "[screen] Tessaril Password" for line in guest.log)
    assert any("[smm] drive unlock ATA 52 bytes" in line for line in guest.log)
    assert any("[smm] drive unlock Opal 80 bytes" in line for line in guest.log)
    guest.power_off()

    # Another machine, without an administrator password of its own and started before, gets the
    # drives; the first machine's administrator password opens them.
    second = tmp_path / "second"
    guest = boot(more="[display]\nno_panel = true\n", state="second")
    guest.wait_for("Press a key")
    guest.power_off()
    for name in ("drive0.img", "drive0.state", "drive1.img", "drive1.state"):
        shutil.copy(tmp_path / "state" / name, second / name)
    guest = boot(more=PROBE + UNLOCKED_DRIVES, state="second")
    guest.enter(ATA_PROMPT, ADMIN)
    guest.wait_for("Correct password entered.")
    guest.enter(OPAL_PROMPT, ADMIN)
    guest.wait_for("Correct password entered.")
    assert OPEN in probe(guest)

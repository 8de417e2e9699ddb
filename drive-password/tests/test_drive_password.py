"""The drive lock on a whole machine: locked ATA and Opal drives ask for their passwords at every
start, stay locked after two wrong ones, and open with the right one."""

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

"""The drive lock on a whole machine: a locked drive asks for its password at every start, stays
locked after two wrong ones, and opens with the right one."""

PROMPT = "Enter Tessaril User Password."
PROBE = 'extra_images = ["DriveProbeDxe"]\n'
# The drive's security word as the probe shows it: supported, enabled, and locked or not.
LOCKED = "security 0007"
OPEN = "security 0003"


def test_a_locked_drive_asks_for_its_password_at_every_start(boot):
    guest = boot("drive-lock", more=PROBE)
    guest.enter(PROMPT, "wrong-one")
    guest.choose("Incorrect password.  Please try again.", "OK")
    guest.enter(PROMPT, "wrong-two")
    guest.choose("can no longer be unlocked until power is cycled", "Continue booting")
    assert LOCKED in " ".join(guest.wait_for("Drives:").lines)
    guest.power_off()

    guest = boot("drive-lock", more=PROBE)
    guest.enter(PROMPT, "hunter2-pw")
    guest.wait_for("Correct password entered.")
    assert OPEN in " ".join(guest.wait_for("Drives:").lines)
    assert any("[smm] drive unlock ATA 52 bytes" in line for line in guest.log)
    assert not any("hunter2-pw" in line for line in guest.log), "the password is never logged"

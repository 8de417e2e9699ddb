"""The drive lock on a whole machine: a locked drive asks for its password at every start."""

PROMPT = "Enter Tessaril User Password."


def test_a_locked_drive_asks_for_its_password_at_every_start(boot):
    guest = boot("drive-lock")
    guest.enter(PROMPT, "wrong-one")
    guest.choose("Incorrect password.  Please try again.", "OK")
    guest.enter(PROMPT, "wrong-two")
    guest.choose("can no longer be unlocked until power is cycled", "Continue booting")
    guest.wait_for("[phase] boot UI ready")
    guest.power_off()

    guest = boot("drive-lock")
    guest.enter(PROMPT, "hunter2-pw")
    guest.wait_for("Correct password entered.")
    guest.wait_for("[smm] drive unlock ATA 52 bytes")
    assert not any("hunter2-pw" in line for line in guest.log), "the password is never logged"

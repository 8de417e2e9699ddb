"""Secure erase on a whole machine: two modelled drives full of data are erased through the screens,
and the host finds none of their data afterwards."""

import subprocess

from preboot.drives import DATA_MARK

PASSWORD = "erase-pw-31"


def erase_through_the_screens(guest, caption, new_password):
    guest.choose("Select a drive", caption)
    guest.choose("This operation will erase all data", "Continue")
    if new_password:
        guest.enter("Please enter a Tessaril password", PASSWORD)
        guest.enter("Please re-enter your password to confirm", PASSWORD)
    guest.choose("Interrupting this process may render the drive unusable.", "Continue")
    # Sampling and the erase take a while under emulation.
    report = guest.wait_for("The text below contains the hash", timeout=600)
    guest.press("home", *["down"] * report.choices.index("Save Log"), "enter")
    saved = guest.wait_for("The operation log was successfully saved")
    guest.press("enter")
    return report, saved


def log_files(image):
    listing = subprocess.run(["mdir", "-b", "-i", str(image), "::"], capture_output=True, text=True)
    return [
        line.strip().removeprefix("::/") for line in listing.stdout.splitlines() if line.strip()
    ]


def test_ata_and_nvme_drives_are_erased_and_logged(boot):
    guest = boot("secure-erase")
    drives = [guest.drive(index) for index in range(4)]
    assert all(DATA_MARK in path.read_bytes() for path in drives[:3])

    erase_through_the_screens(guest, "Drive Bay 1: QZSATASSD860", new_password=True)
    # An Opal drive without locking needs no password.
    erase_through_the_screens(guest, "M.2: QZNVMeSSD970", new_password=False)
    guest.wait_for("Select a drive")
    guest.press("esc")
    guest.wait_for("Press a key")
    assert not any(PASSWORD in line for line in guest.log), "the password is never logged"
    guest.power_off()

    assert DATA_MARK not in drives[0].read_bytes()
    assert DATA_MARK not in drives[1].read_bytes()
    assert DATA_MARK in drives[2].read_bytes(), "the other drive is untouched"
    names = log_files(drives[3])
    assert sorted(name.split("_")[0] for name in names) == ["ATA-0001", "NVME-0002"], names
    text = subprocess.run(
        ["mtype", "-i", str(drives[3]), f"::{names[0]}"], capture_output=True, check=True
    ).stdout.decode("utf-16")
    assert "The operation completed successfully" in text
    assert "Verification method: Sampling" in text

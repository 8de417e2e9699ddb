"""Start-up errors on a whole machine: the error screens carry a QR code that an independent
decoder reads off a screenshot, three disk errors from the three sources share one screen, and the
codes of the graphics checks and the network update show those images' own texts."""

import subprocess

STARTUP_HELP = "https://www.example.com/help/startup"
DISK_HELP = "https://www.example.com/help/disk"


def decode(png):
    result = subprocess.run(
        ["zbarimg", "--quiet", "--raw", str(png)], capture_output=True, text=True
    )
    return result.stdout.strip()


def test_error_screens_lead_to_help(boot, tmp_path):
    guest = boot("errors")
    guest.wait_for("Real-Time Clock Power Loss (005)")
    guest.screenshot(tmp_path / "clock.png")
    assert decode(tmp_path / "clock.png") == STARTUP_HELP

    # The minor error gives up after 15 seconds; the graphics error of the same class follows.
    graphics = guest.wait_for("VRKM 3.3 Error - 83F3", timeout=60)
    assert graphics.lines[0] == "VRKM 3.3 Error - 83F3"
    assert graphics.lines[1].startswith("[83F3] There's no EFI option rom image")
    assert graphics.lines[-1] == "Timeout 15 seconds and boot continually"
    guest.screenshot(tmp_path / "graphics.png")
    assert decode(tmp_path / "graphics.png") == STARTUP_HELP
    guest.press("enter")

    disks = guest.wait_for("NVMe SSD (313)")
    shown = [line for line in disks.lines if line.startswith(("Hard Disk", "NVMe"))]
    # The HOB's error first, then the list's, then the SMM store's.
    assert shown == ["Hard Disk 2 (302)", "Hard Disk 1 (301)", "NVMe SSD (313)"]
    guest.screenshot(tmp_path / "disks.png")
    assert decode(tmp_path / "disks.png") == DISK_HELP
    guest.press("enter")
    guest.wait_for("[reset-hook]")

    update = guest.wait_for("A network error has occurred.")
    assert update.lines[:2] == ["Qz Network BIOS Update Error.", "A network error has occurred."]
    guest.screenshot(tmp_path / "update.png")
    assert decode(tmp_path / "update.png") == STARTUP_HELP
    guest.press("enter")
    guest.wait_for("[reset-hook]")

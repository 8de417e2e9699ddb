"""Start-up errors on a whole machine: the error screens carry a QR code that an independent
decoder reads off a screenshot, and three disk errors from the three sources share one screen."""

import subprocess


def decode(png):
    result = subprocess.run(
        ["zbarimg", "--quiet", "--raw", str(png)], capture_output=True, text=True
    )
    return result.stdout.strip()


def test_error_screens_lead_to_help(boot, tmp_path):
    guest = boot("errors")
    guest.wait_for("Real-Time Clock Power Loss (005)")
    guest.screenshot(tmp_path / "clock.png")
    assert decode(tmp_path / "clock.png") == "https://www.example.com/help/startup"

    # The minor error gives up after 15 seconds; the disks' screen follows.
    guest.wait_for("NVMe SSD (313)", timeout=60)
    shown = guest.log[-40:]
    for disk in ("Hard Disk 1 (301)", "Hard Disk 2 (302)", "NVMe SSD (313)"):
        assert any(disk in line for line in shown), disk
    guest.screenshot(tmp_path / "disks.png")
    assert decode(tmp_path / "disks.png") == "https://www.example.com/help/disk"
    guest.press("enter")
    guest.wait_for("[reset-hook]")

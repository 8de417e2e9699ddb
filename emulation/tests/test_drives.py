"""The device models in a whole machine: the drives are installed with their identities."""

PROBE = 'extra_images = ["DriveProbeDxe"]\n'


def test_modelled_drives_present_their_identities_and_keep_their_data(boot, tmp_path):
    guest = boot("modelled-drives", more=PROBE)
    screen = guest.wait_for("Drives:")
    lines = [line for line in screen.lines if line]
    assert lines == [
        # SATA class; locked with its password (supported, enabled, locked), enhanced erase.
        "ATA class 1/6 port 0 device FFFF: QZ SATA SSD 860, ATA-0001, security 0027",
        "NVMe class 1/8 namespace 1: QZ NVMe SSD 970, NVME-0002, blocks 32768",
        "UFS: QZ-KLUDG4UHDB, UFS-0003, blocks 16384, erase 1",
        "eMMC: blocks 16384, erase 1",
        "Drives: 4",
    ]
    guest.power_off()
    for index in range(4):
        assert b"CONFIDENTIAL" in (tmp_path / "state" / f"drive{index}.img").read_bytes()
    # The ATA drive saved its password in its state block at the first power-on.
    assert (tmp_path / "state" / "drive0.state").read_bytes()[:8] == b"QZSTATE1"

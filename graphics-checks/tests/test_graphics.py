"""The graphics checks on a whole machine with QEMU's own PCI devices: the inventory of a display
on bus 0 and one behind a root port, a requested recount of their memory, the error without any
display controller, the panel's EDID in the area that the operating system reads, and the video
memory warning in setup."""

import re

from preboot import browser

SETUP_VENDOR = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
# DisplayResourceSize 0xFFFFFFFF asks for a new count; the rest of the 21 bytes is zero.
RECOUNT = f"""
[[variable]]
name = "GfxInitSetup"
vendor = "{SETUP_VENDOR}"
data = "ff ff ff ff {' '.join(['00'] * 17)}"
"""
NO_CONTROLLER = "F0B4B401"


def variable(store, name):
    """The data of the last added copy of a variable in the firmware's store."""
    raw = store.read_bytes()
    encoded = (name + "\0").encode("utf-16-le")
    found = None
    for match in re.finditer(re.escape(encoded), raw):
        header = match.start() - 60
        state = raw[header + 2]
        name_size = int.from_bytes(raw[header + 36 : header + 40], "little")
        data_size = int.from_bytes(raw[header + 40 : header + 44], "little")
        if raw[header : header + 2] == b"\xaa\x55" and state == 0x3F and name_size == len(encoded):
            found = raw[match.end() : match.end() + data_size]
    return found


def memory_bars(guest, bus_device):
    """QEMU's sizes of the memory BARs of one function, from its monitor."""
    listing = guest.qmp("human-monitor-command", **{"command-line": "info pci"})
    blocks = listing.split("  Bus ")
    block = next(b for b in blocks if b.strip().startswith(bus_device))
    ranges = re.findall(r"memory at (0x[0-9a-f]+) \[(0x[0-9a-f]+)\]", block)
    return [int(end, 16) - int(start, 16) + 1 for start, end in ranges]


def test_inventory_lists_both_displays_and_recounts_once(boot):
    guest = boot("graphics", RECOUNT)
    guest.wait_for("[phase] boot UI ready", timeout=120)
    assert guest.resets == 1
    controllers = [line for line in guest.log if line.startswith("[graphics] controller")]
    assert any(" 00:01.0 slot 00 primary" in line for line in controllers), controllers
    behind = [line for line in controllers if " slot FF" in line]
    assert len(behind) == 1 and not behind[0].split()[3].startswith("00:"), controllers

    # The total is the memory that QEMU decodes for the display behind the port.
    bus = behind[0].split()[3].split(":")[0]
    sizes = memory_bars(guest, f"{int(bus, 16)}, device")
    guest.power_off()
    stored = variable(guest.state / "variables.fd", "GfxInitSetup")
    assert len(stored) == 21
    assert int.from_bytes(stored[:4], "little") == sum(sizes)

    # The next boot trusts the stored total.
    again = boot("graphics", RECOUNT)
    again.wait_for("[phase] boot UI ready", timeout=120)
    assert again.resets == 0
    assert not any("F0F08304" in line for line in again.log)


def test_no_display_controller_is_reported(boot):
    guest = boot(more="boot_delay = 0\ndisplay = { controller = false }")
    guest.wait_for(f"[status] 90000002 {NO_CONTROLLER}", timeout=120)
    assert any("F0F083F1" in line for line in guest.log)


def test_panel_edid_reaches_the_nvs_area(boot):
    stored = RECOUNT.replace("ff ff ff ff", "00 10 00 02")
    guest = boot("graphics", stored)
    guest.wait_for("[phase] boot UI ready", timeout=120)
    area = next(line for line in guest.log if line.startswith("[nvs] QZGF "))
    address = int(area.split()[2], 16)
    dump = guest.qmp("human-monitor-command", **{"command-line": f"xp /512xb {address:#x}"})
    data = bytes(
        int(byte, 16)
        for line in dump.splitlines()
        for byte in re.findall(r"0x([0-9a-f]{2})\b", line.split(":", 1)[1])
    )
    edid = data[:128]
    assert edid[:8] == bytes.fromhex("00ffffffffffff00")
    assert sum(edid) % 256 == 0
    assert edid[8:12] == bytes(data[0x100:0x104])  # PanelId
    assert int.from_bytes(data[0x1B4:0x1B6], "little") == 128  # EdidSize
    guest.power_off()
    assert variable(guest.state / "variables.fd", "GfxInitSetup")[5:9] == edid[8:12]


def test_the_smallest_video_memory_size_warns_in_setup(boot):
    guest = boot()
    browser.enter_setup(guest)
    browser.open_formset(guest, "Advanced")
    browser.open_item(guest, "Built-In Device Options")
    browser.open_item(guest, "Video memory size")
    # The list of sizes opens on the default, 64 MB; the one above it is the smallest.
    browser.press_and_settle(guest, "up")
    guest.press("enter")
    warning = guest.choose("Video Memory Size Warning", "OK")
    assert warning.lines == ["Video Memory Size > 32MB is required for a 4K display.", ""]
    # One handler call for the one choice, from whichever of the five questions the machine shows.
    asked = browser.questions_asked(guest)
    assert len(asked) == 1 and asked[0] in [f"[question] {id:X}" for id in range(0x9307, 0x930C)]

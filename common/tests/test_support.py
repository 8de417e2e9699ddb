"""The support library on a whole machine, through the probe image's report."""

import pytest

PROBE = 'extra_images = ["SupportProbeDxe"]\n'
PROBE_GUID = "9FCA4BB2-5B42-4748-B3E5-F952417BE5D4"
# The transfer service's error for a machine without a network interface.
NO_INTERFACE = "C00000000001010E"


def answer(guest, caption):
    """Takes a button of the probe's question, or Esc when caption is None."""
    if caption is None:
        guest.wait_for("Run the probe?")
        guest.press("esc")
    else:
        guest.choose("Run the probe?", caption)


def test_question_is_a_standard_message_box_and_codes_reach_the_log(boot):
    guest = boot(more=PROBE + "[network]")
    screen = guest.wait_for("Run the probe?")
    assert (screen.title, screen.lines) == ("Support probe", ["Run the probe?", ""])
    # The standard order puts Cancel before No, and the default is the one that was asked for.
    assert screen.choices == ["Yes", "Cancel", "No"]
    assert screen.default == "No"
    assert f"[scope] begin {PROBE_GUID}" in guest.log

    guest.press("enter")
    guest.wait_for("Button:")
    # The probe reports progress code F0000001 with the two bytes 0x1234.
    assert f"[status] 00000001 F0000001 {PROBE_GUID} 3412" in guest.log
    assert "[network] address 10.0.2.15" in guest.log


# The machine's settings and the button pressed, and what the probe reports.
CASES = {
    "defaults": (
        "[network]",
        "No",
        [
            "Button: 8",
            "Gate: 1, PCD: 0",
            "SMM: distinct 1, wiped 1, reused 1",
            "Network: status 0, published 1, withdrawn 1",
        ],
    ),
    "no network, no reporting, wireless connected": (
        "status_reporting = false\npcd = { PcdWirelessConnected = 1 }",
        "Yes",
        [
            "Button: 4",
            "Gate: 0, PCD: 1",
            "SMM: distinct 1, wiped 1, reused 1",
            f"Network: status {NO_INTERFACE}, published 0, withdrawn 1",
        ],
    ),
    "cancel": ("[network]", "Cancel", ["Button: 2"]),
}


@pytest.mark.parametrize("settings, caption, report", CASES.values(), ids=CASES.keys())
def test_probe_reports(boot, settings, caption, report):
    guest = boot(more=PROBE + settings)
    answer(guest, caption)
    screen = guest.wait_for("Button:")
    assert screen.lines[: len(report)] == report
    assert screen.choices == ["Ok"]
    guest.press("enter")
    guest.wait_for(f"[scope] end {PROBE_GUID}")
    guest.wait_for("Press a key")


def test_escape_ends_the_probe_and_the_boot_goes_on(boot):
    guest = boot(more=PROBE)
    answer(guest, None)
    guest.wait_for(f"[scope] end {PROBE_GUID}")
    guest.wait_for("Press a key")
    assert not any(line.startswith("[line] Button:") for line in guest.log)

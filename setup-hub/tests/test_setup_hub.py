"""The setup hub on a whole machine: F10 opens its formsets in the firmware's form browser."""

import time

TITLES = ["Main", "Security", "Advanced", "UEFI Drivers"]


def title_bar(guest):
    """The browser's title: the first line of the console within the sides of a box."""
    lines = guest.terminal.text().splitlines()
    return next((line.strip("│ ") for line in lines if "│" in line), None)


def left_setup(guest):
    return any(line.startswith("[setup] leave") for line in guest.log)


def settle(guest, quiet=1.0):
    """Waits until the browser has drawn its screen in full: the console stays still a while."""
    shown = None
    while shown != guest.terminal.text():
        shown = guest.terminal.text()
        time.sleep(quiet)


def press_and_settle(guest, key):
    before = guest.terminal.text()
    guest.press(key)
    guest.wait_until(lambda: left_setup(guest) or guest.terminal.text() != before, "a redraw")
    settle(guest)


def test_f10_opens_every_formset_and_leaving_returns_to_the_start_screen(boot, tmp_path):
    guest = boot()
    guest.wait_for("Press a key")
    guest.press("f10")
    guest.wait_for("[setup] enter")
    guest.wait_for_console("System Information")
    settle(guest)
    guest.screenshot(tmp_path / "main.png")
    assert title_bar(guest) == TITLES[0]

    # Leaving a formset opens the next; the stock browser goes back to the first one in between.
    seen = [TITLES[0]]
    while not left_setup(guest) and len(seen) <= 2 * len(TITLES):
        press_and_settle(guest, "esc")
        if not left_setup(guest):
            seen.append(title_bar(guest))
    assert seen == [TITLES[0], TITLES[1], TITLES[0], TITLES[2], TITLES[0], TITLES[3], TITLES[0]]
    guest.wait_for("[setup] leave: 0")
    guest.wait_for("Press a key")

"""Driving the firmware's form browser on the serial console, for whole-machine tests of setup.
The browser draws the highlighted statement on black and everything else of a form on grey; the
console that a test reads may drop a character, so every step waits for the screen to settle
rather than for a keystroke."""

import time

from preboot import Error

# The footer's lines, which the browser also draws on black.
FOOTER = ("=Move Highlight", "=Select Entry", "Esc=Exit", "=Reset to Defaults", "Toggle Checkbox")
HIGHLIGHT = 40

# A statement of each formset's first page, to know it by when the console drops a character.
FIRST_PAGES = {
    "Main": "Basic System Information",
    "Security": "Administrator Tools",
    "Advanced": "Display Language",
    "UEFI Drivers": "Option ROM Management",
}


def title_bar(guest):
    """The browser's title: the first line of the console within the sides of a box."""
    lines = guest.terminal.text().splitlines()
    return next((line.strip("│ ") for line in lines if "│" in line), None)


def left_setup(guest):
    return any(line.startswith("[setup] leave") for line in guest.log)


def questions_asked(guest):
    """The handler calls so far, as the setup hub logs them."""
    return [line for line in guest.log if line.startswith("[question]")]


def settle(guest, quiet=0.5):
    """Waits until the browser has drawn its screen in full: the console stays still a while."""
    shown = None
    while shown != guest.terminal.text():
        shown = guest.terminal.text()
        time.sleep(quiet)


def press_and_settle(guest, key):
    before = guest.terminal.text()
    guest.press(key)
    guest.wait_until(lambda: guest.terminal.text() != before, "a redraw")
    settle(guest)


def press_quietly(guest, key, quiet=0.25):
    """For keys that may leave the screen as it was, such as Down on the last statement."""
    guest.press(key)
    time.sleep(quiet)
    settle(guest, quiet)


def _rows(guest, only_highlighted):
    rows = {}
    for (row, column), (character, colour) in sorted(guest.terminal.cells.items()):
        if not only_highlighted or colour == HIGHLIGHT:
            rows[row] = rows.get(row, "").ljust(column) + character
    return rows


def highlighted(guest):
    """The rows of the highlighted statement: its prompt, or the value of a question, and the
    help text beside it."""
    rows = _rows(guest, only_highlighted=False)
    marked = {
        row
        for (row, _), (character, colour) in guest.terminal.cells.items()
        if colour == HIGHLIGHT and character.strip()
    }
    lines = (rows[row].strip() for row in sorted(marked))
    return " ".join(line for line in lines if not any(f in line for f in FOOTER))


def prompt_highlighted(guest):
    """The prompt of the highlighted statement alone, without the help text beside it."""
    prompts = (line[3:68].strip() for line in _rows(guest, only_highlighted=True).values())
    return " ".join(prompt for prompt in prompts if prompt and not any(f in prompt for f in FOOTER))


def row_of(guest, label):
    return next(line for line in guest.terminal.text().splitlines() if label in line)


def select(guest, label, whole=False):
    """Moves the highlight to the statement whose text holds the label, or is the label when whole
    is set: "Remote QZ Veltrane" is not "Execute Remote QZ Veltrane"."""
    found = (
        (lambda: prompt_highlighted(guest) == label)
        if whole
        else (lambda: label in highlighted(guest))
    )
    for key in ("down", "up"):
        for _ in range(30):
            if found():
                return
            press_quietly(guest, key)
    raise AssertionError(f"no statement {label!r} on {guest.terminal.text()}")


def open_item(guest, label, then=None, whole=False):
    """Selects a statement and presses Enter. With then, waits for the form that holds that text:
    Enter is pressed again only while the old form stays, as a key may be lost, and never on the
    new form."""
    select(guest, label, whole)
    if then is None:
        press_and_settle(guest, "enter")
        return
    before = title_bar(guest)
    for _ in range(3):
        guest.press("enter")
        try:
            guest.wait_until(
                lambda: then in guest.terminal.text() or title_bar(guest) != before,
                f'"{then}"',
                timeout=20,
            )
            break
        except Error:
            continue
    settle(guest)
    assert then in guest.terminal.text(), guest.terminal.text()


def run_item(guest, label, whole=False):
    """For an action whose handler shows the platform's own screens, which the console lacks."""
    select(guest, label, whole)
    guest.press("enter")


def back_to(guest, text):
    """Esc, and waits for the form that holds the text."""
    guest.press("esc")
    guest.wait_until(lambda: text in guest.terminal.text(), f'"{text}"')
    settle(guest)


def enter_setup(guest):
    guest.wait_for("Press a key")
    guest.press("f10")


def open_formset(guest, title):
    """From the front page of setup, the formset's first page."""
    guest.choose("Setup", title)
    shown = lambda: title_bar(guest) == title or FIRST_PAGES[title] in guest.terminal.text()
    # The front page may still be drawing when the choice is made: it is confirmed once more.
    for _ in range(3):
        try:
            guest.wait_until(shown, f"the {title} formset", timeout=15)
            break
        except Error:
            guest.press("enter")
    guest.wait_until(shown, f"the {title} formset")
    settle(guest)


def leave_formset(guest):
    """Esc leaves the browser for the front page, which open_formset waits for."""
    guest.press("esc")


def save_formset(guest, depth):
    """Esc up to the formset's first page from a page that many levels below it, and out of it:
    the browser asks whether to save the formset's changes, and Y does."""
    for _ in range(depth):
        press_and_settle(guest, "esc")
    guest.press("esc")
    guest.wait_until(lambda: "to save and exit" in guest.terminal.text(), "the question to save")
    guest.press("y")


def leave_setup(guest):
    """Esc up to the front page and out of it, saving the changed choices when the browser asks."""
    for _ in range(8):
        if left_setup(guest):
            return
        guest.press("y" if "to save and exit" in guest.terminal.text() else "esc")
        time.sleep(2)
        settle(guest)
    guest.wait_for("[setup] leave")


def back_to_main(guest, depth):
    """Esc up to the Main formset's first page from a page that many levels below it."""
    for _ in range(depth):
        press_and_settle(guest, "esc")
    assert FIRST_PAGES["Main"] in guest.terminal.text(), guest.terminal.text()


def save_and_exit(guest, depth=0):
    """Save Changes and Exit on the Main formset's first page, reached from a page that many levels
    below it. The saved settings restart the machine, whose start screen enter_setup waits for."""
    back_to_main(guest, depth)
    open_item(guest, "Save Changes and Exit")
    assert guest.wait_for("[settings] commit") == "[settings] commit, reset 1", "nothing was saved"

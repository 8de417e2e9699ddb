"""The setup hub on a whole machine: F10 opens a front page of its formsets, each in the
firmware's form browser."""

import time

TITLES = ["Main", "Security", "Advanced", "UEFI Drivers"]
# The browser draws the highlighted statement on black; everything else of a form on grey.
FOOTER = ("=Move Highlight", "=Select Entry", "Esc=Exit")
# The firmware writes the BIOS record itself; QEMU gives the system's.
SMBIOS = [
    "-smbios",
    "type=1,product=Preboot Test Desktop,serial=SN0042PB,sku=SKU-77,family=Preboot Family",
]
PASSWORD = "Sesame42"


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
    guest.wait_until(lambda: guest.terminal.text() != before, "a redraw")
    settle(guest)


def press_quietly(guest, key, quiet=0.5):
    """For keys that may leave the screen as it was, such as Down on the last statement."""
    guest.press(key)
    time.sleep(quiet)
    settle(guest, quiet)


def highlighted(guest):
    lines = (line.strip() for line in guest.terminal.text(background=40).splitlines())
    return next((line for line in lines if line and not any(f in line for f in FOOTER)), "")


def select(guest, label):
    """Moves the highlight to the statement whose text holds the label."""
    for key in ("down", "up"):
        for _ in range(30):
            if label in highlighted(guest):
                return
            press_quietly(guest, key)
    raise AssertionError(f"no statement {label!r} on {guest.terminal.text()}")


def open_item(guest, label):
    select(guest, label)
    press_and_settle(guest, "enter")


def open_formset(guest, title):
    guest.choose("Setup", title)
    guest.wait_until(lambda: title_bar(guest) == title, f"the {title} formset")
    settle(guest)


def leave_formset(guest):
    """Esc leaves the browser for the front page."""
    guest.press("esc")
    guest.wait_for("[screen] Setup")


def enter_setup(guest):
    guest.wait_for("Press a key")
    guest.press("f10")


def questions_asked(guest):
    return [line for line in guest.log if line.startswith("[question]")]


def references(guest):
    """The statements that lead to other forms: the browser marks them with >."""
    body = guest.terminal.text().splitlines()[3:-3]
    return [line[3:68].strip() for line in body if line.startswith(" > ")]


def visit(guest, tmp_path, seen, path):
    """Opens every form that the current one leads to, depth first, and comes back."""
    for label in references(guest):
        if path + (label,) in seen or len(path) > 4:
            continue
        seen.add(path + (label,))
        open_item(guest, label)
        guest.screenshot(tmp_path / f"form-{len(seen):02d}.png")
        assert title_bar(guest), f"{label} opened no form"
        visit(guest, tmp_path, seen, path + (label,))
        press_and_settle(guest, "esc")


def test_every_form_opens_and_shows_the_machine_without_running_a_handler(boot, tmp_path):
    guest = boot(
        more=f"""
        manufacturing_mode = true
        platform_info = "{'00 ' * 9}01 00 00 00 01"
        qemu_arguments = {SMBIOS}
        """.replace(
            "'", '"'
        )
    )
    enter_setup(guest)
    open_formset(guest, "Main")
    open_item(guest, "System Information")
    shown = guest.terminal.text()
    guest.screenshot(tmp_path / "system-information.png")
    for text in ["Preboot Test Desktop", "SN0042PB", "SKU-77", "Preboot Family"]:
        assert text in shown, f"{text} is not on the System Information page"
    # Further down the page: the memory that the machine was given, over all its mapped ranges.
    assert "[info] 14 512 MB" in guest.log
    press_and_settle(guest, "esc")

    seen = set()
    for title in TITLES:
        if title != "Main":
            leave_formset(guest)
            open_formset(guest, title)
        guest.screenshot(tmp_path / f"{title}.png")
        visit(guest, tmp_path, seen, (title,))
    leave_formset(guest)
    guest.press("esc")
    guest.wait_for("[setup] leave: 0")
    guest.wait_for("Press a key")
    # Every page that a reference leads to: 43 of the 47 pages, and the four formsets' own.
    assert len({path[-1] for path in seen}) >= 35, sorted(seen)
    assert questions_asked(guest) == [], "opening and leaving forms runs no handler"


def update_via_network(guest):
    """The state of the Update BIOS via Network check box, on its page of the Main formset."""
    open_formset(guest, "Main")
    open_item(guest, "Update System BIOS")
    open_item(guest, "BIOS Update Preferences")
    select(guest, "Update BIOS via Network")
    return "[X]" in highlighted(guest)


def back_to_main(guest):
    for _ in range(2):
        press_and_settle(guest, "esc")
    assert title_bar(guest) == "Main"


def test_a_changed_setting_survives_save_and_is_dropped_by_ignore(boot):
    guest = boot()
    enter_setup(guest)
    assert update_via_network(guest), "the default is on"
    press_and_settle(guest, "enter")
    assert "[ ]" in highlighted(guest)
    back_to_main(guest)
    open_item(guest, "Save Changes and Exit")
    guest.wait_for("[settings] commit, reset 1")
    guest.wait_for("Press a key")

    guest.press("f10")
    assert not update_via_network(guest), "saved"
    press_and_settle(guest, "enter")
    back_to_main(guest)
    open_item(guest, "Ignore Changes and Exit")
    open_item(guest, "Yes")
    guest.wait_for("Press a key")
    guest.press("f10")
    assert not update_via_network(guest), "ignored"
    assert questions_asked(guest) == ["[question] 1007", "[question] 1006"]


def test_an_administrator_password_guards_setup_and_its_changes(boot):
    guest = boot()
    enter_setup(guest)
    open_formset(guest, "Security")
    open_item(guest, "Create BIOS Administrator Password")
    guest.enter("Enter BIOS Administrator Password", PASSWORD)
    guest.enter("re-enter your password", PASSWORD)
    guest.wait_for("[credentials] staged AdminPW")
    settle(guest)
    leave_formset(guest)
    open_formset(guest, "Main")
    open_item(guest, "Save Changes and Exit")
    guest.wait_for("[credentials] stored AdminPW")
    guest.wait_for("Press a key")

    # The next F10 asks for it.
    guest.press("f10")
    guest.enter("Enter BIOS Administrator Password", "wrong")
    guest.choose("Invalid Password", "OK")
    guest.enter("Enter BIOS Administrator Password", PASSWORD)
    guest.wait_for("[setup] administrator authenticated")
    open_formset(guest, "Security")
    # Three wrong old passwords end the change, and every later one until the next start.
    open_item(guest, "Change BIOS Administrator Password")
    for _ in range(3):
        guest.enter("type in your old password", "wrong")
    settle(guest)
    open_item(guest, "Change BIOS Administrator Password")
    settle(guest)
    asked = [line for line in guest.log if "type in your old password" in line]
    assert len(asked) == 3, "the fourth change asks nothing"
    assert not any("Please type in your new password" in line for line in guest.log)

"""The setup hub on a whole machine: F10 opens a front page of its formsets, each in the
firmware's form browser."""

import hashlib
import struct
import subprocess
import time

from preboot.browser import (
    back_to_main,
    enter_setup,
    leave_formset,
    open_formset,
    open_item,
    press_and_settle,
    questions_asked,
    row_of,
    save_and_exit,
    select,
    settle,
    title_bar,
)

TITLES = ["Main", "Security", "Advanced", "UEFI Drivers"]
# The firmware writes the BIOS record itself; QEMU gives the system's.
SMBIOS = [
    "-smbios",
    "type=1,product=Preboot Test Desktop,serial=SN0042PB,sku=SKU-77,family=Preboot Family",
]
PASSWORD = "Sesame42"
# Where the reference platform's credential store keeps the setup passwords.
CREDENTIAL_VENDOR = "9757F03A-62A7-42EE-A265-329FEE434A6A"


def references(guest):
    """The statements that lead to other forms: the browser marks them with >."""
    body = guest.terminal.text().splitlines()[3:-3]
    return [line[3:68].strip() for line in body if line.startswith(" > ")]


def visit(guest, tmp_path, seen, path):
    """Opens every form that the current one leads to, depth first, and comes back. The No of a
    confirmation page leads back to the formset's first page, where Esc leaves the browser."""
    for label in references(guest):
        if label == "No":
            continue
        open_item(guest, label, whole=True)
        title = title_bar(guest)
        assert title, f"{label} opened no form"
        if title not in seen:
            seen.add(title)
            guest.screenshot(tmp_path / f"form-{len(seen):02d}.png")
            if title not in path:
                visit(guest, tmp_path, seen, path + (title,))
        # Back to this form; a key that the browser missed is pressed again.
        for _ in range(3):
            press_and_settle(guest, "esc")
            if title_bar(guest) != title:
                break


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
    before = len(guest.log)
    for title in TITLES:
        if title != "Main":
            # A missed redraw may have taken the walk out of the browser already.
            if "[screen] Setup" not in guest.log[before:]:
                leave_formset(guest)
            open_formset(guest, title)
        before = len(guest.log)
        guest.screenshot(tmp_path / f"{title}.png")
        seen.add(title)
        visit(guest, tmp_path, seen, (title,))
    leave_formset(guest)
    guest.press("esc")
    guest.wait_for("[setup] leave: 0")
    guest.wait_for("Press a key")
    # The pages that references lead to on this machine; the drive lock adds the references to
    # the options of each drive, and the platform those to its management pages.
    assert len(seen) >= 38, sorted(seen)
    # Only the references to the drives' options tell the drive lock which drive is chosen.
    asked = [q for q in questions_asked(guest) if not q.startswith("[question] 40")]
    assert asked == [], "opening and leaving forms runs no handler"


def update_via_network(guest):
    """The state of the Update BIOS via Network check box, on its page of the Main formset."""
    open_formset(guest, "Main")
    open_item(guest, "Update System BIOS")
    open_item(guest, "BIOS Update Preferences")
    select(guest, "Update BIOS via Network")
    return "[X]" in row_of(guest, "Update BIOS via Network")


def test_a_changed_setting_survives_save_and_is_dropped_by_ignore(boot):
    guest = boot()
    enter_setup(guest)
    assert update_via_network(guest), "the default is on"
    press_and_settle(guest, "enter")
    assert "[ ]" in row_of(guest, "Update BIOS via Network")
    save_and_exit(guest, 2)

    enter_setup(guest)
    assert not update_via_network(guest), "saved"
    press_and_settle(guest, "enter")
    back_to_main(guest, 2)
    open_item(guest, "Ignore Changes and Exit")
    open_item(guest, "Yes")
    enter_setup(guest)
    assert not update_via_network(guest), "ignored"
    assert questions_asked(guest) == ["[question] 1007", "[question] 1006"]


def stored_password(text, rounds=2000, salt=bytes(range(16))):
    """The credential store's record of a password: a salted digest, stretched."""
    digest = hashlib.sha256(salt + text.encode("utf-16-le")).digest()
    for _ in range(rounds - 1):
        digest = hashlib.sha256(digest + salt).digest()
    return struct.pack("<II16s32s", 1, rounds, salt, digest).hex()


def test_an_administrator_password_guards_setup_and_its_changes(boot):
    guest = boot(
        more=f"""
        [[variable]]
        name = "AdminPW"
        vendor = "{CREDENTIAL_VENDOR}"
        attributes = ["NV", "BS"]
        data = "{stored_password(PASSWORD)}"
        """
    )
    guest.wait_for("Press a key")
    # F10 asks for it; three wrong ones lock setup until the next start.
    guest.press("f10")
    for attempt in range(3):
        guest.enter("Enter BIOS Administrator Password", f"wrong{attempt}")
        if attempt < 2:
            guest.choose("Invalid Password", "OK")
    guest.choose("Setup is locked", "OK")
    guest.wait_for("Press a key")
    guest.press("f10")
    guest.choose("Setup is locked", "OK")
    assert not any(line.startswith("[setup] enter") for line in guest.log)

    guest = boot()
    enter_setup(guest)
    guest.enter("Enter BIOS Administrator Password", PASSWORD)
    guest.wait_for("[setup] administrator authenticated")
    open_formset(guest, "Security")
    # Three wrong old passwords end the change, and every later one until the next start. The
    # change is the page's second statement.
    time.sleep(2)
    guest.press("down", "enter")
    for _ in range(3):
        guest.enter("type in your old password", "wrong")
    time.sleep(3)
    settle(guest)
    guest.press("enter")
    time.sleep(3)
    settle(guest)
    assert questions_asked(guest)[-2:] == ["[question] 2015"] * 2
    asked = [line for line in guest.log if "type in your old password" in line]
    assert len(asked) == 3, "the fourth change asks nothing"
    assert not any("Please type in your new password" in line for line in guest.log)


def test_secure_erase_starts_from_its_setup_item_and_its_log_names_the_machine(boot):
    guest = boot(
        "secure-erase",
        more=f"""
        without_images = ["SecureEraseLauncherDxe"]
        qemu_arguments = {SMBIOS}
        """.replace(
            "'", '"'
        ),
    )
    enter_setup(guest)
    open_formset(guest, "Security")
    open_item(guest, "Hard Drive Utilities")
    select(guest, "Secure Erase")
    guest.press("enter")
    guest.choose("Select a drive", "M.2: QZNVMeSSD970")
    guest.choose("This operation will erase all data", "Continue")
    guest.choose("Interrupting this process may render the drive unusable.", "Continue")
    report = guest.wait_for("The text below contains the hash", timeout=600)
    guest.press("home", *["down"] * report.choices.index("Save Log"), "enter")
    guest.wait_for("The operation log was successfully saved")
    guest.press("enter")
    assert "[question] F002" in guest.log
    guest.power_off()

    stick = guest.drive(3)
    listing = subprocess.run(["mdir", "-b", "-i", str(stick), "::"], capture_output=True, text=True)
    names = [
        line.strip().removeprefix("::/") for line in listing.stdout.splitlines() if line.strip()
    ]
    assert names, "a log file was saved"
    text = subprocess.run(
        ["mtype", "-i", str(stick), f"::{names[0]}"], capture_output=True, check=True
    ).stdout.decode("utf-16")
    assert "Preboot Test Desktop" in text and "SN0042PB" in text, text

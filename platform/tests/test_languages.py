"""The languages on a whole machine: setup's language question switches setup at once, and a machine
that starts in a language shows its start-up errors and the erase warning in it, in the platform's
font with its wide glyphs."""

import os
import shutil
import time
from pathlib import Path

import pytest

from preboot import ROOT, strings

# In the order of setup's language question.
SETUP_ORDER = [
    "en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT", "da-DA",
    "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW", "ru-RU",
]  # fmt: skip
SHOWN = ["de-DE", "ru-RU", "ja-JA", "zh-CN", "zh-TW"]


def read(package, tag):
    """{name: text} of a language's source of a string package; nothing when it has none."""
    path = next(ROOT.glob(f"*/**/strings/{package}")) / f"{tag}.txt"
    return {name: text for _, _, name, text in strings.read_source(path)} if path.exists() else {}


def texts(package, language):
    """{name: text} of a string package as a language shows it: English where it has no text."""
    return {**read(package, strings.ENGLISH), **read(package, language)}


def settle(guest, quiet=1.0):
    """Until the console stays still a while: the browser has drawn its page."""
    shown = None
    while shown != guest.terminal.text():
        shown = guest.terminal.text()
        time.sleep(quiet)


def keep(guest, tmp_path, name):
    """A screenshot, also copied to the folder that PREBOOT_SCREENSHOTS names, to be looked at."""
    guest.screenshot(tmp_path / name)
    if folder := os.environ.get("PREBOOT_SCREENSHOTS"):
        shutil.copy(tmp_path / name, Path(folder) / name)


def choose_in_setup(guest, language):
    guest.wait_for("Press a key")
    guest.press("f10")
    guest.choose("Setup", "Advanced")
    guest.wait_for_console("Display Language")
    settle(guest)
    guest.press("enter")
    guest.wait_for_console("Select Language")
    settle(guest)
    guest.press("enter")
    settle(guest)
    guest.press(*["down"] * SETUP_ORDER.index(language), "enter")
    guest.wait_for(f"[setup] language {language}")


def errors_and_erase_speak(boot, tmp_path, language, more=""):
    """The start-up errors and the erase warning of the next starts are in the language. A string
    that it leaves out shows in English, as does the NVMe disk's line, which no language gives."""
    errors = texts("post_errors", language)
    guest = boot("errors", more=more)
    screen = guest.wait_for(errors["RtcBody"])
    assert screen.title == errors["ScreenTitle"]
    keep(guest, tmp_path, f"{language}-errors.png")
    # The clock's error gives up after a while; the graphics error of the same class follows.
    guest.wait_for("[83F3]")
    guest.press("enter")
    disks = guest.wait_for(errors["Disk2"])
    assert "NvmeDisk" not in read("post_errors", language)
    assert "NVMe SSD (313)" in disks.lines

    erase = texts("secure_erase_app", language)
    guest = boot("secure-erase", more=more)
    guest.choose(erase["SelectDrive"], "QZNVMeSSD970")
    warning = guest.wait_for(erase["WarningLine1"])
    assert [erase["Continue"], erase["Abort"]] == [choice.strip() for choice in warning.choices]
    keep(guest, tmp_path, f"{language}-erase.png")


@pytest.mark.parametrize("language", SHOWN)
def test_the_language_chosen_in_setup_is_what_setup_and_the_screens_speak_from_then_on(
    boot, tmp_path, language
):
    guest = boot()
    choose_in_setup(guest, language)
    before = guest.terminal.text()
    # The browser draws the page again in the new language.
    guest.wait_until(lambda: "Select Language" not in guest.terminal.text(), "the page redrawn")
    assert "Select Keyboard Layout" in before
    settle(guest)
    keep(guest, tmp_path, f"{language}-setup.png")
    errors_and_erase_speak(boot, tmp_path, language)


@pytest.mark.parametrize("language", SHOWN)
def test_a_machine_in_a_language_shows_its_errors_and_the_erase_warning_in_it(
    boot, tmp_path, language
):
    errors_and_erase_speak(boot, tmp_path, language, more=f'language = "{language}"')

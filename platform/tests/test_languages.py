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


def texts(package, language):
    """{name: text} of a string package as a language shows it: English where it has no text."""
    folder = next(ROOT.glob(f"*/**/strings/{package}"))

    def read(tag):
        path = folder / f"{tag}.txt"
        return (
            {name: text for _, _, name, text in strings.read_source(path)} if path.exists() else {}
        )

    return {**read(strings.ENGLISH), **read(language)}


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


@pytest.mark.parametrize("language", SHOWN)
def test_the_language_chosen_in_setup_is_what_setup_speaks_from_then_on(boot, tmp_path, language):
    guest = boot()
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
    before = guest.terminal.text()
    # The browser draws the page again in the new language.
    guest.wait_until(lambda: "Select Language" not in guest.terminal.text(), "the page redrawn")
    assert "Select Keyboard Layout" in before
    settle(guest)
    keep(guest, tmp_path, f"{language}-setup.png")


@pytest.mark.parametrize("language", SHOWN)
def test_a_machine_in_a_language_shows_its_errors_and_the_erase_warning_in_it(
    boot, tmp_path, language
):
    errors = texts("post_errors", language)
    guest = boot("errors", more=f'language = "{language}"')
    screen = guest.wait_for(errors["RtcBody"])
    assert screen.title == errors["ScreenTitle"]
    keep(guest, tmp_path, f"{language}-errors.png")

    erase = texts("secure_erase_app", language)
    guest = boot("secure-erase", more=f'language = "{language}"')
    guest.choose(erase["SelectDrive"], "QZNVMeSSD970")
    warning = guest.wait_for(erase["WarningLine1"])
    assert [erase["Continue"], erase["Abort"]] == [choice.strip() for choice in warning.choices]
    keep(guest, tmp_path, f"{language}-erase.png")

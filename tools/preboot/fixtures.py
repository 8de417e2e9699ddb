"""The pytest fixtures of the whole-machine tests."""

import pytest

from preboot import ROOT, machine
from preboot.guest import Guest


@pytest.fixture
def boot(tmp_path):
    """boot(name, more="TOML") starts machines/<name>.toml, or with no name only the TOML text.

    The machines of a test share their state, so booting again is a power cycle, unless `state`
    names another folder.
    """
    guests = []

    def start(name=None, more="", state="state"):
        for guest in guests:
            guest.power_off()
        settings = machine.load(ROOT / "machines" / f"{name}.toml") if name else {}
        for key, value in machine.parse(more, tmp_path).items():
            settings[key] = settings.get(key, []) + value if isinstance(value, list) else value
        guests.append(Guest(settings, tmp_path / state))
        return guests[-1]

    yield start
    for guest in guests:
        guest.power_off()
        # pytest shows this when the test has failed.
        print(*guest.log[-80:], guest.terminal.text(), sep="\n")

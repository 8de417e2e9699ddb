"""./preboot run: boots a machine for a person or a script."""

import hashlib
import os
import re
import select
import shlex
import shutil
import sys
import termios
import time
import tty
from pathlib import Path

from preboot import BUILD, ROOT, Error, build, machine
from preboot.guest import Guest

QUIT_KEYS = ("\x03", "\x1d")  # Ctrl-C and Ctrl-]

# What a terminal sends for the keys that the firmware's console would not understand.
TERMINAL_KEYS = {
    "\x1b": "esc",
    "\x7f": "backspace",
    "\x1b[3~": "delete",
    "\x1b[5~": "pgup",
    "\x1b[6~": "pgdn",
    **{f"\x1bO{letter}": f"f{number}" for number, letter in enumerate("PQRS", 1)},
    **{f"\x1b[{code}~": f"f{n}" for n, code in enumerate((15, 17, 18, 19, 20, 21, 23, 24), 5)},
}
KEY_SEQUENCE = re.compile(r"\x1b\[[0-9;]*.|\x1bO.|.", re.DOTALL)


def run_script(guest, path):
    steps = {
        "wait": lambda text, seconds=60: guest.wait_anywhere(text, float(seconds)),
        "press": guest.press,
        "type": guest.type,
        "choose": guest.choose,
        "screenshot": lambda name: take_screenshot(guest, Path(name)),
    }
    for number, line in enumerate(path.read_text().splitlines(), 1):
        try:
            if words := shlex.split(line, comments=True):
                if words[0] not in steps:
                    raise Error(f"expected one of {', '.join(steps)}")
                steps[words[0]](*words[1:])
        except (Error, TypeError, ValueError) as error:
            raise Error(f"{path}:{number}: {error}") from None


def take_screenshot(guest, path):
    time.sleep(0.5)  # Lets the guest draw its answer to the last key.
    guest.screenshot(path)


def show_console(data):
    # The firmware's "set mode" sequence means something else to a terminal.
    sys.stdout.write(data.decode("cp437").replace("\x1b[=3h", ""))
    sys.stdout.flush()


def relay_keys(guest):
    while guest.process.poll() is None:
        if select.select([sys.stdin], [], [], 0.2)[0]:
            typed = os.read(sys.stdin.fileno(), 1024).decode(errors="ignore")
            for key in KEY_SEQUENCE.findall(typed or QUIT_KEYS[0]):
                if key in QUIT_KEYS:
                    return
                if key in TERMINAL_KEYS:
                    guest.press(TERMINAL_KEYS[key])
                else:
                    guest.type(key)


def run_in_terminal(settings, state):
    print("The machine runs in this terminal (100 x 31 suits it). Ctrl-C switches it off.")
    modes = termios.tcgetattr(sys.stdin)
    try:
        tty.setraw(sys.stdin)
        with Guest({**settings, "text_console": True}, state, on_console=show_console) as guest:
            relay_keys(guest)
    finally:
        termios.tcsetattr(sys.stdin, termios.TCSADRAIN, modes)
        print("\x1b[0m\x1b[2J\x1b[H", end="")


def state_folder(path):
    """Machines from elsewhere may share a name."""
    if path.parent == ROOT / "machines":
        return BUILD / "state" / path.stem
    return BUILD / "state" / f"{path.stem}-{hashlib.sha256(bytes(path)).hexdigest()[:8]}"


def run(options):
    path = machine.find(options.machine).resolve()
    settings, state = machine.load(path), state_folder(path)
    build.build("firmware")
    if options.fresh:
        shutil.rmtree(state, ignore_errors=True)

    if options.script or options.screenshot:
        with Guest(settings, state) as guest:
            if options.script:
                run_script(guest, options.script)
            else:
                guest.wait_until(lambda: "[shown]" in guest.log, "a screen")
            if options.screenshot:
                take_screenshot(guest, options.screenshot)
    elif os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
        with Guest(settings, state, window=True) as guest:
            guest.process.wait()
    elif sys.stdin.isatty():
        run_in_terminal(settings, state)
    else:
        with Guest(settings, state) as guest:
            print(guest.wait_for("Press a key").text)
        print("\nThere is no display and no terminal to take keys from; see --script.")
    print(f"The machine's drives, variables and log are in {state}")

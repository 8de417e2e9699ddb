"""A running machine, driven as its user would drive it."""

import json
import socket
import subprocess
import threading
import time

from preboot import Error, drives, qemu, screens, served
from preboot.server import Server

TIMEOUT = 120

# Keys go over the serial console, which loses none however slowly the guest runs. Those that it
# cannot tell apart or lacks go through the PS/2 keyboard.
SERIAL_KEYS = {
    "enter": "\r",
    "tab": "\t",
    "backspace": "\b",
    "space": " ",
    "up": "\x1b[A",
    "down": "\x1b[B",
    "right": "\x1b[C",
    "left": "\x1b[D",
    "home": "\x1b[H",
    "end": "\x1b[F",
}
KEYBOARD_KEYS = {"esc", "delete", "pgup", "pgdn", *(f"f{n}" for n in range(1, 13))}
KEYBOARD_PAUSE = 0.15
POWER_OFF_TIMEOUT = 30


class Guest:
    def __init__(self, settings, state, window=False, on_console=None, server=None):
        self.settings, self.state = settings, state
        self.log = []
        self.terminal = screens.Terminal()
        self.resets = 0
        self._seen = 0
        self._replies = []
        self._on_console = on_console
        self._changed = threading.Condition()

        folder = settings.get("network", {}).get("serve") or served.folder(settings, state)
        # A server that the caller started outlives the machine; the machine's own does not.
        self._own_server = server is None and folder is not None
        self.server = server or (Server(folder) if folder else None)
        pairs = {name: socket.socketpair() for name in ("qmp", "console", "log")}
        descriptors = {name: theirs.fileno() for name, (_, theirs) in pairs.items()}
        arguments = qemu.command(settings, state, descriptors, self.server, window)
        with (state / "qemu.log").open("w") as errors:
            self.process = subprocess.Popen(
                arguments,
                cwd=state,
                pass_fds=descriptors.values(),
                stdin=subprocess.DEVNULL,
                stderr=errors,
            )
        self._sockets = {name: ours for name, (ours, _) in pairs.items()}
        for name, (_, theirs) in pairs.items():
            theirs.close()
            threading.Thread(target=self._receive, args=[name], daemon=True).start()
        self.qmp("qmp_capabilities")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.power_off()

    def _receive(self, name):
        rest = b""
        try:
            while data := self._sockets[name].recv(65536):
                with self._changed:
                    if name == "console":
                        self.terminal.feed(data)
                        if self._on_console:
                            self._on_console(data)
                    else:
                        *lines, rest = (rest + data).split(b"\n")
                        for line in lines:
                            self._take_line(name, line.decode(errors="replace"))
                    self._changed.notify_all()
        except OSError:
            pass  # The machine was switched off.

    def _take_line(self, name, line):
        if name == "log":
            self.log.append(line)
        elif (message := json.loads(line)).get("event") == "RESET":
            self.resets += 1
        elif "return" in message or "error" in message:
            self._replies.append(message)

    def wait_until(self, condition, what, timeout=TIMEOUT):
        """Returns condition()'s first true value."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not (value := condition()):
                if self.process.poll() is not None:
                    said = (self.state / "qemu.log").read_text().strip()
                    raise Error(f"the machine stopped before {what} came. {said}")
                if time.monotonic() > deadline:
                    raise Error(f"{what} did not come within {timeout} s")
                self._changed.wait(0.2)
        return value

    def qmp(self, command, **arguments):
        request = json.dumps({"execute": command, "arguments": arguments})
        self._sockets["qmp"].sendall(request.encode() + b"\n")
        reply = self.wait_until(lambda: self._replies and self._replies.pop(0), "QEMU's answer")
        if "error" in reply:
            raise Error(f"{command}: {reply['error']['desc']}")
        return reply["return"]

    def _next_in_log(self, text):
        for index, entry in screens.parse_log(self.log[self._seen :]):
            if text in getattr(entry, "text", entry):
                self._seen += index + 1
                return entry

    def wait_for(self, text, timeout=TIMEOUT):
        """The next Screen, or other line of the log, that holds the text."""
        return self.wait_until(lambda: self._next_in_log(text), f'"{text}"', timeout)

    def wait_for_console(self, text, timeout=TIMEOUT):
        """For what does not use the screen services, such as the form browser."""
        self.wait_until(lambda: text in self.terminal.text(), f'"{text}"', timeout)

    def wait_anywhere(self, text, timeout=TIMEOUT):
        def shown():
            return self._next_in_log(text) or text in self.terminal.text()

        self.wait_until(shown, f'"{text}"', timeout)

    def type(self, text):
        self._sockets["console"].sendall(text.encode("ascii", "ignore"))

    def press(self, *keys):
        for key in keys:
            if key in KEYBOARD_KEYS:
                time.sleep(KEYBOARD_PAUSE)
                self.qmp("send-key", keys=[{"type": "qcode", "data": key}], **{"hold-time": 20})
                time.sleep(KEYBOARD_PAUSE)
            elif key in SERIAL_KEYS or len(key) == 1:
                self.type(SERIAL_KEYS.get(key, key))
            else:
                raise Error(f"there is no key {key}")

    def choose(self, text, caption):
        """Waits for a screen with the text and takes the first choice that holds the caption."""
        screen = self.wait_for(text)
        choices = getattr(screen, "choices", [])
        index = next((i for i, choice in enumerate(choices) if caption in choice), None)
        if index is None:
            raise Error(f'"{caption}" is not among the choices {choices}')
        self.press("home", *["down"] * index, "enter")
        return screen

    def enter(self, text, typed):
        """Waits for a prompt with the text and answers it."""
        self.wait_for(text)
        self.type(typed + "\r")

    def screenshot(self, path):
        self.qmp("screendump", filename=str(path.resolve()), format="png")

    def drive(self, index):
        """The path of a drive's image file."""
        return drives.image_path(self.state, index, self.settings["drive"][index])

    def power_off(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=POWER_OFF_TIMEOUT)
        except subprocess.TimeoutExpired:
            # A QEMU that does not end on SIGTERM, as one seen under heavy load, is ended for good.
            self.process.kill()
            self.process.wait()
        for connection in self._sockets.values():
            connection.close()
        if self.server and self._own_server:
            self.server.close()
        self.server = None
        (self.state / "platform.log").write_text("".join(f"{line}\n" for line in self.log))

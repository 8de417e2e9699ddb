"""What a guest shows: the screens in the platform's log, and the text of its serial console."""

import re
from dataclasses import dataclass, field

LOG_LINE = re.compile(r"\[(\w+)\] ?(.*)")
ESCAPE_OR_CHARACTER = re.compile(r"\x1b\[([0-9;=?]*)([A-Za-z])|([^\x1b])", re.DOTALL)


@dataclass
class Screen:
    title: str
    lines: list = field(default_factory=list)
    choices: list = field(default_factory=list)
    default: str = None

    @property
    def text(self):
        return "\n".join([self.title, *self.lines, *self.choices])


def parse_log(lines):
    """Yields (index of its last line, entry): a Screen, or a line that is not part of one."""
    screen = None
    for index, line in enumerate(lines):
        match = LOG_LINE.fullmatch(line)
        kind, rest = match.groups() if match else (None, line)
        if kind == "screen":
            screen = Screen(rest)
        elif screen is None:
            yield index, line
        elif kind == "line":
            screen.lines.append(rest)
        elif kind in ("choice", "default"):
            screen.choices.append(rest)
            screen.default = rest if kind == "default" else screen.default
        elif kind == "shown":
            yield index, screen
            screen = None


class Terminal:
    """Follows the firmware's serial console, which speaks a few ANSI sequences in code page 437."""

    def __init__(self):
        self.cells = {}  # {(row, column): (character, background colour)}
        self.row = self.column = 0
        self.background = 40
        self.pending = ""

    def feed(self, data):
        self.pending += data.decode("cp437")
        incomplete = re.search(r"\x1b(\[[0-9;=?]*)?\Z", self.pending)
        end = incomplete.start() if incomplete else len(self.pending)
        for numbers, command, character in ESCAPE_OR_CHARACTER.findall(self.pending[:end]):
            if command:
                self.control(command, [int(n) for n in re.findall(r"\d+", numbers)])
            else:
                self.put(character)
        self.pending = self.pending[end:]

    def control(self, command, numbers):
        if command == "H":
            self.row, self.column = (n - 1 for n in (numbers + [1, 1])[:2])
        elif command == "J":
            self.cells.clear()
        elif command in "CD":
            self.column += (numbers or [1])[0] * (1 if command == "C" else -1)
        elif command == "m":
            self.background = next((n for n in numbers if 40 <= n <= 47), self.background)

    def put(self, character):
        if character == "\r":
            self.column = 0
        elif character == "\n":
            self.row += 1
        else:
            self.cells[self.row, self.column] = character, self.background
            self.column += 1

    def text(self, background=None):
        """The screen, or only what stands on one background colour (40 to 47)."""
        rows = {}
        for (row, column), (character, colour) in sorted(self.cells.items()):
            if background in (None, colour):
                rows[row] = rows.get(row, "").ljust(column) + character
        return "\n".join(text.rstrip() for text in rows.values())

"""The deepest stack that an image's own code can reach.

Each function's frame is read from its instructions: the return address, its pushes, and what it
subtracts from the stack pointer. The depth of a function is its frame and the deepest of the
functions that it calls directly or jumps to. Calls through pointers leave the image (protocols,
services, callbacks of other images) and are counted by whoever is called.

The linker's map names the functions of the stripped image, so the image measured is the one that
is shipped.
"""

import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

SECTION = re.compile(r"^([0-9a-f]+) ([0-9a-f]+)\s+\d+\s+\S+:\(\.text(?:\$\S+)?\)$")
SYMBOL = re.compile(r"^([0-9a-f]+) 0+\s+0\s+(.+)$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"^0x([0-9a-f]+)\b")
IMMEDIATE = re.compile(r"^\$0x([0-9a-f]+), %rsp$")
ALIGNMENT = re.compile(r"^\$-0x([0-9a-f]+), %rsp$")


@dataclass
class Function:
    name: str
    start: int
    end: int
    frame: int = 8
    unbounded: bool = False
    callees: set = field(default_factory=set)


def functions_of(map_text):
    """The code sections of the map, each one function, named by the first symbol at its start."""
    found = {}
    pending = None
    for line in map_text.splitlines():
        if section := SECTION.match(line.strip()):
            start, size = int(section[1], 16), int(section[2], 16)
            pending = Function("?", start, start + size) if size else None
            if pending:
                found[start] = pending
        elif (symbol := SYMBOL.match(line.strip())) and pending and pending.name == "?":
            if int(symbol[1], 16) == pending.start:
                pending.name = symbol[2]
    return found


def measure(image, map_file):
    """The image's functions with their frames and direct callees."""
    functions = functions_of(Path(map_file).read_text())
    starts = sorted(functions)
    listing = subprocess.run(
        ["llvm-objdump-19", "-d", "--no-show-raw-insn", image],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    index = 0
    for line in listing.splitlines():
        instruction = INSTRUCTION.match(line)
        if not instruction:
            continue
        address, mnemonic, operands = int(instruction[1], 16), instruction[2], instruction[3]
        while index + 1 < len(starts) and starts[index + 1] <= address:
            index += 1
        current = functions.get(starts[index]) if starts else None
        if current is None or not current.start <= address < current.end:
            continue
        if mnemonic.startswith("push"):
            current.frame += 8
        elif mnemonic.startswith("sub") and operands.endswith("%rsp"):
            if immediate := IMMEDIATE.match(operands):
                current.frame += int(immediate[1], 16)
            else:
                current.unbounded = True
        elif mnemonic.startswith("and") and (alignment := ALIGNMENT.match(operands)):
            current.frame += int(alignment[1], 16) - 8
        elif mnemonic.startswith(("call", "jmp")) and (target := TARGET.match(operands)):
            callee = functions.get(int(target[1], 16))
            if callee is not None and callee is not current:
                current.callees.add(callee.start)
    return functions


def deepest(functions):
    """The deepest path from any function, as (bytes, names), and the functions that call
    themselves again, whose path counts one round of their calls."""
    depths = {}
    active = set()
    recursive = set()

    def depth(start):
        if start in depths:
            return depths[start]
        function = functions[start]
        if function.unbounded:
            raise ValueError(f"{function.name} moves the stack pointer by a computed amount")
        active.add(start)
        below = (0, [])
        for callee in function.callees:
            if callee in active:
                recursive.add(functions[callee].name)
            else:
                below = max(below, depth(callee))
        active.discard(start)
        depths[start] = (function.frame + below[0], [function.name, *below[1]])
        return depths[start]

    used = max((depth(start) for start in functions), default=(0, []))
    return used, sorted(recursive)


def main(arguments):
    """Prints each image's deepest stack: stack.py FOLDER [IMAGE...]."""
    folder = Path(arguments[0])
    names = arguments[1:] or sorted(path.stem for path in folder.glob("*.efi"))
    for name in names:
        (used, path), recursive = deepest(measure(folder / f"{name}.efi", folder / f"{name}.map"))
        print(f"{name}: {used} bytes: {' > '.join(path)}")
        if recursive:
            print(f"  recursive, counted once: {', '.join(recursive)}")


if __name__ == "__main__":
    main(sys.argv[1:])

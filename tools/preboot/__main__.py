"""Builds, runs and tests Preboot, the pre-boot features of a business PC."""

import argparse
import sys
from pathlib import Path

from preboot import Error, build, checks, run

SCRIPT_HELP = """\
a script has one step a line:
  wait TEXT [SECONDS]   until the text is shown; fails when it does not come
  choose TEXT CAPTION   wait for a screen with the text and take one of its choices
  press KEY...          enter, esc, up, down, left, right, tab, space, f1 to f12, or a character
  type TEXT
  screenshot FILE.png
"""


def build_firmware(_):
    print(f"The images and features.fv are in {build.build('firmware')}")


def make_parser():
    parser = argparse.ArgumentParser(prog="./preboot", description=__doc__)
    commands = parser.add_subparsers(required=True, metavar="COMMAND")

    def command(name, action, summary, **more):
        sub = commands.add_parser(name, help=summary, description=summary, **more)
        sub.set_defaults(action=action)
        return sub.add_argument

    add = command(
        "run",
        run.run,
        "build and boot a machine in QEMU",
        epilog=SCRIPT_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    add("machine", nargs="?", default="default", help="a name in machines/, or a TOML file")
    add("--fresh", action="store_true", help="reset the machine's variables and drives first")
    add("--script", type=Path, metavar="FILE", help="run these steps, then switch off")
    add(
        "--screenshot",
        type=Path,
        metavar="FILE.png",
        help="of the first screen, or the script's last",
    )

    add = command("test", checks.test, "run the host tests, then the whole-machine tests")
    add("folder", nargs="?", help="only the tests of this folder")
    add("--host", action="store_true", help="only the host tests")

    command("build", build_firmware, "build the images and features.fv into build/firmware")

    add = command("fuzz", checks.fuzz, "run the fuzz targets")
    add("target", nargs="?", help="only this one")
    add("--seconds", type=int, default=60, help="for each target (default: 60)")

    add = command("bench", checks.bench, "take the performance figures")
    add("target", nargs="?", help="only this one")

    add = command("lint", checks.lint, "check the format and run clang-tidy")
    add("folder", nargs="?", help="run clang-tidy only on this folder")
    add("--fix", action="store_true", help="reformat the files")
    return parser


def main():
    options = make_parser().parse_args()
    try:
        return options.action(options)
    except (Error, OSError) as error:
        return f"preboot: {error}"
    except KeyboardInterrupt:
        return 130


sys.exit(main())

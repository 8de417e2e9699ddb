"""Configures and runs the builds."""

import subprocess
import sys

from preboot import BUILD, ROOT, Error


def run_quietly(command, failure):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        print(result.stdout, file=sys.stderr)
        raise Error(failure)


def configure(kind):
    folder = BUILD / kind
    if not (folder / "build.ninja").exists():
        command = ["cmake", "-G", "Ninja", "-S", ROOT, "-B", folder, f"-DPREBOOT_BUILD={kind}"]
        run_quietly(command, f"the {kind} build could not be configured")
    return folder


def programs(kind, suffix):
    """The names of a build's programs that end in the suffix, without it."""
    folder = configure(kind)
    run_quietly(["ninja", "-C", folder, "build.ninja"], f"the {kind} build could not be configured")
    listing = subprocess.check_output(["ninja", "-C", folder, "-t", "targets", "all"], text=True)
    targets = {line.split(":")[0] for line in listing.splitlines()}
    names = (
        t for t in targets if t.endswith(suffix) and "/" not in t and not t.startswith("cmake_")
    )
    return sorted(name.removesuffix(suffix) for name in names)


def build(kind, *targets):
    """kind is firmware, host, fuzz or bench. Returns the build's folder."""
    command = ["ninja", "-C", configure(kind), *targets]
    if not sys.stdout.isatty():
        run_quietly(command, f"the {kind} build failed")
    elif subprocess.run(command).returncode != 0:
        raise Error(f"the {kind} build failed")
    return BUILD / kind


def build_programs(kind, suffix, names):
    folder = build(kind, *(f"{name}{suffix}-ready" for name in names)) if names else None
    return [folder / f"{name}{suffix}" for name in names]

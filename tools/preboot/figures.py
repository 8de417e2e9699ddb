"""The figures of the whole machine: what the feature images add to a boot with nothing to do, what
such a boot writes to the variable store, and how much code each image has."""

import os
import shutil
import time
from concurrent.futures import ThreadPoolExecutor
from statistics import median

import pefile

from preboot import BUILD, variable_store, volume
from preboot.guest import Guest

# The firmware's shell starts once the boot manager has found nothing else to boot: the boot,
# its Ready To Boot included, is over.
BOOTED = "UEFI Interactive Shell"
BOOT_TIMEOUT = 600
ROUNDS = 3
MOST_BOOT_RATIO = 1.10
MOST_CODE = 96 << 10
IMAGE_SCN_MEM_EXECUTE = 0x20000000
TICKS = os.sysconf("SC_CLK_TCK")


def code_size(path):
    """The bytes of an image's executable sections."""
    image = pefile.PE(str(path), fast_load=True)
    executable = (s for s in image.sections if s.Characteristics & IMAGE_SCN_MEM_EXECUTE)
    return sum(section.Misc_VirtualSize for section in executable)


def features():
    return [image for image in volume.built_images(BUILD / "firmware") if image.group == "feature"]


def processor_seconds(pid):
    """The user and system time that a process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def timed_boot(settings, state):
    """Seconds of wall clock and of QEMU's processor time until the boot is over."""
    started = time.monotonic()
    with Guest(settings, state) as guest:
        guest.wait_until(lambda: BOOTED in guest.terminal.text(), "the shell", BOOT_TIMEOUT)
        return time.monotonic() - started, processor_seconds(guest.process.pid)


def report(name, value, unit, verdict=""):
    print(f"figure: {name} {value:.4g} {unit}{verdict}", flush=True)


def load_average():
    return "load average " + " ".join(f"{load:.1f}" for load in os.getloadavg())


def idle_boots():
    """Boots a machine with the twelve images and one with the reference platform alone, side by
    side so that both see the same load, from the same stored variables after a first start.
    Returns whether the figures are met."""
    folder = BUILD / "state" / "idle-boots"
    shutil.rmtree(folder, ignore_errors=True)
    alone = {"boot_delay": 0, "without_images": [image.name for image in features()]}
    machines = {"features": {"boot_delay": 0}, "platform": alone}
    states = {name: folder / name for name in machines}

    def boot(name):
        return timed_boot(machines[name], states[name])

    print(f"boot with nothing to do: first starts ({load_average()})", flush=True)
    with ThreadPoolExecutor(len(machines)) as pool:
        list(pool.map(boot, machines))
        stored = {name: (state / "variables.fd").read_bytes() for name, state in states.items()}
        rounds, changed = [], {name: set() for name in machines}
        for _ in range(ROUNDS):
            for name, state in states.items():
                (state / "variables.fd").write_bytes(stored[name])
            times = dict(zip(machines, pool.map(boot, machines)))
            for name, state in states.items():
                after = (state / "variables.fd").read_bytes()
                changed[name] |= set(variable_store.changes(stored[name], after))
            rounds.append(times)
            wall = times["features"][0] / times["platform"][0]
            print(
                f"  features {times['features'][0]:.1f} s, platform {times['platform'][0]:.1f} s: "
                f"{wall:.3f} ({load_average()})",
                flush=True,
            )

    wall = median(times["features"][0] / times["platform"][0] for times in rounds)
    processor = median(times["features"][1] / times["platform"][1] for times in rounds)
    # The firmware itself counts boots in a variable: only what the images add is theirs.
    added = changed["features"] - changed["platform"]
    report("boot-with-features-over-platform", wall, "ratio", f" (at most {MOST_BOOT_RATIO})")
    report("boot-processor-time-with-features-over-platform", processor, "ratio")
    report("boot-non-volatile-variables-changed-by-features", len(added), "", named(added))
    report(
        "boot-non-volatile-variables-changed-by-platform",
        len(changed["platform"]),
        "",
        named(changed["platform"]),
    )
    return wall <= MOST_BOOT_RATIO and not added


def named(variables):
    return f" ({', '.join(sorted(variables))})" if variables else ""


def code_sizes():
    """Each feature image's code. Returns whether each fits."""
    sizes = {image.name: code_size(image.path) for image in features()}
    for name, size in sorted(sizes.items(), key=lambda item: -item[1]):
        report(f"code-{name}", size / 1024, "KiB", f" (at most {MOST_CODE >> 10})")
    return all(size <= MOST_CODE for size in sizes.values())

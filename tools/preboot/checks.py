"""./preboot test, fuzz, bench and lint."""

import json
import lzma
import os
import subprocess
import sys
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from xml.etree import ElementTree

from preboot import BUILD, ROOT, Error, build, figures

JOBS = os.cpu_count()
ENVIRONMENT = {
    **os.environ,
    "ASAN_SYMBOLIZER_PATH": "/usr/bin/llvm-symbolizer-19",
    "UBSAN_OPTIONS": "print_stacktrace=1",
}
MOST_RUN_AGAIN = 3
PYTEST_NOTHING_TO_RUN = 5
FEATURE_VOLUME_MOST = 640 << 10


def run_captured(command, **variables):
    return subprocess.run(
        command,
        cwd=ROOT,
        env={**ENVIRONMENT, **variables},
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )


def in_parallel(function, items):
    with ThreadPoolExecutor(JOBS) as pool:
        return list(pool.map(function, items))


def verdict(case):
    """A skipped test counts as failed; one marked as a known fault that still fails is known."""
    for part in case:
        if part.tag == "skipped" and part.get("type") == "pytest.xfail":
            return "known"
        if part.tag in ("failure", "error", "skipped"):
            return "failed"
    return "passed"


def tally(report, succeeded):
    """Counts a JUnit report. A run that failed counts as a failure."""
    cases = list(ElementTree.parse(report).iter("testcase")) if report.exists() else []
    counts = Counter(map(verdict, cases))
    counts["failed"] = max(counts["failed"], 0 if succeeded else 1)
    return counts


def run_host_tests(programs, reports):
    def run_shard(job):
        program, shard = job
        report = reports / f"{program.name}.{shard}.xml"
        command = [program, "--gtest_brief=1", f"--gtest_output=xml:{report}"]
        result = run_captured(command, GTEST_TOTAL_SHARDS=str(JOBS), GTEST_SHARD_INDEX=str(shard))
        if result.returncode != 0:
            print(result.stdout, flush=True)
        return tally(report, result.returncode == 0)

    jobs = [(program, shard) for program in programs for shard in range(JOBS)]
    return sum(in_parallel(run_shard, jobs), Counter())


def failed_cases(report):
    """The node ids of the tests that a JUnit report gives as failed."""
    cases = ElementTree.parse(report).iter("testcase") if report.exists() else []
    return [
        f"{case.get('classname').replace('.', '/')}.py::{case.get('name')}"
        for case in cases
        if verdict(case) == "failed"
    ]


def run_machine_tests(folder, reports):
    """A few machines that fail in the crowded parallel run are run once more, one at a time, and
    named, so that a test that fails only under that load shows without failing the run."""
    build.build("firmware")

    def run(arguments, report):
        command = [sys.executable, "-m", "pytest", "-q", f"--junitxml={report}", *arguments]
        return subprocess.run(command, cwd=ROOT).returncode

    report = reports / "machine.xml"
    counts = tally(report, run([f"-n{JOBS}", folder], report) in (0, PYTEST_NOTHING_TO_RUN))
    failed = failed_cases(report)
    if 0 < len(failed) <= MOST_RUN_AGAIN and len(failed) == counts["failed"]:
        print("Run again, one at a time:", *failed, sep="\n  ", flush=True)
        again = reports / "again.xml"
        second = tally(again, run(failed, again) == 0)
        counts["failed"] = second["failed"]
        counts["passed"] += second["passed"]
        counts["again"] = second["passed"]
    return counts


def test(options):
    folder = options.folder and options.folder.rstrip("/")
    if folder and not (ROOT / folder).is_dir():
        raise Error(f"there is no folder {folder}")
    names = [name for name in build.programs("host", "-tests") if folder in (None, name)]
    with tempfile.TemporaryDirectory() as reports:
        counts = run_host_tests(build.build_programs("host", "-tests", names), Path(reports))
        print(f"On the host {counts['passed']} tests pass and {counts['failed']} fail.", flush=True)
        if not options.host:
            counts += run_machine_tests(folder or ".", Path(reports))
    known = f", {counts['known']} known faults" if counts["known"] else ""
    again = f", {counts['again']} of them when run again" if counts["again"] else ""
    print(f"{counts['passed']} passed{again}, {counts['failed']} failed{known}")
    return 1 if counts["failed"] else 0


def chosen_programs(kind, suffix, wanted, also=()):
    names = build.programs(kind, suffix)
    if wanted and wanted not in names:
        choices = ", ".join([*names, *also])
        raise Error(f"there is no {kind} target {wanted}: choose from {choices}")
    return build.build_programs(kind, suffix, [wanted] if wanted else names)


def fuzz(options):
    def run_target(program):
        name = program.name.removesuffix("-fuzzer")
        found = BUILD / "fuzz" / "corpus" / name
        found.mkdir(parents=True, exist_ok=True)
        limits = [f"-max_total_time={options.seconds}", "-timeout=30", f"-artifact_prefix={found}-"]
        result = run_captured([program, *limits, found, *ROOT.glob(f"*/tests/corpus/{name}")])
        lines = result.stdout.splitlines()
        print(f"{name}:", *lines[-60 if result.returncode else -1 :], sep="\n  ", flush=True)
        return result.returncode != 0

    return int(any(in_parallel(run_target, chosen_programs("fuzz", "-fuzzer", options.target))))


def bench(options):
    """The benchmark programs' figures, then those of the whole machine, each printed after the
    machine's load average, which the timings depend on."""
    machine_figures = {"boot": figures.idle_boots, "code": figures.code_sizes}
    wanted = options.target
    if wanted in machine_figures:
        build.build("firmware")
        print(figures.load_average(), flush=True)
        return int(not machine_figures[wanted]())
    programs = chosen_programs("bench", "-bench", wanted, also=list(machine_figures))
    met = []
    for program in programs:
        print(figures.load_average(), flush=True)
        met.append(subprocess.run([program, "--gtest_brief=1"]).returncode == 0)
    if not wanted:
        size, packed = feature_volume_sizes(build.build("firmware") / "features.fv")
        most = FEATURE_VOLUME_MOST >> 10
        print(f"features.fv: {size >> 10} KiB, {packed >> 10} KiB with xz (at most {most} KiB)")
        met.append(packed <= FEATURE_VOLUME_MOST)
        met += [measure() for measure in machine_figures.values()]
    return int(not all(met))


def feature_volume_sizes(path):
    """The volume's size as built, and with xz at its default level, as a board would carry it."""
    data = path.read_bytes()
    return len(data), len(lzma.compress(data, lzma.FORMAT_XZ))


def source_files(*patterns):
    command = ["git", "ls-files", "--cached", "--others", "--exclude-standard", *patterns]
    names = subprocess.check_output(command, cwd=ROOT, text=True).splitlines()
    return [name for name in names if (ROOT / name).exists()]


def lint(options):
    """Checks the format of everything, and runs clang-tidy on the code of the images."""
    folder = build.build("firmware")
    compiled = {row["file"] for row in json.loads((folder / "compile_commands.json").read_text())}
    tidied = [name for name in source_files(options.folder or ".") if str(ROOT / name) in compiled]
    python = source_files("*.py")
    clang_format = ["clang-format-19", *(["-i"] if options.fix else ["--dry-run", "--Werror"])]
    formatters = [
        [*clang_format, *source_files("*.cpp", "*.h")],
        [sys.executable, "-m", "black", "--quiet", *([] if options.fix else ["--check"]), *python],
    ]
    analysers = [[sys.executable, "-m", "pyflakes", *python]]
    analysers += [["clang-tidy-19", "--quiet", "-p", folder, name] for name in tidied]
    results = in_parallel(run_captured, formatters) + in_parallel(run_captured, analysers)
    failures = [result for result in results if result.returncode != 0]
    for result in failures:
        print(result.stdout or f"{' '.join(result.args[:3])} would reformat files")
    print("lint: see above; --fix mends the format" if failures else "lint: clean")
    return int(bool(failures))

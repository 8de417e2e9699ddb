"""The reference platform on a whole machine: start screen, log, state, and ./preboot run."""

import json
import shutil
import subprocess

import pytest

from preboot import BUILD, ROOT, run, volume

HOT_KEYS = {"f10": "Setup", "f9": "Boot menu", "f11": "System recovery", "f12": "Network boot"}
PHASES = ["feature start", "setup callbacks ready", "setup information ready", "boot UI ready"]
NOT_AVAILABLE = "This machine's firmware does not include that feature."
MACHINE_PROBE = 'extra_images = ["MachineProbeDxe"]\n'


def without_features():
    """A machine that has none of the feature images, so that no hot key has a feature."""
    built = volume.built_images(BUILD / "firmware")
    features = [image.name for image in built if image.group == "feature"]
    return f"without_images = {json.dumps(features)}\n"


def test_start_screen_names_hot_keys(boot):
    guest = boot(more=without_features())
    screen = guest.wait_for("Press a key")
    assert [
        line.removeprefix("[phase] ") for line in guest.log if line.startswith("[phase]")
    ] == PHASES
    assert screen.title == "Preboot"
    for key, label in HOT_KEYS.items():
        assert f"    {key.upper():<8}{label}" in screen.lines
    assert "    Enter   Continue starting" in screen.lines

    for key in HOT_KEYS:
        guest.press(key)
        popup = guest.wait_for(NOT_AVAILABLE)
        assert popup.choices == ["OK"]
        guest.press("enter")
        guest.wait_for("Press a key")
    guest.press("enter")
    guest.wait_for("[phase] boot")


def test_boot_goes_on_after_the_delay(boot):
    guest = boot(more="boot_delay = 1")
    guest.wait_for("Press a key")
    guest.wait_for("[phase] boot", timeout=30)


def answer_machine_probe(guest, secret="", name=""):
    guest.enter("Secret:", secret)
    guest.enter("Name:", name)
    report = guest.wait_for("Boots:")
    guest.press("enter")
    return report


def test_masked_input_never_reaches_the_log(boot):
    guest = boot(more=MACHINE_PROBE)
    report = answer_machine_probe(guest, secret="hunter2", name="alice")
    guest.wait_for("Press a key")
    assert report.lines[1:3] == ["Secret: 7 characters", "Name: alice"]
    assert "[secret] 32" in guest.log and "[input] 32" in guest.log
    guest.power_off()

    places = {
        "log": "\n".join(guest.log),
        "log file": (guest.state / "platform.log").read_text(),
        "console": guest.terminal.text(),
    }
    for place, text in places.items():
        assert "Secret:" in text or place == "console"
        assert "hunter2" not in text, place


def test_variables_survive_a_power_cycle(boot):
    boots = [
        answer_machine_probe(boot(more=MACHINE_PROBE)),
        answer_machine_probe(boot(more=MACHINE_PROBE)),
        answer_machine_probe(boot(more=MACHINE_PROBE, state="other")),
    ]
    assert [report.lines[0] for report in boots] == ["Boots: 1", "Boots: 2", "Boots: 1"]


def preboot_run(*arguments):
    command = [ROOT / "preboot", "run", *map(str, arguments)]
    return subprocess.run(command, cwd=ROOT, capture_output=True, text=True)


@pytest.fixture
def machine_file(tmp_path):
    path = tmp_path / "probe.toml"
    path.write_text(MACHINE_PROBE)
    yield path
    shutil.rmtree(run.state_folder(path.resolve()), ignore_errors=True)


def script(tmp_path, boots, seconds=60):
    path = tmp_path / "script.txt"
    path.write_text(
        f'wait "Secret:"\npress enter\nwait "Name:"\npress enter\nwait "Boots: {boots}" {seconds}\n'
    )
    return path


def test_run_keeps_state_until_fresh_and_fails_on_a_missing_text(tmp_path, machine_file):
    first = preboot_run(machine_file, "--fresh", "--script", script(tmp_path, 1))
    assert first.returncode == 0, first.stderr

    again = preboot_run(machine_file, "--script", script(tmp_path, 1, seconds=5))
    assert again.returncode != 0
    assert again.stderr.strip() == (
        f'preboot: {tmp_path / "script.txt"}:5: "Boots: 1" did not come within 5.0 s'
    )
    log = (run.state_folder(machine_file.resolve()) / "platform.log").read_text()
    assert "[line] Boots: 2" in log.splitlines()

    fresh = preboot_run(machine_file, "--fresh", "--script", script(tmp_path, 1))
    assert fresh.returncode == 0, fresh.stderr


# A bad setting, and what the one line of the error says after the file's name.
BAD_MACHINES = {
    'boot_delay = "soon"': "boot_delay: expected a whole number, 0 or more",
    "boot_delay = -1": "boot_delay: expected a whole number, 0 or more",
    'colour = "blue"': "colour: unknown key",
    'memory = "lots"': 'memory: expected a size such as "64M"',
    "[network]\nmask = 24": "network.mask: expected one line of text",
    '[network]\nserve = "nowhere"': "network.serve: ",
    '[[drive]]\nsize = "1M"': "drive[0].kind: missing",
    '[[drive]]\nkind = "floppy"': "drive[0].kind: expected one of ata, nvme",
    '[[drive]]\nkind = "ata"\nfaults = ["slow"]': "drive[0].faults[0]: expected one of",
    '[[variable]]\nname = "A"\nvendor = "x"\ndata = "00"': "variable[0].vendor: expected a GUID",
    "pcd = { PcdUnknown = 1 }": "pcd.PcdUnknown: unknown key",
    "boot_delay = ": "Invalid value (at line 1, column 14)",
}


@pytest.mark.parametrize("text, said", BAD_MACHINES.items(), ids=BAD_MACHINES.keys())
def test_bad_machine_gives_one_line_naming_the_key(tmp_path, text, said):
    path = tmp_path / "bad.toml"
    path.write_text(text + "\n")
    result = preboot_run(path, "--screenshot", tmp_path / "never.png")
    assert result.returncode != 0
    assert len(result.stderr.strip().splitlines()) == 1
    assert result.stderr.startswith(f"preboot: {path.resolve()}: {said}")


def test_unknown_image_is_named(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text('extra_images = ["NoSuchDxe"]\n')
    result = preboot_run(path, "--screenshot", tmp_path / "never.png")
    assert result.stderr.strip() == "preboot: extra_images: there is no image NoSuchDxe"

"""What a machine's own loopback server offers, made in its state folder on first use: recovery
media at /recovery/, firmware releases for the network update at /QZ01/, and a diagnostics archive
at /diags/. The machine's settings are pointed at them, unless its file sets them itself."""

import subprocess
from pathlib import Path

from preboot import BUILD, Error, machine, recovery
from preboot.server import GUEST_ADDRESS

SERVER = f"http://{GUEST_ADDRESS}/"

# The board that the machine's SMBIOS names, and the firmware that it says it runs. The catalog
# offers a newer release and an older one, which setup's rollback can choose.
BOARD = "QZ01"
SHIPPED_VERSION = "X99 Ver. 01.10.00"
RELEASES = {"01.09.00": "QZ01-010900.bin", "01.12.00": "QZ01-011200.bin"}
NEWEST = "01.12.00"
RELEASE_SIZE = 256 << 10

DIAGNOSTICS = "DiagnosticsStandInApp.efi"
DIAGNOSTICS_ARCHIVE = "diags/veltrane.tar"
DIAGNOSTICS_TESTS = "memory\nstorage\n"
UPLOADS = "up/"
URL_CHARACTERS = 256


def serves(settings, feature):
    return "network" in settings and settings.get(feature, {}).get("serve", False)


def folder(settings, state):
    """The folder that the machine's server offers, or None when it offers nothing."""
    if not any(serves(settings, name) for name in ("recovery", "firmware_update", "diagnostics")):
        return None
    served = Path(state) / "served"
    if serves(settings, "recovery") and not (served / "recovery" / "recovery.mft").exists():
        recovery.stage_medium(served / "recovery", recovery.ensure_key(state))
    if serves(settings, "firmware_update") and not (served / BOARD / f"{BOARD}.xml").exists():
        stage_releases(served / BOARD, recovery.ensure_key(state))
    if serves(settings, "diagnostics") and not (served / DIAGNOSTICS_ARCHIVE).exists():
        stage_diagnostics(served)
    return served


def release(version):
    """A firmware image's payload: bytes that differ for each version."""
    seed = sum(version.encode())
    return bytes((index * 7 + index // 253 + seed) & 0xFF for index in range(RELEASE_SIZE))


def stage_releases(target, key):
    """The board's catalog, and each release signed as the platform's flash service checks it: the
    payload followed by its RSA-2048 signature."""
    target.mkdir(parents=True, exist_ok=True)
    entries = []
    for version, name in RELEASES.items():
        payload = release(version)
        (target / name).write_bytes(payload + recovery.sign(key, payload))
        entries.append(f"<Rel Ver='{version}' Bin='{name}' L='{int(version == NEWEST)}'/>")
    catalog = f"<BIOS><SysId>{BOARD}</SysId>{''.join(entries)}</BIOS>\n"
    (target / f"{BOARD}.xml").write_text(catalog)


def stage_diagnostics(target):
    """The archive as `tar -C folder .` makes it, with the stand-in diagnostics application."""
    application = BUILD / "firmware" / DIAGNOSTICS
    if not application.exists():
        raise Error(f"{application} is missing: build first")
    content = target / "content"
    content.mkdir(parents=True, exist_ok=True)
    (content / "veltrane.efi").write_bytes(application.read_bytes())
    (content / "tests.cfg").write_text(DIAGNOSTICS_TESTS)
    (target / DIAGNOSTICS_ARCHIVE).parent.mkdir(parents=True, exist_ok=True)
    (target / UPLOADS).mkdir(exist_ok=True)
    archive = target / DIAGNOSTICS_ARCHIVE
    subprocess.run(["tar", "-C", content, "-cf", archive, "."], check=True, capture_output=True)


def text_field(text, characters=URL_CHARACTERS):
    return text.encode("utf-16-le").ljust(characters * 2, b"\0")


def diagnostics_settings():
    """Setup's record of remote diagnostics: upload to the server, download its archive, no
    schedule, no upload login, no run pending."""
    record = (
        text_field(SERVER + UPLOADS)
        + bytes([1])
        + text_field(SERVER + DIAGNOSTICS_ARCHIVE)
        + bytes([0, 0])
        + text_field("")
        + text_field("")
        + bytes([0, 0])
    )
    return {"QzRemoteDiagnosticsSettings": record}


def update_settings():
    """Setup's update source: the custom address, which is the server."""
    return {
        "QzNetBiosUpdateServerBaseSourceType": bytes([1]),
        "QzNetBiosUpdateServerBaseUserDefinedUrl": text_field(SERVER),
    }


def prepare(settings, state):
    """Gives the machine the signing key of its releases and the setup settings that reach the
    server, where its file leaves them out."""
    wanted = {}
    if serves(settings, "firmware_update"):
        update = settings["firmware_update"]
        update.setdefault("key", recovery.modulus(recovery.ensure_key(state)).hex())
        wanted |= update_settings()
    if serves(settings, "diagnostics"):
        wanted |= diagnostics_settings()
    variables = settings.setdefault("variable", []) if wanted else []
    given = {variable["name"] for variable in variables}
    vendor = machine.guid("QZ_SETUP_VARIABLE_GUID")
    for name, data in wanted.items():
        if name not in given:
            variables.append({"name": name, "vendor": vendor, "data": data})


def qemu_arguments(settings):
    """The board and firmware version that the catalog is made for."""
    if not serves(settings, "firmware_update"):
        return []
    return ["-smbios", f"type=0,version={SHIPPED_VERSION}", "-smbios", f"type=2,product={BOARD}"]

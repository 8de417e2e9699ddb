"""Machine descriptions. docs/machines.md explains every key."""

import hashlib
import tomllib
from pathlib import Path
from uuid import UUID

from preboot import ROOT, Error, schema, strings, symbols
from preboot.schema import Required

# Drives that emulation/ models, and drives that are QEMU's own.
MODELLED_DRIVES = ("ata", "nvme", "ufs", "emmc")
QEMU_DRIVES = ("qemu-sata", "qemu-nvme", "usb")
MOST_DRIVES = 12

ABILITIES = (
    "security",
    "enhanced-erase",
    "format",
    "crypto-format",
    "sanitize-block",
    "sanitize-overwrite",
    "sanitize-crypto",
    "opal",
    "pyrite",
    "erase-block",
)
FAULTS = ("erases-nothing", "erase-fails", "read-fails", "write-fails", "frozen")
ATTRIBUTES = {"NV": 1, "BS": 2, "RT": 4}


def guid(value):
    try:
        return symbols.guids().get(value) or UUID(value)
    except (AttributeError, TypeError, ValueError):
        raise ValueError("expected a GUID or the name of one") from None


def hexadecimal(value):
    try:
        return bytes.fromhex(value)
    except (TypeError, ValueError):
        raise ValueError('expected hexadecimal bytes such as "01 ff"') from None


def attributes(value):
    return sum({ATTRIBUTES[name] for name in schema.convert(value, [tuple(ATTRIBUTES)], "")})


def pcds(table):
    """{name: value} as the list that the platform reads."""

    def number(value):
        return int(value) if isinstance(value, bool) else schema.convert(value, int, "")

    values = schema.convert(table, dict.fromkeys(symbols.pcds(), number), "pcd")
    tokens = symbols.pcds()
    return [{"token": tokens[n][0], "space": tokens[n][1], "value": v} for n, v in values.items()]


def machine_schema(folder):
    def path(value):
        resolved = (folder / schema.convert(value, str, "")).resolve()
        if not resolved.exists():
            raise ValueError(f"{resolved} does not exist")
        return resolved

    return {
        "language": tuple(strings.LANGUAGES),
        "boot_delay": int,
        "manufacturing_mode": bool,
        "platform_info": hexadecimal,
        "option_rom_setup": bool,
        "platform_support_module": bool,
        "status_reporting": bool,
        "gpt_backup_locked": bool,
        "secure_boot": bool,
        "memory": schema.size,
        "extra_images": [str],
        "without_images": [str],
        "qemu_arguments": [str],
        "pcd": pcds,
        "variable": [
            {
                "name": Required(str),
                "vendor": Required(guid),
                "attributes": attributes,
                "data": Required(hexadecimal),
            }
        ],
        "post_error": [
            {"type": Required(int), "code": Required(int), "source": ("report", "hob", "smm")}
        ],
        "display": {
            "controller": bool,
            "panel_edid": hexadecimal,
            "no_panel": bool,
            "external_display": bool,
            "docked": bool,
            "legacy_boot": bool,
        },
        "network": {"address": str, "mask": str, "gateway": str, "serve": path},
        "firmware_update": {"key": str, "check_every_start": bool, "serve": bool},
        "diagnostics": {"serve": bool},
        "camera": [
            {
                "port": Required(int),
                "location": ("front", "rear"),
                "chip": ("k",),
                "vendor": int,
                "product": int,
                "version": int,
            }
        ],
        "recovery": {
            "agent": {"url": str, "user": str, "password": str, "key": hexadecimal},
            "image": {"url": str, "user": str, "password": str, "key": hexadecimal},
            "failover": [{"url": str, "user": str, "password": str}],
            "config_flags": int,
            "trigger_flags": int,
            "agent_flags": int,
            "reset_on_report": int,
            "serve": bool,
        },
        "drive": [
            {
                "kind": Required(MODELLED_DRIVES + QEMU_DRIVES),
                "size": schema.size,
                "block_size": (512, 4096),
                "image": path,
                "contents": ("zeros", "data", "fat", "esp", "recovery"),
                "model": str,
                "serial": str,
                "label": str,
                "password": str,
                "abilities": [ABILITIES],
                "faults": [FAULTS],
            }
        ],
    }


def parse(text, folder):
    """The checked settings. Paths in the text are relative to folder."""
    try:
        settings = schema.check(tomllib.loads(text), machine_schema(folder))
    except tomllib.TOMLDecodeError as error:
        raise Error(str(error)) from None
    if len(settings.get("drive", [])) > MOST_DRIVES:
        raise Error(f"drive: at most {MOST_DRIVES} fit")
    return settings


def find(name):
    for path in (ROOT / "machines" / f"{name}.toml", Path(name)):
        if path.is_file():
            return path
    known = ", ".join(sorted(path.stem for path in (ROOT / "machines").glob("*.toml")))
    raise Error(f"no machine {name}: give a file or one of {known}")


def load(path):
    try:
        return parse(path.read_text(), path.parent)
    except Error as error:
        raise Error(f"{path}: {error}") from None


def flatten(value, key=""):
    """Yields the lines that include/machine_description.h reads."""
    if isinstance(value, list) and value and isinstance(value[0], dict):
        value = dict(enumerate(value))
    if isinstance(value, dict):
        for name, item in value.items():
            yield from flatten(item, f"{key}.{name}" if key else name)
    elif isinstance(value, list):
        yield f"{key}={','.join(map(str, value))}"
    elif isinstance(value, (bytes, UUID)):
        yield f"{key}={getattr(value, 'bytes_le', value).hex()}"
    elif value is not None:
        yield f"{key}={int(value) if isinstance(value, bool) else value}"


def describe(settings):
    variables = "".join(flatten(settings.get("variable", []), "variable"))
    digest = hashlib.sha256(variables.encode()).hexdigest()[:16]
    return "".join(f"{line}\n" for line in flatten({**settings, "variables_digest": digest}))

"""Puts a machine together: its flash, its state folder and QEMU's command line."""

import hashlib
import os
import shutil
from pathlib import Path

from preboot import BUILD, Error, drives, machine, recovery, served, volume

OVMF_CODE = Path("/usr/share/OVMF/OVMF_CODE_4M.fd")
OVMF_VARS = Path("/usr/share/OVMF/OVMF_VARS_4M.fd")
# The Secure Boot build, with variables that enrol the OVMF package's test key as PK, KEK and db;
# SECURE_BOOT_KEY, whose pass phrase is SECURE_BOOT_PASS_PHRASE, signs images for it.
SECURE_OVMF_CODE = Path("/usr/share/OVMF/OVMF_CODE_4M.secboot.fd")
SECURE_OVMF_VARS = Path("/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd")
SECURE_BOOT_KEY = Path("/usr/share/ovmf/PkKek-1-snakeoil.key")
SECURE_BOOT_CERTIFICATE = Path("/usr/share/ovmf/PkKek-1-snakeoil.pem")
SECURE_BOOT_PASS_PHRASE = "snakeoil"
LOG_PORT = 0x3E8
FLASHES_KEPT = 16


def chosen_images(settings):
    built = volume.built_images(BUILD / "firmware")
    for key in ("extra_images", "without_images"):
        for name in set(settings.get(key, [])) - {image.name for image in built}:
            raise Error(f"{key}: there is no image {name}")
    return [
        image
        for image in built
        if (image.group != "test" or image.name in settings.get("extra_images", []))
        and image.name not in settings.get("without_images", [])
    ]


def code_flash(settings):
    """OVMF with the machine's images in it. Machines with the same images share the file."""
    images = chosen_images(settings)
    code = (SECURE_OVMF_CODE if settings.get("secure_boot") else OVMF_CODE).read_bytes()
    folder = BUILD / "flash"
    path = folder / f"{hashlib.sha256(code + volume.image_files(images)).hexdigest()[:16]}.fd"
    if not path.exists():
        folder.mkdir(exist_ok=True)
        for old in sorted(folder.glob("*.fd"), key=os.path.getmtime)[:-FLASHES_KEPT]:
            old.unlink(missing_ok=True)
        draft = path.with_suffix(f".{os.getpid()}")
        draft.write_bytes(volume.add_to_ovmf(code, images))
        draft.rename(path)
    path.touch()
    return path


def command(settings, state, sockets, server, window):
    """sockets: the file descriptors for "qmp", "console" and "log". Runs in the state folder."""
    state.mkdir(parents=True, exist_ok=True)
    secure = settings.get("secure_boot", False)
    if not (state / "variables.fd").exists():
        shutil.copyfile(SECURE_OVMF_VARS if secure else OVMF_VARS, state / "variables.fd")
    recovery.prepare(settings, state)
    served.prepare(settings, state)
    (state / "description.txt").write_text(machine.describe(settings))

    arguments = f"""
        qemu-system-x86_64 -machine q35,smm={"on" if secure else "off"} -accel tcg -cpu max -nodefaults
        -m {settings.get("memory", 512 << 20) >> 20}M -boot menu=on,splash-time=0
        -display {"gtk,zoom-to-fit=off" if window else "none"}
        {"" if not settings.get("display", {}).get("controller", True) else
         "-device VGA,addr=1,xres=1024,yres=768,romfile="}
        -fw_cfg name=opt/preboot/machine,file=description.txt
        -mon chardev=qmp,mode=control
        -device isa-serial,chardev=console,index=0
        -device isa-serial,chardev=log,index=2,iobase={LOG_PORT}
        -drive if=pflash,unit=1,format=raw,file=variables.fd
        """.split()
    if secure:
        # The variable store may then be written only from SMM, as the Secure Boot build expects.
        arguments += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    arguments += ["-drive", f"if=pflash,unit=0,format=raw,readonly=on,file={code_flash(settings)}"]
    for name, descriptor in sockets.items():
        arguments += ["-chardev", f"socket,id={name},fd={descriptor}"]
    for index, drive in enumerate(settings.get("drive", [])):
        arguments += drives.attach(state, index, drive)
    if "network" in settings:
        arguments += ["-netdev", "user,id=net,restrict=on" + (server.forwards() if server else "")]
        arguments += ["-device", "virtio-net-pci,netdev=net,addr=2,romfile="]
    return arguments + served.qemu_arguments(settings) + settings.get("qemu_arguments", [])

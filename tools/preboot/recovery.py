"""Recovery media: a FAT volume with the recovery agent, a manifest that sha256sum writes and a
signature that openssl makes, with a key made for the machine's state and never kept elsewhere."""

import subprocess
import tempfile
from pathlib import Path

from preboot import BUILD, Error

AGENT = "RecoveryAgentApp.efi"
AGENT_PATH = "efi/boot/bootx64.efi"
FAULTS = ("forged-signature", "flipped-byte", "truncated")


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


def ensure_key(state):
    """The machine's signing key, made on first use."""
    key = Path(state) / "recovery-key.pem"
    if not key.exists():
        Path(state).mkdir(parents=True, exist_ok=True)
        run("openssl", "genrsa", "-out", str(key), "2048")
    return key


def modulus(key):
    """The public key as the recovery settings hold it: 256 bytes, big-endian."""
    text = run("openssl", "rsa", "-in", str(key), "-noout", "-modulus", text=True).stdout
    return bytes.fromhex(text.strip().removeprefix("Modulus="))


def manifest_for(folder, names, version):
    """sha256sum's digests, with each file's path and size, after a line of the agent version."""
    lines = [f"agent_version={version}"]
    for name in names:
        digest = run("sha256sum", name, cwd=folder, text=True).stdout.split()[0]
        lines.append(f"{digest}  {name} {(folder / name).stat().st_size}")
    return ("\n".join(lines) + "\n").encode()


def sign(key, data):
    with tempfile.NamedTemporaryFile() as source:
        source.write(data)
        source.flush()
        return run("openssl", "dgst", "-sha256", "-sign", str(key), source.name).stdout


def stage_medium(folder, key, fault=None, files=None, unlisted=None, version=1):
    """Writes into folder the files that a recovery installs, with their manifest and signature;
    fault damages them after signing. Unlisted files are there but not in the manifest, as the
    platform's own files are."""
    if fault is not None and fault not in FAULTS:
        raise Error(f"recovery fault: expected one of {', '.join(FAULTS)}")
    agent = BUILD / "firmware" / AGENT
    if not agent.exists():
        raise Error(f"{agent} is missing: build first")
    folder = Path(folder)
    contents = {AGENT_PATH: agent.read_bytes(), **(files or {})}
    for name, data in {**contents, **(unlisted or {})}.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    manifest = manifest_for(folder, list(contents), version)
    signature = sign(key, manifest + (b" " if fault == "forged-signature" else b""))
    (folder / "recovery.mft").write_bytes(manifest)
    (folder / "recovery.sig").write_bytes(signature)
    damaged = bytearray((folder / AGENT_PATH).read_bytes())
    if fault == "flipped-byte":
        damaged[len(damaged) // 2] ^= 0x01
    elif fault == "truncated":
        damaged = damaged[: len(damaged) // 2]
    (folder / AGENT_PATH).write_bytes(bytes(damaged))


def build_medium(path, key, label="KV_AED", size=64 << 20, **staging):
    """A FAT image at path that holds what stage_medium writes."""
    with tempfile.TemporaryDirectory() as staging_folder:
        folder = Path(staging_folder)
        stage_medium(folder, key, **staging)
        with open(path, "wb") as image:
            image.truncate(size)
        run("mkfs.fat", "-n", label, str(path))
        for entry in sorted(folder.rglob("*")):
            target = "::/" + entry.relative_to(folder).as_posix()
            if entry.is_dir():
                run("mmd", "-i", str(path), target)
            else:
                run("mcopy", "-i", str(path), str(entry), target)


def prepare(settings, state):
    """Gives the recovery settings the machine's key when a drive or the network holds media."""
    media = [drive for drive in settings.get("drive", []) if drive.get("contents") == "recovery"]
    recovery = settings.get("recovery")
    if recovery is None or not (media or recovery.get("serve")):
        return
    agent = recovery.setdefault("agent", {})
    agent.setdefault("key", modulus(ensure_key(state)))

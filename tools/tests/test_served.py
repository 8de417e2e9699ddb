"""What a machine's own server offers agrees with what the machine is told: the releases verify
with the key that the platform is given, the catalog names files that are there, and setup's
settings point at the server unless the machine file sets them."""

import subprocess
import tarfile
from xml.etree import ElementTree

from preboot import machine, recovery, served

SERVING = "[network]\n[firmware_update]\nserve = true\n[diagnostics]\nserve = true\n"


def setting(settings, name):
    return next(v["data"] for v in settings["variable"] if v["name"] == name)


def test_the_releases_verify_with_the_key_that_the_platform_is_given(tmp_path):
    settings = machine.parse(SERVING, tmp_path)
    folder = served.folder(settings, tmp_path)
    served.prepare(settings, tmp_path)
    key = recovery.ensure_key(tmp_path)
    assert settings["firmware_update"]["key"] == recovery.modulus(key).hex()

    catalog = ElementTree.parse(folder / served.BOARD / f"{served.BOARD}.xml").getroot()
    assert catalog.findtext("SysId") == served.BOARD
    releases = {entry.get("Ver"): entry.get("Bin") for entry in catalog.iter("Rel")}
    assert releases.keys() == served.RELEASES.keys()
    public = tmp_path / "public.pem"
    subprocess.run(["openssl", "rsa", "-in", key, "-pubout", "-out", public], check=True)
    for version, name in releases.items():
        image = (folder / served.BOARD / name).read_bytes()
        (tmp_path / "signature").write_bytes(image[-256:])
        verified = subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify", public, "-signature", tmp_path / "signature"],
            input=image[:-256],
            capture_output=True,
        )
        assert verified.returncode == 0, (version, verified.stderr)
    assert served.qemu_arguments(settings)[-1] == f"type=2,product={served.BOARD}"


def test_setup_reaches_the_server_unless_the_machine_file_says_otherwise(tmp_path):
    settings = machine.parse(SERVING, tmp_path)
    served.prepare(settings, tmp_path)
    url = setting(settings, "QzNetBiosUpdateServerBaseUserDefinedUrl")
    assert len(url) == 512 and url.decode("utf-16-le").rstrip("\0") == served.SERVER
    record = setting(settings, "QzRemoteDiagnosticsSettings")
    assert len(record) == 2053
    download = record[513:1025].decode("utf-16-le").rstrip("\0")
    assert download == served.SERVER + served.DIAGNOSTICS_ARCHIVE

    own = '[[variable]]\nname = "QzRemoteDiagnosticsSettings"\nvendor = "QZ_SETUP_VARIABLE_GUID"\n'
    settings = machine.parse(SERVING + own + 'data = "00"\n', tmp_path)
    served.prepare(settings, tmp_path)
    assert setting(settings, "QzRemoteDiagnosticsSettings") == b"\0"


def test_the_archive_holds_the_application_and_its_tests(tmp_path):
    folder = served.folder(machine.parse(SERVING, tmp_path), tmp_path)
    with tarfile.open(folder / served.DIAGNOSTICS_ARCHIVE) as archive:
        assert {"./veltrane.efi", "./tests.cfg"} <= set(archive.getnames())
    assert not served.folder(machine.parse("[diagnostics]\nserve = true\n", tmp_path), tmp_path)

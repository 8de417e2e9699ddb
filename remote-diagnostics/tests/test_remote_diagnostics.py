"""Remote diagnostics on a whole machine: an archive made by GNU tar is downloaded from a loopback
server, unpacked onto a RAM disk and started, and its logs reach real FTP and HTTP servers."""

import re
import subprocess

from preboot import BUILD

APPLICATION = BUILD / "firmware" / "DiagnosticsStandInApp.efi"
SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
USER, PASSWORD = "diag user", "p@ss:w/rd%"
LOG = re.compile(r"UNKNOWNSERIAL_(\w+\.(?:log|txt))_UNKNOWNSKU_\d{4}-\d\d-\d\dT\d{6}Z\.log")


def text_field(text, characters=256):
    return text.encode("utf-16-le").ljust(characters * 2, b"\0")


def settings(upload_url="", download_url="", user="", password="", run_next_boot=1, schedule=None):
    """The settings record as setup stores it."""
    record = (
        text_field(upload_url)
        + bytes([1 if download_url else 0])
        + text_field(download_url)
        + bytes([schedule is not None, schedule or 0])
        + text_field(user)
        + text_field(password)
        + bytes([0, run_next_boot])
    )
    assert len(record) == 2053
    return record


def variable(name, data):
    return (
        f'[[variable]]\nname = "{name}"\nvendor = "{SETUP_VARIABLE_GUID}"\n'
        f'data = "{data.hex(" ")}"\n'
    )


def archive(folder, with_tests=True):
    """veltrane.tar as `tar -C dir .` makes it: "./" and "./" before every name."""
    content = folder / "content"
    content.mkdir()
    (content / "veltrane.efi").write_bytes(APPLICATION.read_bytes())
    if with_tests:
        (content / "tests.cfg").write_text("memory\nstorage\n")
    (folder / "diags").mkdir(exist_ok=True)
    subprocess.run(
        ["tar", "-C", content, "-cf", folder / "diags" / "veltrane.tar", "."], check=True
    )


def machine(record):
    return "[network]\n" + variable("QzRemoteDiagnosticsSettings", record)


def uploaded(folder):
    return sorted(
        LOG.fullmatch(p.name).group(1)
        for p in folder.rglob("*")
        if p.is_file() and LOG.fullmatch(p.name)
    )


def test_an_unattended_run_sends_its_logs_to_ftp_once_and_resets(boot, loopback_server, tmp_path):
    server = loopback_server(ftp_users={USER: PASSWORD})
    archive(server.folder)
    record = settings(
        upload_url="ftp://10.0.2.100/",
        download_url="http://10.0.2.100/diags/veltrane.tar",
        user=USER,
        password=PASSWORD,
    )
    guest = boot(more=machine(record), server=server)
    guest.wait_for("Remote QZ Veltrane will be executed in few seconds.", 300)
    guest.wait_for("Status of last attempt to execute: Success", 300)
    guest.wait_until(lambda: guest.resets == 1, "the warm reset")
    assert uploaded(server.ftp_folder) == [
        "errors.txt",
        "events.txt",
        "factory.log",
        "results.txt",
        "summary.txt",
    ]
    # After the reset the request is gone: the machine boots on without a second run.
    guest.wait_for("Press a key", 300)
    assert guest.resets == 1
    assert len(uploaded(server.ftp_folder)) == 5


def test_an_http_upload_and_the_failures_that_a_run_shows(boot, loopback_server, tmp_path):
    server = loopback_server()
    archive(server.folder)
    cases = [
        ("http://10.0.2.100/diags/veltrane.tar", "Status of last attempt to execute: Success"),
        ("http://10.0.2.100/diags/corrupt.tar", "The specified file is not TAR file."),
        ("http://10.0.2.99/diags/veltrane.tar", "Status of last attempt to execute:"),
    ]
    data = (server.folder / "diags" / "veltrane.tar").read_bytes()
    (server.folder / "diags" / "corrupt.tar").write_bytes(data[:600] + b"x" * 10 + data[610:])
    for index, (url, shown) in enumerate(cases):
        record = settings(upload_url="http://10.0.2.100/up/", download_url=url)
        guest = boot(more=machine(record), server=server, state=f"state{index}")
        guest.wait_for(shown, 300)
        guest.wait_until(lambda g=guest: g.resets == 1, "the warm reset")
    assert uploaded(server.folder / "up") == [
        "errors.txt",
        "events.txt",
        "factory.log",
        "results.txt",
        "summary.txt",
    ]


def test_under_secure_boot_an_unsigned_application_does_not_run(boot, loopback_server):
    server = loopback_server()
    archive(server.folder)
    record = settings(
        upload_url="http://10.0.2.100/up/", download_url="http://10.0.2.100/diags/veltrane.tar"
    )
    guest = boot(more="secure_boot = true\n" + machine(record), server=server)
    guest.wait_for("The diagnostics application is not signed.", 300)
    guest.wait_until(lambda: guest.resets == 1, "the warm reset")
    assert not (server.folder / "up").exists()

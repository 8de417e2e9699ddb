"""Remote diagnostics on a whole machine: an archive made by GNU tar is downloaded from a loopback
server, unpacked onto a RAM disk and started, and its logs reach real FTP and HTTP servers."""

import re
import subprocess

from preboot import BUILD, browser

APPLICATION = BUILD / "firmware" / "DiagnosticsStandInApp.efi"
SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"
USER, PASSWORD = "diag user", "p@ss:w/rd%"
LOG = re.compile(r"UNKNOWNSERIAL_([\w-]+\.(?:log|txt))_UNKNOWNSKU_\d{4}-\d\d-\d\dT\d{6}Z\.log")
# The logs of a run from setup; the stand-in puts the serial number into the first.
INTERACTIVE_LOGS = ["results.txt", "summary.txt", "veltrane-UNKNOWNSERIAL.log"]
EXECUTE = "Execute Remote QZ Veltrane"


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
    # Waits for the result whatever it is, so that a failed run shows its reason at once.
    result = guest.wait_for("Status of last attempt to execute:", 300)
    assert result.lines[0] == "Status of last attempt to execute: Success", result.lines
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


def execute_from_setup(guest):
    """F10, the Advanced formset, and the highlight on the execute action of its first page."""
    browser.enter_setup(guest)
    browser.open_formset(guest, "Advanced")
    browser.select(guest, EXECUTE, whole=True)


def run_once(guest, shown):
    """Selects the action and confirms its result box, whose status line holds the text."""
    guest.press("enter")
    result = guest.wait_for("Status of last attempt to execute:", 300)
    assert shown in " ".join(result.lines), result.lines
    guest.press("enter")
    return result


def test_from_setup_logs_reach_ftp_and_a_corrupt_archive_leaves_no_ram_disk(boot, loopback_server):
    server = loopback_server(ftp_users={USER: PASSWORD})
    archive(server.folder)
    tar = server.folder / "diags" / "veltrane.tar"
    good = tar.read_bytes()
    record = settings(
        upload_url="ftp://10.0.2.100/",
        download_url="http://10.0.2.100/diags/veltrane.tar",
        user=USER,
        password=PASSWORD,
        run_next_boot=0,
    )
    guest = boot(more=machine(record), server=server)
    execute_from_setup(guest)
    run_once(guest, "Success")
    assert "[question] 7008" in guest.log
    steps = [line for line in guest.log if line.startswith("[line] Step ")]
    for step in ("1/4 - Configuring", "2/4 - Downloading", "3/4 - Extracting", "4/4 - Sending"):
        assert any(step in line for line in steps), steps
    assert not any("will be executed in few seconds" in line for line in guest.log)
    assert uploaded(server.ftp_folder) == INTERACTIVE_LOGS

    # The archive is refused whole; the next run finds only its own RAM disk.
    tar.write_bytes(good[:600] + b"x" * 10 + good[610:])
    run_once(guest, "The specified file is not TAR file.")
    tar.write_bytes(good)
    for log in server.ftp_folder.iterdir():
        log.unlink()
    run_once(guest, "Success")
    for log in server.ftp_folder.iterdir():
        assert "RAM disks: 1" in log.read_text(), log.name
    assert guest.resets == 0, "a run from setup ends in setup"
    # The password went into the address percent-encoded, and the log shows it masked.
    transfers = [line for line in guest.log if line.startswith("[transfer] upload ftp://")]
    assert transfers and all("diag%20user:***@" in line for line in transfers), transfers


def test_from_setup_logs_reach_http_and_a_dead_server_shows_its_text(boot, loopback_server):
    server = loopback_server()
    archive(server.folder)
    record = settings(
        upload_url="http://me:Secret99@10.0.2.100/up/",
        download_url="http://10.0.2.100/diags/veltrane.tar",
        run_next_boot=0,
    )
    guest = boot(more=machine(record), server=server)
    execute_from_setup(guest)
    # The settings page's editor shows the stored address, masked.
    browser.open_item(guest, "Remote QZ Veltrane", "Custom Upload Address", whole=True)
    browser.run_item(guest, "Custom Upload Address")
    editor = guest.wait_for("Type a new Custom Upload URL")
    assert "Current Upload URL: http://me:***@10.0.2.100/up/" in editor.lines
    guest.press("esc")
    browser.settle(guest)
    browser.back_to(guest, EXECUTE)
    browser.select(guest, EXECUTE, whole=True)
    run_once(guest, "Success")
    assert uploaded(server.folder / "up") == INTERACTIVE_LOGS
    assert not any("Secret99" in line for line in guest.log), "the password is never shown"

    # The relay still takes the guest's connection, but nothing behind it answers: the transfer
    # service sees the connection end, with or without a partial reply.
    server.http.shutdown()
    server.http.server_close()
    status = " ".join(run_once(guest, "").lines)
    assert any(
        text in status
        for text in ("The connection to the server was lost.", "The server's reply could not be")
    ), status


def open_settings_page(guest):
    """From setup's front page, the page of the diagnostics' settings."""
    browser.open_formset(guest, "Advanced")
    browser.open_item(guest, "Remote QZ Veltrane", "Custom Upload Address", whole=True)


def upload_address_editor(guest):
    browser.run_item(guest, "Custom Upload Address")
    return guest.wait_for("Type a new Custom Upload URL")


NEW_UPLOAD_URL = "ftp://diag:N3w-pass@10.0.2.100/logs/"


def assert_new_upload_url_shown(guest):
    editor = upload_address_editor(guest)
    assert "Current Upload URL: ftp://diag:***@10.0.2.100/logs/" in editor.lines
    assert not any("N3w-pass" in line for line in guest.log)


def test_the_settings_page_is_saved_by_the_browser(boot):
    guest = boot(more=machine(settings(upload_url="http://10.0.2.100/up/", run_next_boot=0)))
    browser.enter_setup(guest)
    open_settings_page(guest)
    # A switch as well as an address: the browser asks to save the formset itself, as one of its
    # own questions changed, and its copy holds the address that the editor typed.
    browser.select(guest, "Custom Download")
    browser.press_and_settle(guest, "enter")
    upload_address_editor(guest)
    guest.type(NEW_UPLOAD_URL + "\r")
    browser.settle(guest)
    # Leaving the formset saves it; Save Changes and Exit then restarts into the saved settings.
    browser.save_formset(guest, 1)
    browser.open_formset(guest, "Main")
    browser.save_and_exit(guest)

    browser.enter_setup(guest)
    open_settings_page(guest)
    assert "[X]" in browser.row_of(guest, "Custom Download")
    assert_new_upload_url_shown(guest)


def test_an_address_that_only_the_editor_changed_is_saved_when_setup_asks(boot):
    guest = boot(more=machine(settings(upload_url="http://10.0.2.100/up/", run_next_boot=0)))
    browser.enter_setup(guest)
    open_settings_page(guest)
    upload_address_editor(guest)
    guest.type(NEW_UPLOAD_URL + "\r")
    browser.settle(guest)
    # None of the browser's own questions changed, so it leaves the formset without a question;
    # setup asks instead.
    browser.press_and_settle(guest, "esc")
    guest.press("esc")
    guest.choose("Some of your changes are not saved yet", "Yes")

    open_settings_page(guest)
    assert_new_upload_url_shown(guest)

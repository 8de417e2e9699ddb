"""The pytest fixtures of the whole-machine tests."""

import pytest

from preboot import ROOT, machine
from preboot.guest import Guest
from preboot.server import Server


@pytest.fixture
def boot(tmp_path):
    """boot(name, more="TOML") starts machines/<name>.toml, or with no name only the TOML text.

    The machines of a test share their state, so booting again is a power cycle, unless `state`
    names another folder. `server`, from the loopback_server fixture, is what the machine's network
    reaches; the machine file then needs only `[network]`.
    """
    guests = []

    def start(name=None, more="", state="state", server=None):
        for guest in guests:
            guest.power_off()
        settings = machine.load(ROOT / "machines" / f"{name}.toml") if name else {}
        for key, value in machine.parse(more, tmp_path).items():
            settings[key] = settings.get(key, []) + value if isinstance(value, list) else value
        guests.append(Guest(settings, tmp_path / state, server=server))
        return guests[-1]

    yield start
    for guest in guests:
        guest.power_off()
        # pytest shows this when the test has failed.
        print(*guest.log[-80:], guest.terminal.text(), sep="\n")


@pytest.fixture
def loopback_server(tmp_path):
    """loopback_server(ftp_users={name: password}, http_users={...}) starts servers for a guest on
    loopback: HTTP for the folder `http` of the test's folder at http://10.0.2.100/, which also
    keeps what a PUT or a form POST sends and lets only http_users into /private/, and, with
    ftp_users, FTP for the folder `ftp` at ftp://10.0.2.100/; with tls=(certificate, key) the HTTP
    folder also at https://10.0.2.100/. Give the result to
    boot(server=...); its `folder` and `ftp_folder` are the two folders, and its `cut` truncates
    downloads (see preboot.server)."""
    servers = []

    def start(ftp_users=None, http_users=None, tls=None):
        folders = {name: tmp_path / name for name in ("http", "ftp")}
        for folder in folders.values():
            folder.mkdir(exist_ok=True)
        server = Server(folders["http"], folders["ftp"], ftp_users, http_users, tls)
        server.folder, server.ftp_folder = folders["http"], folders["ftp"]
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()

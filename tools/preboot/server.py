"""Serves folders to a guest over HTTP and FTP, on loopback only."""

import base64
import functools
import http.server
import logging
import random
import socket
import ssl
import threading
from pathlib import Path

# Where the guest finds the servers.
GUEST_ADDRESS = "10.0.2.100"
FTP_PASSIVE_PORTS = 4
# Below the system's own range, and above the ports that services listen on.
LOWEST_PASSIVE_PORT = 10000


class Handler(http.server.SimpleHTTPRequestHandler):
    """Serves files, and keeps what a PUT or a form POST sends, under the folder. Paths under
    /private/ need one of the users (Basic authentication); a path in `cut` is announced whole
    but only that many of its bytes are sent before the connection closes."""

    def __init__(self, *arguments, users, cut, **options):
        self.users, self.cut = users, cut
        super().__init__(*arguments, **options)

    def log_message(self, *_):
        pass

    def _allowed(self):
        if not self.path.startswith("/private/"):
            return True
        scheme, _, encoded = self.headers.get("Authorization", "").partition(" ")
        if scheme == "Basic":
            name, _, password = base64.b64decode(encoded).decode("latin-1").partition(":")
            if self.users.get(name) == password:
                return True
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="private"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_GET(self):
        if not self._allowed():
            return
        if self.path in self.cut:
            data = (Path(self.directory) / self.path.lstrip("/")).read_bytes()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: self.cut[self.path]])
            self.close_connection = True
            return
        super().do_GET()

    def _body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", 0)))

    def _keep(self, name, data):
        target = (Path(self.directory) / name.lstrip("/")).resolve()
        if Path(self.directory).resolve() not in target.parents:
            self.send_error(403)
            return
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_PUT(self):
        if self._allowed():
            self._keep(self.path, self._body())

    def do_POST(self):
        if not self._allowed():
            return
        body = self._body()
        boundary = self.headers.get_param("boundary")
        if not boundary:
            self.send_error(400)
            return
        part = body.split(b"--" + boundary.encode())[1]
        head, _, data = part.partition(b"\r\n\r\n")
        name = head.split(b'filename="')[1].split(b'"')[0].decode()
        self._keep(self.path.rstrip("/") + "/" + name, data.removesuffix(b"\r\n"))


def passive_ports(count):
    """Ports for FTP data connections that are free now and stay out of the range the system
    hands out on its own: the server binds them only when a transfer starts, and by then an
    outgoing connection (such as a relay of QEMU's) could hold an ephemeral port, which left the
    guest a data port that it cannot reach."""
    low = int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    ports = []
    while len(ports) < count:
        port = random.randrange(LOWEST_PASSIVE_PORT, low)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        if port not in ports:
            ports.append(port)
    return ports


class Server:
    """HTTP on the guest's port 80 for folder; with ftp_users, {name: password}, also FTP on port 21,
    whose users log in to ftp_folder. `http_users` may read /private/; `cut` maps a path to the
    bytes of it that are sent (see Handler), and may change while the server runs. With `tls`,
    (certificate file, key file), the same is served over HTTPS on port 443."""

    def __init__(self, folder, ftp_folder=None, ftp_users=None, http_users=None, tls=None):
        self.cut = {}
        handler = functools.partial(Handler, directory=folder, users=http_users or {}, cut=self.cut)
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.https = None
        if tls:
            self._start_https(handler, *tls)
        self.ftp = None
        if ftp_users:
            self._start_ftp(ftp_folder or folder, ftp_users)

    def _start_https(self, handler, certificate, key):
        """The same files over HTTPS on the guest's port 443, with that certificate."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.https = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.https.socket = context.wrap_socket(self.https.socket, server_side=True)
        threading.Thread(target=self.https.serve_forever, daemon=True).start()

    def _start_ftp(self, folder, users):
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import ThreadedFTPServer

        logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
        authorizer = DummyAuthorizer()
        for name, password in users.items():
            authorizer.add_user(name, password, str(folder), perm="elradfmw")
        handler = type("Handler", (FTPHandler,), {})
        handler.authorizer = authorizer
        handler.passive_ports = passive_ports(FTP_PASSIVE_PORTS)
        self.ftp = ThreadedFTPServer(("127.0.0.1", 0), handler)
        # The library keeps the event that stops a server's connections in its class, and a closed
        # server sets it once more as its loop ends: a server started in the meantime, by the next
        # test in this process, then dropped each connection right after its greeting.
        self.ftp._exit = threading.Event()
        threading.Thread(target=self.ftp.serve_forever, daemon=True).start()

    def forwards(self):
        """Options of QEMU's user network: it starts a relay for each connection of the guest."""

        def forward(guest_port, host_port):
            relay = f"socat - TCP:127.0.0.1:{host_port}"
            return f",guestfwd=tcp:{GUEST_ADDRESS}:{guest_port}-cmd:{relay}"

        options = forward(80, self.http.server_port)
        if self.https:
            options += forward(443, self.https.server_port)
        if self.ftp:
            options += forward(21, self.ftp.address[1])
            # The guest reaches each passive port under its own number.
            options += "".join(forward(port, port) for port in self.ftp.handler.passive_ports)
        return options

    def close(self):
        for each in (self.http, self.https):
            if each:
                each.shutdown()
                each.server_close()
        if self.ftp:
            self.ftp.close_all()

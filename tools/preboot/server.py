"""Serves a machine's folder to its guest, over loopback only."""

import functools
import http.server
import threading

# Where the guest finds the server.
GUEST_ADDRESS = "10.0.2.100"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *_):
        pass


class Server:
    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def forwards(self):
        """Options of QEMU's user network: it starts a relay for each connection of the guest."""
        relay = f"socat - TCP:127.0.0.1:{self.http.server_port}"
        return f",guestfwd=tcp:{GUEST_ADDRESS}:80-cmd:{relay}"

    def close(self):
        self.http.shutdown()
        self.http.server_close()

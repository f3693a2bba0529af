"""A server on 127.0.0.1 that answers every request with one status, for
the tests of how a download or the archive's check tells a refusal apart
from an outage."""

import http.server
import socket


class Refusing(http.server.BaseHTTPRequestHandler):
    """Answers every request with the status of its server's code."""

    def do_GET(self) -> None:
        self.send_error(getattr(self.server, "code"))

    def log_message(self, *arguments: object) -> None:
        pass


def reachable(port: int) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    except OSError:
        return False
    return True

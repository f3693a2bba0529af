"""A server on 127.0.0.1 that answers every request with one status, for
the tests of how a download or the archive's check tells a refusal apart
from an outage."""

import http.server
import socket
import threading
from contextlib import contextmanager
from typing import Iterator, Optional

import pytest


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


@contextmanager
def refusing(code: Optional[int]) -> Iterator[str]:
    """The address of a server that answers code, or, for None, of a port
    where none listens. Skips where 127.0.0.1 cannot be reached, since the
    server's answer is what is tested."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refusing)
    setattr(server, "code", code)
    address = f"http://127.0.0.1:{server.server_address[1]}"
    if code is None:
        server.server_close()
        yield address
        return
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        if not reachable(server.server_address[1]):
            pytest.skip("127.0.0.1 cannot be reached here (a network namespace whose loopback "
                        "is down), and the server's answer needs it")
        yield address
    finally:
        server.shutdown()
        server.server_close()

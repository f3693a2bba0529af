"""The servers that the checks start, on 127.0.0.1 only."""

import secrets
import socket
import subprocess
import time
from pathlib import Path
from typing import List

import pytest


def free_port() -> int:
    """A free port of 127.0.0.1 below 32768 (apt-cacher-ng binds no port
    above)."""
    for _ in range(100):
        port = 20000 + secrets.randbelow(12768)
        try:
            socket.create_server(("127.0.0.1", port)).close()
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


def wait_for_port(port: int, process: "subprocess.Popen[bytes]", what: str) -> None:
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if process.poll() is not None:
                break
            time.sleep(0.1)
    pytest.fail(f"{what} did not start on 127.0.0.1:{port}", pytrace=False)


class Servers:
    """The servers the checks start, on 127.0.0.1, stopped at the end."""

    def __init__(self) -> None:
        self.processes: List["subprocess.Popen[bytes]"] = []

    def http(self, directory: Path) -> int:
        port = free_port()
        process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
             str(directory), str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for_port(port, process, "http.server")
        return port

    def apt_cacher(self, directory: Path) -> int:
        """Debian's apt-cacher-ng, with its cache and log in directory. Its
        stock configuration remaps Debian's archive to mirrors of its own
        choice: this one passes every request on to the address asked for."""
        (directory / "cache").mkdir(parents=True)
        (directory / "log").mkdir()
        port = free_port()
        (directory / "acng.conf").write_text("".join(f"{line}\n" for line in (
            f"CacheDir: {directory}/cache", f"LogDir: {directory}/log",
            "SupportDir: /usr/lib/apt-cacher-ng", f"Port: {port}", "BindAddress: 127.0.0.1",
            "ForeGround: 1", f"PidFile: {directory}/pid")))
        return self.serve(["apt-cacher-ng", "-c", str(directory)], directory / "log/stdout.log",
                          port)

    def registry(self, directory: Path) -> int:
        """Debian's distribution registry (docker-registry), its storage in
        directory."""
        port = free_port()
        config = directory / "config.yml"
        directory.mkdir(parents=True)
        config.write_text("".join(f"{line}\n" for line in (
            "version: 0.1", "log:", "  level: warn", "storage:", "  filesystem:",
            f"    rootdirectory: {directory}/storage", "http:", f"  addr: 127.0.0.1:{port}")))
        return self.serve(["docker-registry", "serve", str(config)], directory / "log", port)

    def serve(self, command: List[str], log: Path, port: int) -> int:
        """Starts the server that command runs, its output in log, and waits
        until it answers on port."""
        with log.open("wb") as written:
            process = subprocess.Popen(command, stdout=written, stderr=subprocess.STDOUT)
        self.processes.append(process)
        wait_for_port(port, process, command[0])
        return port

    def stop(self) -> None:
        for process in self.processes:
            process.terminate()
            process.wait()

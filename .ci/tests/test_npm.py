"""The release's npm packages with the real client against a real
registry: verdaccio, at a pinned version installed with npm into the run's
own directory, serving on 127.0.0.1 with no uplink. The platform packages
are published first, then the launcher; then an ordinary user installs
friday13 as the page says (npm install -g into a prefix, npx), for other
systems by npm's --os and --cpu (the WebAssembly package for macOS on
arm64, the aarch64 program under qemu, the Windows one under wine), and
without the optional packages, which gives the launcher's message."""

import json
import os
import shlex
import shutil
import subprocess
import tarfile
import urllib.request
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List

import pytest

from accounts import User
from checks import report_and_full_disk
from processes import environ, run
from project import SHIP, SOURCE, Project
from servers import Servers, free_port
from ship.formats import npm
from ship.tests import printed
from ship.tests.reader import Page

# The README's part of the commands that CI runs here.
PART = "Install with npm, or run the WebAssembly program"
# The newest that runs on node 20 (later ones ask for 22).
VERDACCIO = "verdaccio@6.5.0"
WORK = SOURCE / "build/ci/npm"


@dataclass(frozen=True)
class Registry:
    address: str
    user: User
    home: Path

    def npm(self, *arguments: str) -> List[str]:
        """npm as the ordinary user, with the registry and a cache of the run's."""
        return self.shell(self.home, shlex.join(["npm", *arguments]))

    def shell(self, directory: Path, line: str, **variables: str) -> List[str]:
        """A line of the shell's as the ordinary user types it in directory,
        npm's settings those of npm(), with variables."""
        return self.user.command(directory, ["sh", "-c", line], npm_config_registry=self.address,
                                 npm_config_cache=str(self.home / "cache"),
                                 npm_config_update_notifier="false", npm_config_fund="false",
                                 npm_config_audit="false", **variables)


def verdaccio(work: Path, servers: Servers) -> int:
    """verdaccio installed into work and started there, on 127.0.0.1, with
    users of its own file, anyone may read and a user publish."""
    run(["npm", "install", "--prefix", str(work), "--no-audit", "--no-fund", "--loglevel=error",
         VERDACCIO], env=environ(HOME=str(work), npm_config_cache=str(work / "cache")))
    port = free_port()
    (work / "config.yaml").write_text("\n".join((
        f"storage: {work}/storage", "auth:", "  htpasswd:", f"    file: {work}/htpasswd",
        "uplinks: {}", "packages:", "  '**':", "    access: $all", "    publish: $authenticated",
        f"listen: 127.0.0.1:{port}", "log: {type: stdout, format: pretty, level: warn}",
        "web: {enable: false}", "")))
    return servers.serve([str(work / "node_modules/.bin/verdaccio"), "--config",
                          str(work / "config.yaml")], work / "verdaccio.log", port)


def token(address: str) -> str:
    """A user of the registry, made as npm adduser makes one: its token."""
    body = json.dumps({"name": "ci", "password": "friday13-ci"}).encode()
    asked = urllib.request.Request(f"{address}/-/user/org.couchdb.user:ci", data=body,
                                   method="PUT", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(asked) as answer:
        made: str = json.load(answer)["token"]
    return made


def package_json(path: Path) -> Dict[str, Any]:
    with tarfile.open(path) as packed:
        extracted = packed.extractfile("package/package.json")
        assert extracted
        fields: Dict[str, Any] = json.load(extracted)
    return fields


def publishing(release: Path) -> List[str]:
    """The page's two lines that publish the packages, which the README
    gives too: the platform packages', then the launcher's."""
    lines = Page((release / "index.html").read_text()).pre["npm-publish"].splitlines()
    assert printed.block(PART, "for package in ") == lines, lines
    return lines


def publish(registry: Registry, release: Path, project: Project) -> None:
    """As the page and the README say, in a copy of the release: the platform
    packages, then the launcher once every package that it depends on is
    there (a launcher without one would install without a word and without
    a program)."""
    platforms, launcher = publishing(release)
    # Where the user may read them.
    copies = registry.home / "release"
    shutil.copytree((release / project.one("npm")).parent, copies / "npm")
    for path in (copies, *copies.rglob("*")):
        shutil.chown(path, registry.user.name)
    run(registry.shell(copies, platforms))
    wanted = package_json(release / project.one("npm"))["optionalDependencies"]
    missing = [f"{name}@{version}" for name, version in wanted.items()
               if subprocess.run(registry.npm("view", f"{name}@{version}", "version"),
                                 capture_output=True, check=False).returncode != 0]
    assert not missing, f"the launcher would be published before {', '.join(missing)}"
    run(registry.shell(copies, launcher))


@pytest.fixture(scope="module")
def registry(release: Path, project: Project, servers: Servers, work: Path,
             users: Callable[[str, bool], User]) -> Iterator[Registry]:
    port = verdaccio(work / "verdaccio", servers)
    address = f"http://127.0.0.1:{port}"
    user = users(f"friday13-ci-npm-{os.getpid()}", False)
    home = user.home
    (home / ".npmrc").write_text(f"//127.0.0.1:{port}/:_authToken={token(address)}\n")
    shutil.chown(home / ".npmrc", user.name, user.name)
    made = Registry(address, user, home)
    publish(made, release, project)
    yield made


def installed(registry: Registry, name: str, *options: str) -> Path:
    """friday13 installed into a folder of its own in the user's home, with
    npm's options; the folder."""
    folder = registry.home / name
    run(registry.user.command(registry.home, ["mkdir", name]))
    run(registry.npm("install", "--prefix", str(folder), *options, npm.NAME))
    return folder


def test_installed_globally_and_by_npx_as_printed(registry: Registry, release: Path,
                                                  expected_report: str) -> None:
    """The page's and the README's lines as they are, npm's global prefix
    (a variable of npm's, on the PATH) the user's own."""
    install, command = Page((release / "index.html").read_text()).pre["npm-install"].splitlines()
    assert printed.block(PART, "npm install -g") == [install, command]
    readme, page = (SOURCE / "README.md").read_text(), (release / "index.html").read_text()
    npx, uninstall = f"npx {npm.NAME}", f"npm uninstall -g {npm.NAME}"
    assert all(f"`{line}`" in readme and f"<code>{line}</code>" in page
               for line in (npx, uninstall))
    prefix = registry.home / "global"
    typed = {"npm_config_prefix": str(prefix), "PATH": f"{prefix}/bin:/usr/bin:/bin"}
    run(registry.shell(registry.home, install, **typed))
    assert run(registry.shell(registry.home, command, **typed)) == expected_report
    report_and_full_disk(registry.user.command(registry.home, [str(prefix / "bin/friday13")]),
                         expected_report)
    # npx says on stderr that it installs the package.
    ran = subprocess.run(registry.shell(registry.home, npx), capture_output=True, text=True,
                         check=False)
    assert (ran.returncode, ran.stdout) == (0, expected_report), ran.stderr
    run(registry.shell(registry.home, uninstall, **typed))
    assert not (prefix / "bin/friday13").exists()


def launcher(folder: Path) -> List[str]:
    return ["node", str(folder / f"node_modules/{npm.NAME}/bin/{npm.NAME}.js")]


def scoped(folder: Path) -> List[str]:
    return sorted(path.name for path in (folder / "node_modules" / npm.SCOPE).iterdir())


def test_macos_takes_the_webassembly_package(registry: Registry, expected_report: str) -> None:
    folder = installed(registry, "darwin", "--os=darwin", "--cpu=arm64")
    assert scoped(folder) == [npm.WASI]
    report_and_full_disk(registry.user.command(registry.home, launcher(folder)), expected_report)


def test_linux_arm64_takes_the_aarch64_program(registry: Registry, project: Project,
                                               expected_report: str) -> None:
    folder = installed(registry, "arm64", "--os=linux", "--cpu=arm64")
    assert set(scoped(folder)) == {"linux-arm64", npm.WASI}
    qemu = shutil.which(f"{project.tables.architecture('arm64').qemu}-static")
    assert qemu, "qemu-user-static is missing"
    program = folder / "node_modules" / npm.SCOPE / "linux-arm64/bin/friday13"
    assert run([qemu, str(program)]) == expected_report


def test_windows_takes_the_windows_program(registry: Registry, expected_report: str) -> None:
    folder = installed(registry, "win32", "--os=win32", "--cpu=x64")
    assert set(scoped(folder)) == {"win32-x64", npm.WASI}
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    shutil.copy(folder / "node_modules" / npm.SCOPE / "win32-x64/friday13.exe", WORK)
    inside = f"/src/{WORK.relative_to(SOURCE)}"
    run(SHIP + ["run", "windows", "sh", "-ec",
                "export WINEPREFIX=/tmp/wine WINEDEBUG=-all; wineboot --init >/dev/null 2>&1; "
                f"wine {inside}/friday13.exe >{inside}/report.txt; wineserver -k || true"],
        env=environ(FRIDAY13_OFFLINE="1"))
    report = (WORK / "report.txt").read_bytes()
    assert (len(report), report) == (1024, expected_report.replace("\n", "\r\n").encode())


def test_without_the_optional_packages_the_launcher_says_what_to_do(registry: Registry) -> None:
    folder = installed(registry, "omitted", "--omit=optional")
    done = subprocess.run(registry.user.command(registry.home, launcher(folder)),
                          capture_output=True, text=True, check=False)
    assert done.returncode == 1 and done.stdout == ""
    assert f"{npm.NAME}: no program of friday13 runs here" in done.stderr
    assert f"{npm.SCOPE}/linux-x64" in done.stderr and "build friday13 from its source" in \
        done.stderr


def test_each_package_says_where_it_is_from_and_only_webassembly_asks_for_a_node(
        release: Path, project: Project) -> None:
    packages = sorted((release / project.one("npm")).parent.glob("*.tgz"))
    for path in packages:
        fields = package_json(path)
        assert fields["homepage"] == fields["repository"]["url"], path.name
        platform = fields["name"].startswith(f"{npm.SCOPE}/")
        assert fields.get("preferUnplugged") is (True if platform else None), path.name
        assert ("engines" in fields) == (fields["name"] == f"{npm.SCOPE}/{npm.WASI}"), path.name


def test_a_native_program_that_cannot_start_gives_way_to_webassembly(
        registry: Registry, expected_report: str) -> None:
    """As on a noexec mount: the native program installed, but not to be
    run."""
    folder = installed(registry, "noexec")
    [program] = (folder / "node_modules" / npm.SCOPE).glob("linux-*/bin/friday13")
    program.chmod(0o644)
    done = subprocess.run(registry.user.command(registry.home, launcher(folder)),
                          capture_output=True, text=True, check=False)
    assert (done.returncode, done.stdout) == (0, expected_report)
    assert done.stderr == f"{npm.NAME}: {program} cannot be run: spawnSync {program} EACCES; " \
        f"running {npm.SCOPE}/{npm.WASI}'s program under node instead\n"

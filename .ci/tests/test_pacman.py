"""The pacman packages, their repositories and the PKGBUILD, with Debian 13's
pacman and makepkg (pacman 7, as Arch's own), in a Debian system of this
machine's architecture that has them: a copy of its base (bases.py),
entered with chroot (enter.py). Each install goes into an empty root of its
own (pacman --root, --dbpath), with the system's keyring, which holds the
release's key as the download page has a user add it; the release is
served on 127.0.0.1. pacman installs friday13 from the release's
repository, as the page's commands add it, checked by every signature, and
the installed program prints the report; pacman upgrades it to a raised
version and removes it without a trace; it refuses a changed package,
another key's database or package and an unsigned database; it installs
every architecture's package into a root of that architecture, whose
program runs (the foreign ones through qemu-user-static in binfmt_misc).
makepkg, as an ordinary user, builds the release's PKGBUILD from the
release, into the program of the tarball, and refuses a changed tarball."""

import re
import shlex
import shutil
import subprocess
import tarfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Iterator, List, Sequence

import pytest

import bases
from accounts import Key
from checks import report_and_full_disk
from clean_systems import BASES, ENTER, HOOK, binfmt
from processes import ALONE, fails, run
from project import Project
from servers import Servers
from ship.formats import pacman
from ship.tests.reader import Page

REPOSITORY = pacman.REPOSITORY
# The ordinary user of the system who runs makepkg.
BUILDER = "builder:x:1000:1000::/home/builder:/bin/bash"


@dataclass(frozen=True)
class System:
    """The pacman system (root), the release's address (published) and where
    it is served on 127.0.0.1 (served), and the repositories that the checks
    make, in its srv/, served at srv."""
    root: Path
    published: str
    served: str
    srv: str
    host: str

    def run(self, command: Sequence[str], check: bool = True) -> str:
        return run([*ALONE, "/usr/bin/python3", str(ENTER), str(self.root), *command],
                   check=check)

    def fails(self, command: Sequence[str]) -> str:
        return fails([*ALONE, "/usr/bin/python3", str(ENTER), str(self.root), *command])

    def as_builder(self, directory: str, script: str) -> List[str]:
        return ["runuser", "-u", "builder", "--", "env", "-i", "-C", directory,
                "HOME=/home/builder", "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "bash", "-ec",
                script]

    def empty(self, name: str) -> Path:
        """A new empty root in the system, for pacman to install into."""
        (self.root / "roots" / name / "var/lib/pacman").mkdir(parents=True)
        return self.root / "roots" / name

    def conf(self, name: str, server: str) -> str:
        """The pacman.conf of a root: friday13's repository at server, its
        database and packages signed."""
        path = self.root / "roots" / f"{name}.conf"
        path.write_text(f"[options]\n\n[{REPOSITORY}]\nServer = {server}/$arch\n"
                        "SigLevel = Required\n")
        return f"/roots/{name}.conf"

    def pacman(self, name: str, conf: str, *arguments: str, arch: str = "auto") -> List[str]:
        """pacman's command line in the system for the root name, of arch
        (auto: the machine's own, as Arch's pacman.conf has it); a
        transaction (-S, -U, -R) asks nothing and draws no bars."""
        root = f"/roots/{name}"
        quiet = ["--noconfirm", "--noprogressbar"] if arguments[0][:2] in ("-S", "-U", "-R") else []
        return ["pacman", "--config", conf, "--root", root, "--dbpath", f"{root}/var/lib/pacman",
                "--cachedir", f"/roots/{name}.cache", "--logfile", f"/roots/{name}.log",
                "--arch", arch, *quiet, *arguments]


def sign(path: Path, env: Dict[str, str], key: str) -> None:
    run(["gpg", "--batch", "--yes", "--local-user", key, "--detach-sign", "--output",
         f"{path}.sig", str(path)], env=env)


@pytest.fixture(scope="module")
def system(release: Path, project: Project, servers: Servers, work: Path, key: Key
           ) -> Iterator[System]:
    suite = project.tables.architecture(project.host).suite
    base = BASES / f"pacman-{suite}-{project.host}"
    bases.use(base, bases.PACMAN_SYSTEM, project.archive, suite, project.host, HOOK)
    root = work / "pacman-system"
    bases.copy(base, root)
    for path, line in ((root / "etc/passwd", BUILDER), (root / "etc/group", "builder:x:1000:")):
        path.write_text(path.read_text() + line + "\n")
    (root / "home/builder").mkdir(parents=True)
    shutil.chown(root / "home/builder", 1000, 1000)
    (root / "srv").mkdir(exist_ok=True)
    page = Page((release / "index.html").read_text())
    published = re.search(r" (\S+)/" + re.escape(project.files("apt")[0]) + "$",
                          page.pre["pacman-key-commands"].splitlines()[0])
    assert published, page.pre["pacman-key-commands"]
    made = System(root, published.group(1), f"http://127.0.0.1:{servers.http(release)}",
                  f"http://127.0.0.1:{servers.http(root / 'srv')}", project.host)
    # The keyring of an Arch system, then the release's key in it, by the
    # page's commands.
    made.run(["pacman-key", "--init"])
    made.run(["sh", "-ec", local(made, page.pre["pacman-key-commands"])])
    makepkg_settings(made, made.served)
    yield made
    bases.remove(root)


def local(system: System, commands: str) -> str:
    """The page's commands as root runs them, the release at its address
    on 127.0.0.1."""
    return commands.replace("sudo ", "").replace(system.published, system.served)


def pacman_arch(project: Project, arch: str) -> str:
    return project.tables.architecture(arch).pacman


def package(project: Project, arch: str) -> str:
    return project.downloads.files("pacman", project.version, arch=pacman_arch(project, arch))[0]


def installed_report(system: System, name: str, expected_report: str) -> None:
    chroot = shutil.which("chroot")
    assert chroot
    report_and_full_disk(["env", "-i", chroot, str(system.root / "roots" / name),
                          "/usr/bin/friday13"], expected_report)


def test_installed_from_the_repository_as_the_page_says(
        system: System, release: Path, expected_report: str) -> None:
    system.empty("page")
    conf = system.root / "roots/page.conf"
    conf.write_text("[options]\n")
    commands = Page((release / "index.html").read_text()).pre["pacman-commands"].splitlines()
    assert commands[0].endswith("| sudo tee -a /etc/pacman.conf"), commands[0]
    system.run(["sh", "-ec", local(system, commands[0]).replace("/etc/pacman.conf",
                                                                "/roots/page.conf")])
    assert commands[1] == f"sudo pacman -Syu {REPOSITORY}"
    system.run(system.pacman("page", "/roots/page.conf", "-Syu", "friday13"))
    installed_report(system, "page", expected_report)
    # Every file as the package has it: no problem, status 0.
    system.run(system.pacman("page", "/roots/page.conf", "-Qkk", "friday13"))


def test_upgraded_to_a_raised_version_then_removed_without_a_trace(
        system: System, release: Path, project: Project, key: Key) -> None:
    """The raised version: the release's PKGBUILD with its pkgrel raised,
    made by makepkg, in a repository of its own signed by the same key."""
    raised = system.root / "home/builder/raised"
    raised.mkdir()
    pkgbuild = (release / project.one("pkgbuild")).read_text()
    (raised / "PKGBUILD").write_text(pkgbuild.replace("\npkgrel=1\n", "\npkgrel=2\n"))
    shutil.copy(release / project.tarball(system.host), raised)
    subprocess.run(["chown", "-R", "1000:1000", str(raised)], check=True)
    system.run(system.as_builder("/home/builder/raised", "makepkg"))
    [made] = raised.glob("*.pkg.tar.zst")
    name, arch = made.name, pacman_arch(project, system.host)
    repository = system.root / "srv/raised" / arch
    repository.mkdir(parents=True)
    shutil.copy(raised / name, repository)
    system.run(["repo-add", "--quiet", f"/srv/raised/{arch}/{REPOSITORY}.db.tar.gz",
                f"/srv/raised/{arch}/{name}"])
    for signed in (repository / name, repository / f"{REPOSITORY}.db"):
        sign(signed, key.env(), key.name)

    root = system.empty("upgraded")
    system.run(system.pacman(root.name, system.conf("old", f"{system.served}/arch"), "-Syu",
                             "friday13"))
    system.run(system.pacman(root.name, system.conf("new", f"{system.srv}/raised"), "-Syu"))
    assert system.run(system.pacman(root.name, "/roots/new.conf", "-Q", "friday13")) == (
        f"friday13 {project.version}-2\n")
    system.run(system.pacman(root.name, "/roots/new.conf", "-Rns", "friday13"))
    # Nothing but pacman's own database: no file, no directory of friday13's.
    assert sorted(str(path.relative_to(root)) for path in root.rglob("*")
                  if not path.is_relative_to(root / "var/lib/pacman")) == ["var", "var/lib"]


def another_key(work: Path) -> Dict[str, str]:
    home = work / "pacman-another-key"
    if not home.exists():
        home.mkdir(mode=0o700)
        run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
             "another key <other@friday13.invalid>", "ed25519", "sign", "never"],
            env={"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"})
    return {"GNUPGHOME": str(home), "PATH": "/usr/bin:/bin"}


def flip(path: Path) -> None:
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 1
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("case, reason", [
    # The signed database gives its SHA-256, which pacman checks first.
    ("changed-package", r"invalid or corrupted package \(checksum\)"),
    # Another key is none of the keyring's, and no keyserver is reached.
    ("another-key-s-package", r"required key missing from keyring"),
    ("another-key-s-database",
     r"is unknown(.|\n)*invalid or corrupted database \(PGP signature\)"),
    # SigLevel = Required: pacman asks for the signature, and stops without.
    ("unsigned-database", r"failed retrieving file 'friday13\.db\.sig'(.|\n)*failed to "
     r"synchronize all databases"),
])
def test_refused(system: System, release: Path, project: Project, work: Path, case: str,
                 reason: str) -> None:
    arch = pacman_arch(project, system.host)
    repository = system.root / "srv" / case / arch
    shutil.copytree(release / pacman.DIRECTORY / arch, repository)
    name = package(project, system.host)
    if case == "changed-package":
        flip(repository / name)
    elif case == "another-key-s-package":
        sign(repository / name, another_key(work), "another key")
    elif case == "another-key-s-database":
        sign(repository / f"{REPOSITORY}.db", another_key(work), "another key")
    else:
        (repository / f"{REPOSITORY}.db.sig").unlink()
    system.empty(case)
    said = system.fails(system.pacman(case, system.conf(case, f"{system.srv}/{case}"), "-Syu",
                                      "friday13"))
    assert re.search(reason, said), said
    assert not (system.root / "roots" / case / "usr").exists()


def test_every_architecture_s_package_in_a_root_of_its_own(
        system: System, project: Project, expected_report: str) -> None:
    conf = system.conf("arches", f"{system.served}/arch")
    with binfmt(project):
        for arch in project.tables.ported():
            system.empty(arch.name)
            system.run(system.pacman(arch.name, conf, "-Syu", "friday13", arch=arch.pacman))
            installed_report(system, arch.name, expected_report)


def program(tarball: Path) -> bytes:
    top = tarball.name.removesuffix(".tar.gz")
    with tarfile.open(tarball) as archive:
        member = archive.extractfile(f"{top}/bin/friday13")
        assert member
        return member.read()


def makepkg_settings(system: System, served: str) -> None:
    """The builder's makepkg.conf: Arch's package suffix, and an https
    download agent that fetches the release's address from where it is
    served on 127.0.0.1."""
    agent = system.root / "usr/local/bin/from-127.0.0.1"
    agent.write_text(f'#!/bin/sh\nexec curl -fsSLo "$1" "{served}/${{2#{system.published}/}}"\n')
    agent.chmod(0o755)
    conf = system.root / "home/builder/.makepkg.conf"
    conf.write_text(f"PKGEXT='.pkg.tar.zst'\nDLAGENTS=('https::/usr/local/bin/{agent.name} "
                    "%o %u')\n")
    shutil.chown(conf, 1000, 1000)


def test_makepkg_builds_the_pkgbuild_as_the_page_says(
        system: System, release: Path, project: Project, servers: Servers,
        expected_report: str) -> None:
    commands = Page((release / "index.html").read_text()).pre["makepkg-commands"].splitlines()
    assert commands[-1].startswith("sudo pacman -U ./"), commands
    system.run(system.as_builder("/home/builder", local(system, "\n".join(commands[:-1]))))
    made = system.root / "home/builder/friday13" / package(project, system.host)
    assert made.exists(), sorted(made.parent.iterdir())
    system.empty("built")
    install = system.pacman("built", system.conf("built", "file:///none"), "-U")
    system.run(["sh", "-ec", f"cd /home/builder/friday13 && {shlex.join(install)} "
                f"{commands[-1].removeprefix('sudo pacman -U ')}"])
    assert (system.root / "roots/built/usr/bin/friday13").read_bytes() == program(
        release / project.tarball(system.host))
    installed_report(system, "built", expected_report)


def test_makepkg_refuses_a_changed_tarball(system: System, release: Path, project: Project,
                                           servers: Servers, work: Path) -> None:
    changed = work / "pacman-changed-release"
    changed.mkdir()
    for name in (project.one("pkgbuild"), project.tarball(system.host)):
        shutil.copy(release / name, changed)
    flip(changed / project.tarball(system.host))
    makepkg_settings(system, f"http://127.0.0.1:{servers.http(changed)}")
    (system.root / "home/builder/changed").mkdir()
    shutil.chown(system.root / "home/builder/changed", 1000, 1000)
    try:
        said = system.fails(system.as_builder(
            "/home/builder/changed", f"curl -fsSLO {system.served}/{project.one('pkgbuild')}\n"
            "makepkg"))
    finally:
        makepkg_settings(system, system.served)
    assert "One or more files did not pass the validity check!" in said, said
    assert not list((system.root / "home/builder/changed").glob("*.pkg.tar.*"))

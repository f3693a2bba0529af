"""What the clean systems are made of, ahead of their checks
(test_clean_systems.py), in a thread of the run's own (conftest.py): the
release's apt repositories (its own, a next version's, and two that apt must
refuse) and the whole release served on 127.0.0.1; each system a copy of its
base (bases.py) with the checks of .ci/in-clean-system.sh run in it, the
foreign ones through qemu-user-static in binfmt_misc; piuparts in each
Debian release; and the rpm systems, with the checks of
.ci/in-rpm-system.sh."""

import functools
import re
import shutil
import subprocess
import tarfile
import threading
from concurrent.futures import Future, ThreadPoolExecutor
from contextlib import contextmanager
from dataclasses import dataclass
from email.utils import formatdate
from pathlib import Path
from typing import Dict, Iterator, List, Tuple

from accounts import Key
from checks import deb_files, report, runs_natively
from processes import ALONE, counted, environ, finish, run, spawn
from ship.tests import printed
from project import SHIP, SOURCE, Project
from servers import Servers
import bases
from ship import config, tables
from ship.release import assembly
from ship.words import plan
from ship.formats import apt
from ship.tests.reader import Page

BINFMT = Path("/proc/sys/fs/binfmt_misc")
HOOK = SOURCE / ".ci/tests/clean_system_hook.py"
ENTER = SOURCE / ".ci/tests/enter.py"
# Root's, beside its build environments.
BASES = config.load().environments / "clean-systems"


def systems() -> List[Tuple[str, str]]:
    loaded = tables.load()
    return [(release.name, arch) for release in loaded.releases for arch in release.clean_systems]


@dataclass(frozen=True)
class Repositories:
    """The apt repositories that the clean systems install from: release/,
    the release's own; upgrade/, the next version (a build of this machine's
    architecture with the version raised, signed with the same key); and two
    that apt must refuse: changed/, the release's with a byte of a .deb
    changed, and other-key/, the release's signed by another key. Beside
    them, the next version's rpm, for the rpm systems' own repositories."""
    directory: Path
    upgrade_version: str
    upgrade_deb: Path
    upgrade_rpm: Path


def sign_repository(key: str, repository: Path, env: Dict[str, str]) -> None:
    suite = repository / apt.DISTS
    run(["gpg", "--batch", "--yes", "--local-user", key, "--clearsign", "--output",
         str(suite / "InRelease"), str(suite / "Release")], env=env)
    run(["gpg", "--batch", "--yes", "--local-user", key, "--armor", "--detach-sign", "--output",
         str(suite / "Release.gpg"), str(suite / "Release")], env=env)


def raised(release: Path, project: Project, work: Path) -> Tuple[Path, str]:
    """The release's source unpacked in work with its version raised, in
    CMakeLists.txt and the changelog; the version."""
    major, _, last = project.version.rpartition(".")
    upgrade = f"{major}.{int(last) + 1}"
    with tarfile.open(release / project.one("source")) as source:
        source.extractall(work / "upgrade")
    tree = work / "upgrade" / project.one("source").removesuffix(".tar.gz")
    lists = tree / "CMakeLists.txt"
    lists.write_text(lists.read_text().replace(f"project(friday13 VERSION {project.version} ",
                                               f"project(friday13 VERSION {upgrade} "))
    changelog = tree / "doc/changelog"
    text = changelog.read_text()
    maintainer = re.search(r"^ -- (.*>)  ", text, re.M)
    assert maintainer
    changelog.write_text(f"friday13 ({upgrade}) unstable; urgency=medium\n\n"
                         "  * A test build with the version raised.\n\n"
                         f" -- {maintainer.group(1)}  {formatdate(usegmt=False)}\n\n{text}")
    return tree, upgrade


def refused(directory: Path, project: Project, key: Key) -> None:
    """Beside the release's apt repository in directory, the copies that apt
    must refuse: one with a byte of a .deb changed, one signed by another
    key."""
    shutil.copytree(directory / "release", directory / "changed")
    changed = directory / "changed" / apt.POOL / project.deb(project.host)
    data = bytearray(changed.read_bytes())
    data[-1] ^= 1
    changed.write_bytes(bytes(data))
    shutil.copytree(directory / "release", directory / "other-key")
    run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
         "another key <other@friday13.invalid>", "ed25519", "sign", "never"], env=key.env())
    sign_repository("another key", directory / "other-key", key.env())


def repositories(release: Path, project: Project, key: Key, work: Path) -> Repositories:
    directory = work / "repositories"
    directory.mkdir()
    shutil.copytree(release / "apt", directory / "release")
    tree, upgrade = raised(release, project, work)
    epoch = run(["date", "+%s"]).strip()
    # The next version's .deb, tarball and rpm, as its release's plan has
    # them made: where its steps find them, by the names it gives.
    facts = plan.Facts(upgrade, "", int(epoch), project.host, "", "", "", "", (), tests=False)
    made = assembly.make(project.tables, facts)
    (tree / plan.PLAN).parent.mkdir(parents=True)
    (tree / plan.PLAN).write_text(made.render())
    (tree / plan.STAGE).mkdir()
    target = f"linux-{project.host}"
    step = SHIP + ["run", target, "python3", "-m", "ship", "step", "--plan", f"/src/{plan.PLAN}"]
    run(step + [target], cwd=tree, env=environ(SOURCE_DATE_EPOCH=epoch))
    run(SHIP + ["run", target, "sh", "ship/formats/apt-repository.sh", f"/src/{plan.STAGE}",
                "/src/build/apt", apt.SUITE, apt.COMPONENT, apt.POOL, project.host],
        cwd=tree, env=environ(SOURCE_DATE_EPOCH=epoch))
    shutil.move(tree / "build/apt", directory / "upgrade")
    rpm = project.rpm(project.host, upgrade)
    run(step + [f"rpm-{project.host}"], cwd=tree, env=environ(SOURCE_DATE_EPOCH=epoch))
    sign_repository(key.name, directory / "upgrade", key.env())
    refused(directory, project, key)
    debs = list((directory / "upgrade" / apt.POOL).glob("*.deb"))
    assert len(debs) == 1
    return Repositories(directory, upgrade, debs[0], tree / plan.STAGE / rpm)


# The checks that use binfmt_misc now, side by side: the first to come
# registers the handlers, the last to go removes what was registered.
HOLDING = threading.Lock()
HOLDERS = [0]
MADE: List[str] = []


def register(project: Project) -> List[str]:
    """binfmt_misc mounted and each foreign system's handler registered,
    only where it is not yet: what was done, "" for the mount; undone if
    it fails part way."""
    made: List[str] = []
    try:
        if not (BINFMT / "register").exists():
            run(["mount", "-t", "binfmt_misc", "binfmt_misc", str(BINFMT)])
            made.append("")
        for _, arch in systems():
            name = project.tables.architecture(arch).qemu
            if runs_natively(arch) or (BINFMT / name).exists():
                continue
            conf = Path(f"/usr/lib/binfmt.d/{name}.conf")
            assert conf.is_file(), f"{conf} is missing: install qemu-user-static"
            (BINFMT / "register").write_text(conf.read_text().replace("\n", ""))
            made.append(name)
    except BaseException:
        unregister(made)
        raise
    return made


def unregister(made: List[str]) -> None:
    for name in reversed(made):
        if name:
            (BINFMT / name).write_text("-1")
        else:
            subprocess.run(["umount", str(BINFMT)], check=False)


@contextmanager
def binfmt(project: Project) -> Iterator[None]:
    """The foreign systems run through binfmt_misc while this lasts, and
    what was registered for them goes once no check uses them, however
    they end; what was there before stays as it was."""
    with HOLDING:
        if HOLDERS[0] == 0:
            MADE[:] = register(project)
        HOLDERS[0] += 1
    try:
        yield
    finally:
        with HOLDING:
            HOLDERS[0] -= 1
            if HOLDERS[0] == 0:
                unregister(MADE)
                MADE.clear()


@dataclass(frozen=True)
class Publication:
    port: int
    page_commands: str
    page_removal: str
    dsc_commands: str


def publication(repositories: Repositories, release: Path, project: Project,
                servers: Servers) -> Publication:
    """The repositories on 127.0.0.1, and the whole release as published at
    page/ there, its sources file naming its repository there, as a
    publisher's would; and the apt commands of its download page, which
    name the address the release was made for, with that address
    replaced."""
    shutil.copytree(release, repositories.directory / "page")
    port = servers.http(repositories.directory)
    sources = repositories.directory / "page" / project.files("apt")[1]
    text = sources.read_text()
    published = re.search(r"^URIs: (.*)/apt$", text, re.M)
    assert published
    sources.write_text(re.sub(r"^URIs: .*$", f"URIs: http://127.0.0.1:{port}/page/apt", text,
                              flags=re.M))
    page = Page((release / "index.html").read_text())
    commands = page.pre["apt-commands"]
    assert f"{published.group(1)}/{sources.name}" in commands
    return Publication(port, commands.replace(published.group(1), f"http://127.0.0.1:{port}/page"),
                       page.pre["apt-remove"], page.pre["dsc-commands"])


# The README's part that fetches, checks and builds the source package.
SOURCE_PACKAGE = "Build from the Debian source package"


def typed(publication: Publication, arch: str) -> Dict[str, List[str]]:
    """The README's lines that a clean system of arch runs as printed, by
    the file that holds them there: the prerequisites, the .deb by hand
    (ARCH its architecture) and, on this machine's architecture, apt's
    lines, URL the address where the test publishes the release."""
    [deb] = printed.block("Install", "sudo apt install ./")
    found = {"prerequisites.sh": printed.block("Prerequisites", "sudo apt-get install"),
             "install-deb.sh": [deb.replace("ARCH", arch)]}
    url = f"http://127.0.0.1:{publication.port}/page"
    found["readme-apt-add.sh"] = [line.replace("URL", url) for line in printed.block(
        "Install with apt", "sudo apt install curl")]
    found["readme-apt-remove.sh"] = printed.block("Install with apt", "sudo apt purge")
    found["readme-dsc.sh"] = printed.block(SOURCE_PACKAGE, "sudo apt install dpkg-dev")
    return found


@dataclass(frozen=True)
class Outcome:
    status: int
    log: str


def outcome(commands: List[List[str]], env: Dict[str, str]) -> Outcome:
    """Runs the commands in turn, until one fails; their output."""
    log = ""
    for command in commands:
        process = spawn(command, env=env, stdin=subprocess.DEVNULL)
        log += finish(process)
        if process.returncode != 0:
            return Outcome(process.returncode, log)
    return Outcome(0, log)


def system_files(project: Project, release: Path, files: Path, expected_report: str,
                 repositories: Repositories, publication: Publication, arch: str) -> Path:
    """What the checks in a clean system of arch find in its /root, in
    files."""
    files.mkdir()
    deb = project.deb(arch)
    for name in (deb, project.one("source"), *project.files("apt")):
        shutil.copy(release / name, files)
    shutil.copy(SOURCE / ".ci/in-clean-system.sh", files)
    (files / "expected.txt").write_text(expected_report)
    if arch == project.host:
        (files / "upgrade-version.txt").write_text(repositories.upgrade_version + "\n")
        (files / "page-commands.sh").write_text(publication.page_commands)
        (files / "page-removal.sh").write_text(publication.page_removal)
        (files / "dsc-commands.sh").write_text(publication.dsc_commands)
    for name, lines in typed(publication, arch).items():
        (files / name).write_text("".join(f"{line}\n" for line in lines))
    assert f"./{deb}" in (files / "install-deb.sh").read_text()
    (files / "deb-files.txt").write_text("".join(f"{path}\n" for path in deb_files(release / deb)))
    return files


def clean_system(project: Project, release: Path, work: Path, expected_report: str,
                 repositories: Repositories, publication: Publication, suite: str,
                 arch: str) -> Outcome:
    """A system of Debian suite on arch of its own, a copy of its base, with
    the checks run in it: the results of the tests they ran (/root/*.xml)
    go to work/SUITE-ARCH-results/, and the system goes with them, gigabytes
    that the run need not remove at its end."""
    files = system_files(project, release, work / f"{suite}-{arch}-files", expected_report,
                         repositories, publication, arch)
    deb = project.deb(arch)
    what = "build" if arch == project.host else "install"
    apt = ["-"]
    if arch in project.tables.release(suite).apt_systems:
        apt = [f"http://127.0.0.1:{publication.port}"]
        if (arch, suite) == (project.host, project.tables.architecture(project.host).suite):
            apt.append("bad")
    try:
        said, current = bases.use(BASES / f"{suite}-{arch}", bases.CLEAN_SYSTEM, project.archive,
                                  suite, arch, HOOK)
    except RuntimeError as error:
        return Outcome(1, str(error))
    root = work / f"{suite}-{arch}"
    bases.copy(BASES / f"{suite}-{arch}", root)
    shutil.copytree(files, root / "root", dirs_exist_ok=True)
    checked = outcome([[*ALONE, "/usr/bin/python3", str(ENTER), str(root), "bash",
                        "/root/in-clean-system.sh", what, "current" if current else "stale", deb,
                        project.one("source"), *project.files("apt"), project.files("dsc")[0],
                        *apt]],
                      environ())
    results = work / f"{suite}-{arch}-results"
    results.mkdir()
    for kept in [*(root / "root").glob("*.xml"), *(root / "root").glob("built-friday13")]:
        shutil.copy(kept, results)
    bases.remove(root)
    return Outcome(checked.status, said + checked.log)


def piuparts(project: Project, release: Path, work: Path, publication: Publication,
             repositories: Repositories, suite: str) -> Outcome:
    """piuparts in a minimal system of suite, a copy of its base: the .deb
    installed, purged, installed, removed and installed again, nothing left
    behind or changed; then the release's version installed from its
    repository and upgraded to the next one's .deb, and purged."""
    base = BASES / f"piuparts-{suite}"
    try:
        said, _ = bases.use(base, bases.PIUPARTS, project.archive, suite, project.host, HOOK)
    except RuntimeError as error:
        return Outcome(1, str(error))
    sources = project.archive.sources(suite)
    # The first line is the release's own suite, which piuparts takes as its
    # mirror.
    mirror = ["--mirror", sources[0].removeprefix("deb ")]
    for line in sources[1:]:
        mirror += ["--extra-repo", line]
    checked = outcome([
        [*ALONE, "piuparts", "--existing-chroot", str(base), "--distribution", suite, *mirror,
         "--install-remove-install", "--tmpdir", str(work),
         str(release / project.deb(project.host))],
        [*ALONE, "piuparts", "--existing-chroot", str(base), "--distribution", suite, *mirror,
         "--tmpdir", str(work), "--extra-repo",
         f"deb [trusted=yes] http://127.0.0.1:{publication.port}/release stable main",
         str(repositories.upgrade_deb)]], environ())
    return Outcome(checked.status, said + checked.log)


# The checks of the rpm systems (.ci/in-rpm-system.sh), each in a system of
# its own.
RPM_CHECKS = ("dnf", "zypper", "roots")


@dataclass(frozen=True)
class RpmSystem:
    """What each rpm system is made of: its base, the files of its /root,
    where it goes, the run's key, what the base's making said."""
    project: Project
    base: Path
    files: Path
    work: Path
    key: Key
    said: str


def rpm_system(made: RpmSystem, check: str, *arguments: str) -> Outcome:
    """The check of .ci/in-rpm-system.sh in a system of its own; the one
    that makes the repositories leaves them in the files of the others."""
    root = made.work / f"rpm-{check}"
    bases.copy(made.base, root)
    shutil.copytree(made.files, root / "root", dirs_exist_ok=True)
    if check == "repositories":
        shutil.copy(made.key.secret, root / "root/secret.asc")
    checked = outcome([[*ALONE, "/usr/bin/python3", str(ENTER), str(root), "bash",
                        "/root/in-rpm-system.sh",
                        *(Path(name).name for name in made.project.files("rpm-repository")), check,
                        *arguments]], environ())
    if check == "repositories" and checked.status == 0:
        shutil.move(root / "root/repos", made.files / "repos")
    bases.remove(root)
    return Outcome(checked.status, made.said + checked.log)


def rpm_systems(project: Project, release: Path, work: Path, expected_report: str,
                repositories: Repositories, publication: Publication, key: Key,
                servers: Servers) -> Dict[str, Outcome]:
    """Debian systems of this machine's architecture and Debian release with
    Debian's rpm, dnf and zypper, each a copy of their base: in one, the
    repositories that the clients meet besides the release's are made; in
    the others, side by side, dnf and zypper install from the release as
    published (its rpm/ on 127.0.0.1), upgrade from and refuse those; and
    rpm --root installs every architecture's rpm."""
    suite = project.tables.architecture(project.host).suite
    base = BASES / f"rpm-{suite}-{project.host}"
    try:
        said, _ = bases.use(base, bases.RPM_SYSTEM, project.archive, suite, project.host, HOOK)
    except RuntimeError as error:
        return {f"rpm-{check}": Outcome(1, str(error)) for check in RPM_CHECKS}
    files = work / "rpm-files"
    (files / "next").mkdir(parents=True)
    shutil.copytree(release / "rpm", files / "rpm")
    shutil.copy(repositories.upgrade_rpm, files / "next")
    shutil.copy(SOURCE / ".ci/in-rpm-system.sh", files)
    (files / "expected.txt").write_text(expected_report)
    system = functools.partial(rpm_system, RpmSystem(project, base, files, work, key, said))
    made = system("repositories")
    if made.status != 0:
        return {f"rpm-{check}": made for check in RPM_CHECKS}
    port = servers.http(files / "repos")
    published = f"http://127.0.0.1:{publication.port}/page/rpm"
    client = [published, f"http://127.0.0.1:{port}", repositories.upgrade_version]
    arguments: Dict[str, List[str]] = {"dnf": client, "zypper": client, "roots": []}
    with ThreadPoolExecutor(max_workers=len(RPM_CHECKS)) as pool:
        futures = {check: pool.submit(counted(f"made ahead: the rpm system {check}", system),
                                      check, *arguments[check]) for check in RPM_CHECKS}
        return {f"rpm-{check}": future.result() for check, future in futures.items()}


def outcomes(release: "Future[Path]", project: Project, key: Key, work: Path,
             servers: Servers) -> Dict[str, Outcome]:
    """Once the release is made: its repositories, then every clean system
    and piuparts of each Debian release, side by side (most of their time
    is the foreign ones' installing under qemu, one process each)."""
    made = release.result()
    expected = report(project)
    repositories_ = repositories(made, project, key, work)
    publication_ = publication(repositories_, made, project, servers)
    with binfmt(project), ThreadPoolExecutor(
            max_workers=len(systems()) + len(project.tables.releases) + 1) as pool:
        futures = {f"{suite}-{arch}": pool.submit(
            counted(f"made ahead: the clean system {suite}-{arch}", clean_system), project, made,
            work, expected, repositories_, publication_, suite, arch)
            for suite, arch in systems()}
        futures.update({f"piuparts-{release_.name}": pool.submit(
            counted(f"made ahead: piuparts on {release_.name}", piuparts), project, made, work,
            publication_, repositories_, release_.name)
            for release_ in project.tables.releases})
        rpm = pool.submit(counted("made ahead: the rpm systems", rpm_systems), project, made,
                          work, expected, repositories_, publication_, key, servers)
        return {**{name: future.result() for name, future in futures.items()}, **rpm.result()}

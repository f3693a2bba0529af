"""The release as a plan: a value made from the tables and a few facts of
this run (the commit, SOURCE_DATE_EPOCH, the key or none, the C libraries
that the environments carry), which lists every step (its environment, its
command, the steps whose files it reads) and every artifact it writes (its
name in the release and its kind). SHA256SUMS, the build record, the bills
of materials, the download page and CI's expected files are all read from
it. The release carries it out (ship/release.py); the steps of the
machinery that run in an environment read it from PLAN."""

import dataclasses
import enum
import importlib
import json
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Tuple

from ship.log import die
from ship.tables import Tables, glibc_tarball

# Where a step finds the release's directory and the plan: in an
# environment, the source is /src; on the builder, paths are relative to it.
WORK = "build/release-work"
STAGED = f"{WORK}/release"
PLAN = f"{WORK}/plan.json"
# What the image's signatures sign, which the image's step writes.
IMAGE_SIGNED = f"{WORK}/oci-signed"
STEPS = "/src/ship/steps"
# The repositories' directories in the release.
APT, RPM, PACMAN = "apt", "rpm", "arch"
# The pacman repository's name: its section in pacman.conf, and its files'.
PACMAN_REPOSITORY = "friday13"
# The apt repository's layout: its one suite and component, the suite's
# directory and the pool of its packages.
APT_SUITE, APT_COMPONENT = "stable", "main"
SUITE = f"dists/{APT_SUITE}"
POOL = f"pool/{APT_COMPONENT}/f/friday13"
# Why an artifact is in neither SHA256SUMS nor the record.
DATED = "a signature, dated when it is made, that its client checks itself"
IN_RPM = "in the rpm repository, whose files carry dated signatures that dnf and zypper check"
LISTS = "it lists the others"
SIGNS = "it signs SHA256SUMS"


class Kind(enum.Enum):
    DEB = "deb"
    TARBALL = "tarball"
    RPM = "rpm"
    ZIP = "zip"
    IMAGE = "image"
    IMAGE_SIGNATURE = "image-signature"
    PACMAN = "pacman"
    PKGBUILD = "pkgbuild"
    SOURCE = "source"
    LIBC = "libc"
    BOM = "bom"
    REPOSITORY = "repository"
    RECORD = "record"
    PAGE = "page"
    SUMS = "sums"


# The downloads that a bill of materials describes, and which program of
# their build's notices each holds.
PROGRAMS = {Kind.DEB: "friday13", Kind.TARBALL: "friday13_static", Kind.RPM: "friday13_static",
            Kind.ZIP: "friday13", Kind.IMAGE: "friday13_static", Kind.PACMAN: "friday13_static"}


@dataclass(frozen=True)
class Artifact:
    """A file of the release: its path there, its kind, the build target
    whose program it holds (a bill: its download's), and, for one that is
    in neither SHA256SUMS nor the record, why. A bill of materials names
    the download it describes."""
    name: str
    kind: Kind
    target: str = ""
    outside: str = ""
    describes: str = ""
    page: bool = True

    @property
    def arch(self) -> str:
        return self.target.removeprefix("linux-") if self.target.startswith("linux-") else ""


@dataclass(frozen=True)
class Step:
    """A command and what it writes. In the environment of a Debian release
    (suite), where the source is /src; with suite "", on the builder, in the
    source's directory (signing with the builder's key). It starts once the
    steps it reads from (after) have ended. With agent, it signs in its
    environment through the builder's gpg agent; with builder, it runs
    there as an ordinary user, not root. A step of the machinery's own
    names its action, the function (ship.MODULE.FUNCTION) of the plan's
    path and the step's argument that python3 -m ship step carries out."""
    name: str
    suite: str
    command: Tuple[str, ...]
    writes: Tuple[Artifact, ...]
    after: Tuple[str, ...] = ()
    variables: Tuple[Tuple[str, str], ...] = ()
    agent: bool = False
    builder: bool = False
    action: str = ""
    argument: str = ""


@dataclass(frozen=True)
class Facts:
    """What a release is made of besides the tables."""
    version: str
    commit: str
    epoch: int
    host: str                            # the builder's architecture
    url: str                             # the apt repository's address
    base: str                            # where the release is published
    key: str                             # FRIDAY13_SIGNING_KEY, or ""
    fingerprint: str                     # the key's, or ""
    libcs: Tuple[Tuple[str, str], ...]   # (Debian release, glibc-source version)
    tests: bool = True
    registry: str = ""                   # where the image is published: HOST/PATH


@dataclass(frozen=True)
class Plan:
    facts: Facts
    steps: Tuple[Step, ...]

    def artifacts(self) -> List[Artifact]:
        return [artifact for step in self.steps for artifact in step.writes]

    def names(self) -> List[str]:
        """Every file of the release, sorted."""
        return sorted(artifact.name for artifact in self.artifacts())

    def summed(self) -> List[str]:
        """What SHA256SUMS lists, sorted."""
        return sorted(a.name for a in self.artifacts() if not a.outside)

    def recorded(self) -> List[str]:
        """What the build record names: what SHA256SUMS lists, but the record
        and the page, which shows the record's checksum."""
        return sorted(a.name for a in self.artifacts()
                      if not a.outside and a.kind not in (Kind.RECORD, Kind.PAGE))

    def of(self, kind: Kind) -> List[Artifact]:
        return [artifact for artifact in self.artifacts() if artifact.kind == kind]

    def artifact(self, name: str) -> Artifact:
        for artifact in self.artifacts():
            if artifact.name == name:
                return artifact
        die(f"release: {name} is no file of the release's plan")

    def step(self, name: str) -> Step:
        for step in self.steps:
            if step.name == name:
                return step
        die(f"release: {name} is no step of the release's plan")

    def render(self) -> str:
        return json.dumps(dataclasses.asdict(self), default=lambda kind: kind.value, indent=1,
                          sort_keys=True) + "\n"


def read(path: Path) -> Plan:
    """The plan that render wrote to path."""
    try:
        data: Dict[str, Any] = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        die(f"release: the plan {path} cannot be read: {error}")
    facts: Dict[str, Any] = data["facts"]
    facts["libcs"] = tuple((suite, libc) for suite, libc in facts["libcs"])
    return Plan(Facts(**facts), tuple(
        Step(step["name"], step["suite"], tuple(step["command"]),
             tuple(_artifact(artifact) for artifact in step["writes"]), tuple(step["after"]),
             tuple((name, value) for name, value in step["variables"]), step["agent"],
             step["builder"], step["action"], step["argument"])
        for step in data["steps"]))


def _artifact(data: Dict[str, Any]) -> Artifact:
    fields: Dict[str, Any] = {**data, "kind": Kind(data["kind"])}
    return Artifact(**fields)


def staging(path: Path) -> Path:
    """The release's directory, beside the plan at path."""
    return path.parent / "release"


def notices(path: Path, download: Artifact, target: str = "") -> Path:
    """The .libraries list of the notices of the program in download (of
    target's, for the image, which holds every static program), which the
    target's build wrote under the build directory of the plan at path."""
    program = PROGRAMS[download.kind]
    return path.parent.parent / (target or download.target) / "notices" / f"{program}.libraries"


def image_targets(plan: "Plan", download: Artifact) -> List[str]:
    """The targets whose programs download holds: the image every static
    tarball's."""
    if download.kind == Kind.IMAGE:
        return [tarball.target for tarball in plan.of(Kind.TARBALL)]
    return [download.target]


def machinery(name: str, suite: str, action: str, writes: Tuple[Artifact, ...],
              argument: str = "", *, after: Tuple[str, ...] = (), agent: bool = False,
              builder: bool = False) -> Step:
    """A step that the machinery carries out itself, in the environment of
    suite or on the builder: python3 -m ship step, which calls action."""
    where = f"/src/{PLAN}" if suite else PLAN
    return Step(name, suite, ("python3", "-m", "ship", "step", "--plan", where, name), writes,
                after, agent=agent, builder=builder, action=action, argument=argument)


def action(step: Step) -> Callable[[Path, str], None]:
    """The function that carries out a step of the machinery's own."""
    module, _, name = step.action.rpartition(".")
    try:
        found = getattr(importlib.import_module(module), name, None) \
            if module.startswith("ship.") else None
    except ImportError:
        found = None
    if not callable(found):
        die(f"release: the step {step.name} names the action {step.action!r}, which is no "
            "function of the machinery")
    function: Callable[[Path, str], None] = found
    return function


def script(name: str, *arguments: str) -> Tuple[str, ...]:
    return ("sh", f"{STEPS}/{name}.sh", *arguments)


def staged(name: str) -> str:
    return f"/src/{STAGED}/{name}"


def gpg(facts: Facts, *arguments: str) -> Tuple[str, ...]:
    """A gpg command with the release's key, on the builder."""
    return ("gpg", "--batch", "--yes", "--local-user", facts.key, *arguments)


def detached(facts: Facts, name: str, signature: str, armor: bool = True) -> Tuple[str, ...]:
    """The one way a detached signature is made: the gpg command that writes
    signature, of the release's file name, armored (for gpgv, rpm and dnf)
    or not (for pacman)."""
    return gpg(facts, *(("--armor",) if armor else ()), "--detach-sign", "--output",
               f"{STAGED}/{signature}", f"{STAGED}/{name}")


def sign(facts: Facts, name: str) -> Tuple[str, ...]:
    return detached(facts, name, f"{name}.asc")


# The kinds of the files of each row of cmake/downloads.txt that a target
# builds, in the row's order.
BUILT = {"linux": (Kind.DEB, Kind.TARBALL), "windows": (Kind.ZIP,)}


def make(tables: Tables, facts: Facts) -> Plan:
    """The whole release of the tables and facts, as data."""
    main = tables.architecture(facts.host).suite
    steps = [*builds(tables, facts, main), *libraries(tables, facts), *rpms(tables, facts, main),
             *image(tables, facts, main), *pacman(tables, facts, main)]
    steps += bills(steps, main)
    if facts.key:
        steps += (apt(tables, facts, main) + rpm_repository(tables, facts, main)
                  + pacman_repositories(tables, facts, main))
    return Plan(facts, tuple(steps + finish(tables, facts, main, steps)))


def builds(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The source tarball, every target built (and tested) afresh, and the
    distcheck of the source tarball alone."""
    downloads, version = tables.downloads, facts.version
    tests = "yes" if facts.tests else "no"
    source = downloads.one("source", version)
    steps = [Step("source", main, script("source-tarball", source, facts.commit, staged("")),
                  (Artifact(source, Kind.SOURCE),))]
    for target in tables.targets():
        preset, variables = tables.target_preset(target)
        row = "linux" if target.startswith("linux-") else target
        if row not in BUILT:
            die(f"release: nothing says what kind of file the target {target} builds (BUILT "
                "of ship/plan.py)")
        files = downloads.files(target, version)
        steps.append(Step(
            target, tables.target_suite(target),
            script("build-target", preset, tests, f"/src/build/{target}", staged(""), *files),
            tuple(Artifact(name, kind, target) for name, kind in zip(files, BUILT[row])),
            variables=tuple(sorted(variables.items()))))
    steps.append(Step("distcheck", main, script("distcheck", staged(source), tests,
                                                f"/src/{WORK}/logs/distcheck.xml"),
                      (), after=("source",)))
    return steps


def libraries(tables: Tables, facts: Facts) -> List[Step]:
    """The source of every version of the C library that the static programs
    contain, as each environment's glibc-source has it, named by the Debian
    version: the upstream tarball of one upstream version differs from one
    Debian revision to the next."""
    steps: List[Step] = []
    for suite, libc in facts.libcs:
        if any(step.name == f"glibc-{libc}" for step in steps):
            continue
        files = tables.downloads.files("glibc", facts.version, libc=libc)
        steps.append(Step(f"glibc-{libc}", suite,
                          script("glibc-source", libc, glibc_tarball(libc),
                                 *(staged(name) for name in files)),
                          tuple(Artifact(name, Kind.LIBC) for name in files)))
    return steps


def rpms(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The rpm of each architecture, of the program of its static tarball,
    which runs on the C library of any system that rpm installs on."""
    steps = []
    for arch in tables.architectures:
        name = tables.downloads.files("rpm", facts.version, arch=arch.rpm)[0]
        target = f"linux-{arch.name}"
        steps.append(machinery(f"rpm-{arch.name}", main, "ship.rpm.step",
                               (Artifact(name, Kind.RPM, target),), name, after=(target,)))
    return steps


def image(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The container image of every static program (ship/oci.py), which
    also writes what its signatures sign; with a key, those signatures, made
    on the builder, which podman looks up beside the registry."""
    name = tables.downloads.one("oci", facts.version)
    steps = [machinery("oci", main, "ship.oci.step", (Artifact(name, Kind.IMAGE),), name,
                       after=tuple(f"linux-{arch.name}" for arch in tables.architectures))]
    if facts.key:
        signatures = tables.downloads.one("oci-signatures", facts.version)
        steps.append(machinery("oci-signatures", "", "ship.oci.signatures_step",
                               (Artifact(signatures, Kind.IMAGE_SIGNATURE, outside=DATED,
                                         page=False),), signatures, after=("oci",)))
    return steps


def pacman(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The PKGBUILD of the static tarballs of the architectures that an Arch
    Linux port runs on, and the pacman package that makepkg makes of each
    from it (ship/pacman.py)."""
    pkgbuild = tables.downloads.one("pkgbuild", facts.version)
    targets = tuple(f"linux-{arch.name}" for arch in tables.ported())
    steps = [machinery("pkgbuild", main, "ship.pacman.pkgbuild_step",
                       (Artifact(pkgbuild, Kind.PKGBUILD),), pkgbuild, after=targets)]
    for arch in tables.ported():
        name = tables.downloads.files("pacman", facts.version, arch=arch.pacman)[0]
        # makepkg refuses to run as root.
        steps.append(machinery(f"pacman-{arch.name}", main, "ship.pacman.step",
                               (Artifact(name, Kind.PACMAN, f"linux-{arch.name}"),), name,
                               after=("pkgbuild",), builder=True))
    return steps


def pacman_repositories(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The pacman repository of each package's architecture, arch/ARCH/ as
    pacman.conf's Server names it: the package, repo-add's database and list
    of files; beside each, signed on the builder, the detached signature
    that pacman checks. Only with a key: the repositories are for SigLevel =
    Required."""
    made = [package for step in pacman(tables, facts, main)[1:] for package in step.writes]
    files: List[Artifact] = []
    for package in made:
        where = f"{PACMAN}/{tables.architecture(package.arch).pacman}"
        files += [Artifact(f"{where}/{package.name}", Kind.REPOSITORY, package.target, page=False),
                  *(Artifact(f"{where}/{PACMAN_REPOSITORY}.{kind}", Kind.REPOSITORY, page=False)
                    for kind in ("db", "files"))]
    return [
        machinery("pacman-repository", main, "ship.pacman.repository_step", tuple(files),
                  after=tuple(f"pacman-{arch.name}" for arch in tables.ported())),
        machinery("pacman-signatures", "", "ship.pacman.signatures_step",
                  tuple(Artifact(f"{file.name}.sig", Kind.REPOSITORY, outside=DATED, page=False)
                        for file in files), after=("pacman-repository",))]


def bills(steps: List[Step], main: str) -> List[Step]:
    """Beside each binary download its bill of materials, from the libraries
    that the notices found in its program."""
    return [machinery(f"sbom-{download.name}", main, "ship.sbom.step",
                      (Artifact(f"{download.name}.cdx.json", Kind.BOM, download.target,
                                describes=download.name),), download.name, after=(step.name,))
            for step in steps for download in step.writes if download.kind in PROGRAMS]


def export(facts: Facts, name: str, *armor: str) -> Tuple[str, ...]:
    """The key's public part, as apt's Signed-By (or, armored, rpm) takes it."""
    return ("gpg", "--batch", "--yes", *armor, "--output", f"{STAGED}/{name}", "--export",
            facts.key)


def apt(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The apt repository of the .debs, made by apt-ftparchive, with the
    keyring and the sources file that a user installs; its Release signed
    on the builder. Only with a key: apt refuses an unsigned repository."""
    keyring, sources = tables.downloads.files("apt", facts.version)
    arches = [arch.name for arch in tables.architectures]
    files = [Artifact(f"{APT}/{SUITE}/Release", Kind.REPOSITORY, page=False)]
    for arch in tables.architectures:
        deb = tables.downloads.files(f"linux-{arch.name}", facts.version)[0]
        index = f"{APT}/{SUITE}/{APT_COMPONENT}/binary-{arch.name}/Packages"
        files += [Artifact(f"{APT}/{POOL}/{deb}", Kind.REPOSITORY, page=False),
                  Artifact(index, Kind.REPOSITORY, page=False),
                  Artifact(f"{index}.gz", Kind.REPOSITORY, page=False)]
    return [
        Step("apt-keyring", "", export(facts, keyring), (Artifact(keyring, Kind.REPOSITORY),)),
        Step("apt-repository", main,
             script("apt-repository", staged(""), staged(APT), APT_SUITE, APT_COMPONENT, POOL,
                    *arches), tuple(files),
             after=tuple(f"linux-{arch}" for arch in arches)),
        machinery("apt-sources", main, "ship.apt.step", (Artifact(sources, Kind.REPOSITORY),)),
        Step("apt-inrelease", "",
             gpg(facts, "--clearsign", "--output", f"{STAGED}/{APT}/{SUITE}/InRelease",
                 f"{STAGED}/{APT}/{SUITE}/Release"),
             (Artifact(f"{APT}/{SUITE}/InRelease", Kind.REPOSITORY, outside=DATED,
                       page=False),), after=("apt-repository",)),
        Step("apt-release-signature", "",
             detached(facts, f"{APT}/{SUITE}/Release", f"{APT}/{SUITE}/Release.gpg"),
             (Artifact(f"{APT}/{SUITE}/Release.gpg", Kind.REPOSITORY, outside=DATED,
                       page=False),), after=("apt-repository",))]


def rpm_repository(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The rpm repository: a copy of each rpm signed in the environment
    through the builder's gpg agent, createrepo_c's metadata, whose
    repomd.xml names the rest of repodata/ and is signed on the builder, the
    armored key and the repository file that a user installs."""
    key, repository = tables.downloads.files("rpm-repository", facts.version)
    signed = [Artifact(f"{RPM}/{rpm.name}", Kind.REPOSITORY, rpm.target, IN_RPM, page=False)
              for step in rpms(tables, facts, main) for rpm in step.writes]
    repomd = f"{RPM}/repodata/repomd.xml"
    return [
        Step("rpm-key", "", export(facts, f"{RPM}/{key}", "--armor"),
             (Artifact(f"{RPM}/{key}", Kind.REPOSITORY, outside=IN_RPM),)),
        machinery("rpm-repository", main, "ship.rpm.repository_step",
                  (*signed, Artifact(repomd, Kind.REPOSITORY, outside=IN_RPM, page=False),
                   Artifact(f"{RPM}/{repository}", Kind.REPOSITORY, outside=IN_RPM)),
                  after=("rpm-key", *(f"rpm-{arch.name}" for arch in tables.architectures)),
                  agent=True),
        Step("rpm-metadata-signature", "", sign(facts, repomd),
             (Artifact(f"{repomd}.asc", Kind.REPOSITORY, outside=IN_RPM, page=False),),
             after=("rpm-repository",))]


def finish(tables: Tables, facts: Facts, main: str, steps: List[Step]) -> List[Step]:
    """Once every other file is made: the build record of them, the download
    page of them all, SHA256SUMS and, with a key, its signature."""
    before = tuple(step.name for step in steps)
    record = tables.downloads.one("buildinfo", facts.version)
    done = [machinery("record", "", "ship.record.step", (Artifact(record, Kind.RECORD),),
                      after=before),
            machinery("download-page", main, "ship.page.step",
                      (Artifact("index.html", Kind.PAGE, page=False),), after=(*before, "record")),
            machinery("checksums", main, "ship.sums.step",
                      (Artifact("SHA256SUMS", Kind.SUMS, outside=LISTS, page=False),),
                      after=(*before, "record", "download-page"))]
    if facts.key:
        done.append(Step("signature", "", sign(facts, "SHA256SUMS"),
                         (Artifact("SHA256SUMS.asc", Kind.SUMS, outside=SIGNS, page=False),),
                         after=("checksums",)))
    return done


def expected(tables: Tables, facts: Facts) -> Dict[str, List[str]]:
    """Each row of cmake/downloads.txt and the files it names in this
    release: one for every architecture (rpm's name of it in the rpm row;
    pacman's, of those that a port runs on, in the pacman row) where the row
    has ARCH, one for every C library where it has LIBC; the
    repositories' rows only with a key, rpm-repository's in rpm/."""
    rows: Dict[str, List[str]] = {}
    for row, patterns in tables.downloads.rows:
        if row in ("apt", "rpm-repository", "oci-signatures") and not facts.key:
            continue
        names = tables.downloads.files(row, facts.version)
        if row == "pacman":
            names = tuple(name for arch in tables.ported() for name in tables.downloads.files(
                row, facts.version, arch=arch.pacman))
        elif any("ARCH" in name for name in patterns):
            names = tuple(name for arch in tables.architectures for name in tables.downloads.files(
                row, facts.version, arch=arch.rpm if row == "rpm" else arch.name))
        if any("LIBC" in name for name in patterns):
            names = tuple(name for libc in sorted({libc for _, libc in facts.libcs})
                          for name in tables.downloads.files(row, facts.version, libc=libc))
        rows[row] = [f"{RPM}/{name}" if row == "rpm-repository" else name for name in names]
    return rows


def problems(tables: Tables, plan: Plan) -> List[str]:
    """What is wrong with the plan: a download of the tables that no step or
    more than one writes, a file written twice, a step that starts after
    one that is not before it, a bill not beside its download or of another
    program's, a download without its bill."""
    found = []
    writers: Dict[str, List[str]] = {}
    for step in plan.steps:
        for artifact in step.writes:
            writers.setdefault(artifact.name, []).append(step.name)
    found += [f"{name} is written by {', '.join(steps)}" for name, steps in writers.items()
              if len(steps) > 1]
    for row, names in expected(tables, plan.facts).items():
        found += [f"{name} of the row {row} of cmake/downloads.txt is written by no step"
                  for name in names if name not in writers]
    seen: List[str] = []
    for step in plan.steps:
        found += [f"{step.name} starts after {name}, which is not a step before it"
                  for name in step.after if name not in seen]
        seen.append(step.name)
    found += [problem for bill in plan.of(Kind.BOM) for problem in bill_problems(plan, bill)]
    described = [bill.describes for bill in plan.of(Kind.BOM)]
    found += [f"{download.name} has {described.count(download.name)} bills of materials"
              for download in plan.artifacts()
              if download.kind in PROGRAMS and described.count(download.name) != 1]
    return found


def bill_problems(plan: Plan, bill: Artifact) -> List[str]:
    download: Optional[Artifact] = next(
        (artifact for artifact in plan.artifacts() if artifact.name == bill.describes), None)
    if download is None or download.kind not in PROGRAMS:
        return [f"{bill.name} describes {bill.describes!r}, which is no binary download"]
    if bill.name != f"{download.name}.cdx.json":
        return [f"{bill.name} is not beside {download.name}, which it describes"]
    if bill.target != download.target:
        return [f"{bill.name} is of {bill.target}'s program, and {download.name} of "
                f"{download.target}'s"]
    return []

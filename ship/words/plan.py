"""The words of a release's plan, which the package formats declare
themselves in and the machinery reads: a plan is a value made from the
tables and a few facts of this run (the commit, SOURCE_DATE_EPOCH, the key
or none, the C libraries that the environments carry), which lists every
step (its environment, its command, the steps whose files it reads) and
every artifact it writes (its name in the release and its kind). It imports
no format: ship/release/assembly.py makes a plan of them. SHA256SUMS, the
build record, the bills of materials, the download page and CI's expected
files are all read from it. The release carries it out
(ship/release/carry.py); the steps of the machinery that run in an
environment read it from PLAN."""

import dataclasses
import importlib
import json
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, NewType, Optional, Tuple

from ship.log import die
from ship.tables import Tables

# Where a step finds the release's directory and the plan: in an
# environment, the source is /src; on the builder, paths are relative to it.
WORK = "build/release-work"
STAGE = f"{WORK}/release"
PLAN = f"{WORK}/plan.json"
# Where a rebuild's steps find the signatures published with the release it
# rebuilds, which only the releaser's secret makes (published artifacts).
PUBLISHED = f"{WORK}/published"
# Where the formats' scripts are, in an environment.
SCRIPTS = "/src/ship/formats"


# What a file of the release is: each package format names the kinds of
# its downloads in its module (ship/formats/); these are the kinds of the
# release's own files, and of every repository's: a package's copy in a
# repository, a repository's index of its packages, a signature (dated when
# it is made, which its client checks itself), a public key, and a
# repository's file that a user installs.
Kind = NewType("Kind", str)
BOM, RECORD, PAGE, SUMS = Kind("bom"), Kind("record"), Kind("page"), Kind("sums")
COPY, INDEX, SIGNATURE, KEY, SOURCES = (Kind("copy"), Kind("index"), Kind("signature"),
                                        Kind("key"), Kind("sources"))
# What a step may use besides its environment.
AGENT, BUILDER, CERTIFICATE = "gpg-agent", "ordinary-user", "code-signing"
# What a step reads that is every file of one of the release's lists:
# SHA256SUMS, the build record, the download page.
SUMMED, RECORDED, SHOWN = "*summed", "*recorded", "*shown"
LISTS = {SUMMED: "summed", RECORDED: "recorded", SHOWN: "shown"}


@dataclass(frozen=True)
class Artifact:
    """A file of the release: its path there, its kind, the build target
    whose program it holds (a bill: its download's); whether SHA256SUMS
    lists it (summed), whether the build record does (recorded: neither
    lists a signature, which is dated) and whether the download page shows
    it (shown). A bill of materials names
    the download it describes; a binary download, which has one, the
    program of its build's notices that it holds, and the targets whose
    programs it holds where they are more than its own target's."""
    name: str
    kind: Kind
    target: str = ""
    summed: bool = True
    shown: bool = True
    recorded: bool = True
    describes: str = ""
    program: str = ""
    holds: Tuple[str, ...] = ()
    published: bool = False

    @property
    def arch(self) -> str:
        return self.target.removeprefix("linux-") if self.target.startswith("linux-") else ""

    @property
    def targets(self) -> List[str]:
        """The targets whose programs it holds: its own, or those that it
        names (the image, every static tarball's)."""
        return list(self.holds) or [self.target]


def unlisted(name: str, kind: Kind, target: str = "", *, shown: bool = False) -> Artifact:
    """A file of the release that neither SHA256SUMS nor the record lists: a
    signature, dated when it is made; SHA256SUMS itself; what the rpm
    repository holds, whose rpms carry dated signatures. The page shows it
    only with shown."""
    return Artifact(name, kind, target, summed=False, shown=shown, recorded=False)


@dataclass(frozen=True)
class Step:
    """A command and what it writes. In the environment of a Debian release
    (suite), where the source is /src; with suite "", on the builder, in the
    source's directory (signing with the builder's key). What it reads: an
    artifact by its name, every artifact of a kind, every file of one of the
    release's lists (SUMMED, RECORDED, SHOWN), or what a step leaves in its
    build directory, by the step's name. It starts once the steps that write
    those have ended (after, which the plan's assembly finds). What it may
    use besides its environment (grants): the builder's gpg agent, to sign
    there (AGENT); an ordinary user's id, not root (BUILDER); the
    code-signing certificate and key (CERTIFICATE,
    ship/formats/authenticode.py). A step of the machinery's own names its
    action, the function (ship.MODULE.FUNCTION) of the plan's path and the
    step's argument that python3 -m ship step carries out."""
    name: str
    suite: str
    command: Tuple[str, ...]
    writes: Tuple[Artifact, ...]
    reads: Tuple[str, ...] = ()
    after: Tuple[str, ...] = ()
    variables: Tuple[Tuple[str, str], ...] = ()
    grants: Tuple[str, ...] = ()
    action: str = ""
    argument: str = ""


@dataclass(frozen=True)
class Facts:
    """What a release is made of besides the tables."""
    version: str
    commit: str
    epoch: int
    host: str                            # the builder's architecture
    homepage: str                        # the project's homepage
    base: str                            # where the release is published
    key: str                             # FRIDAY13_SIGNING_KEY, or ""
    fingerprint: str                     # the key's, or ""
    libcs: Tuple[Tuple[str, str], ...]   # (Debian release, glibc-source version)
    tests: bool = True
    registry: str = ""                   # where the image is published: HOST/PATH
    code_signing: str = ""               # how Authenticode signs (authenticode.mode)
    # When a signature that SHA256SUMS lists is dated: SOURCE_DATE_EPOCH, or
    # the key's making where that is later (gpg verifies no signature older
    # than its key), so that signing again gives the same bytes.
    signed: int = 0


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
        return sorted(a.name for a in self.artifacts() if a.summed)

    def recorded(self) -> List[str]:
        """What the build record names."""
        return sorted(a.name for a in self.artifacts() if a.recorded)

    def of(self, kind: Kind) -> List[Artifact]:
        return [artifact for artifact in self.artifacts() if artifact.kind == kind]

    def by_arch(self, kind: Kind) -> Tuple[Tuple[str, str], ...]:
        """Each artifact of kind by its architecture, as the page lists them."""
        return tuple((artifact.arch, artifact.name) for artifact in self.of(kind))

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
        return json.dumps(dataclasses.asdict(self), indent=1, sort_keys=True) + "\n"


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
             tuple(_artifact(artifact) for artifact in step["writes"]), tuple(step["reads"]),
             tuple(step["after"]),
             tuple((name, value) for name, value in step["variables"]), tuple(step["grants"]),
             step["action"], step["argument"])
        for step in data["steps"]))


def _artifact(data: Dict[str, Any]) -> Artifact:
    fields: Dict[str, Any] = {**data, "kind": Kind(data["kind"]), "holds": tuple(data["holds"])}
    return Artifact(**fields)


def stage(path: Path) -> Path:
    """The release's directory, beside the plan at path."""
    return path.parent / Path(STAGE).name


def published(path: Path) -> Path:
    """Where the published signatures are, beside the plan at path."""
    return path.parent / Path(PUBLISHED).name


def libraries(path: Path, download: Artifact, target: str = "") -> Path:
    """The .libraries list of the notices of the program in download (of
    target's, for the image, which holds every static program), which the
    target's build wrote under the build directory of the plan at path."""
    return (path.parent.parent / (target or download.target) / "notices"
            / f"{download.program}.libraries")


Action = Callable[[Path, str], None]


def action_step(name: str, suite: str, action: Action, writes: Tuple[Artifact, ...],
                argument: str = "", *, reads: Tuple[str, ...] = (),
                grants: Tuple[str, ...] = ()) -> Step:
    """A step that the machinery carries out itself, in the environment of
    suite or on the builder: python3 -m ship step, which calls action (by
    its module's name and its own, which the plan holds)."""
    where = f"/src/{PLAN}" if suite else PLAN
    return Step(name, suite, ("python3", "-m", "ship", "step", "--plan", where, name), writes,
                reads, grants=grants, action=f"{action.__module__}.{action.__name__}",
                argument=argument)


def action_of(step: Step) -> Action:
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
    function: Action = found
    return function


def script(name: str, *arguments: str) -> Tuple[str, ...]:
    return ("sh", f"{SCRIPTS}/{name}.sh", *arguments)


def in_stage(name: str) -> str:
    return f"/src/{STAGE}/{name}"


def gpg(facts: Facts, *arguments: str) -> Tuple[str, ...]:
    """A gpg command with the release's key, on the builder."""
    return ("gpg", "--batch", "--yes", "--local-user", facts.key, *arguments)


def clearsigned(facts: Facts, unsigned: str, name: str) -> Tuple[str, ...]:
    """The release's file name, unsigned (a path in the source) and signed
    inline, dated facts.signed so that it is summed and recorded."""
    return gpg(facts, "--faked-system-time", f"{facts.signed}!", "--clearsign", "--output",
               f"{STAGE}/{name}", unsigned)


def detached(facts: Facts, name: str, signature: str, armor: bool = True) -> Tuple[str, ...]:
    """The one way a detached signature is made: the gpg command that writes
    signature, of the release's file name, armored (for gpgv, rpm and dnf)
    or not (for pacman)."""
    return gpg(facts, *(("--armor",) if armor else ()), "--detach-sign", "--output",
               f"{STAGE}/{signature}", f"{STAGE}/{name}")


def sign(facts: Facts, name: str) -> Tuple[str, ...]:
    return detached(facts, name, f"{name}.asc")


@dataclass(frozen=True)
class Section:
    """A part of the download page: its anchor, which also names its place
    among the parts (PARTS of ship/formats/__init__.py), and heading, the
    template that writes it (beside the module that declares it; none for a
    part that only adds rows to another's tables, whose anchor the page does
    not show),
    its tables of files, each by its name, with its caption, the header of
    its first column and its rows (what names the row, and the file; the
    rows of one name from several parts make one table, in their parts'
    order), and what else it shows."""
    anchor: str
    heading: str
    template: str
    tables: Tuple[Tuple[str, str, str, Tuple[Tuple[str, str], ...]], ...]
    values: Tuple[Tuple[str, object], ...] = ()


def no_page(release: "Plan", tables: Tables, directory: Optional[Path]) -> List[Section]:
    return []


# The page's table of what else the release holds, to which several parts
# add rows: its name, caption and the header of its first column.
MORE = ("more", "Sources and records", "what it is for")


@dataclass(frozen=True)
class Needs:
    """Debian packages that a format's steps need in a build environment:
    the release's own (of this machine's architecture's Debian release), or
    with target, that of the build target."""
    packages: Tuple[str, ...]
    target: str = ""


@dataclass(frozen=True)
class Format:
    """A package format, as its module declares it (ship/formats/): the steps
    that it adds to the plan of a release of the tables and facts, built in
    the environment main unless a step says otherwise, and its parts of the
    release's download page, of the release's files in directory (None:
    only which files the page shows is asked). Of each kind of its binary
    downloads, which a bill of materials describes, how the download at a
    path is read: the text of the NOTICES.txt inside it (notices), or the
    dependencies that it declares instead (depends: a dynamically linked
    program's). What its steps need in which environment (needs), which the
    environments hold."""
    steps: Callable[[Tables, Facts, str], List[Step]]
    page: Callable[["Plan", Tables, Optional[Path]], List[Section]] = no_page
    notices: Mapping[Kind, Callable[[Path], str]] = field(default_factory=dict)
    depends: Mapping[Kind, Callable[[Path], Tuple[str, ...]]] = field(default_factory=dict)
    needs: Tuple[Needs, ...] = ()


def export(facts: Facts, name: str, *armor: str) -> Tuple[str, ...]:
    """The key's public part, as apt's Signed-By (or, armored, rpm) takes it."""
    return ("gpg", "--batch", "--yes", *armor, "--output", f"{STAGE}/{name}", "--export",
            facts.key)

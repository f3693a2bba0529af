"""The build environments: a root that mmdebstrap makes from one Debian
release's main, updates and security suites at the newest versions they
serve, one for each Debian release of the tables, checked before each use,
made again when it is not usable, and shared by any number of runs
(ship/locks.py)."""

import os
import shlex
import shutil
import stat
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

from ship import locks, run
from ship.environments import archive, estimate, sandbox, updates, verify
from ship.config import Config
from ship.log import die, say
from ship.environments.root import SYSROOT_PACKAGES, Package, deb_name, packages_file, packages_in
from ship.tables import Tables
from ship.words.plan import Needs
from ship.environments.watch import Watch

# What every root holds; the cross compilers come from the tables. The
# machinery's steps in a root are Python, with apt's and Debian's libraries;
# libfaketime shifts their clock where FAKETIME is set (sandbox.py).
ROOT_PACKAGES = ("cmake", "file", "g++", "make", "dpkg-dev", "git", "googletest", "libgtest-dev",
                 "libfaketime", "qemu-user", "strace", "valgrind", "xz-utils", "python3-apt",
                 "python3-debian")
# What the Debian release of this machine's own architecture also holds for
# the release's own steps: the download page's template. The formats'
# steps declare what they need themselves.
RELEASE_PACKAGES = ("python3-jinja2",)
# What a root keeps of what it was made of, beside its list of packages.
CONTENTS = Path("etc/friday13/contents")
# apt's settings for a root made at a build record's versions: older ones
# than the newest, from indices that may be past their Valid-Until. That
# date guards a machine that installs the newest versions against being held
# on old ones; a rebuild asks for the record's, each of which Debian's
# signature, InRelease to index to package, still covers.
PINNED_APT_OPTIONS = ('APT::Get::allow-downgrades "true"', 'Acquire::Check-Valid-Until "false"')


def contents(tables: Tables, needs: Sequence[Needs], suite: str,
             host: str) -> Tuple[List[str], List[str]]:
    """The packages of the root of suite's environment, with those that the
    formats' steps need there, and the architectures of its sysroots."""
    packages, sysroots = list(ROOT_PACKAGES), []
    for arch in tables.architectures:
        if arch.suite == suite and arch.name != host:
            packages.append(f"g++-{arch.triplet}")
            sysroots.append(arch.name)
    for other in tables.others:
        if other.suite == suite:
            packages += other.packages
    own = tables.architecture(host).suite
    if suite == own:
        packages += RELEASE_PACKAGES
    for needed in needs:
        if suite == (tables.target_suite(needed.target) if needed.target else own):
            packages += needed.packages
    return sorted(set(packages)), sysroots


def contents_line(packages: List[str], sysroots: List[str]) -> str:
    """What a root was made of, a line: so that a root of other packages,
    its sysroots' included, is made again."""
    return f"{';'.join(packages)}|{';'.join(sysroots)}|{';'.join(SYSROOT_PACKAGES)}\n"


def in_root(config: Config, root: Path, *, writable: bool = False,
            tmp: Optional[Path] = None) -> List[str]:
    return sandbox.command(root, config.source, config.uid, sandbox.passed(os.environ),
                           writable=writable, tmp=tmp)


def _sorted(packages: List[Package]) -> List[str]:
    return sorted(package.line() for package in packages)


def check(config: Config, tables: Tables, needs: Sequence[Needs], suite: str, host: str,
          pinned: Optional[List[Package]], offline: bool) -> Optional[str]:
    """None when the environment of suite is there, complete, of the current
    contents, with every file as its packages made it, and holds exactly
    the pinned versions (a build record's), or,
    without, exactly the newest ones that the archive serves (not asked
    offline); else the reason it is not usable. Stops, leaving it as it is,
    when the archive cannot be reached or read: that says nothing of its
    versions."""
    directory, name = config.root(suite), tables.release(suite).title
    if not packages_file(directory).exists():
        return "it is not there"
    try:
        made = (directory / CONTENTS).read_text(encoding="utf-8")
    except OSError:
        made = ""
    if made != contents_line(*contents(tables, needs, suite, host)):
        return "it was made of other packages"
    start = time.monotonic()
    differ = verify.differing(directory)
    if differ:
        return f"these files differ from its packages' (dpkg --verify): {', '.join(differ)}"
    added = verify.foreign(directory)
    if added:
        more = f" and {len(added) - 10} more" if len(added) > 10 else ""
        return (f"these paths are neither its packages' nor its making's: "
                f"{', '.join(added[:10])}{more}")
    say(f"environment {name}: every file of its packages is as they made it "
        f"(checked in {time.monotonic() - start:.0f} s)")
    if pinned:
        if _sorted(packages_in(directory)) == _sorted(pinned):
            return None
        return "its versions are not the build record's"
    if offline:
        return None
    return _updated(config, tables, suite)


def refused(name: str, suite: str) -> None:
    """Stops, when the archive refused what apt asked of it, saying so: its
    address is wrong, which is not an outage."""
    refusal = archive.refusal(archive.find(), suite)
    if refusal:
        die(f"environment {name}: the archive refused: {refusal}; its address is wrong, or it "
            "has no Debian release of this name; nothing was made or changed.",
            hint="Check FRIDAY13_MIRROR and FRIDAY13_SECURITY_MIRROR, or where they are unset, "
            "the machine's apt sources.")


def _updated(config: Config, tables: Tables, suite: str) -> Optional[str]:
    """Why the environment of suite is not of the newest versions that the
    archive serves, by apt's candidates in the root; or None. Beside the
    root, what only this check writes: apt's lists and sources for asking
    the archive, at the address the user's of today."""
    directory, name = config.root(suite), tables.release(suite).title
    work = Path(f"{directory}.check")
    work.mkdir(exist_ok=True)
    (work / "sources.list").write_text(
        "".join(line + "\n" for line in archive.find().sources(suite)), encoding="utf-8")
    for answer in (updates.ANSWER, updates.UPDATE_LOG):
        (work / answer).unlink(missing_ok=True)
    if run.status(in_root(config, directory, tmp=work) + ["python3", "-m", "ship", "updates"],
                  what=f"environment {name}") != 0:
        if (work / updates.UPDATE_LOG).exists():
            archive.dated(name, (work / updates.UPDATE_LOG).read_text(encoding="utf-8"),
                          "it stays as it is")
        refused(name, suite)
        die(f"environment {name}: the archive could not be reached (apt-get update in "
            f"{directory} failed, as apt said above), so whether the environment still has "
            "the newest versions is not known; it stays as it is.",
            hint="Once the archive answers, the same command checks and uses it; with "
            "FRIDAY13_OFFLINE=1 a command runs in it now, unchecked.")
    served = (work / updates.ANSWER).read_text(encoding="utf-8").strip()
    return f"the archive now serves other versions:\n{served}" if served else None


def remove_root(directory: Path) -> None:
    """Removes a root, or what an interrupted run left of one. Its files are
    this user's, but some of its directories are not writable even by their
    owner."""
    if not directory.exists():
        return
    for parent, _, _ in os.walk(directory):
        os.chmod(parent, os.lstat(parent).st_mode | stat.S_IRWXU)
    shutil.rmtree(directory)


def cached_name(package: Package) -> str:
    """The name of a root's package in the cache, as apt downloads it."""
    plain, _, arch = package.name.partition(":")
    return deb_name(plain, package.version, arch)


def cache(config: Config, suite: str) -> Path:
    """The package cache of a Debian release's environment: one directory
    each, so that a making prunes nothing that another release's making, at
    the same time or not, was made of or is storing."""
    return config.debs / suite


def prune_cache(config: Config, suite: str) -> None:
    """Removes from the package cache of suite every package that its
    environment was not made of, and the packages that earlier versions kept
    in the cache's top directory, for all releases at once. Called with the
    cache's lock held."""
    keep = {cached_name(package)
            for package in packages_in(config.root(suite))}
    debs = sorted(cache(config, suite).glob("*.deb"))
    stale = [deb for deb in debs if deb.name not in keep]
    flat = sorted(config.debs.glob("*.deb"))
    for deb in stale + flat:
        deb.unlink()
    say(f"environment: the package cache {cache(config, suite)} keeps the {len(debs) - len(stale)} "
        f"packages that the environment was made of, {len(stale) + len(flat)} removed")


def making_log(config: Config, suite: str) -> Path:
    """Where mmdebstrap's words of the last making of suite are."""
    return config.environments / f"{suite}.making.log"


def room_needed(config: Config, suite: str, figures: estimate.Room, scratch: Path
                ) -> List[Tuple[Path, int]]:
    """Where the making writes, and how much, by apt's figures: the root in
    the environments' directory, and as much in the temporary one while it
    is made; the downloads in the package cache."""
    return [(config.environments, figures.installed), (scratch, figures.installed),
            (cache(config, suite), figures.download)]


ROOM_HINT = ("Free room there, or choose directories with more: FRIDAY13_ENVIRONMENTS (the "
             "environments), FRIDAY13_DEBS (their package cache), TMPDIR (the temporary one).")


def _foretell(config: Config, suite: str, name: str, host: str, include: List[str],
              sources: List[str], directory: Path) -> None:
    """Says what the making will download and the room it takes, by apt's
    figures from lists of its own in directory, which go again; stops,
    before anything is downloaded, where a file system lacks that room."""
    figures = estimate.measure(sources, include, host, directory, cache(config, suite))
    shutil.rmtree(directory)
    if figures:
        say(figures.line(name, cache(config, suite), config.environments, directory.parent))
        lacking = estimate.short(room_needed(config, suite, figures, directory.parent.parent))
        if lacking:
            die(f"environment {name}: not room enough for its making, by apt's figures: "
                f"{'; '.join(lacking)}; nothing was downloaded", hint=ROOM_HINT)


def failed(config: Config, suite: str, name: str, host: str, statuses: List[int]) -> str:
    """What to say of a making that mmdebstrap or tar ended: a full disk as
    one, else the end of the log."""
    log = making_log(config, suite)
    words = log.read_text(encoding="utf-8", errors="replace")
    said = "\n".join(ending(words))
    if "No space left on device" in words:
        free = ", ".join(f"{place} {shutil.disk_usage(estimate.existing(place)).free / 1e9:.1f} "
                         "GB" for place in (config.environments, Path(tempfile.gettempdir()),
                                            cache(config, suite)))
        return (f"{said}\nenvironment {name} {host}: the disk filled up while mmdebstrap made "
                f"the root (No space left on device, as the end of its log, {log}, above says); "
                f"free now: {free}; no environment was made\n{ROOM_HINT}")
    return (f"{said}\nenvironment {name} {host}: the archive failed, or mmdebstrap could not "
            f"make the root (mmdebstrap and tar: status {statuses[0]};{statuses[1]}), as the end "
            f"of its log, {log}, above says; no environment was made")


def mmdebstrap(config: Config, suite: str, host: str, include: List[str], pinned: bool,
               sources: List[str]) -> List[str]:
    """The mmdebstrap command that writes the root of suite as a tarball.
    Its hooks take the package cache in, checked (ship/environments/hooks/check_cache.py),
    and out again."""
    options = [f"--aptopt={option}" for option in PINNED_APT_OPTIONS] if pinned else []
    debs = shlex.quote(str(cache(config, suite)))
    return [
        "mmdebstrap", "--mode=unshare", "--variant=apt", f"--architectures={host}",
        f"--include={','.join(include)}", *options,
        # In a root entered by bubblewrap, an ordinary user has one id: apt
        # cannot change to its own user for downloads there.
        '--aptopt=APT::Sandbox::User "root"', "--skip=download/empty",
        "--skip=essential/unlink", "--skip=cleanup/apt/lists",
        f"--setup-hook={config.source / 'ship/environments/hooks/cache_directory.py'}",
        f"--setup-hook=sync-in {debs} /var/cache/apt/archives",
        f"--setup-hook={config.source / 'ship/environments/hooks/check_cache.py'}",
        f"--customize-hook=sync-out /var/cache/apt/archives {debs}",
        suite, "-", *sources]


def _bootstrap(config: Config, suite: str, name: str, host: str, include: List[str],
               pinned: bool, new: Path) -> List[int]:
    """mmdebstrap's root, streamed as a tarball and unpacked into new with
    every file this user's: in bubblewrap's user namespace they are root's
    again. The statuses of mmdebstrap and tar."""
    sources = archive.find().sources(suite)
    command = mmdebstrap(config, suite, host, include, pinned, sources)
    unpack = ["tar", "-x", "--preserve-permissions", "--no-same-owner", "--exclude=./dev/?*",
              "-C", str(new)]
    # mmdebstrap's own directory, which the watch reads, in the machine's
    # temporary directory: its unshared user must reach it, and may not
    # reach this user's files.
    scratch = Path(tempfile.mkdtemp(prefix=f"friday13-{suite}."))
    scratch.chmod(0o755)
    # The hook finds the cache here; apt, the archive's dates, the real clock.
    environ = {**{name: value for name, value in os.environ.items() if name != sandbox.CLOCK},
               "FRIDAY13_DEBS": str(cache(config, suite)), "TMPDIR": str(scratch)}
    log = making_log(config, suite)
    try:
        if not pinned:
            _foretell(config, suite, name, host, include, sources, scratch / "apt")
        watch = Watch(name, scratch, cache(config, suite), log)
    except BaseException:
        shutil.rmtree(scratch, ignore_errors=True)
        raise
    say(f"environment {name}: mmdebstrap makes the root; its words go to {log}")
    try:
        return run.pipeline(command, unpack, what=f"environment {suite}", env=environ,
                            relay=run.Relay(log, watch.packed, watch.interrupted))
    finally:
        watch.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def ending(log: str, lines: int = 20, width: int = 400) -> List[str]:
    """The last lines of a log, each cut to width: mmdebstrap's last but one
    repeats the whole apt command, every package of a root, after apt's
    own reason."""
    return [line if len(line) <= width else line[:width] + " ..."
            for line in log.splitlines()[-lines:]]


def _fill(config: Config, tables: Tables, needs: Sequence[Needs], suite: str, host: str,
          pinned: Optional[List[Package]], new: Path) -> None:
    """The root in new: mmdebstrap's, with pinned, every package at its
    version; then its sysroots and C library sources, made inside it."""
    name = tables.release(suite).title
    packages, sysroots = contents(tables, needs, suite, host)
    include = packages
    if pinned:
        # Every package of the pinned root at its version.
        include = [f"{package.name.removesuffix(':all').removesuffix(':' + host)}="
                   f"{package.version}"
                   for package in pinned if package.part == host]
    statuses = _bootstrap(config, suite, name, host, include, pinned is not None, new)
    if statuses != [0, 0] and run.STOPPED.is_set():
        # Ended by the run's stop: another making failed, or Ctrl-C.
        raise KeyboardInterrupt
    if statuses != [0, 0]:
        archive.dated(name, making_log(config, suite).read_text(encoding="utf-8",
                                                                errors="replace"),
                      "no environment was made")
        refused(name, suite)
        die(failed(config, suite, name, host, statuses))
    # Where bubblewrap mounts the source.
    (new / "src").mkdir()
    (new / "etc/friday13").mkdir(parents=True, exist_ok=True)
    pin: List[str] = []
    if pinned:
        (new / "etc/friday13/pinned").write_text(
            "".join(package.line() + "\n" for package in pinned), encoding="utf-8")
        pin = ["--pinned", "/etc/friday13/pinned"]
    # apt's words there are progress, on stderr with the rest of it.
    if run.status(in_root(config, new, writable=True)
                  + ["python3", "-m", "ship", "sysroots", "--suite", suite, *pin, *sysroots],
                  what=f"environment {name}", stdout=sys.stderr) != 0:
        die(f"environment {name}: its sysroots or C library sources could not be made, as "
            "said above; no environment was made")
    (new / CONTENTS).write_text(contents_line(packages, sysroots), encoding="utf-8")
    verify.list_paths(new)


def _interrupted(name: str, debs: Path) -> None:
    say(f"environment {name}: interrupted while it was made; its half-made root is removed, "
        f"and the package cache {debs} keeps {len(list(debs.glob('*.deb')))} packages for the "
        "next making, which checks them again")


def _replace(directory: Path, name: str, new: Path) -> None:
    """The environment new in directory's place, once no command runs in the
    one there."""
    locks.wait_for_users(directory, name)
    remove_root(directory)
    new.rename(directory)


def make(config: Config, tables: Tables, needs: Sequence[Needs], suite: str, host: str,
         pinned: Optional[List[Package]]) -> None:
    """Makes the environment of suite, replacing the one there; with pinned,
    at exactly those versions, even where the archive now serves newer ones.
    It is made under a temporary name and takes its own only once complete,
    and only when no command runs in the one it replaces, so that neither
    an interrupted run nor another run ever sees half of one. Called with
    its SUITE.lock held."""
    directory, name = config.root(suite), tables.release(suite).title
    new = directory.parent / f".{directory.name}.new"
    if new.exists():
        say(f"environment {name}: removing {new}, which an interrupted run left")
        remove_root(new)
    new.mkdir(parents=True)
    debs = cache(config, suite)
    debs.mkdir(parents=True, exist_ok=True)
    # Held from the first package taken in to the last pruned, so that
    # makings of this release in other directories of environments that
    # share the cache neither take a package being replaced nor prune one
    # being stored.
    held = locks.hold(Path(f"{debs}.lock"), f"environment {name}: waiting for another run "
                      f"that uses the package cache {debs}")
    try:
        _fill(config, tables, needs, suite, host, pinned, new)
        _replace(directory, name, new)
        held_bytes = sum(deb.stat().st_size for deb in debs.glob("*.deb"))
        say(f"environment {name}: made in {directory}, {len(packages_in(directory))} packages, "
            f"{verify.size(directory) / 1e9:.1f} GB; the package cache {debs} holds "
            f"{held_bytes / 1e6:.0f} MB")
        prune_cache(config, suite)
    except KeyboardInterrupt:
        remove_root(new)
        _interrupted(name, debs)
        raise
    except BaseException:
        remove_root(new)
        raise
    finally:
        locks.release(held)


def use(config: Config, tables: Tables, needs: Sequence[Needs], suite: str, host: str,
        pinned: Optional[List[Package]] = None) -> Path:
    """Makes the environment of suite ready for this run's commands, and keeps
    it as it is until the run ends: reused when usable, else made; with
    pinned, at those versions. Offline (FRIDAY13_OFFLINE=1), an existing one
    is used without asking the archive, and none is made. Its directory."""
    directory, name = config.root(suite), tables.release(suite).title
    held = locks.hold(Path(f"{directory}.lock"), f"environment {name}: waiting for another run "
                      f"that checks or makes it ({directory}.lock)")
    reason = check(config, tables, needs, suite, host, pinned, config.offline)
    if reason is None:
        if pinned:
            say(f"environment {name}: reused {directory}: it has the build record's versions")
        elif config.offline:
            say(f"environment {name}: used {directory} offline (FRIDAY13_OFFLINE=1), without "
                "asking the archive whether it still serves its versions")
        else:
            say(f"environment {name}: reused {directory}: the archive still serves exactly "
                "its versions")
    elif config.offline:
        die(f"environment {name}: FRIDAY13_OFFLINE=1, and {directory} cannot be used, since "
            f"{reason}; an environment is made only from the archive: unset FRIDAY13_OFFLINE")
    else:
        say(f"environment {name}: making it in {directory}, since {reason}")
        make(config, tables, needs, suite, host, pinned)
    locks.join(directory)
    locks.release(held)
    return directory

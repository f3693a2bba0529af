"""The release: every artifact built and tested afresh in the build
environment of its Debian release, which is made or reused first and kept
as it is until the release ends, whatever other runs do meanwhile. It
writes to build/release/ the source tarball, a .deb, a static tarball and an
rpm for each Linux architecture, the Windows zip, the source of every
version of the C library that the static programs contain, a bill of
materials beside each binary download, the build record, the download page
and last SHA256SUMS over exactly those files; with FRIDAY13_SIGNING_KEY,
also the apt repository, its keyring and sources file, the rpm repository
(rpm/, in neither the record nor SHA256SUMS: its signatures are dated) and
SHA256SUMS.asc. With
--keep-inputs, beside it in build/release-inputs/, what its environments
were made of (ship/inputs.py). Everything is made in build/release-work/
and moved to build/release/ only once all of it passed, so a failure
leaves no release behind.

The same commit gives the same bytes: every timestamp is SOURCE_DATE_EPOCH
(by default the time of the last commit), every step runs under umask 022,
in UTC and in the C locale, in an environment where the source is /src. A
release is made only from environments checked against the archive."""

import os
import shutil
import time
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from ship import (archive, environment, inputs, locks, machine, record, rpm, run, sandbox,
                  signing, tables)
from ship.config import Config
from ship.log import Fault, die, say
from ship.root import PACKAGES, Package, host_arch, read_packages
from ship.run import output

# Where the release's steps are, and its staging directory, in a root.
STEPS = "/src/ship/steps"
STAGED = "/src/build/release-work/release"
# The apt repository's directory in the release, and the rpm repository's.
REPOSITORY = "apt"
RPM_REPOSITORY = "rpm"
# The end of a failed step's log that is shown.
SHOWN = 6000


def fail(text: str) -> None:
    die(f"release: {text}; no release was written")


class Steps:
    """Runs the release's steps, each a command in an environment, its output
    in the step's log."""

    def __init__(self, config: Config, roots: Dict[str, Path], logs: Path) -> None:
        self.config, self.roots, self.logs = config, roots, logs

    def run(self, name: str, suite: str, command: List[str],
            variables: Optional[Dict[str, str]] = None, agent: Optional[Path] = None) -> None:
        """Says as it starts and ends, with the time taken; on a failure,
        shows the end of the log and stops the release. With agent, the
        command signs through that gpg agent."""
        log = self.logs / f"{name}.log"
        line = sandbox.command(self.roots[suite], self.config.source, self.config.uid,
                               {**sandbox.passed(os.environ), **(variables or {})},
                               agent=agent) + command
        say(f"{name} ...")
        start = time.monotonic()
        try:
            run.run(line, what=f"release: {name}", log=log, shown=command)
        except Fault as fault:
            text = log.read_text(encoding="utf-8", errors="replace")
            die(f"{text[-SHOWN:]}\n{fault}; no release was written")
        say(f"{name}: done in {time.monotonic() - start:.0f} s")


def git(source: Path, *arguments: str) -> str:
    return output(["git", *arguments], what="release", cwd=source).strip()


def repository(environ: Dict[str, str]) -> Tuple[str, str]:
    """The address of the apt repository, and where the release is published
    (by default the project's homepage): the repository is in apt/ there."""
    url = environ.get("FRIDAY13_REPOSITORY_URL") or f"{tables.homepage()}/{REPOSITORY}"
    base = url.rstrip("/").removesuffix("/apt")
    if not url.rstrip("/").endswith("/apt") or not base:
        die(f"release: FRIDAY13_REPOSITORY_URL is '{url}', and it is the address of the "
            "release followed by /apt (see doc/maintainers.md)")
    return url, base


def keep_inputs(config: Config, title: str, suite: str, root: Path, out: Path) -> None:
    """Keeps in out what the environment of suite was made of, as apt read
    it there."""
    start = time.monotonic()
    found = inputs.targets(output(sandbox.command(root, config.source, config.uid, {})
                                  + list(inputs.INDEXTARGETS), what="release"))
    packages, files, size = inputs.keep(
        archive.find(), suite, title, root / inputs.KEYRING,
        read_packages(root / PACKAGES.relative_to("/")), found,
        # The cache of the environment, and the one of earlier versions.
        [environment.cache(config, suite), config.debs], out)
    say(f"release: kept the inputs of {title}: {packages} packages and {files} files of their "
        f"indices, {size / 1e6:.0f} MB, in {time.monotonic() - start:.0f} s")


def main(config: Config, buildinfo: Optional[Path], tests: bool, keep: bool = False) -> None:
    machine.require("release", config.uid)
    if keep:
        inputs.require()
    if "FRIDAY13_OFFLINE" in os.environ:
        die("release: FRIDAY13_OFFLINE is set, and a release is made only from environments "
            "checked against the archive: unset it")
    project = tables.load()
    source = config.source
    # One release at a time in a checkout, and no command in an environment
    # that writes one of its build directories meanwhile: a second waits for
    # the first, which goes on as if alone.
    locks.hold(config.build / "release.lock", f"release: waiting for the release running in "
               f"{source} to end ({config.build}/release.lock)")
    for target in project.targets():
        locks.hold_build(source, target, "release")
    out, work = config.build / "release", config.build / "release-work"
    stage, kept = work / "release", config.build / "release-inputs"

    # A release is rebuilt from its commit, so the work tree must be that
    # commit.
    changed = git(source, "status", "--porcelain", "--untracked-files=no")
    if changed:
        die("release: tracked files have uncommitted changes, so the release could not be "
            f"rebuilt from its commit; commit or stash them first:\n{changed}")
    commit = git(source, "rev-parse", "HEAD")
    version = tables.version()
    downloads = project.downloads
    host = host_arch()
    suites = sorted({project.target_suite(target) for target in project.targets()})

    pinned: Dict[str, Optional[List[Package]]] = {suite: None for suite in suites}
    if buildinfo:
        buildinfo = buildinfo.absolute()
        # The record must be of this commit and these environments; it pins
        # each environment's versions, and gives the time.
        pins = record.pin(buildinfo, commit, suites)
        os.environ["SOURCE_DATE_EPOCH"] = str(pins.epoch)
        pinned = {suite: pins.environments[suite] for suite in suites}
    os.environ.setdefault("SOURCE_DATE_EPOCH", git(source, "log", "-1", "--format=%ct"))
    os.environ["TZ"], os.environ["LC_ALL"] = "UTC", "C"
    # As many compiler jobs, and tests (slow to start under qemu), at once as
    # the cores this run may use.
    cores = str(len(os.sched_getaffinity(0)))
    os.environ["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ["CTEST_PARALLEL_LEVEL"] = cores
    # The signatures, with the key that FRIDAY13_SIGNING_KEY names in the
    # builder's own gpg keyring.
    key = os.environ.get("FRIDAY13_SIGNING_KEY", "")
    url, base = repository(dict(os.environ))
    fingerprint = "-"
    if key:
        signing.check(key)
        fingerprint = signing.fingerprint(key)
    else:
        say("release: no signature: FRIDAY13_SIGNING_KEY names no key")

    say(f"release {version} of {commit}, SOURCE_DATE_EPOCH={os.environ['SOURCE_DATE_EPOCH']}, "
        f"tests {'ON' if tests else 'OFF'}")
    # An earlier release goes first, so that a failure leaves none behind.
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(kept, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    roots = {suite: environment.use(config, project, suite, host, pinned[suite])
             for suite in suites}
    stage.mkdir(parents=True)
    # First, while the archive still serves what the environments were made
    # of, as their check found moments ago.
    if keep:
        for suite in suites:
            keep_inputs(config, project.release(suite).title, suite, roots[suite],
                        work / "inputs")
    (work / "logs").mkdir()
    steps = Steps(config, roots, work / "logs")
    main_suite = project.architecture(host).suite
    yes = "yes" if tests else "no"

    source_tarball = downloads.one("source", version)
    steps.run("source", main_suite, ["sh", f"{STEPS}/source-tarball.sh", source_tarball, commit,
                                     STAGED])
    # Every binary package, each built afresh in its environment.
    built: List[str] = []
    for target in project.targets():
        preset, variables = project.target_preset(target)
        steps.run(target, project.target_suite(target),
                  ["sh", f"{STEPS}/build-target.sh", preset, yes], variables)
        built += [f"{target}/{name}" for name in downloads.files(target, version)]
    # The distcheck, from the source tarball alone.
    steps.run("distcheck", main_suite, ["sh", f"{STEPS}/distcheck.sh",
                                        f"{STAGED}/{source_tarball}", yes,
                                        "/src/build/release-work/logs/distcheck.xml"])

    # The source of every version of the C library that the static programs
    # contain, as each environment's glibc-source has it, named by the Debian
    # version: the upstream tarball of one upstream version differs from one
    # Debian revision to the next.
    names = [source_tarball]
    for suite in suites:
        for package in environment.packages_of(roots[suite]).get("sources", []):
            files = downloads.files("glibc", version, libc=package.version)
            steps.run(f"glibc-{package.version}", suite,
                      ["sh", f"{STEPS}/glibc-source.sh", package.version,
                       tables.glibc_tarball(package.version),
                       *(f"{STAGED}/{name}" for name in files)])
            names += [name for name in files if name not in names]

    # Each binary download, and the rpm of each architecture, of the
    # program of its static tarball, which runs on the C library of any
    # system that rpm installs on.
    binaries: List[Tuple[str, str]] = []
    for artifact in built:
        target, name = artifact.split("/")
        shutil.copyfile(config.build / artifact, stage / name)
        binaries.append((target, name))
    rpms = []
    for architecture in project.architectures:
        target = f"linux-{architecture.name}"
        deb, tarball = downloads.files(target, version)
        name = downloads.files("rpm", version, arch=architecture.rpm)[0]
        steps.run(f"rpm-{architecture.name}", main_suite,
                  ["python3", "-m", "ship", "rpm", f"{STAGED}/{tarball}",
                   "--deb", f"{STAGED}/{deb}",
                   "--libraries", f"/src/build/{target}/notices/friday13_static.libraries",
                   "--arch", architecture.rpm, "--version", version,
                   "--output", f"{STAGED}/{name}"])
        binaries.append((target, name))
        rpms.append(name)
    # Beside each its bill of materials, from the libraries that the notices
    # found in its program.
    for target, name in binaries:
        program = "friday13_static" if name.endswith((".tar.gz", ".rpm")) else "friday13"
        arch = target.removeprefix("linux-") if target.startswith("linux-") else host
        steps.run(f"sbom-{name}", main_suite,
                  ["python3", "-m", "ship", "sbom", f"{STAGED}/{name}", "--libraries",
                   f"/src/build/{target}/notices/{program}.libraries",
                   "--distro", project.target_suite(target), "--arch", arch,
                   "--version", version, "--commit", commit])
        names += [name, f"{name}.cdx.json"]

    # The apt repository of the .debs, with the keyring and the sources file
    # that a user installs: only with a key, since apt refuses an unsigned
    # one. Its signatures come last, as SHA256SUMS.asc does.
    keyring, sources = downloads.files("apt", version)
    if key:
        steps.run("apt-repository", main_suite,
                  ["sh", f"{STEPS}/apt-repository.sh", STAGED, f"{STAGED}/{REPOSITORY}",
                   *(arch.name for arch in project.architectures)])
        signing.export(key, stage / keyring)
        steps.run("apt-sources", main_suite,
                  ["python3", "-m", "ship", "sources", f"{STAGED}/{sources}",
                   "--url", url, "--keyring", keyring])
        names += [str(path.relative_to(stage))
                  for path in sorted((stage / REPOSITORY).rglob("*")) if path.is_file()]
        names += [keyring, sources]
    else:
        say("release: no apt repository: apt refuses an unsigned one, and "
            "FRIDAY13_SIGNING_KEY names no key")

    # The build record, then SHA256SUMS, in sha256sum's format and sorted by
    # name: they are there only when everything before them passed.
    names.sort()
    record_name = downloads.one("buildinfo", version)
    made = record.make(stage, names, version, commit, int(os.environ["SOURCE_DATE_EPOCH"]), host,
                       {suite: roots[suite] / "etc/friday13/packages" for suite in suites})
    (stage / record_name).write_text(made.render(), encoding="utf-8")
    if buildinfo:
        recorded = record.read(buildinfo)
        # Only the releaser's key makes the repository, its keyring and its
        # sources file: without it, the others are compared.
        unmade = [] if key else [name for name, _, _ in recorded.checksums
                                 if name.startswith(f"{REPOSITORY}/") or name in (keyring, sources)]
        differ = record.differences(recorded, stage, names, unmade)
        if differ:
            die(f"release: these artifacts differ from {buildinfo}: {', '.join(differ)}; "
                f"the rebuilt files are in {stage}")
        if unmade:
            say(f"release: {len(unmade)} files of the record, the apt repository, its keyring "
                "and its sources file, are made only with the releaser's key, which "
                "FRIDAY13_SIGNING_KEY does not name: they were not compared")
        say(f"release: every artifact made is the same as {buildinfo} records")
    names.append(record_name)
    # The rpm repository, with a key only, as apt's: each rpm signed, which
    # dates it, so that it is neither in the record nor in SHA256SUMS (the
    # same from the same commit): its own signatures vouch for it.
    rpm_key, repository_file = downloads.files("rpm-repository", version)
    if key:
        (stage / RPM_REPOSITORY).mkdir()
        signing.export(key, stage / RPM_REPOSITORY / rpm_key, armor=True)
        steps.run("rpm-repository", main_suite,
                  ["python3", "-m", "ship", "rpm-repository", f"{STAGED}/{RPM_REPOSITORY}",
                   *(f"{STAGED}/{name}" for name in rpms), "--key", fingerprint,
                   "--public", f"{STAGED}/{RPM_REPOSITORY}/{rpm_key}"],
                  agent=signing.agent(key))
        signing.sign(key, stage / RPM_REPOSITORY / "repodata/repomd.xml")
        address = f"{base}/{RPM_REPOSITORY}"
        (stage / RPM_REPOSITORY / repository_file).write_text(
            rpm.RepositoryFile(address, f"{address}/{rpm_key}").render(), encoding="utf-8")
    # The download page, of every file so far, given their names.
    linux = [f"--linux={arch}:{':'.join(downloads.files(f'linux-{arch}', version))}:"
             f"{downloads.files('rpm', version, arch=rpm_arch)[0]}"
             for arch, rpm_arch in [("ARCH", "ARCH"),
                                    *((arch.name, arch.rpm) for arch in project.architectures)]]
    steps.run("download-page", main_suite,
              ["python3", "-m", "ship", "page", STAGED, "--version", version, f"--base={base}",
               f"--fingerprint={fingerprint}", "--host", host, "--source", source_tarball,
               "--buildinfo", record_name, "--zip", downloads.one("windows", version),
               "--keyring", keyring, "--sources", sources, "--rpm-key", rpm_key,
               "--rpm-repository", repository_file, *linux])
    names.append("index.html")
    names.sort()
    steps.run("checksums", main_suite, ["python3", "-m", "ship", "checksums", STAGED, *names])
    if key:
        signing.sign(key, stage / "SHA256SUMS")
        signing.sign_repository(key, stage / REPOSITORY / "dists/stable")
    stage.rename(out)
    say(f"release {version}: {len(names)} files and SHA256SUMS in {out}")
    if keep:
        (work / "inputs").rename(kept)
        say(f"release {version}: the inputs of its environments in {kept}")

"""The apt repository, with a key only: the .debs and the source package
in its pool, its one suite's indices, made by apt-ftparchive
(apt-repository.sh) and signed on the builder, the keyring, and the
sources that friday13 hands out: the deb822 file a user installs in
/etc/apt/sources.list.d/ to take friday13 and its source from the
release's repository, signed by the key of the keyring installed in
/usr/share/keyrings/."""

from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional, Tuple

from debian.deb822 import Deb822

from ship import tables
from ship.formats import dsc, targets
from ship.words import plan
from ship.words.plan import (COPY, INDEX, KEY, SIGNATURE, SOURCES, Artifact, Facts, Format, Needs,
                             Plan, Section, Step)
from ship.tables import Tables

# The apt repository's directory in the release, and its layout: its one
# suite and component, the suite's directory and the pool of its packages.
DIRECTORY = "apt"
SUITE, COMPONENT = "stable", "main"
DISTS = f"dists/{SUITE}"
POOL = f"pool/{COMPONENT}/f/friday13"


@dataclass(frozen=True)
class Sources:
    uris: Tuple[str, ...]
    suites: Tuple[str, ...]
    components: Tuple[str, ...]
    signed_by: str
    types: Tuple[str, ...] = ("deb", "deb-src")

    def render(self) -> str:
        fields = Deb822()
        fields["Types"] = " ".join(self.types)
        fields["URIs"] = " ".join(self.uris)
        fields["Suites"] = " ".join(self.suites)
        fields["Components"] = " ".join(self.components)
        fields["Signed-By"] = self.signed_by
        return str(fields.dump())


def repository(url: str, keyring: str) -> Sources:
    """The source of the release's repository at url, of its one suite and
    component."""
    return Sources(uris=(url,), suites=(SUITE,), components=(COMPONENT,),
                   signed_by=f"/usr/share/keyrings/{keyring}")


def action(path: Path, _: str) -> None:
    """The release's step that writes the sources file, by the plan at
    path."""
    release = plan.read(path)
    keyring, sources = tables.load().downloads.files("apt", release.facts.version)
    (plan.stage(path) / sources).write_text(
        repository(f"{release.facts.base}/{DIRECTORY}", keyring).render(), encoding="utf-8")


def index(tables: Tables, facts: Facts) -> List[Artifact]:
    """What apt-ftparchive makes of the .debs and the source package: the
    pool, each architecture's Packages, the Sources and the suite's
    Release."""
    sources = f"{DIRECTORY}/{DISTS}/{COMPONENT}/source/Sources"
    files = [Artifact(f"{DIRECTORY}/{DISTS}/Release", INDEX, shown=False),
             Artifact(sources, INDEX, shown=False), Artifact(f"{sources}.gz", INDEX, shown=False)]
    files += [Artifact(f"{DIRECTORY}/{POOL}/{name}", COPY, shown=False)
              for name in dsc.files(tables, facts)]
    for arch in tables.architectures:
        deb = tables.downloads.files(f"linux-{arch.name}", facts.version)[0]
        packages = f"{DIRECTORY}/{DISTS}/{COMPONENT}/binary-{arch.name}/Packages"
        files += [Artifact(f"{DIRECTORY}/{POOL}/{deb}", COPY, f"linux-{arch.name}",
                           shown=False),
                  Artifact(packages, INDEX, shown=False),
                  Artifact(f"{packages}.gz", INDEX, shown=False)]
    return files


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """The apt repository of the .debs, with the keyring and the sources file
    that a user installs; its Release signed on the builder. Only with a
    key: apt refuses an unsigned repository."""
    if not facts.key:
        return []
    keyring, sources = tables.downloads.files("apt", facts.version)
    arches = [arch.name for arch in tables.architectures]
    release = f"{DIRECTORY}/{DISTS}/Release"
    return [
        Step("apt-keyring", "", plan.export(facts, keyring),
             (Artifact(keyring, KEY),)),
        Step("apt-repository", main,
             plan.script("apt-repository", plan.in_stage(""), plan.in_stage(DIRECTORY), SUITE,
                         COMPONENT, POOL, *arches), tuple(index(tables, facts)),
             reads=(targets.DEB, dsc.DSC, dsc.ORIG, dsc.DEBIAN)),
        plan.action_step("apt-sources", main, action,
                         (Artifact(sources, SOURCES),)),
        Step("apt-inrelease", "",
             plan.gpg(facts, "--clearsign", "--output", f"{plan.STAGE}/{DIRECTORY}/{DISTS}/"
                      "InRelease", f"{plan.STAGE}/{release}"),
             (plan.unlisted(f"{DIRECTORY}/{DISTS}/InRelease", SIGNATURE),), reads=(release,)),
        Step("apt-release-signature", "", plan.detached(facts, release, f"{release}.gpg"),
             (plan.unlisted(f"{release}.gpg", SIGNATURE),), reads=(release,))]


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    """apt's commands and the key and sources file they take, with a key."""
    keyring, sources = tables.downloads.files("apt", release.facts.version)
    files = ((("apt", "The repository's key and source", "what",
               (("the key", keyring), ("the source", sources))),)
             if release.facts.fingerprint else ())
    return [Section("apt", "Debian or Ubuntu, through apt", "apt.html", files,
                    (("sources", sources),))]


FORMAT = Format(steps, page, needs=(Needs(("apt-utils",)),))

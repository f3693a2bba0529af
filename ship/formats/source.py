"""The release's source: the tarball of exactly the files of its commit, and
its distcheck, which builds, tests and installs it alone, outside any git
work tree (source-tarball.sh, distcheck.sh)."""

from pathlib import Path
from typing import List, Optional

from ship.words import plan
from ship.words.plan import MORE, Artifact, Facts, Format, Kind, Plan, Section, Step
from ship.tables import Tables

# The kind of the source tarball.
SOURCE = Kind("source")


def steps(tables: Tables, facts: Facts, main: str) -> List[Step]:
    source = tables.downloads.one("source", facts.version)
    return [Step("source", main, plan.script("source-tarball", source, facts.commit,
                                             plan.in_stage("")),
                 (Artifact(source, SOURCE),)),
            Step("distcheck", main, plan.script("distcheck", plan.in_stage(source),
                                                "yes" if facts.tests else "no",
                                                f"/src/{plan.WORK}/logs/distcheck.xml"),
                 (), reads=(source,))]


def page(release: Plan, tables: Tables, directory: Optional[Path]) -> List[Section]:
    return [Section("more-source", "", "", ((*MORE, (
        ("the source of this release, exactly the files of its commit",
         release.of(SOURCE)[0].name),)),))]


FORMAT = Format(steps, page)

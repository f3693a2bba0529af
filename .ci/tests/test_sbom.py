"""The bills of materials that the release wrote beside each binary
download, checked in the build environment of this machine's Debian
release, which has CycloneDX's own validator (.ci/sbom-check.py)."""

from pathlib import Path

from processes import environ, run
from project import SHIP, SOURCE, Project
from ship.words import plan


def test_one_valid_bill_per_binary_download(release: Path, project: Project) -> None:
    """Each download that the plan says holds a program has its bill, and
    there is no other bill."""
    made = plan.read(SOURCE / plan.PLAN)
    downloads = sorted(artifact.name for artifact in made.artifacts() if artifact.program)
    boms = sorted(str(path.relative_to(release)).removesuffix(".cdx.json")
                  for path in release.rglob("*.cdx.json"))
    assert downloads == boms
    assert all((release / name).is_file() for name in downloads)
    run(SHIP + ["run", f"linux-{project.host}", "python3", ".ci/sbom-check.py", plan.PLAN,
                str(release.relative_to(SOURCE)), *(f"{name}.cdx.json" for name in boms)],
        env=environ(FRIDAY13_OFFLINE="1"))

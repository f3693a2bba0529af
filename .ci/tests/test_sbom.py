"""The bills of materials that the release wrote beside each binary
download, checked in the build environment of this machine's Debian
release, which has CycloneDX's own validator (.ci/sbom-check.py)."""

from pathlib import Path

from processes import environ, run
from project import SHIP, Project


def test_one_valid_bill_per_binary_download(release: Path, project: Project) -> None:
    patterns = ("*.deb", "*-linux-*.tar.gz", "*.zip", "*.rpm", "*-oci.tar", "*.pkg.tar.zst")
    downloads = sorted(path.name for pattern in patterns for path in release.glob(pattern))
    boms = sorted(path.name.removesuffix(".cdx.json") for path in release.glob("*.cdx.json"))
    assert downloads == boms
    run(SHIP + ["run", f"linux-{project.host}", "python3", ".ci/sbom-check.py", project.version,
                *(f"build/release/{name}.cdx.json" for name in boms)],
        env=environ(FRIDAY13_OFFLINE="1"))

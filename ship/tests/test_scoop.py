"""The Scoop manifest as a bucket's checkver and autoupdate read it: where
this release is published, they find the next one and its zip's SHA-256."""

import re
from typing import Any, Dict

from ship import tables
from ship.formats import metadata, scoop
from ship.release import assembly
from ship.words import plan

HOME, BASE = "https://friday13.example", "https://dl.friday13.example/releases"
DEB = metadata.Metadata("count the Fridays", " More.", "The authors <a@friday13.example>",
                        HOME)


def manifest(version: str) -> Dict[str, Any]:
    release = assembly.make(tables.load(), plan.Facts(
        version, "c0ffee", 1, "amd64", HOME, BASE, "", "", (("trixie", "2.41-12"),)))
    return scoop.manifest(release, DEB, "MIT", "0" * 64)


def test_a_bucket_finds_the_next_release_where_this_one_is_published() -> None:
    this, later = manifest("1.0.0"), manifest("1.2.10")
    assert (this["version"], this["homepage"]) == ("1.0.0", HOME)
    zipped = later["architecture"]["64bit"]["url"]
    assert zipped.startswith(f"{BASE}/") and zipped.endswith("-1.2.10-win64.zip")
    # The later release's SHA256SUMS, as sha256sum writes it.
    sums = f"{'1' * 64}  friday13-1.2.10.tar.gz\n{'2' * 64}  {zipped.rpartition('/')[2]}\n"
    assert this["checkver"]["url"] == f"{BASE}/SHA256SUMS"
    found = re.search(this["checkver"]["regex"], sums)
    assert found and found.group(1) == "1.2.10"
    # What autoupdate writes, with Scoop's variables of that version.
    update = this["autoupdate"]
    url = update["architecture"]["64bit"]["url"].replace("$version", "1.2.10")
    assert url == zipped
    assert update["extract_dir"].replace("$version", "1.2.10") == later["extract_dir"]
    hashed = update["architecture"]["64bit"]["hash"]
    assert hashed["url"].replace("$baseurl", url.rpartition("/")[0]) == f"{BASE}/SHA256SUMS"
    pattern = hashed["regex"].replace("$sha256", "([a-fA-F0-9]{64})").replace(
        "$basename", re.escape(url.rpartition("/")[2]))
    found = re.search(pattern, sums)
    assert found and found.group(1) == "2" * 64

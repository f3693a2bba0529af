"""The apt sources that friday13 hands out: the deb822 file a user installs
in /etc/apt/sources.list.d/ to take friday13 from the release's repository,
signed by the key of the keyring installed in /usr/share/keyrings/."""

from dataclasses import dataclass
from pathlib import Path
from typing import Tuple

from debian.deb822 import Deb822

from ship import plan, tables


@dataclass(frozen=True)
class Sources:
    uris: Tuple[str, ...]
    suites: Tuple[str, ...]
    components: Tuple[str, ...]
    signed_by: str
    types: Tuple[str, ...] = ("deb",)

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
    return Sources(uris=(url,), suites=(plan.APT_SUITE,), components=(plan.APT_COMPONENT,),
                   signed_by=f"/usr/share/keyrings/{keyring}")


def step(path: Path, _: str) -> None:
    """The release's step that writes the sources file, by the plan at
    path."""
    release = plan.read(path)
    keyring, sources = tables.load().downloads.files("apt", release.facts.version)
    (plan.staging(path) / sources).write_text(
        repository(release.facts.url, keyring).render(), encoding="utf-8")

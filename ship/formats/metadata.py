"""What every package of friday13 says of it, taken from the .deb, which
the build describes (cmake/packaging.cmake), and from the notices: its
synopsis and extended description, its maintainer, homepage and
dependencies, read with python3-debian's DebFile and PkgRelation, and the
licences of the libraries linked into its programs."""

import email.utils
import tarfile
from dataclasses import dataclass
from pathlib import Path
from typing import List, Tuple

from debian.arfile import ArError
from debian.deb822 import Deb822, PkgRelation
from debian.debfile import DebError, DebFile

from ship.words import libraries as listed
from ship.log import die


@dataclass(frozen=True)
class Metadata:
    synopsis: str
    extended: str          # as the .deb has it: each line after a space, " ." a blank one
    maintainer: str
    homepage: str

    @property
    def publisher(self) -> str:
        """The maintainer's name, without the address."""
        return email.utils.parseaddr(self.maintainer)[0] or self.maintainer


def control(deb: Path) -> Deb822:
    """The .deb's control fields."""
    try:
        fields: Deb822 = DebFile(str(deb)).debcontrol()
    except (OSError, ArError, DebError) as error:
        die(f"release: {deb} cannot be read as a .deb: {error}")
    return fields


def depends(fields: Deb822) -> Tuple[str, ...]:
    """The Depends field of a .deb's control fields, one dependency each."""
    field = fields.get("Depends", "").strip()
    return tuple(PkgRelation.str([group]) for group in PkgRelation.parse_relations(field)) \
        if field else ()


def read(deb: Path) -> Metadata:
    """What the .deb says of friday13."""
    fields = control(deb)
    missing = [name for name in ("Description", "Maintainer", "Homepage") if not fields.get(name)]
    if missing:
        die(f"release: {deb} has no {', '.join(missing)}")
    synopsis, _, extended = fields["Description"].partition("\n")
    return Metadata(synopsis, extended, fields["Maintainer"], fields["Homepage"])


def tarball_notices(path: Path) -> str:
    """The NOTICES.txt of the tarball at path."""
    with tarfile.open(path) as archive:
        return tar_notices(archive, path.name)


def tar_notices(archive: tarfile.TarFile, where: str) -> str:
    """The text of the NOTICES.txt in archive, of the download where."""
    member = next((m for m in archive.getmembers() if m.name.endswith("/NOTICES.txt")), None)
    extracted = archive.extractfile(member) if member else None
    if extracted is None:
        die(f"release: {where} holds no NOTICES.txt")
    return extracted.read().decode()


def licences(*libraries: Path) -> List[str]:
    """The SPDX expressions of friday13 and of every library linked into
    the programs whose .libraries lists are given, each once."""
    found = [listed.LICENCE]
    for library in (library for path in libraries for library in listed.read_libraries(path)):
        if library.licence not in found:
            found.append(library.licence)
    return found


def licence(*libraries: Path) -> str:
    """All of licences in one SPDX expression, which names each licence once:
    the terms of an expression of ANDs alone are taken apart, and any other
    expression is one term, in parentheses where it has an OR."""
    terms: List[str] = []
    for expression in licences(*libraries):
        whole = " OR " in expression or "(" in expression
        for term in [expression] if whole else expression.split(" AND "):
            term = f"({term})" if " OR " in term else term
            if term not in terms:
                terms.append(term)
    return " AND ".join(terms)

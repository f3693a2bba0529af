"""The bills of materials that the release wrote beside each binary
download: each valid CycloneDX 1.6 by the schemas that CycloneDX publishes
(.ci/schemas/cyclonedx-1.6/, as CycloneDX's own validator takes them), and
naming what its download holds, checked in the build environment of this
machine's Debian release, which reads every format (.ci/sbom-check.py)."""

import json
from pathlib import Path
from typing import Any, Dict

import jsonschema

from processes import environ, run
from project import SHIP, SOURCE, Project
from ship.words import plan

SCHEMAS = SOURCE / ".ci/schemas/cyclonedx-1.6"
# Where the schema finds the two that it refers to.
PREFIX = "http://cyclonedx.org/schema/"


def validator() -> jsonschema.Draft7Validator:
    """CycloneDX 1.6's schema, the formats that it names checked."""
    loaded = {path.name: json.loads(path.read_text()) for path in SCHEMAS.glob("*.json")}
    bom = loaded.pop("bom-1.6.SNAPSHOT.schema.json")
    resolver = jsonschema.RefResolver.from_schema(
        bom, store={f"{PREFIX}{name}": schema for name, schema in loaded.items()})
    return jsonschema.Draft7Validator(bom, resolver=resolver,
                                      format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)


def test_one_valid_bill_per_binary_download(release: Path, project: Project) -> None:
    """Each download that the plan says holds a program has its bill, and
    there is no other bill; each valid, and one changed no longer."""
    made = plan.read(SOURCE / plan.PLAN)
    downloads = sorted(artifact.name for artifact in made.artifacts() if artifact.program)
    boms = sorted(str(path.relative_to(release)).removesuffix(".cdx.json")
                  for path in release.rglob("*.cdx.json"))
    assert downloads == boms
    assert all((release / name).is_file() for name in downloads)
    schema = validator()
    for name in boms:
        bill: Dict[str, Any] = json.loads((release / f"{name}.cdx.json").read_text())
        problems = [error.message for error in schema.iter_errors(bill)]
        assert problems == [], name
    # A kind that CycloneDX has not, a field that it does not know.
    bill["components"][0]["type"] = "program"
    bill["metadata"]["colour"] = "red"
    assert len(list(schema.iter_errors(bill))) == 2
    run(SHIP + ["run", f"linux-{project.host}", "python3", ".ci/sbom-check.py", plan.PLAN,
                str(release.relative_to(SOURCE)), *(f"{name}.cdx.json" for name in boms)],
        env=environ(FRIDAY13_OFFLINE="1"))

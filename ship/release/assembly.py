"""The plan of a release assembled from the package formats that
ship/formats/ lists: every format's steps, beside each binary download its
bill of materials, then the build record, the download page and what lists
them all; what the rows of cmake/downloads.txt name in it; and what is
wrong with it. The words it is made of are ship/words/plan.py's."""

import dataclasses
import re
from typing import Dict, List, Optional

from ship.formats import FORMATS
from ship.release import page, record, sbom
from ship.words import sums
from ship.words.plan import (BOM, LISTS, PAGE, RECORD, RECORDED, SHOWN, SIGNATURE, SUMMED, SUMS,
                             Artifact, Facts, Plan, Step, action_step, sign, unlisted)
from ship.tables import Tables


def make(tables: Tables, facts: Facts) -> Plan:
    """The whole release of the tables and facts, as data: every format's
    steps, the bills of their binary downloads, and what lists them all,
    each after the steps that write what it reads."""
    main = tables.architecture(facts.host).suite
    steps = [step for format in FORMATS for step in format.steps(tables, facts, main)]
    steps += bills(steps, main)
    return Plan(facts, tuple(ordered(steps + lists(tables, facts, main))))


def bills(steps: List[Step], main: str) -> List[Step]:
    """Beside each binary download its bill of materials, from the libraries
    that the notices found in its program."""
    return [action_step(f"sbom-{download.name.replace('/', '-')}", main, sbom.action,
                        (Artifact(f"{download.name}.cdx.json", BOM, download.target,
                                  describes=download.name),), download.name,
                        reads=(download.name,))
            for step in steps for download in step.writes if download.program]


def lists(tables: Tables, facts: Facts, main: str) -> List[Step]:
    """What lists the release's files: the build record, the download page,
    SHA256SUMS and, with a key, its signature."""
    buildinfo = tables.downloads.one("buildinfo", facts.version)
    made = [action_step("record", "", record.action,
                        (Artifact(buildinfo, RECORD, recorded=False),), reads=(RECORDED,)),
            action_step("download-page", main, page.action,
                        (Artifact("index.html", PAGE, shown=False, recorded=False),),
                        reads=(SHOWN,)),
            action_step("checksums", main, sums.action,
                        (unlisted("SHA256SUMS", SUMS),), reads=(SUMMED,))]
    if facts.key:
        made.append(Step("signature", "", sign(facts, "SHA256SUMS"),
                         (unlisted("SHA256SUMS.asc", SIGNATURE),), reads=("SHA256SUMS",)))
    return made


def writes(step: Step, entry: str) -> bool:
    """Whether step writes what entry of another step's reads names."""
    return entry == step.name or any(
        entry in (artifact.name, artifact.kind) or getattr(artifact, LISTS.get(entry, ""), False)
        for artifact in step.writes)


def ordered(steps: List[Step]) -> List[Step]:
    """The steps, each after those that write what it reads, in the order
    they were declared where that allows; a circle's, as they are, last."""
    placed = [dataclasses.replace(step, after=tuple(
        other.name for other in steps
        if other.name != step.name and any(writes(other, entry) for entry in step.reads)))
        for step in steps]
    done: List[str] = []
    order: List[Step] = []
    while len(order) < len(placed):
        ready = next((step for step in placed
                      if step.name not in done and set(step.after) <= set(done)), None)
        if ready is None:
            return order + [step for step in placed if step.name not in done]
        order.append(ready)
        done.append(ready.name)
    return order


def expected(tables: Tables, release: Plan) -> Dict[str, List[str]]:
    """Each row of cmake/downloads.txt and the files of the release that it
    names, in the order of the steps that write them."""
    rows: Dict[str, List[str]] = {row: [] for row, _ in tables.downloads.rows}
    for artifact in release.artifacts():
        if row := tables.downloads.row_of(artifact.name, release.facts.version):
            rows[row].append(artifact.name)
    return rows


def problems(tables: Tables, plan: Plan) -> List[str]:
    """What is wrong with the plan: a file of a row of the tables that names
    none of a release signed both ways, a file written twice, a step that starts after
    one that is not before it, a bill not beside its download or of another
    program's, a download without its bill, a step whose name has a /."""
    found = []
    writers: Dict[str, List[str]] = {}
    for step in plan.steps:
        for artifact in step.writes:
            writers.setdefault(artifact.name, []).append(step.name)
    found += [f"{name} is written by {', '.join(steps)}" for name, steps in writers.items()
              if len(steps) > 1]
    found += [f"the step {step.name} has a / in its name, which its log's file cannot have"
              for step in plan.steps if "/" in step.name]
    # A release signed both ways holds a file of each of every row's.
    if plan.facts.key and plan.facts.code_signing:
        found += [f"{file} of the row {row} of cmake/downloads.txt names no file of the release"
                  for row, file, pattern in tables.downloads.patterns(plan.facts.version)
                  if not any(re.fullmatch(pattern, name) for name in writers)]
    found += order_problems(plan)
    found += [problem for bill in plan.of(BOM) for problem in bill_problems(plan, bill)]
    described = [bill.describes for bill in plan.of(BOM)]
    found += [f"{download.name} has {described.count(download.name)} bills of materials"
              for download in plan.artifacts()
              if download.program and described.count(download.name) != 1]
    return found


def order_problems(plan: Plan) -> List[str]:
    """A step that reads what no other step writes, or a list that holds
    what it writes, or that waits for one that is not before it: in a
    circle of steps that wait for each other."""
    found = [f"{step.name} reads {entry}, which no other step writes"
             for step in plan.steps for entry in step.reads
             if not any(writes(other, entry) for other in plan.steps if other is not step)]
    found += [f"{artifact.name} is in the list {entry} that its own step {step.name} reads"
              for step in plan.steps for entry in step.reads if entry in LISTS
              for artifact in step.writes if getattr(artifact, LISTS[entry])]
    seen: List[str] = []
    for step in plan.steps:
        if not set(step.after) <= set(seen):
            found.append(f"{step.name} waits for {', '.join(sorted(set(step.after) - set(seen)))}, "
                         "which wait for it: a circle")
        seen.append(step.name)
    return found


def bill_problems(plan: Plan, bill: Artifact) -> List[str]:
    download: Optional[Artifact] = next(
        (artifact for artifact in plan.artifacts() if artifact.name == bill.describes), None)
    if download is None or not download.program:
        return [f"{bill.name} describes {bill.describes!r}, which is no binary download"]
    if bill.name != f"{download.name}.cdx.json":
        return [f"{bill.name} is not beside {download.name}, which it describes"]
    if bill.target != download.target:
        return [f"{bill.name} is of {bill.target}'s program, and {download.name} of "
                f"{download.target}'s"]
    return []

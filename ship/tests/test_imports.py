"""How the machinery's modules import one another: the words of the plan
import no format, the formats are reached only through the one place that
lists them, and no module imports inside a function to get round a
circle."""

import ast
from typing import Dict, Iterator, List, Set, Tuple

from ship import formats
from ship.tests import sources

modules = sources.modules


def imports(tree: ast.AST) -> Iterator[Tuple[ast.stmt, List[str]]]:
    """Each import in tree, with the machinery's own modules that it names."""
    for node, names in sources.imports(tree):
        yield node, [name for name in names if name.startswith("ship")]


def reached(name: str, found: Dict[str, ast.Module]) -> Set[str]:
    """The machinery's modules that importing name imports, name's packages'
    included."""
    seen: Set[str] = set()
    waiting = [name]
    while waiting:
        module = waiting.pop()
        if module in seen or module not in found:
            continue
        seen.add(module)
        parts = module.split(".")
        waiting += [".".join(parts[:end]) for end in range(1, len(parts))]
        waiting += [named for _, names in imports(found[module]) for named in names]
    return seen


def test_the_words_of_the_plan_import_no_format() -> None:
    found = modules()
    for words in ("ship.release.plan", "ship.release.libraries"):
        assert not [module for module in reached(words, found)
                    if module.startswith("ship.formats")], words


def test_the_formats_are_reached_only_through_the_list_of_them() -> None:
    listed = {f"ship.formats.{name}" for name in vars(formats) if not name.startswith("_")
              and f"ship.formats.{name}" not in modules()}
    wrong = [(module, names) for module, tree in modules().items()
             if module.startswith(("ship.release", "ship.environments"))
             for _, names in imports(tree)
             if any(name.startswith("ship.formats.") and name not in listed for name in names)]
    assert wrong == []


def test_no_module_imports_the_machinery_inside_a_function() -> None:
    """But the commands', which import what each needs once the machine has
    been checked for it."""
    inside = [(module, function.name, node.lineno) for module, tree in modules().items()
              if module != "ship.__main__"
              for function in ast.walk(tree) if isinstance(function, ast.FunctionDef)
              for node, names in imports(function) if names]
    assert inside == []


def test_a_format_module_is_found_by_the_checks() -> None:
    """The checks above see a format module's import where there is one."""
    tree = ast.parse("from ship.formats import apt\nfrom ship.formats import FORMATS\n")
    named = [names for _, names in imports(tree)]
    assert named == [["ship.formats", "ship.formats.apt"],
                     ["ship.formats", "ship.formats.FORMATS"]]

"""How the machinery's modules import one another: by floors, no module
importing one above its own (the words of the plan at the bottom, so they
import no format), the formats reached only through the one place that
lists them, and no module importing inside a function to get round a
circle."""

import ast
from typing import Iterator, List, Tuple

from ship.tests import sources

modules = sources.modules


def imports(tree: ast.AST) -> Iterator[Tuple[ast.stmt, List[str]]]:
    """Each import in tree, with the machinery's own modules that it names."""
    for node, names in sources.imports(tree):
        yield node, [name for name in names if name.startswith("ship")]


# The floors of the machinery, from the bottom: a module imports only
# from its own floor and those below it.
FLOORS = (("ship.log",), ("ship.settings", "ship.tables", "ship.locks"), ("ship.words",),
          ("ship.config", "ship.run"), ("ship.environments",), ("ship.formats",),
          ("ship.release",), ("ship.__main__",))


def floor(module: str) -> int:
    """The floor of a module, by its package; -1 for the top package
    itself, which holds nothing."""
    if module == "ship":
        return -1
    found = [number for number, packages in enumerate(FLOORS) for package in packages
             if module == package or module.startswith(f"{package}.")]
    assert found, f"{module} is on no floor of FLOORS"
    return found[0]


def test_no_module_imports_one_on_a_floor_above_its_own() -> None:
    found = modules()
    upward = [(module, named) for module, tree in found.items()
              for _, names in imports(tree) for named in names
              if floor(named) > floor(module)]
    assert upward == []
    assert all(floor(module) >= 0 for module in found if module != "ship")


def test_the_formats_are_reached_only_through_the_list_of_them() -> None:
    """Above the formats, by FORMATS and what the package derives from it;
    a helper beside them that is no format (authenticode) is imported as
    any module is."""
    found = modules()
    declared = {module for module, tree in found.items() if module.startswith("ship.formats.")
                and any(isinstance(node, ast.Assign) and any(
                    isinstance(target, ast.Name) and target.id == "FORMAT"
                    for target in node.targets) for node in tree.body)}
    assert len(declared) > 10
    wrong = [(module, names) for module, tree in found.items()
             if module.startswith(("ship.release", "ship.environments"))
             for _, names in imports(tree) if set(names) & declared]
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

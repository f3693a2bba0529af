"""The machinery's own Python source as its tests read it: every module but
the tests, parsed, by its dotted name, and what each import names."""

import ast
from typing import Dict, Iterator, List, Tuple

from ship import config


def modules() -> Dict[str, ast.Module]:
    """Every module of the machinery but its tests, by its dotted name."""
    found = {}
    for path in (config.SOURCE / "ship").rglob("*.py"):
        parts = path.relative_to(config.SOURCE).with_suffix("").parts
        if "tests" not in parts:
            name = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
            found[name] = ast.parse(path.read_text(encoding="utf-8"))
    return found


def imports(tree: ast.AST) -> Iterator[Tuple[ast.stmt, List[str]]]:
    """Each import in tree, with the modules it names (from ship.formats
    import apt names ship.formats and ship.formats.apt); a relative one
    names none."""
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            yield node, [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            yield node, [node.module] + [f"{node.module}.{alias.name}" for alias in node.names]

"""The package's layers import downwards only, and only the kernel modules reach the extension.

Checked statically on the import statements that run when a module is imported (those at
module level, including inside top-level ``if``/``try`` blocks); an import inside a function runs
only when the function is called and is how an upper-layer class with a fixed home is reached
from below.
"""

import ast
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1] / "src" / "quilta_ts_libs"

# Lowest first: a module may import, at module level, modules of its own layer and below.
LAYERS = [
    ("_native", "_kernels"),
    ("utils",),
    ("deps.pavi",),
    ("deps.vorn",),
    ("vorn", "sklearn", "tessmar", "transforms", "anomaly_detection"),
]


def _modules():
    mods = {}
    for path in PACKAGE.rglob("*.py"):
        parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
        is_package = parts[-1] == "__init__"
        if is_package:
            parts = parts[:-1]
        mods[".".join(parts)] = (path, is_package)
    return mods


MODULES = _modules()


def _import_targets(name, path, is_package, at_import_only=True):
    package = name if is_package else name.rsplit(".", 1)[0]
    found = set()

    def visit(body):
        for node in body:
            if isinstance(node, ast.Import):
                found.update(alias.name for alias in node.names)
            elif isinstance(node, ast.ImportFrom):
                if node.level:
                    base = package.split(".")[: len(package.split(".")) - node.level + 1]
                    target = ".".join(base + ([node.module] if node.module else []))
                else:
                    target = node.module
                found.add(target)
                found.update(f"{target}.{alias.name}" for alias in node.names)
            elif isinstance(node, (ast.If, ast.Try, ast.With)):
                for field in ("body", "orelse", "finalbody"):
                    visit(getattr(node, field, []))
                for handler in getattr(node, "handlers", []):
                    visit(handler.body)
            elif not at_import_only and hasattr(node, "body"):
                visit(list(ast.iter_child_nodes(node)))

    tree = ast.parse(path.read_text(encoding="utf-8"))
    visit(tree.body)
    return {t for t in found if t and t.split(".")[0] == "quilta_ts_libs"} - {name}


def _layer(module):
    rest = module[len("quilta_ts_libs."):] if module.startswith("quilta_ts_libs.") else ""
    for level, prefixes in enumerate(LAYERS):
        if any(rest == p or rest.startswith(p + ".") for p in prefixes):
            return level
    return None


def _closure(start):
    """Every module of the package that importing `start` loads, beyond the packages that
    contain it (which are being imported already when it runs)."""
    parts = start.split(".")
    seen, todo = {".".join(parts[:i]) for i in range(1, len(parts))}, [start]
    while todo:
        module = todo.pop()
        parts = module.split(".")
        for i in range(1, len(parts) + 1):
            name = ".".join(parts[:i])
            if name in MODULES and name not in seen:
                seen.add(name)
                todo.extend(_import_targets(name, *MODULES[name]))
    return seen - {".".join(parts[:i]) for i in range(1, len(parts))}


@pytest.mark.parametrize("level", range(len(LAYERS) - 1), ids=lambda i: "+".join(LAYERS[i]))
def test_lower_layers_load_nothing_above_them(level):
    offenders = {}
    for module in MODULES:
        if _layer(module) != level:
            continue
        above = sorted(m for m in _closure(module) if (_layer(m) or 0) > level)
        if above:
            offenders[module] = above
    assert offenders == {}


def test_the_engine_internals_import_no_public_engine_class_at_load():
    internals = [m for m in MODULES if m.startswith("quilta_ts_libs.deps.pavi._engine")]
    offenders = {
        m: sorted(t for t in _closure(m) if t.startswith("quilta_ts_libs.deps.pavi")
                  and not t.startswith("quilta_ts_libs.deps.pavi._engine")
                  and t != "quilta_ts_libs.deps.pavi")
        for m in internals
    }
    assert {m: v for m, v in offenders.items() if v} == {}


def test_engine_modules_form_no_import_circle():
    graph = {
        m: {t for t in _import_targets(m, *MODULES[m]) if t in MODULES and t != m}
        for m in MODULES if m.startswith("quilta_ts_libs.deps.pavi")
    }
    # A package importing its own children is how packages are built; a child going back up to
    # the package (or any other loop) is a circle.
    state, circles = {}, []

    def walk(node, stack):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                circles.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                walk(nxt, stack)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            walk(node, [])
    assert circles == []


def test_only_the_kernel_modules_import_the_extension():
    users = sorted(
        m for m, (path, is_package) in MODULES.items()
        if not m.startswith("quilta_ts_libs._kernels")
        and any(t == "quilta_ts_libs._native" or t.startswith("quilta_ts_libs._native.")
                for t in _import_targets(m, path, is_package, at_import_only=False))
    )
    assert users == []

"""The rule for tests whose optional stack is missing: a skip naming the extra elsewhere, a
failure under CI, whose set-up installs the extras; and the table of stacks kept true against
pyproject.toml and the Makefile."""

import importlib
import importlib.metadata
import importlib.util
import re
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

import pytest
from packaging.requirements import Requirement

import optional_stacks

ROOT = Path(__file__).resolve().parent.parent


def _extras():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    return project["optional-dependencies"]


def _requirement_names(extra, extras, seen=()):
    """Distribution names an extra brings, following `quilta_ts_libs[other]` inclusions."""
    names = set()
    for text in extras[extra]:
        req = Requirement(text)
        if req.name.replace("_", "-") == "quilta-ts-libs":
            for inner in req.extras - set(seen):
                names |= _requirement_names(inner, extras, seen + (extra,))
        else:
            names.add(req.name.lower().replace("_", "-"))
    return names


def test_every_module_comes_from_its_extra():
    extras = _extras()
    distributions = importlib.metadata.packages_distributions()
    for extra, modules in optional_stacks.STACKS.items():
        brought = _requirement_names(extra, extras)
        for module in modules:
            if importlib.util.find_spec(module) is None:
                # not installed here: the module's name must then be the distribution's
                assert module.lower().replace("_", "-") in brought, (extra, module)
                continue
            owners = {d.lower().replace("_", "-") for d in distributions.get(module, [module])}
            assert owners & brought, f"{module} (from {owners}) is not a requirement of [{extra}]"


def test_the_test_set_up_installs_every_extra_that_fails_under_ci():
    makefile = (ROOT / "Makefile").read_text()
    listed = set(re.search(r"^EXTRAS_test := \[([^\]]*)\]", makefile, re.M).group(1).split(","))
    extras = _extras()
    installed = set(listed)
    for extra in listed:  # extras that a listed extra includes come along
        installed |= {e for r in extras[extra] for e in Requirement(r).extras
                      if Requirement(r).name.replace("_", "-") == "quilta-ts-libs"}
    assert set(optional_stacks.TEST_EXTRAS) == installed


def _hide(monkeypatch, module):
    real_find, real_import = importlib.util.find_spec, importlib.import_module

    def find(name, *args):
        return None if name.split(".")[0] == module else real_find(name, *args)

    def load(name, *args):
        if name.split(".")[0] == module:
            raise ModuleNotFoundError(f"No module named {module!r}")
        return real_import(name, *args)

    monkeypatch.setattr(importlib.util, "find_spec", find)
    monkeypatch.setattr(importlib, "import_module", load)


@pytest.mark.parametrize("call", [
    lambda: optional_stacks.need("torch", "torch"),
    lambda: optional_stacks.require("torch", "torch"),
    lambda: optional_stacks.needs("torch", "torch"),
], ids=["need", "require", "needs"])
def test_a_hidden_stack_fails_under_ci(monkeypatch, call):
    _hide(monkeypatch, "torch")
    monkeypatch.setenv("CI", "true")
    with pytest.raises(pytest.fail.Exception, match=r"torch .*\[torch\].*set-up is broken"):
        call()


@pytest.mark.parametrize("call", [
    lambda: optional_stacks.need("torch", "torch"),
    lambda: optional_stacks.require("torch", "torch"),
], ids=["need", "require"])
def test_a_hidden_stack_skips_with_its_extra_elsewhere(monkeypatch, call):
    _hide(monkeypatch, "torch")
    monkeypatch.delenv("CI", raising=False)
    with pytest.raises(pytest.skip.Exception, match=r"pip install \.\[torch\]"):
        call()
    mark = optional_stacks.needs("torch", "torch")
    assert mark.args == (True,) and "pip install .[torch]" in mark.kwargs["reason"]


def test_an_extra_the_set_up_does_not_install_only_skips(monkeypatch):
    monkeypatch.setitem(optional_stacks.STACKS, "bench_only", ("no_such_module_here",))
    monkeypatch.setenv("CI", "true")
    with pytest.raises(pytest.skip.Exception):
        optional_stacks.require("bench_only", "no_such_module_here")


def test_a_module_not_in_the_table_is_a_mistake_of_the_test():
    with pytest.raises(KeyError, match="not listed"):
        optional_stacks.require("dl", "torch")


def test_a_suite_with_a_stack_hidden_fails_under_ci(tmp_path):
    """A whole pytest run in a child, as CI runs it, with a module-level need on a stack that
    is hidden from the child's imports: the run fails instead of skipping."""
    (tmp_path / "hide.py").write_text(textwrap.dedent("""
        import sys
        class Hide:
            def find_spec(self, name, path=None, target=None):
                if name.split(".")[0] == "nltk":
                    raise ModuleNotFoundError("No module named 'nltk'")
        sys.meta_path.insert(0, Hide())
    """))
    (tmp_path / "test_hidden.py").write_text(textwrap.dedent("""
        import hide  # noqa: F401
        import optional_stacks
        nltk = optional_stacks.need("causal", "nltk")
        def test_uses_it():
            assert nltk
    """))
    env_paths = [str(tmp_path), str(Path(__file__).parent)]
    for ci, code in (("true", 2), ("", 5)):  # 2: an error at collection; 5: all skipped
        run = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "no:xdist",
             "--rootdir", str(tmp_path), str(tmp_path / "test_hidden.py")],
            capture_output=True, text=True, cwd=tmp_path, timeout=300,
            env={"PATH": "/usr/bin:/bin", "CI": ci, "PYTHONPATH": ":".join(env_paths + sys.path)},
        )
        assert run.returncode == code, run.stdout + run.stderr
        assert ("the set-up is broken" in run.stdout) == bool(ci), run.stdout

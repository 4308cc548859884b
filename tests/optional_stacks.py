"""Optional stacks the tests use, and the one rule for a test whose stack is missing.

Outside CI a missing stack skips the test with the extra that brings it. Under CI (`CI=true`) it
fails: `make test` installs every extra of `TEST_EXTRAS`, so a missing stack there is a broken
set-up, and skipping would switch a part of the suite off unnoticed.

`need(extra, module)` imports and returns the module; `require(extra, *modules)` checks that the
modules are installed without importing them (TensorFlow costs seconds at collection, and some
tests load it only in a child interpreter); `needs(extra, *modules)` is the same check as a mark
for tests and modules; `need_spark()` also wants a Java runtime.
"""

import importlib
import importlib.util
import os

import pytest

# Extra -> the modules that the tests import from it. `tests/test_optional_stacks.py` checks
# every module against the extra's requirements in pyproject.toml.
STACKS = {
    "test": ("pyspark", "pyarrow", "ray", "boto3", "moto", "trustme", "rapidfuzz", "fuse"),
    "dl": ("tensorflow", "keras", "scikeras", "h5py"),
    "incident": ("tensorflow", "tf_keras", "tflearn", "h5py", "openpyxl", "matplotlib"),
    "torch": ("torch",),
    "causal": ("nltk", "graphviz"),
    "reference": ("tslearn", "dcor", "tbats", "pmdarima", "pyriemann", "pybnesian"),
    "reports": ("IPython", "matplotlib"),
}

# The extras that `make test` installs (the Makefile's EXTRAS_test, with what they include).
TEST_EXTRAS = ("test", "dl", "incident", "reference", "torch", "causal", "reports")


def in_ci():
    return os.environ.get("CI", "").strip().lower() in ("true", "1")


def _check_named(extra, modules):
    if extra not in STACKS:
        raise KeyError(f"unknown extra {extra!r}; known: {sorted(STACKS)}")
    unknown = [m for m in modules if m.split(".")[0] not in STACKS[extra]]
    if unknown:
        raise KeyError(f"{unknown} are not listed under the extra {extra!r} in STACKS")


def missing_reason(extra, *modules):
    """Why the modules cannot be used here, or None when all are installed (nothing imported)."""
    _check_named(extra, modules)
    absent = [m for m in modules if importlib.util.find_spec(m.split(".")[0]) is None]
    if not absent:
        return None
    return f"{', '.join(absent)} not installed (pip install .[{extra}])"


def _missing(reason, extra):
    if in_ci() and extra in TEST_EXTRAS:
        pytest.fail(f"{reason}, but the test set-up installs the extra {extra!r}: the set-up is broken",
                    pytrace=False)
    pytest.skip(reason, allow_module_level=True)


def require(extra, *modules):
    """Skips (fails under CI) unless every module is installed; imports none of them."""
    reason = missing_reason(extra, *modules)
    if reason is not None:
        _missing(reason, extra)


def need(extra, module):
    """The imported module; skips (fails under CI) when it cannot be imported."""
    _check_named(extra, (module,))
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        _missing(f"{module} cannot be imported ({exc}; pip install .[{extra}])", extra)


def needs(extra, *modules):
    """A mark: the test (or module, as `pytestmark`) skips without the modules, and under CI
    the missing stack fails the run when the mark is made (at collection)."""
    reason = missing_reason(extra, *modules)
    if reason is not None and in_ci() and extra in TEST_EXTRAS:
        _missing(reason, extra)
    return pytest.mark.skipif(reason is not None, reason=reason or "")


def need_spark():
    """Skips (fails under CI) unless PySpark and a Java runtime are there for a local master."""
    from quilta_ts_libs.deps.vorn.pipeline.execution_types import _spark_context

    require("test", "pyspark", "pyarrow")
    reason = _spark_context.missing_spark_reason()
    if reason is not None:
        _missing(reason, "test")

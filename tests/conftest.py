"""Fixtures shared by the whole suite."""

import gc
import os
import sys

import pytest

try:  # what pytest evaluated of a test's xfail marks (an internal name, so looked up with care)
    from _pytest.skipping import xfailed_key
except ImportError:
    xfailed_key = None

# Helper modules of the suite (optional_stacks) import by their plain names.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import optional_stacks  # noqa: E402


@pytest.fixture
def reference_peer():
    """`reference_peer("tslearn.metrics")`: the peer's module, or a skip when it is absent
    (a failure under CI for the peers of the reference extra, which the test set-up installs;
    peers of the benchmarks alone always skip when absent)."""

    def load(name):
        if name.split(".")[0] in optional_stacks.STACKS["reference"]:
            return optional_stacks.need("reference", name)
        return pytest.importorskip(name)

    return load


# The files that take longest, longest first (as measured on a parallel run): they are handed out
# before the other files.
LONGEST_FILES = (
    "tests/deps/belcar_ts/blocks/test_toolkit_forecasters.py",
    "tests/test_sklearn_conformance.py",
    "tests/deps/vorn/deep_learning/test_networks.py",
    "tests/deps/vorn/time_series/test_run_signal_outlier_families.py",
    "tests/deps/vorn/pipeline/execution_types/test_search_backends.py",
    "tests/test_native_engine_forecast.py",
    "tests/deps/vorn/pipeline/test_sequence_forecast.py",
    "tests/deps/vorn/utils/test_deep_space_paths.py",
    "tests/deps/pavi/ml/causal_modeling/examples/alert_study_flow/test_sequence_autoencoder.py",
    "tests/tavo/test_forecaster_operators.py",
    "tests/vorn/joint_optimizers/auto/test_leader_search.py",
    "tests/deps/pavi/ml/causal_modeling/examples/alert_study_flow/test_culprit_finder.py",
    "tests/deps/vorn/pipeline/test_outlier_search.py",
    "tests/deps/pavi/ml/causal_modeling/examples/alert_study_flow/test_incident_tools_chain.py",
    "tests/deps/pavi/ml/dl/test_multivariate_focus.py",
    "tests/deps/vorn/utils/test_numeric_space_paths.py",
)


def pytest_collection_modifyitems(config, items):
    """The longest files run first, then the other files holding a slow test, then the rest
    (their order is kept otherwise): a parallel run hands out whole files in the collected
    order, and a long file started last would keep one worker busy after the others have
    finished."""
    rank = {config.rootpath / name: i for i, name in enumerate(LONGEST_FILES)}
    slow_files = {item.path for item in items if item.get_closest_marker("slow") is not None}

    def order(item):
        if item.path in rank:
            return 0, rank[item.path]
        return (1 if item.path in slow_files else 2), 0

    items.sort(key=order)
    for item in items:
        if xfailed_key is not None and item.get_closest_marker("xfail") is not None:
            item.repr_failure = _ReprOfExpectedFailure(item, item.repr_failure)


def pytest_collection_finish(session):
    """What the collection made (the libraries every test file imports, the test modules, their
    parameters: over half a million objects that live until the end) is moved out of the
    collector's sight: a full collection, asked for by a test that checks what a drop leaves or
    started by the interpreter, then looks only at what the tests made since, instead of taking
    half a second each."""
    gc.freeze()


def pytest_unconfigure(config):
    # Back in sight for the collections at the interpreter's exit (the native extension reports
    # instances still alive then as leaks).
    gc.unfreeze()


class _ReprOfExpectedFailure:
    """The report of an expected failure is never shown: its traceback is rendered plainly (as
    `--tb=native` would) instead of with the source of every frame, which parses each frame's
    whole file (a fifth of a second for every xfailed scikit-learn check, whose frames lie in a module
    of thousands of lines). Any other failure of the test (an exception other than the one its
    mark expects, or with --runxfail) is rendered in full."""

    def __init__(self, item, full):
        self.item, self.full = item, full

    def __call__(self, excinfo):
        xfailed = self.item.stash.get(xfailed_key, None)
        raises = getattr(xfailed, "raises", None)
        expected = (xfailed is not None and not self.item.config.option.runxfail
                    and (raises is None or (isinstance(raises, (type, tuple)) and isinstance(excinfo.value, raises))))
        return excinfo.getrepr(style="native") if expected else self.full(excinfo)

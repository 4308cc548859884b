"""Every method of a block that hands its estimator a series reads a pandas frame (or series) the
same way: by label, in the order fitted on, further columns left out. Fitted on a frame of the
columns (a, b, c), each method answers a reordered or a wider frame as it answers (a, b, c), and as
the estimator answers the array of those columns."""

import importlib
import inspect
import pkgutil
import warnings

import numpy as np
import pandas as pd
import pytest

import quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection as detector_blocks

METHODS = ("predict", "decision_function", "anomaly_score", "score_samples", "transform", "inverse_transform")
FITTED = ["a", "b", "c"]
LAYOUTS = [["c", "b", "a"], ["a", "b", "c", "d"], ["d", "c", "b", "a"]]
_rng = np.random.default_rng(11)
VALUES = _rng.normal(size=(200, 4)) * [1.0, 3.0, 5.0, 2.0] + [0.0, 1.0, -2.0, 4.0]
FRAME = pd.DataFrame(VALUES, columns=["a", "b", "c", "d"])
TRAIN, NEW = FRAME.iloc[:140], FRAME.iloc[140:]


def _detector_classes():
    """Every outlier detector block of the package (the forecast-interval detectors, built on the
    engine forecaster, have tests of their own)."""
    found = []
    for info in pkgutil.iter_modules(detector_blocks.__path__):
        if info.name == "base":
            continue
        module = importlib.import_module(detector_blocks.__name__ + "." + info.name)
        for name, cls in sorted(vars(module).items()):
            if (inspect.isclass(cls) and cls.__module__ == module.__name__ and hasattr(cls, "_WRAPPED_CLASS")
                    and getattr(cls, "_TS_COL_PARAM", None) is None):
                found.append(cls)
    return found


DETECTORS = _detector_classes()


def _methods(block):
    return [name for name in METHODS if callable(getattr(block, name, None))]


def _answer(block, method, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.asarray(getattr(block, method)(X), dtype=float)


def test_the_detector_blocks_are_found():
    names = {cls.__name__ for cls in DETECTORS}
    assert {"AnomalyPCA", "ClosestPointAnomalyModel", "DetectorAdapter", "GraphQUIC", "HBOS"} <= names


@pytest.mark.parametrize("cls", DETECTORS, ids=lambda cls: cls.__name__)
def test_each_method_of_a_detector_block_reads_a_frame_by_label(cls):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        block = cls().fit(TRAIN[FITTED])
    methods = _methods(block)
    assert "predict" in methods
    for method in methods:
        # the array of the fitted columns, which reaches the estimator as it is
        expected = _answer(block, method, NEW[FITTED].to_numpy())
        np.testing.assert_allclose(_answer(block, method, NEW[FITTED]), expected, rtol=1e-9, equal_nan=True,
                                   err_msg=method)
        for layout in LAYOUTS:
            np.testing.assert_allclose(_answer(block, method, NEW[layout]), expected, rtol=1e-9, equal_nan=True,
                                       err_msg="{} of {}".format(method, layout))
        with pytest.raises(ValueError, match="lacks 'b'"):
            getattr(block, method)(NEW[["a", "c", "d"]])


@pytest.mark.parametrize("module, name", [("subspace_residual", "AnomalyPCA"),
                                          ("vorn_detector_adapter", "DetectorAdapter")])
def test_each_method_reads_a_pandas_series_as_a_one_column_frame(module, name):
    cls = getattr(importlib.import_module(detector_blocks.__name__ + "." + module), name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        block = cls().fit(TRAIN["c"])
    for method in _methods(block):
        expected = _answer(block, method, NEW[["c"]].to_numpy())
        np.testing.assert_allclose(_answer(block, method, NEW["c"]), expected, rtol=1e-9, equal_nan=True,
                                   err_msg=method)
        np.testing.assert_allclose(_answer(block, method, NEW[["d", "c"]]), expected, rtol=1e-9, equal_nan=True,
                                   err_msg=method)


@pytest.mark.parametrize("name, kwargs", [
    ("Flatten", {"feature_columns": ["a", "b"], "target_columns": ["a"], "lookback_win": 3}),
    ("DataStationarizer", {"feature_columns": ["a", "b"], "target_columns": ["a"]}),
    ("TSMinMaxScaler", {"feature_columns": ["a", "b"], "target_columns": ["a"]}),
])
def test_transformer_blocks_transform_a_frame_by_label(name, kwargs):
    from quilta_ts_libs.deps.belcar_ts.blocks import transformers

    cls = getattr(transformers, name)
    positions = {key: [FITTED.index(c) for c in value] if isinstance(value, list) else value
                 for key, value in kwargs.items()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        block = cls(**kwargs).fit(TRAIN[FITTED])
        expected = cls(**positions).fit(TRAIN[FITTED].to_numpy()).transform(NEW[FITTED].to_numpy())
        for layout in [FITTED] + LAYOUTS:
            got = block.transform(NEW[layout])
            for part, reference in zip(got if isinstance(got, tuple) else (got,),
                                       expected if isinstance(expected, tuple) else (expected,)):
                np.testing.assert_allclose(np.asarray(part, dtype=float), np.asarray(reference, dtype=float),
                                           rtol=1e-12, err_msg=str(layout))

"""Anomaly cross-validation entry points and the synthetic-outlier cross-validators."""

import importlib
import inspect

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY
from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection import base as cv_base
from quilta_ts_libs.deps.vorn.anomaly_detection import chain_tools, fold_results

PKG = "quilta_ts_libs.deps.belcar_ts.toolkit.model_selection."

SCORING = importlib.import_module(PKG + "outlier_fold_scoring")
GRADING = importlib.import_module(PKG + "outlier_fold_grading")

FULL = [
    ("y", None), ("groups", None), ("scoring", None), ("cv", None), ("n_jobs", None), ("verbose", 0),
    ("fit_params", None), ("pre_dispatch", "2*n_jobs"), ("return_train_score", False),
    ("return_estimator", False), ("return_prediction", False), ("error_score", "raise-deprecating"),
]
SHORT = [(k, v) for k, v in FULL if not k.startswith("return_")]
SHORT[3] = ("cv", "warn")

ENTRY = [
    (SCORING, "cross_validate_anomaly", "cross_validate_score", FULL),
    (GRADING, "cross_validate_score_anomaly", "cross_validate_anomaly_score", SHORT),
]


class _Recorder:
    def __init__(self):
        self.calls = []
        self.result = object()

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


@pytest.mark.parametrize("module, name, alias, params", ENTRY, ids=lambda v: getattr(v, "__name__", None))
def test_entry_points_hand_every_keyword_to_the_routine(monkeypatch, module, name, alias, params):
    func = getattr(module, name)
    # The routine is bound only under its alias; the entry point owns the routine's name.
    assert getattr(module, alias) is getattr(fold_results, name)
    assert func.__module__ == module.__name__ and func.__doc__ is None
    assert module.__doc__ == "\nBlock implementation that wraps vorn.anomaly_detection.fold_results.{}\n".format(name)
    rec = _Recorder()
    monkeypatch.setattr(module, alias, rec)

    est, X = object(), object()
    assert func(est, X) is rec.result
    args, kwargs = rec.calls[-1]
    assert args == ()
    assert list(kwargs.items()) == [("estimator", est), ("X", X)] + params

    values = [object() for _ in range(2 + len(params))]
    func(*values)
    by_position = rec.calls[-1]
    func(**dict(zip(["estimator", "X"] + [k for k, _ in params], values)))
    assert rec.calls[-1] == by_position
    assert list(by_position[1].values()) == values

    n_calls = len(rec.calls)
    for bad in (
        lambda: func(est),
        lambda: func(*values, 1),
        lambda: func(est, X, bogus=1),
        lambda: func(est, X, estimator=est),
    ):
        with pytest.raises(TypeError, match=name):
            bad()
    if module is GRADING:
        for key in ("return_prediction", "return_train_score", "return_estimator"):
            with pytest.raises(TypeError, match="unexpected keyword argument"):
                func(est, X, **{key: True})
    assert len(rec.calls) == n_calls


def test_entry_points_run_the_library_routine():
    rng = np.random.RandomState(0)
    data = rng.normal(size=(120, 2))
    from sklearn.neighbors import LocalOutlierFactor

    lof = LocalOutlierFactor(n_neighbors=10, novelty=True)
    res = SCORING.cross_validate_anomaly(lof, data, cv=2, return_prediction=True)
    assert len(res["test_score"]) == len(res["predictions"]) == 2
    # Defaults "warn" and "raise-deprecating" are read as the default folds and "raise".
    assert GRADING.cross_validate_score_anomaly(lof, data).shape == (5,)


CV_MODULES = [
    ("spike_folds", "ExtremeOutlier", ""),
    ("sigma_spike_folds", "DeviationbasedExtremeOutlier", ""),
    ("nearby_spike_folds", "LocalizedExtremeOutlier", ""),
    ("stuck_signal_folds", "FlatLineOutlier", ""),
    ("step_change_folds", "LevelShiftOutlier", "    "),
]


def test_cross_validators_are_their_wrapped_generators():
    registered = dict(MODULE_REGISTRY)
    classes = []
    for module_name, cls_name, pad in CV_MODULES:
        module = importlib.import_module(PKG + module_name)
        cls = getattr(module, cls_name)
        text = "\n{}Block implementation that wraps vorn.anomaly_detection.chain_tools.{}\n".format(pad, cls_name)
        assert module.__doc__ == cls.__doc__ == text
        assert module.WrappedEstimator is cls._WRAPPED_CLASS is getattr(chain_tools, cls_name)
        assert cls.__bases__ == (cv_base.CrossValidator,)
        assert not issubclass(cls, chain_tools._AnomalyGenerator)
        assert cls.__module__ == PKG + module_name and cls.__qualname__ == cls_name
        assert set(vars(cls)) - {"__module__", "__doc__", "__qualname__", "_WRAPPED_CLASS"} <= {
            "__dict__", "__weakref__", "__firstlineno__", "__static_attributes__"
        }
        classes.append(cls)
    assert len(set(classes)) == 5
    assert dict(MODULE_REGISTRY) == registered

    from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection.spike_folds import ExtremeOutlier
    from quilta_ts_libs.deps.vorn.time_series.augmentor._spike_fault import ExtremeOutlier as SpikeAugmentor

    assert ExtremeOutlier._WRAPPED_CLASS is not SpikeAugmentor


@pytest.mark.parametrize("module_name, cls_name, _", CV_MODULES)
def test_cross_validator_splits_as_its_generator(module_name, cls_name, _):
    cls = getattr(importlib.import_module(PKG + module_name), cls_name)
    kw = dict(n_iteration=2, random_state=3, columns_to_ignore=[0], anomaly_size=0.05)
    cv, gen = cls(**kw), getattr(chain_tools, cls_name)(**kw)
    assert cv.get_n_splits() == 2 and cv.get_params() == gen.get_params()
    data = np.column_stack([np.arange(200.0), np.random.RandomState(1).normal(size=200)])
    for (a_train, a_test, a_y), (b_train, b_test, b_y) in zip(cv.split(data), gen.split(data)):
        np.testing.assert_array_equal(a_test, b_test)
        np.testing.assert_array_equal(a_y, b_y)

"""One fitted model shared by several threads answers every caller with its own result.

Each case fits a small model, computes the answer for eight different inputs serially, then lets
eight threads call the same prediction operation on their own input over and over while the
interpreter switches threads as often as it can. Every answer must equal the serial one for that
input, and the call may change on the model only the attributes that it publishes as its
documented result.
"""

import sys
import threading

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.covariance import EmpiricalCovariance
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.rolling_refit_detector import RollingRefitDetector
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import ExtendedSpanDetector
from quilta_ts_libs.sklearn.cached_lag_builders import SmallDataWindowTransformer
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner
from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import LocalScaler
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.vorn.imputers.round_robin_filler import RoundRobinFiller
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    NormalizedFlatten,
)

THREADS = 8
ROUNDS = 6


def _rng(seed):
    return np.random.default_rng(seed)


def _gappy(seed, rows=14, cols=2, share=0.25):
    x = np.cumsum(_rng(seed).normal(size=(rows, cols)), axis=0) + 10.0 * (seed + 1)
    holes = _rng(seed + 100).random((rows, cols)) < share
    holes[0] = False  # every column keeps a first known value
    x[holes] = np.nan
    return x


class _MeanOfTraining(BaseEstimator):
    """Scores every row with the mean of its training rows (deterministic, cheap)."""

    def fit(self, X, y=None):
        self.mean_ = float(np.mean(X))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


# Each builder returns (fitted model, call(model, input) -> answer, inputs, published names).
def _gaussian_graphical(window):
    train = _rng(0).normal(size=(60, 3))
    model = GaussianGraphicalModel(base_learner=EmpiricalCovariance(), sliding_window_size=window,
                                   sliding_window_data_cutoff=4, scale=True).fit(train)
    inputs = [_rng(s).normal(size=(12, 3)) + s for s in range(THREADS)]
    return model, lambda m, x: m.predict(x), inputs, {"scores"}


def _evaluator():
    model = AnomalyScoreEvaluator("average", "anomaly_f1")
    inputs = []
    for s in range(THREADS):
        labels = (_rng(s).random(30) < 0.3).astype(float)
        scores = labels[:, None] * (1.0 + s) + _rng(s + 50).normal(size=(30, 2))
        inputs.append((scores, labels))
    published = {"best_f_measures", "best_thresholds", "best_anomaly_acc",
                 "best_thresholds_anomaly_acc", "auc_roc", "auc_pr", "ret_score"}
    return model, lambda m, x: (m.score(*x),), inputs, published


def _rolling_refit():
    model = RollingRefitDetector(_MeanOfTraining(), train_window_size=6, buffer_window_size=1,
                                 test_window_size=3, min_size=3, n_jobs=2)
    inputs = [np.arange(20.0) * (s + 1) + s for s in range(THREADS)]
    return model, lambda m, x: m.predict(x), inputs, {"DataP"}


def _extended_span():
    steps = [("Flatten", Flatten()),
             ("cov", DetectorAdapter(base_learner=EmpiricalCovariance(),
                                     predict_function="mahalanobis", score_sign=1))]
    t = np.arange(40.0)
    train = (np.sin(t / 3.0) + 0.1 * _rng(0).normal(size=40)).reshape(-1, 1)
    model = ExtendedSpanDetector(steps, lookback_win=3, target_columns=[0],
                                 feature_columns=[0]).fit(train)
    inputs = [(np.sin(np.arange(8.0) / 2.0) * (s + 1)).reshape(-1, 1) for s in range(THREADS)]
    published = {"steps", "anomaly_function", "train_shape_", "lookback_data_X_",
                 "training_error_"}
    return model, lambda m, x: m.anomaly_score(x), inputs, published


def _lagged_goal():
    L = 3
    train = np.cumsum(_rng(1).normal(size=(40, 2)), axis=0)
    regressor = Pipeline([("window", SmallDataWindowTransformer(L)), ("impute", SimpleImputer()),
                          ("model", LinearRegression())])
    model = LaggedGoalLearner(regressor=regressor, lookback_window=L,
                              prediction_horizon=2).fit(train, None)
    inputs = [np.cumsum(_rng(s + 10).normal(size=(6, 2)), axis=0) for s in range(THREADS)]
    return model, lambda m, x: m.predict(x), inputs, set()


def _local_scaler():
    rows = 5
    model = LocalScaler().fit(_rng(2).normal(size=(rows, 4)))
    inputs = [_rng(s).normal(size=(rows, 4)) for s in range(THREADS)]
    return model, lambda m, x: m.transform(x, x[:, :1]), inputs, set()


def _tessmar_interpolator(kind):
    model = TessMarInterpolator(kind, ts_icol_loc=[0], ts_ocol_loc=[0]).fit(None)
    inputs = []
    for s in range(THREADS):
        values = _gappy(s)
        inputs.append(np.column_stack([np.arange(len(values)) * (s + 1), values]))
    return model, lambda m, x: m.transform(x), inputs, {"_timestamps", "n_features_"}


def _preml_imputer():
    model = PreMLImputer(random_state=0)
    model.fit(None)
    inputs = [_gappy(s, rows=16) for s in range(THREADS)]
    return model, lambda m, x: m.transform(x), inputs, {"options_score", "selected_options"}


def _round_robin():
    model = RoundRobinFiller(random_state=1, max_iter=3).fit(_gappy(0, rows=30, cols=3))
    inputs = [_gappy(s + 1, rows=12, cols=3) for s in range(THREADS)]
    return model, lambda m, x: m.transform(x), inputs, set()


def _window_shaper(cls, published):
    model = cls([0, 1], [0, 1], lookback_win=3).fit(_rng(0).normal(size=(12, 2)))
    inputs = [np.cumsum(_rng(s).normal(size=(10, 2)), axis=0) + s for s in range(THREADS)]
    return model, lambda m, x: m.transform(x), inputs, published


CASES = {
    "GaussianGraphicalModel.anomaly_score": lambda: _gaussian_graphical(0),
    "GaussianGraphicalModel.attribute_wise": lambda: _gaussian_graphical(6),
    "AnomalyScoreEvaluator.score": _evaluator,
    "RollingRefitDetector.predict": _rolling_refit,
    "ExtendedSpanDetector.anomaly_score": _extended_span,
    "LaggedGoalLearner.predict": _lagged_goal,
    "LocalScaler.transform": _local_scaler,
    "TessMarInterpolator.transform-linear": lambda: _tessmar_interpolator("linear"),
    "TessMarInterpolator.transform-prev": lambda: _tessmar_interpolator("prev"),
    "PreMLImputer.transform": _preml_imputer,
    "RoundRobinFiller.transform": _round_robin,
    "NormalizedFlatten.transform": lambda: _window_shaper(NormalizedFlatten,
                                                          {"_x_mean", "_x_std"}),
    "DifferenceFlatten.transform": lambda: _window_shaper(DifferenceFlatten, {"_x_last"}),
    "DifferenceNormalizedFlatten.transform": lambda: _window_shaper(
        DifferenceNormalizedFlatten, {"_x_last", "_x_mean", "_x_std"}),
}


def _as_tuple(answer):
    return tuple(answer) if isinstance(answer, tuple) else (answer,)


def _same(got, want):
    got, want = _as_tuple(got), _as_tuple(want)
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if g is None or w is None:
            if g is not w:
                return False
            continue
        if isinstance(w, list) and any(v is None for v in w):
            if [v is None for v in g] != [v is None for v in w]:
                return False
            g = [np.nan if v is None else v for v in g]
            w = [np.nan if v is None else v for v in w]
        g, w = np.asarray(g, dtype=float), np.asarray(w, dtype=float)
        if g.shape != w.shape or not np.array_equal(g, w, equal_nan=True):
            return False
    return True


def _snapshot(model, published):
    """Identity of every attribute outside `published`, with copies of array values and the
    element identities of lists, to tell a rebinding or an in-place change."""
    shot = {}
    for name, value in vars(model).items():
        if name in published:
            continue
        if isinstance(value, np.ndarray):
            detail = value.copy()
        elif isinstance(value, (list, tuple)):
            detail = tuple(id(v) for v in value)
        elif isinstance(value, dict):
            detail = tuple((k, id(v)) for k, v in value.items())
        else:
            detail = None
        shot[name] = (id(value), detail)
    return shot


def _same_snapshot(after, before):
    if after.keys() != before.keys():
        return False
    for name, (ident, detail) in before.items():
        ident_after, detail_after = after[name]
        if ident_after != ident:
            return False
        if isinstance(detail, np.ndarray):
            if not np.array_equal(detail, detail_after, equal_nan=detail.dtype.kind == "f"):
                return False
        elif detail != detail_after:
            return False
    return True


@pytest.mark.parametrize("case", list(CASES))
def test_threads_sharing_one_model_get_their_own_answers(case):
    model, call, inputs, published = CASES[case]()
    call(model, inputs[0])  # attributes a first call creates lazily exist from here on
    serial = [call(model, x) for x in inputs]
    assert not all(_same(serial[0], s) for s in serial[1:]), "inputs must give different answers"
    before = _snapshot(model, published)

    barrier = threading.Barrier(THREADS)
    wrong, errors = [], []

    def worker(k):
        try:
            barrier.wait()
            for _ in range(ROUNDS):
                got = call(model, inputs[k])
                if not _same(got, serial[k]):
                    wrong.append(k)
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(repr(exc))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)

    assert errors == []
    assert wrong == []
    # Only the documented results of the call may have changed on the model.
    assert _same_snapshot(_snapshot(model, published), before)
    # The published results belong to one of the callers, whole.
    again = call(model, inputs[-1])
    assert _same(again, serial[-1])

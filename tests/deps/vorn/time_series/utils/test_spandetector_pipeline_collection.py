"""Window anomaly estimator tables and the pipeline builders."""

import enum

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.covariance import EllipticEnvelope, MinCovDet
from sklearn.ensemble import IsolationForest
from sklearn.utils.validation import check_is_fitted
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector
from quilta_ts_libs.deps.vorn.time_series.utils import spandetector_pipeline_collection as coll
from quilta_ts_libs.deps.vorn.time_series.utils.spandetector_pipeline_collection import (
    get_spandetector_anomaly_estimator,
    get_spandetector_pipelines,
)

LOOKBACK = 6
SPIKES = (150, 230)


def _series(n=300, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    x = np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=n)
    x[list(SPIKES)] += 6.0
    return x.reshape(-1, 1)


def _args(**over):
    args = dict(lookback_win=LOOKBACK, target_columns=[0], time_column=None, scoring_method="iid",
                observation_window=10, scoring_threshold=10)
    args.update(over)
    return args


def test_tables_hold_the_configurations():
    top = coll.top_spandetector_algorithms
    assert coll.RANDOM_STATE == 42 and len(top) == 24
    assert list(coll.valid_spandetector_algorithms) == [
        "IsolationForest", "ClosestPoint", "SyntheticRandomForestTrainer", "MinCovDet", "OutlierCommittee",
    ]
    assert [type(e).__name__ for e, _, _ in top[:9]] == [
        "IsolationForest", "ClosestPointAnomalyModel", "EllipticEnvelope", "MinCovDet", "OutlierCommittee",
        "ExtendedIsolationForest", "BayesianGMMOutlier", "GMMOutlier", "ShrunkCovariance",
    ]
    gmm = {(e.covariance_type, e.method) for e, _, _ in top if type(e).__name__ == "GMMOutlier"}
    assert len(gmm) == 10
    signs = {m: {s for _, s, mm in top if mm == m} for _, _, m in top}
    assert signs == {"decision_function": {-1, 1}, "anomaly_score": {1}, "mahalanobis": {1}}
    assert top[0][0].random_state is None and top[0][1] == -1
    # The mapping never shares an estimator object with the list.
    assert not {id(c[0]) for c in top} & {id(c[0]) for c in coll.valid_spandetector_algorithms.values()}


def _steps(p):
    return [name for name, _ in p.steps]


@pytest.mark.parametrize(
    "name,cls,sign,method",
    [
        ("ClosestPoint", ClosestPointAnomalyModel, 1, "anomaly_score"),
        ("SyntheticRandomForestTrainer", NSA, 1, "anomaly_score"),
        ("IsolationForest", IsolationForest, -1, "decision_function"),
        ("MinCovDet", MinCovDet, 1, "mahalanobis"),
    ],
)
def test_by_name_builder_layout(name, cls, sign, method):
    p = get_spandetector_anomaly_estimator(name, **_args())
    assert isinstance(p, SpanDetector) and _steps(p) == ["DataStationarizer", "Flatten", name]
    adapter = p.steps[2][1]
    assert isinstance(adapter, DetectorAdapter) and isinstance(adapter.base_learner, cls)
    assert (adapter.score_sign, adapter.predict_function) == (sign, method)
    assert adapter.base_learner.get_params() == coll.valid_spandetector_algorithms[name][0].get_params()
    if cls is NSA:
        assert (adapter.base_learner.scale, adapter.base_learner.sample_ratio, adapter.base_learner.sample_delta) == (
            True, 0.4, 0.05)
    assert p.feature_columns == [0] and p.store_lookback_history is False


class _Plain(enum.Enum):
    ISOLATION_FOREST = "IsolationForest"


class _Text(str, enum.Enum):
    ISOLATION_FOREST = "IsolationForest"


@pytest.mark.parametrize(
    "name", ["isolationforest", "EllipticEnvelope", _Plain.ISOLATION_FOREST, _Text.ISOLATION_FOREST, "", None]
)
def test_by_name_builder_refuses_unknown_names(name):
    with pytest.raises(Exception, match="Not a valid anomaly estimator"):
        get_spandetector_anomaly_estimator(name)


def test_name_only_call_takes_span_detector_scoring_defaults_and_fits_once_windowed():
    p = get_spandetector_anomaly_estimator("MinCovDet")
    assert (p.lookback_win, p.target_columns, p.feature_columns, p.time_column) == (None,) * 4
    assert p.store_lookback_history is False
    assert (p.scoring_method, p.observation_window, p.scoring_threshold) == ("iid", 10, 10)
    p.set_params(lookback_win=LOOKBACK, target_columns=[0], feature_columns=[0])
    scores = p.fit(_series()).anomaly_score(_series()[-20:], prediction_type="batch")
    assert scores.shape == (20, 1)


@pytest.mark.parametrize("count,expected", [(0, 0), (3, 3), (100, 24), (None, 24), (-1, 23)])
def test_ranked_builder_counts(count, expected):
    pipes = get_spandetector_pipelines(count, **_args())
    assert len(pipes) == expected
    learners = [p.steps[2][1].base_learner for p in pipes]
    assert [type(b) for b in learners] == [type(c[0]) for c in coll.top_spandetector_algorithms[:expected]]
    if count == 3:
        assert [type(b) for b in learners] == [IsolationForest, ClosestPointAnomalyModel, EllipticEnvelope]
        assert pipes[0].steps[2][1].score_sign == -1
    if count == -1:
        assert not any(isinstance(b, GraphPgscps) for b in learners)
    assert not any(isinstance(b, NSA) for b in learners)
    for p in pipes:
        name = p.steps[2][0]
        assert "__" not in name and name.startswith(type(p.steps[2][1].base_learner).__name__ + "(")
        assert p.store_lookback_history is True and p.steps[1][1].pred_win == 0


def test_ranked_builder_needs_all_seven_arguments_and_an_integer_count():
    with pytest.raises(TypeError):
        get_spandetector_pipelines(3, LOOKBACK, [0])
    with pytest.raises(TypeError):
        get_spandetector_pipelines("3", **_args())


@pytest.mark.parametrize("name", ["IsolationForest", "MinCovDet"])
def test_by_name_and_list_pipelines_differ_in_four_ways(name):
    by_name = get_spandetector_anomaly_estimator(name, **_args())
    position = {"IsolationForest": 0, "MinCovDet": 3}[name]
    listed = get_spandetector_pipelines(position + 1, **_args())[position]
    assert by_name.steps[2][0] == name and listed.steps[2][0] == {
        "IsolationForest": "IsolationForest()", "MinCovDet": "MinCovDet(random_state=42)"}[name]
    assert by_name.steps[1][1].pred_win == type(by_name.steps[1][1])().pred_win != 0 == listed.steps[1][1].pred_win
    assert (by_name.store_lookback_history, listed.store_lookback_history) == (False, True)
    seeds = (by_name.steps[2][1].base_learner.random_state, listed.steps[2][1].base_learner.random_state)
    assert seeds == ((42, None) if name == "IsolationForest" else (42, 42))


def test_pipelines_of_one_configuration_do_not_share_fitted_state():
    first, second = (get_spandetector_anomaly_estimator("MinCovDet", **_args()) for _ in range(2))
    assert first.steps[2][1].base_learner is not second.steps[2][1].base_learner
    X = _series()
    first.fit(X)
    loc = first.steps[2][1].base_learner.location_.copy()
    second.fit(X[::-1].copy() * 3.0)
    np.testing.assert_array_equal(first.steps[2][1].base_learner.location_, loc)
    with pytest.raises(NotFittedError):
        check_is_fitted(coll.valid_spandetector_algorithms["MinCovDet"][0])


def _spikes_rank_high(scores):
    s = np.asarray(scores, dtype=float)[:, 0]
    finite = np.where(np.isfinite(s), s, -np.inf)
    top = set(np.argsort(-finite, kind="stable")[: int(0.1 * len(s))])
    # A spike lifts the windows that hold it: those ending at the spike and the LOOKBACK - 1 after.
    return all(top & set(range(k, k + LOOKBACK + 1)) for k in SPIKES)


PIPELINES = [(f"list-{i + 1}", i) for i in range(24)] + [(n, n) for n in coll.valid_spandetector_algorithms]


@pytest.mark.parametrize("label,which", PIPELINES, ids=[p[0] for p in PIPELINES])
def test_every_pipeline_fits_and_scores_end_to_end(label, which):
    X = _series()
    if isinstance(which, int):
        p = get_spandetector_pipelines(which + 1, **_args())[which]
    else:
        p = get_spandetector_anomaly_estimator(which, **_args())
    p.fit(X)
    scores = p.training_error_
    assert scores.shape == (len(X), 1) and np.all(np.isfinite(scores[LOOKBACK + 1:]))
    assert _spikes_rank_high(scores), label
    new = p.anomaly_score(X[-30:], prediction_type="batch")
    assert new.shape == (30, 1)


@pytest.mark.parametrize("seed", [0, 1])
def test_synthetic_forest_pipeline_flags_spikes_inside_the_seasonal_range(seed):
    """The by-name NSA pipeline with the table's settings on a seasonal series with a large
    level: spikes of 8 noise deviations that stay inside the series' range (up from a trough,
    down from a crest, up at a zero crossing) lift every window holding them above the clean
    windows' 95th percentile of the training scores."""
    rng = np.random.default_rng(seed)
    n, lookback = 600, 12
    t = np.arange(n)
    y = 50 + 10 * np.sin(2 * np.pi * t / 24) + rng.normal(size=n)
    spikes = [168, 306, 450]
    y[spikes] += [8.0, -8.0, 8.0]
    p = get_spandetector_anomaly_estimator("SyntheticRandomForestTrainer", lookback_win=lookback,
                                           target_columns=[0])
    scores = p.fit(y.reshape(-1, 1)).training_error_[:, 0]
    holds = np.zeros(n, bool)
    for k in spikes:  # the score of row i judges the window of the rows before it
        holds[k + 1:k + lookback + 1] = True
    clean = scores[~holds & np.isfinite(scores)]
    assert (scores[holds] > np.percentile(clean, 95)).mean() >= 0.9

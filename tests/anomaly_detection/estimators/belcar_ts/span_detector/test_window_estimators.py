"""Window anomaly estimators: real detection of planted spikes, window scores equal to
scikit-learn's detectors on the same flattened windows, the local outlier factor scoring new
windows against the training windows, and the meaning of each labelling option."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.metrics import f1_score, roc_auc_score
from sklearn.decomposition import PCA
from sklearn.neighbors import LocalOutlierFactor, NearestNeighbors

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector import (
    SpanNeighborDensity,
    SpanOutlierTrees,
    SpanProximity,
    SpanSubspaceFit,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_score import (
    ExtendedLocalOutlierFactor,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

L = 12
SPIKES = (30, 95, 161)  # at different phases of the season, so no two spike windows look alike
ESTIMATORS = [SpanNeighborDensity, SpanSubspaceFit, SpanProximity, SpanOutlierTrees]


def seasonal():
    rng = np.random.default_rng(0)
    t = np.arange(600)
    x = np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.05, t.size)
    train, new = x[:400].copy(), x[400:].copy()
    windows_hit = np.ones(new.size, dtype=int)
    for i in SPIKES:
        new[i] += 3
        windows_hit[i:i + L] = -1  # the windows that hold the spike end on these rows
    return train.reshape(-1, 1), new.reshape(-1, 1), windows_hit


TRAIN, NEW, TRUTH = seasonal()
TRAIN_WINDOWS = sliding_window_view(TRAIN[:, 0], L)
NEW_WINDOWS = sliding_window_view(np.concatenate([TRAIN[-(L - 1):, 0], NEW[:, 0]]), L)


@pytest.fixture(scope="module")
def fitted():
    return {cls: cls(lookback_win=L).fit(TRAIN) for cls in ESTIMATORS}


@pytest.mark.parametrize("cls", ESTIMATORS)
def test_detects_planted_spikes_sliding_and_batch(fitted, cls):
    estimator = fitted[cls]
    constant = f1_score(TRUTH, np.ones(TRUTH.size), pos_label=-1, zero_division=0)
    sliding = estimator.anomaly_score(NEW)
    batch = estimator.anomaly_score(NEW, "batch")
    assert sliding.shape == batch.shape == (NEW.shape[0], 1)
    assert np.isnan(batch[:L - 1]).all() and not np.isnan(sliding).any()
    assert roc_auc_score(TRUTH == -1, sliding[:, 0]) > 0.95
    assert roc_auc_score(TRUTH[L - 1:] == -1, batch[L - 1:, 0]) > 0.95
    assert np.array_equal(estimator.decision_function(NEW), sliding[:, 0])
    for prediction_type in ("sliding", "batch"):
        labels = estimator.predict(NEW, prediction_type)
        assert labels.shape == (NEW.shape[0], 1) and set(np.unique(labels)) <= {-1, 1}
        assert f1_score(TRUTH, labels[:, 0], pos_label=-1) > max(constant, 0.25)
    if cls is not SpanProximity:  # its batch rows compete as neighbours, so batches differ
        assert np.allclose(batch[L - 1:], sliding[L - 1:])


def test_window_scores_equal_scikit_learn_on_the_same_windows(fitted):
    # local outlier factor of a new window among the training windows (novelty mode)
    lof = LocalOutlierFactor(n_neighbors=20, novelty=True).fit(TRAIN_WINDOWS)
    assert np.allclose(fitted[SpanNeighborDensity].anomaly_score(NEW)[:, 0],
                       -lof.score_samples(NEW_WINDOWS))
    plain = LocalOutlierFactor(n_neighbors=20).fit(TRAIN_WINDOWS)
    training = fitted[SpanNeighborDensity].training_error_[:, 0]
    assert np.isnan(training[:L - 1]).all()
    assert np.allclose(training[L - 1:], -plain.negative_outlier_factor_)
    # seeded isolation forest, sign turned so that larger is more anomalous
    forest = IsolationForest(random_state=42).fit(TRAIN_WINDOWS)
    assert np.allclose(fitted[SpanOutlierTrees].anomaly_score(NEW)[:, 0],
                       -forest.decision_function(NEW_WINDOWS))
    # squared reconstruction error of the standardised window, less the training 0.9 quantile
    center, scale = TRAIN_WINDOWS.mean(axis=0), TRAIN_WINDOWS.std(axis=0)
    pca = PCA(n_components=0.9, random_state=42).fit((TRAIN_WINDOWS - center) / scale)

    def spe(windows):
        z = (windows - center) / scale
        return np.sum((z - pca.inverse_transform(pca.transform(z))) ** 2, axis=1)

    expected = spe(NEW_WINDOWS) - np.quantile(spe(TRAIN_WINDOWS), 0.9)
    assert np.allclose(fitted[SpanSubspaceFit].anomaly_score(NEW)[:, 0], expected)
    # one new row (its window completed by the last training rows): the log distance of its
    # window to the nearest training window
    nearest = NearestNeighbors(n_neighbors=1).fit(TRAIN_WINDOWS)
    window = np.concatenate([TRAIN[-(L - 1):, 0], NEW[SPIKES[0], :]]).reshape(1, -1)
    distance, _ = nearest.kneighbors(window)
    single = fitted[SpanProximity].anomaly_score(NEW[SPIKES[0]:SPIKES[0] + 1])
    assert np.allclose(single[:, 0], np.log(distance[:, 0]))


def test_local_outlier_factor_scores_one_new_row_as_within_a_batch(fitted):
    # refitting the detector on the scored windows made a one-window batch fail and made
    # scores depend on the batch; a new window is scored against the training windows
    estimator = fitted[SpanNeighborDensity]
    whole = estimator.anomaly_score(NEW)[:, 0]
    for rows in (1, 2, SPIKES[0] + 1):
        part = estimator.anomaly_score(NEW[:rows])
        assert part.shape == (rows, 1) and np.allclose(part[:, 0], whole[:rows])
    assert estimator.predict(NEW[:1]).shape == (1, 1)
    assert whole[SPIKES[0]] > 2 * np.nanmax(estimator.training_error_)


@pytest.mark.parametrize("cls", ESTIMATORS)
def test_default_steps_are_new_at_every_fit(cls):
    first, second = cls(lookback_win=L), cls(lookback_win=L)
    first.fit(TRAIN[:100])
    second.fit(TRAIN[:100])
    assert first.steps is None and second.steps is None
    names = [name for name, _ in first.pipeline_.steps]
    assert names[0] == "Flatten" and len(names) == 2
    for (_, a), (_, b) in zip(first.pipeline_.steps, second.pipeline_.steps):
        assert a is not b
    given = [("Flatten", Flatten()), first.pipeline_.steps[-1]]
    third = cls(steps=given, lookback_win=L).fit(TRAIN[:100])
    assert third.steps is given and third.pipeline_.steps[0][1] is not given[0][1]
    # every window ends on the row it scores, whatever the prediction window
    assert third.pipeline_.steps[0][1].pred_win == 0 and third.pipeline_.steps[0][1].lookback_win == L


class LastValue(BaseEstimator):
    """Scores a window by its last value, so that the scores are the series itself."""

    def fit(self, X, y=None):
        return self

    def decision_function(self, X):
        return np.asarray(X, dtype=float)[:, -1]


def test_window_length_of_none_is_the_windowing_steps_own():
    estimator = SpanOutlierTrees().fit(TRAIN[:60])
    assert estimator.lookback_win is None and estimator.pipeline_.lookback_win == 1
    with_three = SpanOutlierTrees(steps=[("Flatten", Flatten(lookback_win=3)),
                                         ("last", LastValue())])
    assert with_three.fit(TRAIN).pipeline_.lookback_win == 3


def labels(cls, new, **options):
    options = {"scoring_method": "max_oneshot_label", "scoring_threshold": 2,
               "lookback_win": 2, **options}
    estimator = cls(steps=[("Flatten", Flatten()), ("last", LastValue())], **options)
    estimator.fit(np.ones((20, 1)))
    return estimator.predict(np.asarray(new, dtype=float).reshape(-1, 1))[:, 0].tolist()


# Training scores are all 1; "max_oneshot_label" with 2 flags a score of at least 2 * 1,
# "max_label" with 1 flags a score at least the largest of its reference (training scores and
# the new scores up to and including it).
OPTIONS = [
    ("plain", {}, [1, 3, 1, 1], [1, -1, 1, 1]),
    # no new score above the adjustment: nothing is flagged
    ("noise above", {"scoring_noise_adjustment": 3}, [1, 3, 1, 1], [1, 1, 1, 1]),
    ("noise below", {"scoring_noise_adjustment": 2.9}, [1, 3, 1, 1], [1, -1, 1, 1]),
    # each score becomes the mean of two: 1 and 3 give 2, flagged
    ("aggregate scores", {"aggregate_ad_score": True}, [1, 3, 1, 1], [-1, -1, 1, 1]),
    # votes over four rows: from the first flag on, a row stays flagged when two of its four are
    ("raw labels", {"lookback_win": 4}, [3, 1, 3, 1, 1, 1], [-1, 1, -1, 1, 1, 1]),
    ("aggregate labels", {"lookback_win": 4, "aggregate_ad_labels": True},
     [3, 1, 3, 1, 1, 1], [-1, 1, 1, 1, 1, 1]),
    # the flagged 5 leaves the reference, so 4 is the largest and flagged in turn
    ("remove past", {"scoring_method": "max_label", "scoring_threshold": 1.0},
     [5, 4, 0.5, 0.5], [-1, -1, 1, 1]),
    ("keep past", {"scoring_method": "max_label", "scoring_threshold": 1.0,
                   "remove_past_ad_score": False}, [5, 4, 0.5, 0.5], [-1, 1, 1, 1]),
    # smoothing the reference spreads 1.5 back onto the row before it, whose 1 is then not
    # the largest of its reference
    ("forward windowing", {"scoring_method": "max_label", "scoring_threshold": 1.0},
     [1, 1.5, 0.5, 0.5], [-1, -1, 1, 1]),
    ("reverse windowing", {"scoring_method": "max_label", "scoring_threshold": 1.0,
                           "reverse_windowing": True}, [1, 1.5, 0.5, 0.5], [1, -1, 1, 1]),
]


@pytest.mark.parametrize("cls", ESTIMATORS)
@pytest.mark.parametrize("case, options, new, expected", OPTIONS, ids=[o[0] for o in OPTIONS])
def test_labelling_options(cls, case, options, new, expected):
    options = dict(options)
    if cls is SpanNeighborDensity and "aggregate_ad_labels" not in options:
        options["aggregate_ad_labels"] = False  # its default votes
    assert labels(cls, new, **options) == expected


class ForgetfulLOF(ExtendedLocalOutlierFactor):
    """Keeps none of the training neighbourhoods scikit-learn's fit leaves behind."""

    def fit(self, X, y=None):
        super().fit(X, y)
        del self._lrd, self._distances_fit_X_
        return self


def test_training_neighbourhoods_are_worked_out_when_not_kept(fitted):
    steps = [("Flatten", Flatten()),
             ("LocalOutlierFactor", DetectorAdapter(base_learner=ForgetfulLOF(n_neighbors=20),
                                                    predict_function="fit_predict_score"))]
    estimator = SpanNeighborDensity(steps=steps, lookback_win=L).fit(TRAIN)
    assert np.allclose(estimator.anomaly_score(NEW), fitted[SpanNeighborDensity].anomaly_score(NEW))


@pytest.mark.parametrize("cls", [SpanSubspaceFit, SpanProximity])
def test_lookback_history_and_feature_columns(cls):
    # without the kept training rows the first new rows have no whole window: no score
    without = cls(lookback_win=L, store_lookback_history=False).fit(TRAIN)
    scores = without.anomaly_score(NEW)
    assert scores.shape == (NEW.shape[0], 1)
    assert np.isnan(scores[:L - 1]).all() and np.isfinite(scores[L - 1:]).all()
    # a window of column 1 alone does not see a spike of column 0
    rng = np.random.default_rng(3)
    two = np.hstack([TRAIN, TRAIN + rng.normal(0, 0.05, TRAIN.shape)])
    # column 0 holds the spikes, column 1 goes on as it did in training
    new_two = np.column_stack([NEW[:, 0], np.sin(2 * np.pi * np.arange(400, 600) / 24)])
    both = cls(lookback_win=L).fit(two).anomaly_score(new_two)[:, 0]
    second = cls(lookback_win=L, feature_columns=[1]).fit(two).anomaly_score(new_two)[:, 0]
    assert roc_auc_score(TRUTH == -1, both) > 0.95
    assert roc_auc_score(TRUTH == -1, second) < 0.75

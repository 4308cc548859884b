import numpy as np
import pytest
from sklearn import metrics as skm
from sklearn.base import BaseEstimator, ClassifierMixin

from quilta_ts_libs.deps.belcar_ts.toolkit import metrics
from quilta_ts_libs.deps.belcar_ts.toolkit.metrics import get_anomaly_periods, get_pa_metric, point_adjustment


def reference_periods(y, pos, neg):
    """Runs of `pos` by neighbour differences (labels limited to `pos` and `neg`)."""
    y = np.asarray(y).reshape(-1)
    d = np.diff(y)
    start = list(np.flatnonzero(d == pos - neg) + 1)
    end = list(np.flatnonzero(d == neg - pos))
    if len(y) and y[0] == pos:
        start.insert(0, 0)
    if len(y) and y[-1] == pos:
        end.append(len(y) - 1)
    return np.array(start, dtype=np.int64), np.array(end, dtype=np.int64)


def reference_adjustment(y_true, y_pred, threshold, K, pos, neg):
    """Row-by-row walk with a period cursor, the fraction taken from the unadjusted labels."""
    labels = y_pred if threshold is None else np.where(y_pred > threshold, pos, neg)
    starts, ends = reference_periods(y_true, pos, neg)
    out = np.zeros_like(y_pred)
    j = 0
    for i in range(len(labels)):
        while j < len(starts) and ends[j] < i:
            j += 1
        if labels[i, 0] == pos:
            out[i, 0] = pos
        elif j < len(starts) and starts[j] <= i <= ends[j]:
            s, e = starts[j], ends[j]
            fraction = np.sum(labels[s:e + 1, 0] == pos) / (e - s + 1)
            out[i, 0] = pos if fraction > K else neg
        else:
            out[i, 0] = neg
    return out


A, N = -1, 1
CASES = {
    # name: (y_true, y_pred, threshold, K)
    "no true period": ([N, N, N, N], [A, N, N, A], None, 0.0),
    "all anomalous, one hit": ([A] * 5, [N, N, A, N, N], None, 0.0),
    "all anomalous, no hit": ([A] * 5, [N] * 5, None, 0.0),
    "periods at both ends": ([A, A, N, N, A, A], [N, A, N, N, A, N], None, 0.0),
    "single rows": ([A, N, A, N, A], [N, N, A, N, N], None, 0.0),
    "share 0.2 with K=0.2 stays": ([N, A, A, A, A, A, N], [N, A, N, N, N, N, N], None, 0.2),
    "share 0.4 with K=0.2 lifts": ([N, A, A, A, A, A, N], [N, A, A, N, N, N, N], None, 0.2),
    "K=1 never lifts": ([A, A, A, N], [A, A, N, N], None, 1.0),
    "negative K lifts undetected": ([N, A, A, N, A], [N, N, N, A, N], None, -0.5),
    "positive outside periods kept": ([N, N, A, A, N, N], [A, N, N, A, N, A], None, 0.0),
    "threshold strict": ([N, A, A, N, N], [0.1, 0.5, 0.2, 0.5, 0.9], 0.5, 0.0),
    "threshold lifts": ([N, A, A, A, N], [0.1, 0.2, 0.7, 0.3, 0.2], 0.5, 0.0),
}


@pytest.mark.parametrize("name", CASES)
def test_adjustment_matches_the_cursor_walk(name):
    y_true, y_pred, threshold, K = CASES[name]
    y_true = np.array(y_true).reshape(-1, 1)
    y_pred = np.array(y_pred).reshape(-1, 1)
    before = y_pred.copy()
    got = point_adjustment(y_true, y_pred, threshold=threshold, K=K)
    want = reference_adjustment(y_true, y_pred, threshold, K, A, N)
    assert got.dtype == y_pred.dtype and got.shape == y_pred.shape
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(y_pred, before)
    for column in (y_true[:, 0], y_true):
        for g, w in zip(get_anomaly_periods(column), reference_periods(y_true, A, N)):
            np.testing.assert_array_equal(g, w)


def test_random_labels_and_zero_one_labels_match_the_reference():
    rng = np.random.default_rng(0)
    y_true = np.repeat(rng.integers(0, 2, 60), rng.integers(1, 6, 60)).reshape(-1, 1)
    y_pred = (rng.random(y_true.shape) < 0.15).astype(np.int64)
    for K in (0.0, 0.2, 0.5):
        got = point_adjustment(y_true, y_pred, K=K, pos_label=1, neg_label=0)
        np.testing.assert_array_equal(got, reference_adjustment(y_true, y_pred, None, K, 1, 0))
    scores = rng.random(y_true.shape)
    got = point_adjustment(y_true * -2 + 1, scores, threshold=0.8, K=0.1)
    assert got.dtype == np.float64 and set(np.unique(got)) <= {-1.0, 1.0}
    np.testing.assert_array_equal(got, reference_adjustment(y_true * -2 + 1, scores, 0.8, 0.1, A, N))


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda: point_adjustment(np.ones((3, 1)), np.ones(3)), "<BTS31008666F>"),
        (lambda: point_adjustment(np.ones(3), np.ones(3)), "<BTS31008667F>"),
        (lambda: point_adjustment(np.ones((3, 2)), np.ones((3, 2))), "<BTS31008667F>"),
        (lambda: get_anomaly_periods(np.ones((3, 2))), "<BTS31008668F>"),
        (lambda: get_anomaly_periods(np.ones((3, 1, 1))), "<BTS31008668F>"),
    ],
)
def test_shape_checks(call, code, caplog):
    with pytest.raises(ValueError, match="^value check failed: "):
        call()
    assert code in caplog.text


def test_edges_the_difference_search_got_wrong():
    # Empty labels have no periods; labels other than the two named ones end a period instead
    # of giving starts and ends that do not pair up.
    start, end = get_anomaly_periods(np.array([]))
    assert start.size == 0 and end.size == 0
    assert point_adjustment(np.empty((0, 1)), np.empty((0, 1))).shape == (0, 1)
    start, end = get_anomaly_periods(np.array([-1, -1, 0, 1, -1, 5]))
    np.testing.assert_array_equal(start, [0, 4])
    np.testing.assert_array_equal(end, [1, 4])
    with pytest.raises(TypeError):
        point_adjustment(np.ones((2, 1)), np.ones((2, 1)), K=None)


def test_areas_match_scikit_learn():
    rng = np.random.default_rng(1)
    y = np.where(rng.random(200) < 0.2, A, N)
    scores = rng.random(200) + (y == A) * 0.4
    binary = (y == A).astype(int)
    assert metrics.roc_auc_score(y, scores) == pytest.approx(skm.roc_auc_score(binary, scores))
    precision, recall, _ = skm.precision_recall_curve(binary, scores)
    assert metrics.pr_auc_score(y, scores) == pytest.approx(skm.auc(recall, precision))
    # The trapezoid area is not the average precision.
    assert metrics.pr_auc_score(y, scores) != pytest.approx(skm.average_precision_score(binary, scores))


def test_pa_metric_through_make_scorer():
    y_true = np.array([N, A, A, A, A, A, N, N]).reshape(-1, 1)
    y_pred = np.array([N, A, A, N, N, N, N, A]).reshape(-1, 1)
    f1 = get_pa_metric(skm.f1_score, K=0.2)
    assert f1.__name__ == "_helper"
    want = skm.f1_score(y_true, reference_adjustment(y_true, y_pred, None, 0.2, A, N), pos_label=A)
    assert f1(y_true, y_pred, pos_label=A) == pytest.approx(want) and want == pytest.approx(10 / 11)

    class Fixed(ClassifierMixin, BaseEstimator):
        classes_ = np.array([A, N])

        def fit(self, X, y):
            return self

        def predict(self, X):
            return y_pred

    scorer = skm.make_scorer(f1, pos_label=A)
    assert scorer(Fixed(), np.zeros((8, 1)), y_true) == pytest.approx(want)

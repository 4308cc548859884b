"""Time-series classification search: settings map, splitter and scorer, column roles, and a
grouped search end to end."""

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score
from sklearn.model_selection import GroupKFold, cross_val_score
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.sequence_labeler import (
    TimeSeriesClassificationPipeline,
    label_accuracy,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier


def test_constructed_state():
    search = TimeSeriesClassificationPipeline([0, 1], [2])
    assert list(search._pipeline_init_param.items()) == [
        ("feature_columns", [0, 1]), ("target_columns", [2]), ("lookback_win", None),
        ("pred_win", None), ("skip_observation", 0), ("time_column", None),
        ("id_column", None)]
    assert search._pipeline_type is Classifier
    assert isinstance(search.cv, GroupKFold) and search.cv.n_splits == 2
    assert search.scoring is label_accuracy
    search.set_params(lookback_win=4)
    assert search._pipeline_init_param["lookback_win"] is None
    assert TimeSeriesClassificationPipeline([0], [1], pred_win=1.5).pred_win == 1.5


def fleet(n_series=6, rows=40, seed=0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n_series * rows)
    table = pd.DataFrame({
        "unit": np.repeat(np.arange(n_series), rows),
        "a": a, "b": rng.normal(size=a.size),
    })
    labels = np.where(a + 0.2 * rng.normal(size=a.size) > 0, "high", "low")
    return table, labels


def stages():
    return [[("scale", StandardScaler())],
            [("constant", DummyClassifier()), ("logistic", LogisticRegression())]]


def test_grouped_search_picks_the_learning_classifier():
    table, labels = fleet()
    search = TimeSeriesClassificationPipeline(["a", "b"], [], id_column="unit")
    search.add_stages(stages())
    search.set_groups(table["unit"].to_numpy())
    best, score = search.execute(table, labels)
    assert best.steps[-1][0] == "logistic"
    X = table[["a", "b"]]
    reference = cross_val_score(LogisticRegression(), StandardScaler().fit_transform(X), labels,
                                groups=table["unit"], cv=GroupKFold(2), scoring="accuracy")
    assert score == pytest.approx(reference.mean(), abs=0.02)
    assert min(search.best_scores) < score
    search.fit(table, labels)
    predicted = search.predict(table)
    assert accuracy_score(labels, predicted) > 0.8


def test_column_roles_of_the_data_hook():
    table, labels = fleet()
    search = TimeSeriesClassificationPipeline(["a", "b"], [], id_column="unit")
    X, y = search._specialdatatransforms(table, labels)
    assert list(X.columns) == ["a", "b"] and y is labels
    with pytest.raises(AttributeError):
        search._specialdatatransforms(table.to_numpy(), labels)
    plain = TimeSeriesClassificationPipeline([0, 1], [])
    array = table[["a", "b"]].to_numpy()
    assert plain._specialdatatransforms(array, labels)[0] is array
    search.set_groups(np.zeros(3))
    search.add_stages(stages())
    with pytest.raises(ValueError, match="Inconsistent number of samples in groups"):
        search.execute(table, labels)


def _labelled_table(n=60, seed=0):
    rng = np.random.RandomState(seed)
    label = (np.arange(n) // 10) % 2
    return np.column_stack([rng.normal(size=n) + 2 * label, rng.normal(size=n),
                            label.astype(float)])


def test_execute_takes_the_labels_from_the_target_column_of_the_table():
    """The documented call: the labels in a column of X, no y; a windowing step takes them
    out, and the score is the accuracy of the windows' labels (checked by hand)."""
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    X = _labelled_table()
    search = TimeSeriesClassificationPipeline(feature_columns=[0, 1], target_columns=[2],
                                              lookback_win=3, pred_win=0)
    search.set_stages([[("flatten", Flatten())], [("lr", LogisticRegression())]])
    groups = np.arange(len(X)) // 30
    search.set_groups(groups)
    best, score = search.execute(X, n_jobs=1)
    expected = []
    for train, test in GroupKFold(n_splits=2).split(X, groups=groups):
        window = Flatten(feature_columns=[0, 1], target_columns=[2], lookback_win=3,
                         pred_win=0)
        Xw, yw = window.fit(X[train]).transform(X[train])
        model = LogisticRegression().fit(Xw, np.ravel(yw))
        Xt, yt = window.transform(X[test])
        expected.append(accuracy_score(np.ravel(yt), model.predict(Xt)))
    assert score == pytest.approx(np.mean(expected))
    assert 0.5 < score <= 1.0


def test_label_accuracy_without_labels_says_what_to_pass():
    X = _labelled_table()
    model = LogisticRegression().fit(X[:, :2], X[:, 2])
    with pytest.raises(ValueError, match="pass the labels as y"):
        label_accuracy(model, X[:, :2])
    assert label_accuracy(model, X[:, :2], X[:, 2]) == accuracy_score(
        X[:, 2], model.predict(X[:, :2]))

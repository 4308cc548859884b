"""Classifier: pushed parameters, labels carried through transforming steps, array
preparation, prediction with the fitted transformers, and scorer-based scores."""

import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, make_scorer
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier


class Windows(BaseEstimator):
    """Windows of `lookback_win` rows of column 0, labelled by the window's last label."""

    def __init__(self, lookback_win=None, pred_win=None):
        self.lookback_win = lookback_win
        self.pred_win = pred_win

    def fit(self, X, y=None):
        self.fits_ = getattr(self, "fits_", 0) + 1
        return self

    def transform(self, X, y=None):
        values = np.asarray(X, dtype=float)[:, 0]
        w = self.lookback_win
        windows = np.lib.stride_tricks.sliding_window_view(values, w)
        return windows, (None if y is None else np.asarray(y)[w - 1:])

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X, y)


class Recorder(BaseEstimator):
    def fit(self, X, y=None):
        return self

    def predict(self, X):
        self.seen_ = X
        return np.zeros(len(X))


def made_classes(n=200, seed=0):
    rng = np.random.default_rng(seed)
    y = (np.arange(n) // 20) % 2
    x = np.where(y == 1, 2.0, -2.0) + rng.standard_normal(n)
    return x.reshape(-1, 1), y


def test_parameters_are_pushed_and_labels_travel():
    X, y = made_classes()
    windows = Windows()
    c = Classifier([("w", windows), ("s", StandardScaler()), ("m", LogisticRegression())],
                   lookback_win=5, feature_columns=[0], target_columns=[0])
    assert set(c.get_params(deep=False)) == {
        "steps", "feature_columns", "target_columns", "time_column", "id_column",
        "lookback_win", "pred_win", "skip_observation", "scoring"}
    c.fit(X, y)
    assert (windows.lookback_win, windows.pred_win) == (5, None)
    predicted = c.predict(X)
    assert predicted.shape == (196,)
    assert accuracy_score(y[4:], predicted) > 0.9
    # The fitted transformers are applied, not fitted again on the data predicted.
    assert windows.fits_ == 1
    assert c.score(X, y) == pytest.approx(-np.mean(np.abs(y[4:] - predicted)))
    c.set_scoring(make_scorer(accuracy_score))
    weights = np.ones(196)
    assert c.score(X, y, sample_weight=weights) == pytest.approx(accuracy_score(y[4:], predicted))
    restored = pickle.loads(pickle.dumps(c))
    np.testing.assert_array_equal(restored.predict(X), predicted)
    assert clone(c).get_params(deep=False)["lookback_win"] == 5


def test_check_X_makes_feature_and_target_columns_float():
    recorder = Recorder()
    c = Classifier([("m", recorder)], feature_columns=[1], target_columns=[1, 2])
    X = np.arange(12).reshape(4, 3)
    c.fit(X, np.zeros(4))
    c.predict(X)
    seen = recorder.seen_
    assert seen.dtype == object and X.dtype.kind == "i"
    assert [type(v) for v in seen[0]] == [int, float, float]
    assert c._check_X([[1, 2]]) == [[1, 2]]
    with pytest.raises(TypeError):
        Classifier([("m", recorder)]).predict(X)


def test_default_score_is_negative_mean_absolute_error():
    class Fixed(Recorder):
        def predict(self, X):
            return np.array([0, 0, 1])

    c = Classifier([("m", Fixed())], feature_columns=[0], target_columns=[0])
    c.fit(np.zeros((3, 1)), np.array([0, 1, 1]))
    assert c.score(np.zeros((3, 1)), np.array([0, 1, 1])) == pytest.approx(-1 / 3)


# --- windowed classification: every offered method, text labels ------------------------------


def labelled_table(n, n_classes, seed, noise=1.0):
    """Two feature columns and the class label (a number) in column 2; the label changes every
    ten rows and shifts the level of column 0."""
    rng = np.random.RandomState(seed)
    label = rng.randint(0, n_classes, size=n // 10 + 1).repeat(10)[:n]
    return np.column_stack([2.0 * label + noise * rng.normal(size=n), rng.normal(size=n),
                            label.astype(float)])


def windowed(last, lookback):
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    return Classifier([("flatten", Flatten()), ("model", last)], feature_columns=[0, 1],
                      target_columns=[2], lookback_win=lookback, pred_win=0)


def _last_steps():
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.naive_bayes import GaussianNB
    from sklearn.neighbors import KNeighborsClassifier
    from sklearn.svm import SVC

    return {
        "logistic": lambda: LogisticRegression(max_iter=500),
        "forest": lambda: RandomForestClassifier(n_estimators=15, random_state=0),
        "svc": lambda: SVC(),
        "svc_proba": lambda: SVC(probability=True, random_state=0),
        "neighbours": lambda: KNeighborsClassifier(5),
        "bayes": lambda: GaussianNB(),
    }


METHODS = ("predict_proba", "predict_log_proba", "decision_function", "score_samples")


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
@pytest.mark.parametrize("last", sorted(_last_steps()))
@pytest.mark.parametrize("n_classes, lookback, seed", [(2, 1, 0), (2, 4, 1), (3, 3, 2),
                                                       (4, 5, 3), (3, 1, 4)])
def test_every_offered_method_answers_for_the_windows_as_predict(last, n_classes, lookback,
                                                                 seed):
    """Each method the last step offers is offered and gives one row a window, as `predict`
    gives one label a window: the last step's answer on the windows that the fitted window
    step makes of X (built here by the window step alone); probabilities sum to one and
    their largest is the predicted class."""
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    X = labelled_table(160, n_classes, seed)
    new = labelled_table(70, n_classes, seed + 100)
    model = _last_steps()[last]()
    c = windowed(model, lookback).fit(X)
    window = Flatten(feature_columns=[0, 1], target_columns=[2], lookback_win=lookback,
                     pred_win=0).fit(X)
    windows, targets = window.transform(new)
    reference = _last_steps()[last]().fit(*window.transform(X)[:1], np.ravel(
        window.transform(X)[1]))
    predicted = c.predict(new)
    assert predicted.shape == (len(windows),) == (70 - lookback + 1,)
    np.testing.assert_array_equal(predicted, reference.predict(windows))
    offered = [m for m in METHODS if hasattr(c, m)]
    assert offered == [m for m in METHODS if hasattr(model, m)]
    assert "predict_proba" in offered or "decision_function" in offered
    for method in offered:
        answer = getattr(c, method)(new)
        assert len(answer) == len(predicted), method
        np.testing.assert_allclose(answer, getattr(reference, method)(windows), rtol=1e-9,
                                   atol=1e-12, err_msg=method)
    np.testing.assert_array_equal(c.classes_, reference.classes_)
    if "predict_proba" in offered:
        proba = c.predict_proba(new)
        assert proba.shape == (len(predicted), len(c.classes_))
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        if last != "svc_proba":  # SVC's Platt probabilities may disagree with its predict
            np.testing.assert_array_equal(c.classes_[proba.argmax(axis=1)], predicted)
        if "predict_log_proba" in offered:
            np.testing.assert_allclose(np.exp(c.predict_log_proba(new)), proba, rtol=1e-9,
                                       atol=1e-12)
    assert c.score(new) == pytest.approx(-np.mean(np.abs(np.ravel(targets) - predicted)))


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
def test_the_search_gives_window_probabilities_of_its_best_classifier():
    from quilta_ts_libs.deps.vorn.pipeline.sequence_labeler import TimeSeriesClassificationPipeline
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    X = labelled_table(120, 3, 7)
    search = TimeSeriesClassificationPipeline(feature_columns=[0, 1], target_columns=[2],
                                              lookback_win=3, pred_win=0)
    search.set_stages([[("flatten", Flatten())], [("lr", LogisticRegression(max_iter=500))]])
    search.set_groups(np.arange(len(X)) // 60)
    search.execute(X, n_jobs=1)
    search.fit(X)
    proba = search.predict_proba(X)
    predicted = search.predict(X)
    assert proba.shape == (len(predicted), 3) == (118, 3)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_array_equal(search.best_estimator.classes_[proba.argmax(axis=1)],
                                  predicted)


NAMES = np.array(["bearing", "gear", "healthy", "shaft"], dtype=object)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
@pytest.mark.parametrize("n_classes, seed, as_frame", [(2, 0, False), (3, 1, True),
                                                       (4, 2, False), (4, 3, True)])
def test_text_labels_in_the_target_column_are_encoded_as_scikit_learn_encodes_them(
        n_classes, seed, as_frame):
    """A target column of text labels: fit learns them (sorted, as scikit-learn's
    LabelEncoder), predict gives them back; everything else equals the same pipeline fitted
    on the label codes."""
    import pandas as pd
    from sklearn.preprocessing import LabelEncoder

    X = labelled_table(150, n_classes, seed)
    new = labelled_table(60, n_classes, seed + 50)
    # labels in an order that is not the sorted one
    names = NAMES[[2, 0, 3, 1][:n_classes]]

    def as_text(table):
        text = table.astype(object)
        text[:, 2] = names[table[:, 2].astype(int)]
        return pd.DataFrame(text) if as_frame else text

    text_X, text_new = as_text(X), as_text(new)
    encoder = LabelEncoder().fit(names)
    coded = X.copy()
    coded[:, 2] = encoder.transform(names[X[:, 2].astype(int)])
    coded_new = new.copy()
    coded_new[:, 2] = encoder.transform(names[new[:, 2].astype(int)])
    c = windowed(LogisticRegression(max_iter=500), 3).fit(text_X)
    on_codes = windowed(LogisticRegression(max_iter=500), 3).fit(coded)
    np.testing.assert_array_equal(c.label_classes_, encoder.classes_)
    np.testing.assert_array_equal(c.classes_, encoder.classes_)
    predicted = c.predict(text_new)
    assert predicted.dtype == object and set(predicted) <= set(names)
    np.testing.assert_array_equal(predicted, encoder.inverse_transform(
        on_codes.predict(coded_new).astype(int)))
    np.testing.assert_allclose(c.predict_proba(text_new), on_codes.predict_proba(coded_new))
    c.set_scoring(make_scorer(accuracy_score))
    on_codes.set_scoring(make_scorer(accuracy_score))
    assert c.score(text_new) == pytest.approx(on_codes.score(coded_new))
    # a label the fit never saw counts as a wrong prediction, a missing one is no label
    changed = text_new.copy()
    if as_frame:
        changed.iloc[10, 2] = "unknown"
    else:
        changed[10, 2] = "unknown"
    np.testing.assert_array_equal(c.predict(changed), predicted)
    restored = pickle.loads(pickle.dumps(c))
    np.testing.assert_array_equal(restored.predict(text_new), predicted)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
def test_the_search_takes_text_labels_from_the_target_column():
    from quilta_ts_libs.deps.vorn.pipeline.sequence_labeler import TimeSeriesClassificationPipeline
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    X = labelled_table(120, 3, 11)
    text = X.astype(object)
    text[:, 2] = NAMES[X[:, 2].astype(int)]
    searches, scores = [], []
    for table in (X, text):
        search = TimeSeriesClassificationPipeline(feature_columns=[0, 1], target_columns=[2],
                                                  lookback_win=2, pred_win=0)
        search.set_stages([[("flatten", Flatten())], [("lr", LogisticRegression(max_iter=500))]])
        search.set_groups(np.arange(len(X)) // 60)
        scores.append(search.execute(table, n_jobs=1)[1])
        search.fit(table)
        searches.append(search)
    assert 0.5 < scores[1] == pytest.approx(scores[0])
    np.testing.assert_array_equal(searches[1].predict(text),
                                  NAMES[searches[0].predict(X).astype(int)])
    np.testing.assert_allclose(searches[1].predict_proba(text), searches[0].predict_proba(X))


def test_text_labels_that_cannot_be_encoded_are_refused_naming_the_column():
    X = labelled_table(40, 2, 0).astype(object)
    X[:, 2] = np.where(X[:, 2] == 1, "on", "off")
    mixed = X.copy()
    mixed[5, 2] = 3.0
    with pytest.raises(ValueError, match=r"target column 2 holds both text class labels "
                                         r"\('off', 'on'\) and numbers \(3.0\)"):
        windowed(LogisticRegression(), 2).fit(mixed)
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    both = Classifier([("flatten", Flatten()), ("model", LogisticRegression())],
                      feature_columns=[0, 2], target_columns=[2], lookback_win=2, pred_win=0)
    with pytest.raises(ValueError, match="target column 2 holds text class labels .* feature"):
        both.fit(X)


# --- which labels are encoded, and the roads that stay as scikit-learn's Pipeline ------------


def _flatten_bayes(feature_columns, target_columns, lookback=3):
    from sklearn.naive_bayes import GaussianNB

    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    return Classifier([("flatten", Flatten()), ("m", GaussianNB())],
                      feature_columns=feature_columns, target_columns=target_columns,
                      lookback_win=lookback, pred_win=0)


def _as_text(table, how):
    """The table with every cell given as text: numpy's text array (as np.column_stack makes
    it beside a text column), an object array of str, or a frame read from CSV with dtype=str."""
    import io

    import pandas as pd

    if how == "unicode":
        return np.column_stack([table, np.array(["plant-a"] * len(table))])
    if how == "object":
        return np.array([[repr(float(v)) for v in row] for row in table], dtype=object)
    return pd.read_csv(io.StringIO(pd.DataFrame(table).to_csv(index=False)), dtype=str)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
@pytest.mark.parametrize("how", ["unicode", "object", "frame"])
@pytest.mark.parametrize("labels, seed", [((0, 5, 10, 20), 0), ((-1, 1), 1), ((100, 200, 700), 2),
                                          ((3, 4), 3)])
@pytest.mark.parametrize("target_is_feature", [False, True])
def test_number_labels_given_as_text_stay_the_numbers_they_spell(how, labels, seed,
                                                                 target_is_feature):
    """Labels that the window step reads as numbers are those numbers, wherever they come as
    text: predict, classes_ and score equal the same pipeline on the numbers themselves, and
    nothing is encoded (a target column that is a feature column too is no refusal)."""
    rng = np.random.RandomState(seed)
    n = 150
    label = rng.choice(np.asarray(labels, dtype=float), size=n // 10).repeat(10)
    table = np.column_stack([label + rng.normal(size=n), label])
    features = [0, 1] if target_is_feature else [0]
    text = _as_text(table, how)
    on_text = _flatten_bayes(features, [1]).fit(text)
    on_numbers = _flatten_bayes(features, [1]).fit(table)
    assert on_text.label_classes_ is None
    predicted = on_text.predict(text)
    assert predicted.dtype.kind == "f"
    np.testing.assert_array_equal(predicted, on_numbers.predict(table))
    np.testing.assert_array_equal(on_text.classes_, np.unique(label))
    np.testing.assert_array_equal(on_text.classes_, on_numbers.classes_)
    assert on_text.score(text) == pytest.approx(on_numbers.score(table))
    np.testing.assert_allclose(on_text.predict_proba(text), on_numbers.predict_proba(table))


def _plain_last_steps():
    from sklearn.ensemble import IsolationForest
    from sklearn.naive_bayes import GaussianNB
    from sklearn.svm import SVC

    return {"logistic": lambda: LogisticRegression(max_iter=2000), "svc": lambda: SVC(),
            "bayes": lambda: GaussianNB(), "forest": lambda: IsolationForest(random_state=0)}


@pytest.mark.parametrize("columns", [{}, {"feature_columns": [0, 1, 2, 3, 4, 5]},
                                     {"target_columns": []}, {"target_columns": [0]}])
@pytest.mark.parametrize("last", sorted(_plain_last_steps()))
@pytest.mark.parametrize("seed", [0, 1])
def test_without_both_column_lists_the_methods_answer_as_scikit_learns_pipeline(columns, last,
                                                                                seed):
    """A Classifier without a window step whose column lists are not both given hands X on as
    scikit-learn's Pipeline does: every offered method equals the Pipeline's, and so do the
    cross-validated scores that use the probabilities and decision values."""
    from sklearn.datasets import make_classification
    from sklearn.model_selection import cross_val_score
    from sklearn.pipeline import Pipeline

    X, y = make_classification(120, 6, n_informative=4, random_state=seed)
    steps = lambda: [("s", StandardScaler()), ("m", _plain_last_steps()[last]())]  # noqa: E731
    c = Classifier(steps(), **columns).fit(X, y)
    reference = Pipeline(steps()).fit(X, y)
    offered = [m for m in METHODS if hasattr(reference, m)]
    assert offered == [m for m in METHODS if hasattr(c, m)]
    for method in offered:
        np.testing.assert_allclose(getattr(c, method)(X), getattr(reference, method)(X),
                                   rtol=1e-12, atol=1e-12, err_msg=method)
    if last != "forest":
        np.testing.assert_allclose(
            cross_val_score(Classifier(steps(), **columns), X, y, scoring="roc_auc", cv=3),
            cross_val_score(Pipeline(steps()), X, y, scoring="roc_auc", cv=3), rtol=1e-12)


class StatusWindows(BaseEstimator):
    """A labelling step of one's own: windows of column 0 of a frame or array, labelled 1 where
    the text status in the target column at the window's end is not "ok"."""

    def __init__(self, lookback_win=None, feature_columns=None, target_columns=None):
        self.lookback_win = lookback_win
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        return self

    def transform(self, X, y=None):
        import pandas as pd

        table = X.to_numpy(dtype=object) if isinstance(X, pd.DataFrame) else np.asarray(X)
        values = table[:, self.feature_columns[0]].astype(float)
        status = table[:, self.target_columns[0]]
        windows = np.lib.stride_tricks.sliding_window_view(values, self.lookback_win)
        return windows, (status[self.lookback_win - 1:] != "ok").astype(int)

    def fit_transform(self, X, y=None):
        return self.transform(X, y)


@pytest.mark.parametrize("as_frame", [True, False])
@pytest.mark.parametrize("seed, lookback", [(0, 3), (1, 1), (2, 5)])
def test_a_labelling_step_of_ones_own_reads_the_target_column_as_given(as_frame, seed,
                                                                       lookback):
    """Text in the target column is encoded only for the library's window step: a step that
    makes its own labels from the column sees the text, and the pipeline equals its last step
    on that step's windows and labels."""
    import pandas as pd

    rng = np.random.RandomState(seed)
    n = 200
    status = rng.choice(["ok", "ok", "fault", "maintenance"], n // 10).repeat(10)
    x = np.where(status == "ok", 0.0, 2.0) + rng.normal(size=n)
    X = pd.DataFrame({"x": x, "status": status})
    if not as_frame:
        X = X.to_numpy(dtype=object)
    c = Classifier([("w", StatusWindows()), ("m", LogisticRegression())], feature_columns=[0],
                   target_columns=[1], lookback_win=lookback).fit(X)
    windows, labels = StatusWindows(lookback, [0], [1]).transform(X)
    reference = LogisticRegression().fit(windows, labels)
    assert c.label_classes_ is None
    np.testing.assert_array_equal(c.classes_, [0, 1])
    if as_frame:  # an array's target column is made float for predict, as before
        np.testing.assert_array_equal(c.predict(X), reference.predict(windows))
        np.testing.assert_allclose(c.predict_proba(X), reference.predict_proba(windows))


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64])
def test_fit_on_a_numeric_array_makes_no_copy_of_every_value(dtype):
    """A numeric array cannot hold text labels: fit looks at none of its values for them, so
    its memory stays below the size of X (a copy of X as Python objects is several times it)."""
    import tracemalloc

    from sklearn.naive_bayes import GaussianNB

    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    rng = np.random.RandomState(0)
    n, k = 50_000, 20
    label = rng.randint(0, 2, size=n)
    X = np.column_stack([label[:, None] + rng.normal(size=(n, k - 1)), label]).astype(dtype)
    c = Classifier([("flatten", Flatten()), ("m", GaussianNB())], feature_columns=[0, 1],
                   target_columns=[k - 1], lookback_win=2, pred_win=0)
    c.fit(X)
    tracemalloc.start()
    try:
        c.fit(X)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < X.nbytes * 8 / X.itemsize  # X's count of values in float64, never objects
    assert c.label_classes_ is None


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.DataConversionWarning")
@pytest.mark.parametrize("kind", [np.array, tuple, lambda c: range(c[0], c[-1] + 1)])
@pytest.mark.parametrize("targets", [[2], [2, 3]])
@pytest.mark.parametrize("text", [False, True])
def test_column_lists_of_any_sequence_type_fit_as_lists_do(kind, targets, text):
    """Column lists given as numpy arrays, tuples or ranges fit the same last step as lists."""
    from sklearn.ensemble import RandomForestClassifier

    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    rng = np.random.RandomState(len(targets))
    n = 200
    l1 = rng.randint(0, 2, n // 10).repeat(10)
    l2 = rng.randint(0, 3, n // 10).repeat(10)
    X = np.column_stack([l1 + rng.normal(size=n), l2 + rng.normal(size=n), l1, l2])
    if text:
        X = X.astype(object)
        for c in targets:
            X[:, c] = NAMES[X[:, c].astype(int)]

    def fitted(features, target):
        return Classifier([("f", Flatten()), ("m", RandomForestClassifier(10, random_state=0))],
                          feature_columns=features, target_columns=target, lookback_win=2,
                          pred_win=0).fit(X)

    as_lists = fitted([0, 1], targets)
    other = fitted(kind([0, 1]), kind(targets))
    windows = Flatten([0, 1], [0], lookback_win=2, pred_win=0).fit_transform(X)[0]
    np.testing.assert_array_equal(other.steps[-1][1].predict(windows),
                                  as_lists.steps[-1][1].predict(windows))
    if text:
        np.testing.assert_array_equal(other.label_classes_, as_lists.label_classes_)
        assert set(other.label_classes_) <= set(NAMES)

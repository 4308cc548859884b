"""EchoDetector: parameters, fitting and sizing, reconstruction errors, scoring paths, labels,
the cases it shares with SpanDetector, and a run with a real (PCA) reconstruction model.

Deep-learning models are stood in for by a fake `scikeras.wrappers` module, so that nothing
here loads TensorFlow (the networks themselves are tested in a child interpreter)."""

import inspect
import pickle
import sys
import types

import numpy as np
import pytest

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import TimeTensorTransformer
from quilta_ts_libs.deps.vorn.time_series.pipeline import EchoDetector, SpanDetector
from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import contextual_score, window_score
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten
from reconstruction_models import PCAEcho

# --- stand-in steps ------------------------------------------------------------------------


class Given:
    """Windowing step that hands on fixed windows whatever it is given."""

    def __init__(self, windows):
        self.windows = windows

    def fit_transform(self, X, y=None):
        self.seen_ = np.array(X, copy=True)
        return np.asarray(self.windows, dtype=float)

    def transform(self, X, y=None):
        return np.asarray(self.windows, dtype=float)

    def get_params(self, deep=True):
        return {}


class Recorder(TimeTensorTransformer):
    """Identity windowing step that records the lookback arguments it is given."""

    def __init__(self, distance_metric="own", pred_win=3):
        self.distance_metric = distance_metric
        self.pred_win = pred_win

    def fit_transform(self, X, y=None):
        X[...] = -999.0  # must only ever see a copy
        return np.asarray(X)

    def transform(self, X, is_lookback_appended=None, lookback_win=None):
        self.told_ = (is_lookback_appended, lookback_win)
        return np.asarray(X, dtype=float)

    def get_params(self, deep=True):
        return {"distance_metric": self.distance_metric, "pred_win": self.pred_win}

    def set_params(self, **params):
        for key, value in params.items():
            setattr(self, key, value)
        return self


class Fixed:
    """Reconstruction model returning a fixed reconstruction, or the input shifted by `shift`."""

    def __init__(self, reconstruction=None, shift=0.0):
        self.reconstruction = reconstruction
        self.shift = shift

    def fit(self, X, *args, **kwargs):
        self.fit_args_ = (np.shape(X), len(args), kwargs)
        return self

    def predict(self, X):
        if self.reconstruction is not None:
            return np.asarray(self.reconstruction, dtype=float)
        return np.asarray(X, dtype=float) - self.shift

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self


@pytest.fixture
def keras_wrappers(monkeypatch):
    """A stand-in `scikeras.wrappers`: models deriving from its KerasRegressor count as deep."""
    wrappers = types.ModuleType("scikeras.wrappers")

    class KerasRegressor:
        pass

    wrappers.KerasRegressor = KerasRegressor
    monkeypatch.setitem(sys.modules, "scikeras.wrappers", wrappers)

    class Deep(KerasRegressor, Fixed):
        def __init__(self, input_dimension=(1,), sized=True):
            Fixed.__init__(self)
            self.input_dimension = input_dimension
            self.sized = sized

        def get_params(self, deep=True):
            return {"input_dimension": self.input_dimension} if self.sized else {}

        def set_params(self, **params):
            self.pushed_ = params
            for key, value in params.items():
                setattr(self, key, value)
            return self

    return Deep


def given(windows, model, rows=None, val_data=None, **params):
    params.setdefault("lookback_win", 0)
    det = EchoDetector([("windows", Given(windows)), ("model", model)], **params)
    rows = len(windows) if rows is None else rows
    return det.fit(np.zeros((rows, 2)), val_data=val_data)


def series(n=400, shift_at=None, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    x = np.column_stack([np.sin(t / 6), np.cos(t / 9)]) + 0.05 * rng.standard_normal((n, 2))
    if shift_at is not None:
        x[shift_at:shift_at + 20] += 3.0
    return x


# --- class and parameters ------------------------------------------------------------------


def test_constructor_defaults_and_parameter_listing():
    det = EchoDetector([("model", Fixed())])
    params = {k: v for k, v in det.get_params(deep=False).items()}
    assert params == {
        "steps": det.steps, "feature_columns": None, "target_columns": None,
        "lookback_win": None, "time_column": None, "pred_win": 0,
        "store_lookback_history": True, "distance_metric": None, "observation_window": 10,
        "scoring_method": "iid", "scoring_threshold": 10, "scoring_noise_adjustment": None,
        "reverse_windowing": False,
    }
    assert list(inspect.signature(EchoDetector).parameters)[:6] == [
        "steps", "feature_columns", "target_columns", "lookback_win", "time_column", "pred_win"]
    assert not hasattr(det, "training_error_") and not hasattr(det, "lookback_data_X_")
    with pytest.raises(TypeError):
        EchoDetector([("model", Fixed())], [0])
    with pytest.raises(TypeError):
        EchoDetector([("model", Fixed())], aggregate_ad_score=True)


# --- fitting: reconstruction errors and sizing ---------------------------------------------


@pytest.mark.parametrize(
    "windows, reconstruction, expected",
    [
        # mean absolute difference: errors of opposite sign do not cancel
        ([[1, 2, 3], [4, 5, 6]], [[0, 2, 7], [4, 4, 4]], [5 / 3, 1.0]),
        ([[1, np.nan, 3]], [[0, 0, 0]], [2.0]),
        ([[np.nan, np.nan]], [[0, 0]], [np.nan]),
        # a window reconstructed above its values scores as much as one below
        ([[0, 0, 0], [100, 100, 100]], [[50, 50, 50], [50, 50, 50]], [50.0, 50.0]),
    ],
)
def test_training_error_of_flat_windows(windows, reconstruction, expected):
    det = given(windows, Fixed(reconstruction))
    np.testing.assert_allclose(det.training_error_, np.reshape(expected, (-1, 1)))


@pytest.mark.parametrize("variables, two_dim_reconstruction", [(3, False), (1, False), (1, True)])
def test_training_error_of_window_tensors(variables, two_dim_reconstruction):
    rng = np.random.default_rng(1)
    windows = rng.standard_normal((6, 24, variables))
    reconstruction = rng.standard_normal((6, 24, variables))
    expected = np.abs(windows - reconstruction).mean(axis=(1, 2)).reshape(-1, 1)
    given_back = reconstruction[:, :, 0] if two_dim_reconstruction else reconstruction
    det = given(windows, Fixed(given_back))
    np.testing.assert_allclose(det.training_error_, expected)


def test_training_error_is_aligned_with_the_training_rows():
    windows = np.arange(90 * 3, dtype=float).reshape(90, 3)
    det = given(windows, Fixed(shift=2.0), rows=100)
    assert det.training_error_.shape == (100, 1)
    assert np.isnan(det.training_error_[:10]).all()
    np.testing.assert_allclose(det.training_error_[10:], 2.0)
    with pytest.raises(ValueError, match="90 windows for 80 training rows"):
        given(windows, Fixed(), rows=80)


@pytest.mark.parametrize(
    "windows_shape, sized, pushed",
    [((5, 72), True, 72), ((5, 24, 3), True, (24, 3)), ((5, 72), False, None)],
)
def test_deep_model_is_sized_and_given_validation_windows(keras_wrappers, windows_shape, sized,
                                                          pushed):
    net = keras_wrappers(sized=sized)
    windows = np.ones(windows_shape)
    given(windows, net, rows=10, val_data=np.zeros((3, 2)))
    assert getattr(net, "pushed_", None) == (None if pushed is None else {"input_dimension": pushed})
    shape, n_args, kwargs = net.fit_args_
    assert (shape, n_args) == (windows_shape, 1)
    np.testing.assert_array_equal(kwargs["val_data"], windows)
    given(windows, net, rows=10)
    assert net.fit_args_[2] == {"val_data": None}


def test_other_models_get_the_windows_alone():
    model = Fixed()
    det = EchoDetector([("windows", Given(np.ones((4, 3)))), ("model", model)], lookback_win=0)
    det.fit(np.zeros((4, 2)), val_data=np.zeros((2, 2)))
    assert model.fit_args_ == ((4, 3), 0, {})


def test_window_parameters_reach_the_steps_that_declare_them():
    step = Recorder()
    plain = Given(np.ones((4, 2)))
    EchoDetector([("rec", step), ("model", Fixed())], lookback_win=0, pred_win=5,
                 distance_metric="dtw").fit(np.zeros((4, 2)))
    assert (step.distance_metric, step.pred_win) == ("dtw", 0)
    EchoDetector([("rec", step), ("model", Fixed())], lookback_win=0).fit(np.zeros((4, 2)))
    assert step.distance_metric is None
    EchoDetector([("plain", plain), ("model", Fixed())], lookback_win=0,
                 distance_metric="dtw").fit(np.zeros((4, 2)))
    assert not hasattr(plain, "distance_metric")


def test_the_callers_array_is_untouched():
    X = np.arange(20, dtype=float).reshape(10, 2)
    before = X.copy()
    det = EchoDetector([("rec", Recorder()), ("model", Fixed())], lookback_win=3).fit(X)
    np.testing.assert_array_equal(X, before)
    np.testing.assert_array_equal(det.lookback_data_X_, before[-3:])
    assert det._forward_fit_data_transformation(X) is not X


# --- lookback history ----------------------------------------------------------------------


def test_lookback_history():
    X = np.arange(100, dtype=float).reshape(50, 2)
    det = EchoDetector([("rec", Recorder()), ("model", Fixed())], lookback_win=5).fit(X)
    np.testing.assert_array_equal(det.lookback_data_X_, X[45:])
    assert det._add_lookback_history_to_X(np.ones((3, 2))).shape == (8, 2)
    copied = det._add_lookback_history_to_X(None)
    np.testing.assert_array_equal(copied, X[45:])
    assert copied is not det.lookback_data_X_
    with pytest.raises(ValueError, match="columns"):
        det._add_lookback_history_to_X(np.ones((3, 4)))

    det = EchoDetector([("rec", Recorder()), ("model", Fixed())], lookback_win=0).fit(X)
    assert det.lookback_data_X_ is None
    new = np.ones((3, 2))
    assert det._add_lookback_history_to_X(new) is new
    assert det._add_lookback_history_to_X(None) is None


def test_lookback_errors():
    det = EchoDetector([("model", Fixed())])
    with pytest.raises(ValueError, match="lookback_win must be a whole number"):
        det.fit(np.zeros((5, 2)))
    det = EchoDetector([("model", Fixed())], store_lookback_history=False)
    det.fit(np.zeros((5, 2)))  # no history: the window length is not needed
    for call in (det._store_lookback_history_X, det._add_lookback_history_to_X):
        with pytest.raises(Exception, match="Lookback information is not stored inside model"):
            call(np.zeros((5, 2)))


# --- scoring and labels --------------------------------------------------------------------


def test_scores_and_labels_of_new_windows():
    det = given([[0, 0, 0]] * 3, Fixed(shift=1.0))
    np.testing.assert_allclose(det.anomaly_score(np.ones((3, 3)), prediction_type="batch"),
                               [[1.0]] * 3)
    det.steps[-1] = ("model", Fixed([[1, 1, 1], [9, 9, 9], [0, 0, 0]]))
    windows = np.array([[0, 0, 0], [-11, -11, -11], [2, np.nan, 4]])
    det.steps[0] = ("windows", Given(windows))
    np.testing.assert_allclose(
        det.anomaly_score(windows, prediction_type="batch").ravel(), [1.0, 20.0, 3.0])
    np.testing.assert_array_equal(det.predict(windows, prediction_type="batch"), [1, -1, 1])
    np.testing.assert_array_equal(det.predict(windows, prediction_type="training"), [1, -1, 1])
    det.set_anomaly_scoring_params("iid", np.array([[0.5], [30.0], [2.0]]))
    np.testing.assert_array_equal(det.predict(windows, prediction_type="batch"), [-1, 1, -1])


@pytest.mark.parametrize(
    "error, threshold, label",
    [(10.0, 10, 1), (10.5, 10, -1), (10.5, 10.75, 1), (np.nan, 10, 1), (0.0, 0, 1)],
)
def test_iid_threshold_table(error, threshold, label):
    windows = np.array([[error, error]])
    det = given(windows, Fixed([[0.0, 0.0]]), scoring_threshold=threshold,
                store_lookback_history=False)
    for kind in ("batch", "recent", "sliding"):
        assert det.predict(windows, prediction_type=kind).tolist() == [label]


def test_reshape_errors():
    det = given(np.ones((2, 3)), Fixed())
    det.steps[0] = ("windows", Given(np.ones((2, 3, 4, 5))))
    for call in (lambda: det.anomaly_score(np.ones((2, 2))),
                 lambda: det.predict(np.ones((2, 2)), prediction_type="batch")):
        with pytest.raises(Exception, match="Reshape input data"):
            call()


def test_batch_recent_and_sliding_counts():
    X = series(60)
    det = EchoDetector(
        [("flatten", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
         ("model", Fixed(shift=0.0))], lookback_win=4).fit(X)
    assert det.training_error_.shape == (60, 1) and np.isnan(det.training_error_[:3]).all()
    new = series(10, seed=1)
    # one score and one label a row of X: the 7 windows of the batch alone end at its rows
    # 3..9, the rows before hold NaN (and the label 1)
    batch = det.anomaly_score(new, prediction_type="batch")
    assert batch.shape == (10, 1) and np.isnan(batch[:3]).all() and not np.isnan(batch[3:]).any()
    assert det.anomaly_score(new).shape == (1, 1)
    # the stored history holds lookback_win rows: the window that ends at the last of them is
    # the training errors' own, and a row of X gets the window that ends at it
    assert det.predict(new, prediction_type="sliding").shape == (10,)
    assert det.predict(new).shape == (1,)
    assert det.predict(new, prediction_type="batch").shape == (10,)

    det.set_anomaly_scoring_params("Sliding-Window", 0.5)
    raw = np.concatenate([det.training_error_, np.zeros((11, 1))])
    expected = window_score(raw, 10, 0.5)
    got = det.anomaly_score(new, prediction_type="foo", return_threshold=True)
    np.testing.assert_allclose(got[0], expected[0])
    np.testing.assert_allclose(got[1], expected[1])
    np.testing.assert_allclose(det.anomaly_score(new, prediction_type="foo"), expected[0])
    assert det.predict(new, prediction_type="sliding").shape == (10,)
    assert det.anomaly_score(None, prediction_type="sliding").shape[0] == 60


def test_contextual_scores_cover_the_rows_of_new_data():
    det = EchoDetector(
        [("flatten", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
         ("model", PCAEcho(4))], lookback_win=12, scoring_method="Contextual-Anomaly",
        scoring_threshold=3.0, observation_window=2)
    full = series(500, shift_at=450)
    det.fit(full[:400])
    new = full[400:]
    for kind in ("sliding", "batch"):
        scores, zeros = det.anomaly_score(new, prediction_type=kind, return_threshold=True)
        assert scores.shape[0] == 100 and not zeros.any()
        flagged = np.flatnonzero(det.predict(new, prediction_type=kind) == -1)
        # windows overlapping the shifted rows 50..69 end at rows 50..80
        assert flagged.size and flagged.min() >= 50 and flagged.max() <= 81


def test_threshold_rules_are_not_schemes_here():
    det = given(np.ones((3, 2)), Fixed())
    for method in ("std_oneshot_label", "max_label"):
        det.set_anomaly_scoring_params(method, 1)
        with pytest.raises(Exception, match="Wrong option for scoring method"):
            det.predict(np.ones((3, 2)), prediction_type="batch")


# --- cases shared with SpanDetector --------------------------------------------------------


class MeanDetector(Fixed):
    def anomaly_score(self, X):
        return np.asarray(X, dtype=float).mean(axis=1)


def fitted(cls):
    det = cls([("windows", Recorder()), ("model", MeanDetector(shift=1.0))], lookback_win=2)
    return det.fit(series(40))


@pytest.mark.parametrize("cls", [SpanDetector, EchoDetector])
@pytest.mark.parametrize(
    "case",
    ["unsupported type", "wrong scheme", "contextual unchanged", "scheme pair",
     "settings keep state", "empty batch iid", "empty recent iid", "pickle"],
)
def test_shared_protocol_cases(cls, case):
    det = fitted(cls)
    if case == "unsupported type":
        with pytest.raises(Exception, match="Unsupported prediction type"):
            det.predict(series(5), prediction_type="Batch")
    elif case == "wrong scheme":
        det.set_anomaly_scoring_params("iid", 1)
        with pytest.raises(Exception, match="Wrong option for scoring method"):
            det._post_process_anomaly(np.ones((5, 1)), True)
    elif case == "contextual unchanged":
        det.set_anomaly_scoring_params("Contextual-Anomaly", 1.0)
        scores = np.r_[np.zeros(20), 5.0, np.zeros(9)].reshape(-1, 1)
        for flag in (True, False):
            got = det._post_process_anomaly(scores, flag)
            assert got.equals(contextual_score(scores, scoring_threshold=1.0,
                                               observation_window=10))
    elif case == "scheme pair":
        det.set_anomaly_scoring_params("Sliding-Window", 0.5)
        scores = np.arange(30, dtype=float).reshape(-1, 1)
        pair = det._post_process_anomaly(scores, True)
        np.testing.assert_allclose(det._post_process_anomaly(scores, False), pair[0])
        np.testing.assert_allclose(pair[1], window_score(scores, 10, 0.5)[1])
    elif case == "settings keep state":
        errors, history = det.training_error_.copy(), det.lookback_data_X_.copy()
        det.set_anomaly_scoring_params("anything", "at all")
        np.testing.assert_array_equal(det.training_error_, errors)
        np.testing.assert_array_equal(det.lookback_data_X_, history)
    elif case in ("empty batch iid", "empty recent iid"):
        # the window pipeline hands on its training scores (its detector keeps no labels of
        # them); the reconstruction pipeline labels the training rows by their errors against
        # the threshold, as it labels new rows
        labels = det.training_error_
        if isinstance(det, EchoDetector):
            labels = np.where(det.training_error_ > det.scoring_threshold, -1.0, 1.0)
        if case == "empty batch iid":
            np.testing.assert_array_equal(det.predict(None, prediction_type="batch"), labels)
        else:
            np.testing.assert_array_equal(det.predict(None), labels[-1:])
    elif case == "pickle":
        new = series(6, seed=2)
        again = pickle.loads(pickle.dumps(det))
        np.testing.assert_array_equal(again.anomaly_score(new, prediction_type="sliding"),
                                      det.anomaly_score(new, prediction_type="sliding"))


# --- a real reconstruction model -----------------------------------------------------------


def test_pca_reconstruction_flags_a_level_shift():
    det = EchoDetector(
        [("flatten", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
         ("model", PCAEcho(4))], lookback_win=12, scoring_threshold=0.2)
    full = series(500, shift_at=450)
    det.fit(full[:400])
    new = full[400:]  # continues the training rows; rows 50..69 shifted
    scores = det.anomaly_score(new, prediction_type="batch").ravel()
    # the score of a row is its window's, the 12 rows up to it: rows 0..10 have none, windows
    # ending at rows 11..49 end before the shift, those ending at rows 50..80 overlap it
    assert scores.shape == (100,) and np.isnan(scores[:11]).all()
    assert scores[50:81].min() > 3 * np.r_[scores[11:50], scores[81:]].max()
    # with the 12 history rows in front, every row of the new data has its window
    labels = det.predict(new, prediction_type="sliding")
    assert labels.shape == (100,)
    np.testing.assert_array_equal(np.flatnonzero(labels == -1), np.arange(50, 81))


@pytest.mark.parametrize("setting", [{"pred_win": 3}, {"scoring_noise_adjustment": 5.0},
                                     {"reverse_windowing": True}])
def test_stored_only_settings_change_nothing(setting):
    X, new = series(60), series(8, seed=4)

    def run(**extra):
        det = EchoDetector(
            [("flatten", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
             ("model", PCAEcho(2))], lookback_win=4, scoring_threshold=0.1, **extra).fit(X)
        return det.training_error_, det.anomaly_score(new, prediction_type="sliding")

    for got, want in zip(run(**setting), run()):
        np.testing.assert_array_equal(got, want)


# --- model selection -----------------------------------------------------------------------


class TunablePCAEcho(PCAEcho):
    """PCAEcho whose `n_components` a search can set, with a regressor's own `score` (R² of
    the reconstruction), which the detector's score must not be confused with."""

    def set_params(self, **params):
        for key, value in params.items():
            setattr(self, key, value)
        return self

    def score(self, X, y=None):
        from sklearn.metrics import r2_score

        X = np.asarray(X, dtype=float)
        return r2_score(X, self.predict(X))


def test_score_is_the_reconstruction_error_and_drives_a_grid_search():
    from sklearn.model_selection import GridSearchCV, TimeSeriesSplit, cross_val_score

    det = EchoDetector(
        [("flatten", Flatten(feature_col_index=[0, 1], target_col_index=[0])),
         ("model", TunablePCAEcho(1))], lookback_win=4, scoring_threshold=0.1)
    X, new = series(120), series(30, seed=5)
    det.fit(X)
    errors = det.anomaly_score(new, prediction_type="batch")
    assert det.score(new) == pytest.approx(-np.nanmean(errors))
    assert det.score(new, np.zeros(30)) == det.score(new)  # y is not read
    grid = GridSearchCV(det, {"model__n_components": [1, 6]}, cv=TimeSeriesSplit(3)).fit(X)
    low, high = grid.cv_results_["mean_test_score"]
    assert low < high < 0  # six of the eight window values reproduce the windows better
    assert grid.best_params_ == {"model__n_components": 6}
    scores = cross_val_score(grid.best_estimator_, X, cv=TimeSeriesSplit(3))
    np.testing.assert_allclose(scores, grid.cv_results_["split0_test_score"][1:2].tolist()
                               + [grid.cv_results_[f"split{k}_test_score"][1] for k in (1, 2)])

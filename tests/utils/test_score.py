"""Pipeline store: reading settings out of fitted pipelines, gzip+pickle save and load."""

import gzip
import logging
import os
import pickle
import sys
import types

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.sklearn.quilta_forecast_chain import QuiltaForecastChain
from quilta_ts_libs.utils.score import Score


class LagForecaster(RegressorMixin, BaseEstimator):
    """Least-squares autoregression on the last `lookback_window` values of the target."""

    def __init__(self, lookback_window=3, target_columns=(0,), feature_columns=(),
                 prediction_horizon=2):
        self.lookback_window = lookback_window
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        s = np.asarray(X)[:, self.target_columns[0]]
        k = self.lookback_window
        lags = np.lib.stride_tricks.sliding_window_view(s[:-1], k)
        self.coef_ = np.linalg.lstsq(lags, s[k:], rcond=None)[0]
        return self

    def predict(self, X):
        """Forecast `prediction_horizon` steps after the end of X."""
        window = list(np.asarray(X)[-self.lookback_window:, self.target_columns[0]])
        out = []
        for _ in range(self.prediction_horizon):
            out.append(float(np.dot(self.coef_, window[-self.lookback_window:])))
            window.append(out[-1])
        return np.array(out)


SERIES = np.sin(np.arange(60) / 5.0)[:, None] * 10 + 3


def fitted_chain():
    X = SERIES
    return QuiltaForecastChain([("scale", StandardScaler()), ("model", LagForecaster())]).fit(X)


def est(**attrs):
    return types.SimpleNamespace(**attrs)


def test_prediction_type_constants():
    assert (Score.PREDICT_SLIDING_WINDOW, Score.PREDICT_FORECAST) == ("sliding_window", "forecast")


def test_get_estimator_unwraps_pipelines_and_nested_chains():
    model = LagForecaster()
    assert Score.get_estimator(model) is model
    assert Score.get_estimator(Pipeline([("p", Pipeline([("m", model)]))])) is model
    chain = QuiltaForecastChain([("s", StandardScaler()), ("m", model)])
    assert Score.get_estimator(chain) is chain
    assert Score.get_estimator(QuiltaForecastChain([("inner", chain)])) is chain
    assert Score.get_estimator(Pipeline([("c", chain)])) is chain


def test_getters_of_nested_chains_read_the_inner_last_step():
    inner = fitted_chain()
    outer = QuiltaForecastChain([("inner", inner)])
    inner.lookback_window = inner.prediction_horizon = 99  # on the chain: never read
    assert Score.get_lookback_win(outer) == 3 and Score.get_prediction_win(outer) == 2
    assert Score.get_target_columns(outer) == (0,) and Score.get_feature_columns(outer) == ()


def test_chain_getters_read_the_last_step_not_the_chain():
    chain = fitted_chain()
    for name, value in [("lookback_win", 99), ("target_column_indices", [9]),
                        ("feature_column_indices", [9]), ("prediction_win", 99)]:
        setattr(chain, name, value)
    model = Pipeline([("chain", chain)])
    assert Score.get_lookback_win(model) == 3
    assert Score.get_target_columns(model) == (0,)
    assert Score.get_feature_columns(model) == ()
    assert Score.get_prediction_win(model) == 2


@pytest.mark.parametrize(
    "getter, attrs, expected",
    [
        ("get_prediction_win", {}, 1),
        ("get_prediction_win", {"prediction_win": 4, "pred_win": 5}, 4),
        ("get_prediction_win", {"pred_win": 5, "prediction_horizon": 6}, 5),
        ("get_feature_columns", {"feature_columns": [0, 1], "look_ahead_fcolumns": [2]}, [0, 1, 2]),
        ("get_feature_columns", {"feature_columns": [0, 1], "look_ahead_fcolumns": None}, [0, 1]),
        ("get_feature_columns", {"feature_column_indices": [5], "feature_columns": [0]}, [5]),
        ("get_feature_columns", {"feature_columns": [0]}, [0]),
        ("get_feature_columns", {}, []),
        ("get_lookback_win", {"lookback_win": 7, "lookback_window": 8}, 7),
        ("get_lookback_win", {"lookback_window": 8}, 8),
        ("get_target_columns", {"target_column_indices": [1], "target_columns": [2]}, [1]),
        ("get_target_columns", {"target_columns": [2]}, [2]),
    ],
)
def test_getters_on_plain_estimators(getter, attrs, expected):
    assert getattr(Score, getter)(Pipeline([("m", est(**attrs))])) == expected


@pytest.mark.parametrize("getter", ["get_lookback_win", "get_target_columns"])
def test_getters_without_the_attribute_fail(getter):
    with pytest.raises(AttributeError):
        getattr(Score, getter)(est())


@pytest.fixture
def naming(monkeypatch):
    """Stand-in for the pipeline-naming module; records the steps it is asked about."""
    seen = []

    class Pipeline_naming:
        @classmethod
        def get_names_from_quilta_estimator(cls, quilta_est):
            seen.append(quilta_est)
            if getattr(quilta_est, "is_exogenous_pipeline_", False):
                return "ExogenousRandomForestRegressor", "RandomForest"
            return "RandomForestRegressor", "RandomForest"

    module = types.ModuleType("quilta_ts_libs.utils.pipeline_naming")
    module.Pipeline_naming = Pipeline_naming
    monkeypatch.setitem(sys.modules, module.__name__, module)
    return seen


def test_get_model_type(naming):
    assert Score.get_model_type(est(is_exogenous_pipeline_=True)) == "exogenous"
    assert Score.get_model_type(est(is_exogenous_pipeline_=False)) == "non-exogenous"
    assert Score.get_model_type(est()) == "non-exogenous"
    assert naming == []

    chain = fitted_chain()
    assert Score.get_model_type(chain) == "non-exogenous"
    chain[-1].is_exogenous_pipeline_ = True
    assert Score.get_model_type(chain) == "exogenous"
    assert naming == [chain[-1], chain[-1]]

    class DerivedChain(QuiltaForecastChain):
        pass

    derived = DerivedChain(chain.steps)
    assert Score.get_model_type(derived) == "non-exogenous"
    assert len(naming) == 2  # a derived chain is not handed to the naming service


def test_save_load_round_trip(tmp_path, capsys):
    chain = fitted_chain()
    path = str(tmp_path / "model.gz")
    assert Score.save(chain, path, verbose=True) is True
    assert capsys.readouterr().out.startswith("Saved model  ")
    with open(path, "rb") as handle:
        raw = handle.read()
    assert raw[:2] == b"\x1f\x8b"
    payload = gzip.decompress(raw)
    assert payload[:2] == b"\x80" + bytes([pickle.HIGHEST_PROTOCOL])

    loaded = Score.load(path)
    assert type(loaded) is QuiltaForecastChain
    np.testing.assert_array_equal(loaded.predict(SERIES), chain.predict(SERIES))
    assert Score.get_lookback_win(loaded) == 3

    data = {"a": [1, 2.5, "x"], "b": np.arange(4.0)}
    Score.save(data, path)
    again = Score.load(path)
    assert again.keys() == data.keys() and again["a"] == data["a"]
    np.testing.assert_array_equal(again["b"], data["b"])
    assert sorted(os.listdir(tmp_path)) == ["model.gz"]


class Unpicklable:
    def __reduce__(self):
        raise AttributeError("cannot pickle this object")


@pytest.mark.parametrize(
    "obj, target, error",
    [
        ({"bad": lambda: 0}, "model.gz", "PicklingError"),  # fails while pickling
        ({"bad": Unpicklable()}, "model.gz", "AttributeError"),
        ({"x": 1}, "missing/model.gz", "FileNotFoundError"),  # folder is not created
        ({"x": 1}, "folder", "Error"),  # the final rename onto a folder fails
    ],
)
def test_failed_save_returns_false_and_leaves_no_trace(tmp_path, caplog, obj, target, error):
    path = tmp_path / "model.gz"
    assert Score.save({"good": 1}, str(path)) is True
    before = path.read_bytes()
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "keep").write_text("x")
    with caplog.at_level(logging.WARNING, logger="quilta_ts_libs.utils.score"):
        assert Score.save(obj, str(tmp_path / target)) is False
    messages = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(messages) == 1 and messages[0].startswith("Could not save pipeline")
    assert error in messages[0]
    assert path.read_bytes() == before and Score.load(str(path)) == {"good": 1}
    assert sorted(os.listdir(tmp_path)) == ["folder", "model.gz"]
    assert os.listdir(tmp_path / "folder") == ["keep"]


def test_save_lets_interruptions_through_and_cleans_up(tmp_path):
    class Interrupting:
        def __reduce__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        Score.save(Interrupting(), str(tmp_path / "model.gz"))
    assert os.listdir(tmp_path) == []


def test_load_errors(tmp_path, caplog, capsys):
    not_gzip = tmp_path / "plain.bin"
    not_gzip.write_bytes(b"not a gzip stream")
    not_pickle = tmp_path / "text.gz"
    not_pickle.write_bytes(gzip.compress(b"hello"))
    holds_none = tmp_path / "none.gz"
    holds_none.write_bytes(gzip.compress(pickle.dumps(None)))
    cases = [
        (tmp_path / "missing.gz", "0003E"),
        (tmp_path, "0003E"),
        (not_gzip, "0001E"),
        (not_pickle, "0001E"),
        (holds_none, "0002E"),
    ]
    for path, code in cases:
        caplog.clear()
        with caplog.at_level(logging.ERROR, logger="quilta_ts_libs.utils.score"):
            with pytest.raises(Exception, match="QUILTATSLIBS" + code) as info:
                Score.load(str(path))
        assert type(info.value) is Exception and str(path) in str(info.value)
        assert caplog.records[-1].levelno == logging.ERROR
    with pytest.raises(Exception, match="QUILTATSLIBS0003E"):
        Score.load(str(tmp_path / "missing.gz"), verbose=True)
    assert capsys.readouterr().out.startswith("Loading Model(s) from location ")


def test_read_only_folder_logs_only_the_failed_save(tmp_path, caplog, monkeypatch):
    """A folder that refuses new files: one warning, and no word about a temporary file that
    was never created."""
    import errno

    def refused(*args, **kwargs):
        raise OSError(errno.EROFS, "Read-only file system")

    monkeypatch.setattr(os, "open", refused)
    monkeypatch.setattr(os, "remove", refused)
    with caplog.at_level(logging.WARNING, logger="quilta_ts_libs.utils.score"):
        assert Score.save({"x": 1}, str(tmp_path / "model.gz")) is False
    monkeypatch.undo()
    messages = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(messages) == 1 and messages[0].startswith("Could not save pipeline: OSError")


def test_path_objects_and_leftovers_of_killed_saves(tmp_path):
    from pathlib import Path

    from save_leftovers import left_by_a_killed_writer

    path = Path(tmp_path) / "model.gz"
    left_by_a_killed_writer((path, "tmp"))
    earlier = tmp_path / ".model.gz.{}.tmp".format("ab" * 16)  # the name an earlier version used
    with open(earlier, "wb") as f:
        f.write(b"partial")
    os.utime(earlier, (0, 0))
    assert Score.save({"x": 1}, path) is True
    assert Score.load(path) == {"x": 1}
    assert sorted(os.listdir(tmp_path)) == ["model.gz"]


def test_a_save_through_a_link_replaces_the_file_it_names_and_keeps_the_link(tmp_path):
    from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

    (tmp_path / "store").mkdir()
    real = tmp_path / "store" / "model.gz"
    assert Score.save({"x": 1}, real) is True
    link = tmp_path / "current.gz"
    link.symlink_to(os.path.join("store", "model.gz"))
    assert Score.save({"x": 2}, link) is True
    assert link.is_symlink() and os.readlink(link) == os.path.join("store", "model.gz")
    assert Score.load(real) == {"x": 2} and Score.load(link) == {"x": 2}
    assert not any(atomic_paths.is_temporary_name(n) for folder in (tmp_path, real.parent)
                   for n in os.listdir(folder))

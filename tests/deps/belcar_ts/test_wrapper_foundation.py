import contextlib
import inspect
import logging
import os

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator
from sklearn.ensemble import BaggingRegressor, RandomForestRegressor
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.belcar_core.module import ModuleBase
from quilta_ts_libs.deps.belcar_ts import wrapper_foundation as wf
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.data_model.decorators import pavi_arg


class Recorder(BaseEstimator):
    """Estimator with column parameters that records what each call saw."""

    def __init__(self, values=None, extra=None, ts=None, key=None, model=None):
        self.values = values
        self.extra = extra
        self.ts = ts
        self.key = key
        self.model = model

    def _seen(self, name, X, args, kwargs):
        self.calls_ = getattr(self, "calls_", []) + [
            (name, X, args, kwargs, dict(values=self.values, extra=self.extra, ts=self.ts, key=self.key))
        ]

    def fit(self, X, *args, **kwargs):
        self._seen("fit", X, args, kwargs)
        return self

    def predict(self, X, *args, **kwargs):
        self._seen("predict", X, args, kwargs)
        if kwargs.get("fail"):
            raise RuntimeError("wrapped call failed")
        return np.asarray(X)[:, -1] * 2

    def transform(self, X, *args, **kwargs):
        self._seen("transform", X, args, kwargs)
        return X


def block_class(base=wf.SKLearnPredictorBaseMixin, **constants):
    settings = dict(_WRAPPED_CLASS=Recorder, _INTERNAL_TIMESERIES_TYPE=TimeSeriesType.SINGLE, _VAL_COLS_PARAM="values")
    settings.update(constants)
    return type("Block", (wf.SKLearnEstimatorBaseMixin, base), settings)


def single(n=5):
    frame = pd.DataFrame({"ts": pd.date_range("2021-01-01", periods=n, freq="h"), "a": np.arange(n, dtype=float),
                          "b": np.arange(n, dtype=float) * 10})
    return MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b"])


def keyed():
    frame = pd.DataFrame({"k": ["x", "x", "y", "y"], "t": [1, 2, 1, 2], "a": [1.0, 2.0, 3.0, 4.0], "b": [5.0, 6, 7, 8]})
    return MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns=["a", "b"])


class TestConstruction:
    @pytest.mark.parametrize(
        "constants, code, text",
        [
            ({"_WRAPPED_CLASS": None}, "<BTS59233452E>", "Programming Error: cls._WRAPPED_CLASS must be a type: [None]"),
            ({"_WRAPPED_CLASS": Recorder()}, "<BTS59233452E>", "Programming Error: cls._WRAPPED_CLASS must be a type"),
            ({"_INTERNAL_TIMESERIES_IMPL": "Pandas"}, "<BTS59233451E>",
             "Programming Error: Invalid internal timeseries type ['Pandas']"),
            ({"_WRAPPED_CLASS": None, "_INTERNAL_TIMESERIES_IMPL": "x"}, "<BTS59233452E>", "Programming Error: cls._WRAPPED_CLASS"),
        ],
    )
    def test_programming_errors_refuse_even_a_ready_model(self, constants, code, text, caplog):
        cls = block_class(**constants)
        with caplog.at_level(logging.ERROR, logger="quilta_ts_libs.belcar.SKLWRAP"):
            with pytest.raises(ValueError) as info:
                cls(model=Recorder())
        assert str(info.value).startswith("value check failed: " + text)
        assert [r.getMessage().split(" ")[0] for r in caplog.records] == [code]

    def test_model_keyword(self):
        cls = block_class()
        ready = Recorder(values="q")
        block = cls(values="ignored", model=ready)
        assert block._wrapped_model is ready and block.get_params()["values"] == "q"
        built = cls("a", extra=3, model=None)
        # `model` is reserved: the wrapped class's own `model` parameter never receives it.
        assert built.get_params() == {"values": "a", "extra": 3, "ts": None, "key": None, "model": None}
        assert built.set_params(extra=4) is built._wrapped_model

    @pytest.mark.parametrize(
        "constants, expected",
        [({"_VAL_COLS_PARAM": None, "_KEY_COLS_PARAM": "key"}, False), ({"_VAL_COLS_PARAM": []}, True),
         ({"_VAL_COLS_PARAM": None, "_TS_COL_PARAM": ""}, True)],
    )
    def test_has_col_params(self, constants, expected):
        assert block_class(**constants)()._has_col_params is expected


class SavingRecorder(Recorder):
    saved = []

    def save_model(self, path):
        SavingRecorder.saved.append(path)


class FalsyEnsemble(BaggingRegressor):
    """A fitted ensemble with no members tests false; an unfitted one raises in `len`."""

    def save_model(self, path):
        with open(path, "w") as handle:
            handle.write("own format")


class TestArtifacts:
    def test_pickle_round_trip_and_own_writer(self, tmp_path):
        path = str(tmp_path / "m.pkl")
        block = block_class()(values=["a"])
        block._save_artifacts(path)
        loaded = block_class()._load_artifacts(path)
        assert list(loaded) == ["model"] and loaded["model"].get_params() == block.get_params()
        SavingRecorder.saved.clear()
        block_class(_WRAPPED_CLASS=SavingRecorder)()._save_artifacts(str(tmp_path / "own"))
        assert SavingRecorder.saved == [str(tmp_path / "own")] and not os.path.exists(tmp_path / "own")

    @pytest.mark.parametrize("fitted", [False, True])
    def test_estimator_with_len_uses_its_own_writer(self, tmp_path, fitted):
        model = FalsyEnsemble(n_estimators=1)
        if fitted:
            model.fit(np.arange(6.0).reshape(3, 2), [0.0, 1.0, 2.0])
            model.estimators_ = []
            assert not model
        block = block_class(_WRAPPED_CLASS=FalsyEnsemble)(model=model)
        block._save_artifacts(str(tmp_path / "m"))
        assert (tmp_path / "m").read_text() == "own format"

    def test_unfitted_ensemble_pickles(self, tmp_path):
        block = block_class(_WRAPPED_CLASS=RandomForestRegressor)(n_estimators=3)
        block._save_artifacts(str(tmp_path / "m"))
        assert block_class(_WRAPPED_CLASS=RandomForestRegressor)._load_artifacts(str(tmp_path / "m"))[
            "model"].n_estimators == 3

    @pytest.mark.parametrize("bad", [b"m.pkl", pytest.param("path", id="pathlike"), type("S", (str,), {})("m")])
    def test_model_path_must_be_a_plain_string(self, tmp_path, bad):
        if bad == "path":
            bad = tmp_path / "m"
        block = block_class()()
        for call in (block._save_artifacts, block_class()._load_artifacts):
            with pytest.raises(TypeError, match="Argument 'model_path' has incorrect type"):
                call(bad)
        assert list(tmp_path.iterdir()) == []


class TestUnwrapAndIgnore:
    def test_unwrap(self):
        estimator_block = type("EB", (block_class(), ModuleBase), {})()
        plain_module = ModuleBase()
        plain_module._wrapped_model = 1
        assert wf.SKLearnEstimatorWrapper._unwrap_object(estimator_block) is estimator_block._wrapped_model
        assert wf.SKLearnEstimatorWrapper._unwrap_object(plain_module) is plain_module
        assert wf.SKLearnEstimatorWrapper._unwrap_object(3) == 3

    @pytest.mark.parametrize("impl, frame, array", [("pandas", True, False), ("numpy", False, False)])
    def test_is_type_to_ignore(self, impl, frame, array):
        block = block_class(_INTERNAL_TIMESERIES_IMPL=impl)()
        assert block._is_type_to_ignore(pd.DataFrame({"a": [1]})) is frame
        assert block._is_type_to_ignore(np.zeros((2, 2))) is array


MAP_COLUMNS = pd.Index(["timestamp", "a", "b", "BELCAR_TS_RESERVED", "3"])


class TestColumnMapping:
    @pytest.mark.parametrize(
        "key, ts, values, args, expected",
        [
            # single or both: the caller's key comes back, nothing to restore
            ("k", None, "a", ("uk", None, None, ["k"], None, None, False, None), ("uk", None, None, None, None, None)),
            ("k", None, "a", ("uk", None, None, ["k"], None, None, None, None), ("uk", None, None, None, None, None)),
            # multi without key labels: the reserved column, as a one-element list for a list parameter
            (["k1", "k2"], None, "a", (None, None, None, None, None, None, True, None),
             ([3], None, None, ["k1", "k2"], None, None)),
            ("k1", None, "a", (None, None, None, None, None, None, True, None), (3, None, None, "k1", None, None)),
            # multi with labels, one name: mapped name itself
            ("a", None, "a", (None, None, None, ["a"], None, None, True, None), (1, None, None, "a", None, None)),
            # timestamps: label or "timestamp"; the old value is restored
            (None, "old", "a", (None, "u", None, None, "", None, False, True), (None, 0, None, None, "old", None)),
            (None, "old", "a", (None, "u", None, None, None, None, False, None), (None, "u", None, None, None, None)),
            # values: one parameter, a tuple, numbers as texts
            (None, None, ("a", "b"), (None, None, "uv", None, None, ["a"], False, None),
             (None, None, {"values": [1, 2]}, None, None, {"values": ("a", "b")})),
            (None, None, 3, (None, None, None, None, None, ["a"], False, None),
             (None, None, {"values": 4}, None, None, {"values": 3})),
            (None, None, "a", (None, None, "uv", None, None, None, False, None), (None, None, "uv", None, None, None)),
        ],
    )
    def test_positions(self, key, ts, values, args, expected):
        block = block_class(_KEY_COLS_PARAM="key", _TS_COL_PARAM="ts")(values=values, ts=ts, key=key)
        assert block._get_dm_kwargs(*args, pdf_columns=MAP_COLUMNS, map_to_index=True) == expected

    def test_names_and_two_value_parameters(self):
        block = block_class(_KEY_COLS_PARAM="key", _VAL_COLS_PARAM=["values", "extra"])(
            values=["a", 3], extra="b", key=("k1", "k2"))
        result = block._get_dm_kwargs(None, None, None, ["k1"], "ts", ["a"], True, None)
        assert result == (["k1", "k2"], None, {"values": ["a", "3"], "extra": "b"}, ("k1", "k2"), None,
                          {"values": ["a", 3], "extra": "b"})
        assert list(result[2]) == ["values", "extra"]

    def test_missing_label_and_missing_index(self):
        block = block_class()(values=["zz"])
        with pytest.raises(KeyError):
            block._get_dm_kwargs(None, None, None, None, None, ["a"], False, None, MAP_COLUMNS, True)
        with pytest.raises(KeyError):
            block._get_val_or_loc(pd.Index([3]), 3, True)
        assert block._get_val_or_loc(None, None, False) == "None"

    def test_block_column_names(self):
        block = block_class(_KEY_COLS_PARAM="key", _TS_COL_PARAM="ts", _VAL_COLS_PARAM=["values", "extra"])(
            values=["a", "b"], extra="b", ts=("t1", "t2"), key=["k1", "k2"])
        assert block.block_ts_col_name(None) == ("t1", "t2")
        assert block.block_ts_col_name("mine") is None
        assert block.block_key_col_name(None) == "k1"
        assert sorted(block.block_value_col_name(None)) == ["a", "b"]
        assert block.block_value_col_name(["a"]) is None
        assert block_class()(values="a").block_ts_col_name(None) is None
        with pytest.raises(IndexError):
            block_class(_KEY_COLS_PARAM="key")(key=[]).block_key_col_name(None)


class TestConversionContext:
    def test_other_series_pass_untouched(self):
        block = block_class()(values="a")
        array = np.zeros((2, 2))
        call = {"key_source": "k", "timestamp_source": "t", "value_source": ["a"], "other": 1}
        with block._convert_to_internal_timeseries_type(array, **call) as (series, kwargs):
            assert series is array and kwargs == {"other": 1}
        assert "key_source" in call and block.get_params()["values"] == "a"

    @pytest.mark.parametrize(
        "constants, data, message, error",
        [
            ({"_INTERNAL_TIMESERIES_TYPE": None}, single, "internal timeseries must be set by the block", ValueError),
            ({"_INTERNAL_TIMESERIES_TYPE": 1}, single, "internal timeseries must be a TimeSeriesType", ValueError),
            ({}, keyed, "cannot provide a multi-time-series to a block that requires a single", ValueError),
            ({"_VAL_COLS_PARAM": None}, single, None, TypeError),
        ],
    )
    def test_shape_checks(self, constants, data, message, error):
        block = block_class(**constants)(values="a")
        with pytest.raises(error, match=message):
            with block._convert_to_internal_timeseries_type(data()):
                pass

    @pytest.mark.parametrize("values", ["zz", None])
    def test_value_columns_must_be_in_the_data(self, values):
        block = block_class()(values=values)
        with pytest.raises(ValueError) as info:
            with block._convert_to_internal_timeseries_type(single()):
                pass
        pad = "\n" + " " * 20
        assert str(info.value) == (
            pad + "the specified value columns in the data model do not contain all columns required by the "
            "underlying block:" + pad + "data model args - ['a', 'b']" + pad + "block args - [" + repr(values) + "]" + pad)

    def test_numpy_form_positions_and_restore(self):
        # An estimator without a timestamp parameter gets a numeric array without time stamps.
        block = block_class(_VAL_COLS_PARAM=["values", "extra"])(values=["b"], extra="a")
        with block._convert_to_internal_timeseries_type(single(), other=1, value_source=["a"]) as (series, kwargs):
            assert series.dtype == np.float64 and series.shape == (5, 2)
            np.testing.assert_array_equal(series[:, block.get_params()["values"][0]], np.arange(5) * 10.0)
            assert block.get_params()["extra"] == 0 and kwargs == {"other": 1}
        assert block.get_params()["values"] == ["b"] and block.get_params()["extra"] == "a"

    def test_multi_numpy_form_is_numeric(self):
        block = block_class(_INTERNAL_TIMESERIES_TYPE=TimeSeriesType.MULTI, _KEY_COLS_PARAM="key",
                            _TS_COL_PARAM="ts")(values=["a"], key="k", ts="t")
        with block._convert_to_internal_timeseries_type(keyed()) as (series, _):
            params = block.get_params()
            assert series.dtype.kind in "if"
            assert set(series[:, params["key"]]) == {0, 1} and list(series[:, params["values"][0]]) == [1, 2, 3, 4]
        assert (block.get_params()["key"], block.get_params()["ts"]) == ("k", "t")

    @pytest.mark.parametrize(
        "series_type, ts_before, key_before",
        [(TimeSeriesType.MULTI, "t0", ["kk"]), (TimeSeriesType.BOTH, None, ["kk"]), (TimeSeriesType.BOTH, "t0", "kk")],
    )
    @pytest.mark.parametrize("fails", [False, True])
    def test_every_changed_parameter_is_restored(self, series_type, ts_before, key_before, fails):
        block = block_class(_INTERNAL_TIMESERIES_TYPE=series_type, _KEY_COLS_PARAM="key", _TS_COL_PARAM="ts",
                            _INTERNAL_TIMESERIES_IMPL="pandas")(values=["a"], ts=ts_before, key=key_before)
        context = block._convert_to_internal_timeseries_type(single(), timestamp_source="ts_in", key_source="k_in")
        with pytest.raises(RuntimeError) if fails else contextlib.nullcontext():
            with context:
                seen = dict(block.get_params())
                if fails:
                    raise RuntimeError("caller's block failed")
        assert seen["ts"] == ("ts" if ts_before else "ts_in")
        assert seen["key"] == (["BELCAR_TS_RESERVED"] if series_type == TimeSeriesType.MULTI else "k_in")
        assert (block.get_params()["ts"], block.get_params()["key"], block.get_params()["values"]) == (
            ts_before, key_before, ["a"])

    def test_failed_wrapped_call_restores_positions(self):
        block = block_class()(values=["b"])
        with pytest.raises(RuntimeError, match="wrapped call failed"):
            block.predict(single(), fail=True)
        assert block._wrapped_model.calls_[-1][4]["values"] == [1] and block.get_params()["values"] == ["b"]

    def test_pandas_form_and_missing_package(self, monkeypatch):
        block = block_class(_INTERNAL_TIMESERIES_IMPL="pandas", _TS_COL_PARAM="ts")(values=["b"], ts="x")
        with block._convert_to_internal_timeseries_type(single()) as (series, _):
            assert list(series.columns) == ["ts", "a", "b"] and block.get_params()["values"] == ["b"]
            assert block.get_params()["ts"] == "ts"
        monkeypatch.setattr(wf, "HAVE_PANDAS", False)
        with pytest.raises(ImportError, match="Cannot use .* without pandas installed"):
            with block._convert_to_internal_timeseries_type(single()):
                pass
        monkeypatch.setattr(wf, "HAVE_PYSPARK", False)
        spark_block = block_class(_INTERNAL_TIMESERIES_IMPL="spark")(values=["b"])
        with pytest.raises(ImportError, match="without pyspark installed"):
            with spark_block._convert_to_internal_timeseries_type(single()):
                pass

    def test_no_parameter_change_no_set_params(self, monkeypatch, caplog):
        block = block_class(_VAL_COLS_PARAM=[])()
        calls = []
        monkeypatch.setattr(block, "set_params", lambda **kw: calls.append(kw))
        with caplog.at_level(1, logger="quilta_ts_libs.belcar.SKLWRAP"):
            with block._convert_to_internal_timeseries_type(single()):
                pass
        assert calls == [] and not any("Updating internal params" in r.getMessage() for r in caplog.records)


class Fitter(Recorder):
    """`fit` returns a new object, as some estimators do."""

    def fit(self, X, *args, **kwargs):
        self._seen("fit", X, args, kwargs)
        return Recorder(values=self.values)


class TestMixins:
    def test_fit_predict_run_transform(self):
        cls = type("B", (wf.SKLearnEstimatorBaseMixin, wf.SKLearnPredictorBaseMixin),
                   dict(_WRAPPED_CLASS=Fitter, _INTERNAL_TIMESERIES_TYPE=TimeSeriesType.SINGLE, _VAL_COLS_PARAM="values"))
        block = cls(values=["b"])
        first = block._wrapped_model
        assert block.fit(single(), "pos", value_source=["a"], flag=1) is block
        name, X, args, kwargs, seen = first.calls_[0]
        assert args == ("pos",) and kwargs == {"flag": 1} and X.shape == (5, 2) and seen["values"] == [1]
        assert type(block._wrapped_model) is Recorder and block.get_params()["values"] == ["b"]
        array = np.arange(6.0).reshape(3, 2)
        np.testing.assert_array_equal(block.run(array), block.predict(array))
        assert block._wrapped_model.calls_[-1][1] is array
        transformer = type("T", (wf.SKLearnTransformerBaseMixin,), dict(_WRAPPED_CLASS=Recorder))()
        assert transformer.run(array, 7, k=1) is array
        assert transformer._wrapped_model.calls_[-1][2:4] == ((7,), {"k": 1})

    def test_series_argument_road(self):
        for op in (wf.SKLearnEstimatorBaseMixin.fit, wf.SKLearnPredictorBaseMixin.predict,
                   wf.SKLearnTransformerBaseMixin.transform):
            assert list(inspect.signature(op).parameters) == ["self", "X", "args", "kwargs"]

        def train(cls, timeseries, alpha=1):
            return timeseries

        decorated = pavi_arg(arg_name="timeseries", inverse_conversion=False, persist_source_args=True)(train)
        assert list(inspect.signature(decorated).parameters)[:3] == ["cls", "timeseries", "alpha"]
        # A frame reaches a numpy estimator as the data model's array, its columns mapped.
        block = block_class()(values=["b"])
        block.predict(pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}), "extra", key_source=None)
        _, X, args, kwargs, seen = block._wrapped_model.calls_[-1]
        np.testing.assert_array_equal(X, [[1.0, 3.0], [2.0, 4.0]])
        assert (args, kwargs, seen["values"]) == (("extra",), {}, [1])

    def test_frame_in_the_estimators_own_form_passes_unconverted(self):
        block = block_class(_INTERNAL_TIMESERIES_IMPL="pandas")(values=["a"])
        frame = pd.DataFrame({"a": [1.0, 2.0]})
        block.predict(frame)
        assert block._wrapped_model.calls_[-1][1] is frame

    def test_train_splits_keywords(self, caplog):
        cls = block_class(_WRAPPED_CLASS=StandardScaler, _VAL_COLS_PARAM=[])
        with caplog.at_level(1, logger="quilta_ts_libs.belcar.SKLWRAP"):
            block = cls.train(np.array([[1.0], [3.0]]), with_mean=False, sample_weight=np.array([1.0, 3.0]))
        assert block.get_params()["with_mean"] is False
        np.testing.assert_allclose(block._wrapped_model.scale_, np.std([1, 3, 3, 3]))
        lines = [r.getMessage() for r in caplog.records]
        order = [next(i for i, text in enumerate(lines) if text.startswith(p))
                 for p in ("Init Kwargs", "Fit Kwargs", "Constructing instance of", "Fitting")]
        assert order == sorted(order)
        hooked = type("H", (cls,), {"_get_valid_init_args": classmethod(lambda c: [])})
        with pytest.raises(TypeError):  # with_mean goes to fit then
            hooked.train(np.array([[1.0], [3.0]]), with_mean=False)

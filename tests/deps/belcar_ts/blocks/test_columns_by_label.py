"""Blocks hand their wrapped estimator the columns of a data-model series by label: the value
columns a block was fitted on, in the fitted order, on every later call; and the engine
forecaster blocks take a data-model series with their defaults or with columns named by label."""

import importlib
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import MinMaxScaler

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

TRAIN = np.random.default_rng(7).normal(size=(40, 4)) * [1.0, 5.0, 10.0, 2.0] + [0.0, 3.0, 7.0, 1.0]
NEW = np.random.default_rng(8).normal(size=(6, 4)) * [1.0, 5.0, 10.0, 2.0] + [0.0, 3.0, 7.0, 1.0]
LABELS = ["a", "b", "c", "d"]


def series(values, labels, start=0):
    """A data-model series of the columns `labels` of `values` (columns a, b, c, d), daily."""
    frame = pd.DataFrame(values[:, [LABELS.index(label) for label in labels]], columns=labels)
    frame.insert(0, "ts", pd.date_range("2022-01-01", periods=start + len(values), freq="D")[start:])
    return MultiTimeSeries(frame, timestamp_column="ts", value_columns=labels)


def scaler_block():
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers import TSMinMaxScaler

    return TSMinMaxScaler(feature_columns=["a", "b"], target_columns=["a"]).fit(series(TRAIN, ["a", "b", "c"]))


def expected_scaled(values):
    """The block's answer for rows of a, b, c: a and b scaled by the training minimum and maximum
    (the scaler maps the maximum to 0 and the minimum to 1), c as it is."""
    reference = MinMaxScaler().fit(TRAIN[:, :2])
    return np.column_stack([1.0 - reference.transform(values[:, :2]), values[:, 2]])


@pytest.mark.parametrize("labels", [["a", "b", "c"], ["c", "a", "b"], ["a", "b", "c", "d"], ["d", "b", "c", "a"]])
def test_scaler_block_scales_the_columns_it_was_fitted_on_by_label(labels):
    block = scaler_block()
    np.testing.assert_allclose(block.transform(series(NEW, labels)), expected_scaled(NEW), rtol=1e-12)
    np.testing.assert_allclose(block.run(series(NEW, labels)), expected_scaled(NEW), rtol=1e-12)
    assert block.get_params()["feature_columns"] == ["a", "b"] and block.get_params()["target_columns"] == ["a"]


@pytest.mark.parametrize("labels, message", [
    (["a", "b"], "lacks 'c'"),
    (["d", "b", "a"], "lacks 'c'"),
    # a configured column missing: the wrapper's own refusal, which lists the series' columns
    # and those the block's parameters name
    (["b", "c", "d"], r"do not contain all columns required(.|\n)*\['b', 'c', 'd'\](.|\n)*\['a', 'b', 'a'\]"),
])
def test_a_series_lacking_a_fitted_column_is_refused_naming_it(labels, message):
    block = scaler_block()
    with pytest.raises(ValueError, match=message):
        block.transform(series(NEW, labels))
    assert block.get_params()["feature_columns"] == ["a", "b"]


def test_fitted_columns_follow_the_block_through_save_load_and_refit(tmp_path):
    block = scaler_block()
    block.save(str(tmp_path))
    loaded = MODULE_REGISTRY[block.MODULE_ID].load(str(tmp_path))
    np.testing.assert_allclose(loaded.transform(series(NEW, ["c", "a", "b"])), expected_scaled(NEW), rtol=1e-12)
    # fitted again on another layout, the block takes that layout
    block.fit(series(TRAIN, ["b", "a"]))
    reference = MinMaxScaler().fit(TRAIN[:, [1, 0]])
    np.testing.assert_allclose(block.transform(series(NEW, ["a", "b", "c"])), 1.0 - reference.transform(NEW[:, [1, 0]]),
                               rtol=1e-12)


@pytest.mark.parametrize("module, name, kwargs, method", [
    ("subspace_residual", "AnomalyPCA", {"n_components": 1}, "decision_function"),
    ("bin_frequency_scorer", "HBOS", {}, "predict"),
])
def test_detector_blocks_score_the_columns_they_were_fitted_on(module, name, kwargs, method):
    cls = getattr(importlib.import_module("quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection." + module), name)
    block = cls(**kwargs).fit(series(TRAIN, ["a", "b", "c"]))
    expected = getattr(cls(**kwargs).fit(TRAIN[:, :3]), method)(NEW[:, :3])
    for labels in (["a", "b", "c"], ["c", "b", "a"], ["b", "d", "c", "a"]):
        np.testing.assert_allclose(getattr(block, method)(series(NEW, labels)), expected, rtol=1e-9)
    with pytest.raises(ValueError, match="lacks 'b'"):
        block.predict(series(NEW, ["a", "c"]))
    # fitted again on an array, the block keeps no labels: a series reaches it as its columns are
    block.fit(TRAIN[:, :2])
    np.testing.assert_allclose(getattr(block, method)(series(NEW, ["b", "a"])),
                               getattr(cls(**kwargs).fit(TRAIN[:, :2]), method)(NEW[:, [1, 0]]), rtol=1e-9)


# ------------------------------------------------------------------ engine forecaster blocks

FC = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting."
ENGINE_BLOCKS = [("arima", "ARIMA"), ("bats", "BATS"), ("smoothing_sum", "HWAdditive"),
                 ("smoothing_product", "HWMultiplicative"), ("classical_predictors", "StatisticalForecaster")]
T = np.arange(132.0)
SEASONAL = 10 + np.sin(2 * np.pi * T / 12) + 0.01 * T
OTHER = np.random.default_rng(3).random(132)


def one_column(values, label="v", start=0, other=None):
    frame = pd.DataFrame({label: values})
    if other is not None:
        frame.insert(0, "w", other)
    frame.insert(0, "ts", pd.date_range("2022-01-01", periods=start + len(values), freq="D")[start:])
    return MultiTimeSeries(frame, timestamp_column="ts", value_columns=list(frame.columns[1:]))


@pytest.mark.parametrize("module, name", ENGINE_BLOCKS)
@pytest.mark.parametrize("columns", [{}, {"target_column_indices": ["v"], "feature_column_indices": ["v"]}],
                         ids=["defaults", "by label"])
def test_engine_forecaster_blocks_forecast_a_data_model_series(module, name, columns, tmp_path):
    cls = getattr(importlib.import_module(FC + module), name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        by_array = cls(prediction_horizon=3).fit(SEASONAL[:120, None])
        block = cls(prediction_horizon=3, **columns).fit(one_column(SEASONAL[:120]))
        np.testing.assert_allclose(block.predict(), by_array.predict(), rtol=1e-12)
        # new rows, also beside a column the block was not fitted on
        with_rows = by_array.predict(SEASONAL[120:, None])
        np.testing.assert_allclose(block.predict(one_column(SEASONAL[120:], start=120)), with_rows, rtol=1e-12)
        np.testing.assert_allclose(block.predict(one_column(SEASONAL[120:], start=120, other=OTHER[120:])), with_rows,
                                   rtol=1e-12)
        block.save(str(tmp_path))
        np.testing.assert_allclose(MODULE_REGISTRY[cls.MODULE_ID].load(str(tmp_path)).predict(), by_array.predict(),
                                   rtol=1e-12)
    params = block.get_params()
    assert params["ts_icol_loc"] == -1
    assert params["target_column_indices"] == columns.get("target_column_indices", -1)


def test_engine_forecaster_block_targets_by_label_among_several_columns():
    cls = getattr(importlib.import_module(FC + "smoothing_sum"), "HWAdditive")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        block = cls(prediction_horizon=3, target_column_indices=["v"]).fit(one_column(SEASONAL, other=OTHER))
        every_column = cls(prediction_horizon=3).fit(one_column(SEASONAL, other=OTHER))
        reference = cls(prediction_horizon=3).fit(np.column_stack([OTHER, SEASONAL]))
    np.testing.assert_allclose(block.predict(), reference.predict()[:, [1]], rtol=1e-12)
    np.testing.assert_allclose(every_column.predict(), reference.predict(), rtol=1e-12)


# ------------------------------------------------------------------ the foundation, table form

class TableSeen:
    """Estimator taking a pandas table, which keeps the columns of every table it is given."""

    def __init__(self, values=None, ts=None, key=None):
        self.values, self.ts, self.key = values, ts, key

    def get_params(self, deep=True):
        return {"values": self.values, "ts": self.ts, "key": self.key}

    def set_params(self, **params):
        for name, value in params.items():
            setattr(self, name, value)
        return self

    def fit(self, X):
        self.seen_ = [list(X.columns)]
        return self

    def predict(self, X):
        self.seen_.append(list(X.columns))
        return X


def test_table_form_keeps_key_and_time_columns_and_lays_out_the_fitted_values():
    from quilta_ts_libs.deps.belcar_ts import wrapper_foundation as wf
    from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType

    cls = type("Keyed", (wf.SKLearnEstimatorBaseMixin, wf.SKLearnPredictorBaseMixin), dict(
        _WRAPPED_CLASS=TableSeen, _INTERNAL_TIMESERIES_IMPL="pandas", _INTERNAL_TIMESERIES_TYPE=TimeSeriesType.MULTI,
        _VAL_COLS_PARAM="values", _TS_COL_PARAM="ts", _KEY_COLS_PARAM="key"))

    def keyed(labels):
        frame = pd.DataFrame({"k": ["x", "x", "y", "y"], "t": [1, 2, 1, 2]})
        for label in labels:
            frame[label] = np.arange(4.0) + LABELS.index(label)
        return MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns=labels)

    block = cls(values=["b"], ts="t", key="k").fit(keyed(["a", "b"]))
    fitted_layout = block._wrapped_model.seen_[0]
    for labels in (["a", "b"], ["b", "a"], ["b", "d", "a"]):
        result = block.predict(keyed(labels))
        assert block._wrapped_model.seen_[-1] == fitted_layout
        np.testing.assert_array_equal(result["a"], np.arange(4.0))
    with pytest.raises(ValueError, match="lacks 'a'"):
        block.predict(keyed(["b", "c"]))
    assert block.get_params() == {"values": ["b"], "ts": "t", "key": "k"}


@pytest.mark.slow
def test_spark_form_lays_out_the_fitted_values_by_labels_that_spark_would_parse(spark):
    # Spark reads a dot in a column name as a path into a nested field, and a backtick as
    # quoting: the fitted layout selects each column by its label as it stands.
    from quilta_ts_libs.deps.belcar_ts import wrapper_foundation as wf
    from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType

    cls = type("SparkKeyed", (wf.SKLearnEstimatorBaseMixin, wf.SKLearnPredictorBaseMixin), dict(
        _WRAPPED_CLASS=TableSeen, _INTERNAL_TIMESERIES_IMPL="spark", _INTERNAL_TIMESERIES_TYPE=TimeSeriesType.MULTI,
        _VAL_COLS_PARAM="values", _TS_COL_PARAM="ts", _KEY_COLS_PARAM="key"))
    offsets = {"sensor.a": 0.0, "b c": 10.0, "tick`d": 20.0, "e.f": 30.0}

    def keyed(labels):
        frame = pd.DataFrame({"k": ["x", "x", "y", "y"], "t": [1, 2, 1, 2]})
        for label in labels:
            frame[label] = np.arange(4.0) + offsets[label]
        return MultiTimeSeries(spark.createDataFrame(frame), key_column="k", timestamp_column="t",
                               value_columns=labels)

    fitted = ["sensor.a", "b c", "tick`d"]
    block = cls(values=["b c"], ts="t", key="k").fit(keyed(fitted))
    fitted_layout = block._wrapped_model.seen_[0]
    for labels in (fitted[::-1], ["tick`d", "e.f", "b c", "sensor.a"]):
        result = block.predict(keyed(labels)).toPandas().sort_values(["k", "t"])
        assert block._wrapped_model.seen_[-1] == fitted_layout
        for label in fitted:
            np.testing.assert_array_equal(result[label].to_numpy(), np.arange(4.0) + offsets[label])
    with pytest.raises(ValueError, match="lacks 'sensor.a'"):
        block.predict(keyed(["b c", "tick`d"]))


AD = "quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection."
INTERVAL_DETECTORS = [("boxcox_alarm", "BoxcoxAlarm"), ("seasonal_sum_alarm", "SeasonalSumAlarm"),
                      ("seasonal_product_alarm", "SeasonalProductAlarm")]
SPIKED = SEASONAL.copy()
SPIKED[125] += 5.0


@pytest.mark.parametrize("module, name", INTERVAL_DETECTORS)
def test_forecast_interval_detector_blocks_label_a_data_model_series(module, name, tmp_path):
    # With their defaults they used to refuse every series, looking for columns named -1.
    cls = getattr(importlib.import_module(AD + module), name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = cls().fit(SPIKED[:120, None]).predict(SPIKED[120:, None])
        assert -1 in expected
        for columns in ({}, {"target_column_indices": ["v"], "feature_column_indices": ["v"]}):
            block = cls(**columns).fit(one_column(SPIKED[:120]))
            np.testing.assert_array_equal(block.predict(one_column(SPIKED[120:], start=120)), expected)
        block.save(str(tmp_path))
        loaded = MODULE_REGISTRY[cls.MODULE_ID].load(str(tmp_path))
        np.testing.assert_array_equal(loaded.predict(one_column(SPIKED[120:], start=120)), expected)
        # the target named by label beside another column, as its position in an array
        beside = cls(target_column_indices=["v"]).fit(one_column(SPIKED[:120], other=OTHER[:120]))
        by_position = cls(target_column_indices=[1]).fit(np.c_[OTHER, SPIKED][:120])
        np.testing.assert_array_equal(beside.predict(one_column(SPIKED[120:], start=120, other=OTHER[120:])),
                                      by_position.predict(np.c_[OTHER, SPIKED][120:]))
    assert cls().get_params()["target_column_indices"] == -1

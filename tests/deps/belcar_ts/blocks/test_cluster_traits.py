import os

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator

from quilta_ts_libs.deps.belcar_ts.blocks import cluster_traits as ct
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


class Estimator:
    def __init__(self, scale=1.0):
        self.scale = scale

    def save_model(self, path):
        os.makedirs(path)
        with open(os.path.join(path, "params"), "w") as handle:
            handle.write(str(self.scale))

    def fit(self, X, *args, **kwargs):
        return Model(self.scale, args, kwargs)


class Model:
    def __init__(self, scale, args=(), kwargs=None):
        self.scale, self.args, self.kwargs = scale, args, kwargs

    def transform(self, dataset, **kwargs):
        return dataset * self.scale, kwargs


def stub_block(**constants):
    settings = dict(_WRAPPED_CLASS=Estimator, _WRAPPED_PYSPARK_MODEL_CLASS=Model)
    settings.update(constants)
    return type("StubBlock", (ct.SparkEstimatorModelMixin,), settings)


class TestEstimatorModelPairing:
    @pytest.mark.parametrize(
        "kwargs, code, text",
        [
            ({"model": Estimator()}, "<BTS02746657E>", "Cannot initialize with prebuilt model unless both"),
            ({"_trmodel": Model(1.0)}, "<BTS02746657E>", "Cannot initialize with prebuilt model unless both"),
        ],
    )
    def test_both_or_neither(self, kwargs, code, text, coded_lines):
        with pytest.raises(ValueError, match="value check failed: " + text):
            stub_block()(**kwargs)
        assert coded_lines()[-1][0] == code

    def test_model_class_must_be_a_class(self, coded_lines):
        with pytest.raises(ValueError, match=r"cls._WRAPPED_PYSPARK_MODEL_CLASS must be a type: \[3\]"):
            stub_block(_WRAPPED_PYSPARK_MODEL_CLASS=3)()
        assert coded_lines()[-1][0] == "<BTS85604519E>"
        with pytest.raises(AttributeError):
            type("NoModelClass", (ct.SparkEstimatorModelMixin,), {"_WRAPPED_CLASS": Estimator})()

    def test_fit_keeps_the_estimator_and_replaces_the_model(self):
        block = stub_block()(scale=2.0, model=None)
        estimator = block._wrapped_model
        assert block._trmodel is None and isinstance(block, SKLearnEstimatorMixin)
        with pytest.raises(AttributeError):
            block.transform(np.ones(2))
        assert block.fit(np.ones(2), "p", q=1) is block and block._wrapped_model is estimator
        first = block._trmodel
        assert (first.args, first.kwargs) == (("p",), {"q": 1})
        block.fit(np.ones(2))
        assert block._trmodel is not first
        result, kwargs = block.run(np.ones(2), "dropped", flag=True, value_source=["a"])
        np.testing.assert_array_equal(result, [2.0, 2.0])
        assert kwargs == {"flag": True}
        ready = stub_block()(model=Estimator(5.0), _trmodel=Model(3.0))
        np.testing.assert_array_equal(ready.transform(np.ones(1))[0], [3.0])


def test_failed_save_of_an_unfitted_block_keeps_what_was_there(tmp_path):
    # The unfitted block writes its estimator, then has no fitted model to write.
    target = tmp_path / "m"
    target.mkdir()
    (target / "notes.txt").write_text("kept")
    with pytest.raises(AttributeError):
        stub_block()().save(str(target))
    assert os.listdir(target) == ["notes.txt"]


@pytest.fixture
def spark_pair(monkeypatch):
    """Spark's scaler and its model, with `save_model`/`load_model` as aliases of their own
    `save`/`load`."""
    from pyspark.ml.feature import StandardScaler, StandardScalerModel

    for cls in (StandardScaler, StandardScalerModel):
        monkeypatch.setattr(cls, "save_model", lambda self, path: self.save(path), raising=False)
        monkeypatch.setattr(cls, "load_model", classmethod(lambda c, path: c.load(path)), raising=False)
    return StandardScaler, StandardScalerModel


VALUES = np.array([[1.0, 10.0], [2.0, 14.0], [4.0, 9.0], [7.0, 3.0]])


def test_spark_estimator_model_block(spark, spark_pair, tmp_path):
    from pyspark.ml.linalg import Vectors

    scaler, scaler_model = spark_pair
    block_class = type("ScalerBlock", (ct.SparkEstimatorModelMixin,),
                       dict(_WRAPPED_CLASS=scaler, _WRAPPED_PYSPARK_MODEL_CLASS=scaler_model,
                            _INTERNAL_TIMESERIES_IMPL="spark"))
    frame = spark.createDataFrame([(Vectors.dense(row),) for row in VALUES], ["features"])

    block = block_class.train(frame, inputCol="features", outputCol="scaled")
    scaled = np.array([row.scaled.toArray() for row in block.run(frame).collect()])
    np.testing.assert_allclose(scaled, VALUES / VALUES.std(axis=0, ddof=1))

    target = str(tmp_path / "m")
    block.save(target)
    artifacts = os.path.join(target, "artifacts", "model.pkl")
    assert sorted(os.listdir(artifacts)) == ["estimator", "model"]
    loaded = block_class.load(target)
    again = np.array([row.scaled.toArray() for row in loaded.transform(frame).collect()])
    np.testing.assert_array_equal(again, scaled)
    assert loaded._wrapped_model.getInputCol() == "features"


class SparkColumns(BaseEstimator):
    """Reads the value and timestamp columns it is pointed at from a Spark frame."""

    def __init__(self, value_columns=None, time_column=None):
        self.value_columns = value_columns
        self.time_column = time_column

    def fit(self, X, y=None):
        self.seen_ = type(X).__module__, list(X.columns)
        return self

    def transform(self, X):
        return X.select(self.time_column, *self.value_columns).toPandas()


def test_spark_form_of_a_data_model_series(spark):
    block_class = type("SparkStep", (ct.SparkTransformerMixin, SKLearnEstimatorMixin),
                       dict(_WRAPPED_CLASS=SparkColumns, _INTERNAL_TIMESERIES_IMPL="spark",
                            _INTERNAL_TIMESERIES_TYPE=TimeSeriesType.SINGLE, _VAL_COLS_PARAM="value_columns",
                            _TS_COL_PARAM="time_column"))
    frame = pd.DataFrame({"when": np.arange(4), "a": VALUES[:, 0], "b": VALUES[:, 1]})
    data = MultiTimeSeries(frame, timestamp_column="when", value_columns=["a", "b"])
    block = block_class(value_columns=["b"], time_column="old")
    out = block.fit(data).transform(data)
    assert block._wrapped_model.seen_[0].startswith("pyspark.sql")
    pd.testing.assert_frame_equal(out, frame[["when", "b"]], check_dtype=False)
    assert block.get_params() == {"value_columns": ["b"], "time_column": "old"}

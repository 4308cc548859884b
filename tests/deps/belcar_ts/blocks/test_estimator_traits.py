import logging
import os
import shutil

import numpy as np
import pytest
import yaml
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps.belcar_ts import wrapper_foundation as wf
from quilta_ts_libs.deps.belcar_ts.base import EstimatorBase, PredictorBase, TransformerBase
from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits as et
from quilta_ts_libs.deps.belcar_ts.blocks.base import EstimatorBlockBase, PredictorBlockBase, TransformerBlockBase
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


class Regressor(et.SKLearnEstimatorMixin, et.SKLearnPredictorMixin):
    _WRAPPED_CLASS = LinearRegression
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


class Renamed(Regressor):
    _ARTIFACTS_DIR = "stuff"
    _MODEL_FILE = "est.bin"
    _MODEL_BIN_KEY = "estimator_file"


X = np.array([[0.0, 1.0], [1.0, 0.0], [2.0, 2.0], [3.0, 1.0]])
Y = X @ np.array([2.0, -1.0]) + 0.5


def trained(cls=Regressor):
    return cls.train(X, y=Y, fit_intercept=True)


def config_of(path):
    with open(os.path.join(path, "config.yml")) as handle:
        return yaml.safe_load(handle)


def test_lookup_order_and_roles():
    mro = Regressor.__mro__
    order = [et.SKLearnEstimatorMixin, wf.SKLearnEstimatorBaseMixin, et.SKLearnPredictorMixin,
             wf.SKLearnPredictorBaseMixin, wf.SKLearnEstimatorWrapper, EstimatorBase, PredictorBase,
             et.SKLearnEstimatorBlockWrapper, EstimatorBlockBase, PredictorBlockBase]
    assert [mro.index(c) for c in order] == sorted(mro.index(c) for c in order)
    for name, owner in [("train", wf.SKLearnEstimatorBaseMixin), ("fit", wf.SKLearnEstimatorBaseMixin),
                        ("run", wf.SKLearnPredictorBaseMixin), ("get_params", wf.SKLearnEstimatorWrapper),
                        ("save", et.SKLearnEstimatorBlockWrapper), ("load", et.SKLearnEstimatorBlockWrapper)]:
        assert next(c for c in mro if name in vars(c)) is owner
    transformer = type("T", (et.SKLearnTransformerMixin,), {"_WRAPPED_CLASS": LinearRegression})
    assert issubclass(transformer, (wf.SKLearnTransformerBaseMixin, TransformerBase, TransformerBlockBase))
    assert next(c for c in transformer.__mro__ if "run" in vars(c)) is wf.SKLearnTransformerBaseMixin


def test_train_run_save_load_predict(tmp_path, caplog):
    block = trained()
    reference = LinearRegression().fit(X, Y).predict(X)
    np.testing.assert_allclose(block.run(X), reference)
    np.testing.assert_allclose(block.predict(X), reference)
    target = str(tmp_path / "a" / ".." / "m")
    with caplog.at_level(1, logger="quilta_ts_libs.belcar.SKLWRAPBLOCK"):
        block.save(target)
        moved = str(tmp_path / "moved")
        shutil.move(str(tmp_path / "m"), moved)
        loaded = Regressor.load(moved)
    assert [r.getMessage() for r in caplog.records if r.name.endswith("SKLWRAPBLOCK")] == [
        "Saving model to " + str(tmp_path / "m"), "Loading model from " + moved]
    assert type(loaded) is Regressor and loaded._wrapped_model is not block._wrapped_model
    np.testing.assert_allclose(loaded.predict(X), reference)
    recorded = config_of(moved)["model_binary"]
    assert os.path.normpath(recorded) == os.path.join("artifacts", "model.pkl")
    assert os.path.isfile(os.path.join(moved, recorded))


def test_overridden_constants(tmp_path):
    path = str(tmp_path / "m")
    trained(Renamed).save(path)
    assert os.path.normpath(config_of(path)["estimator_file"]) == os.path.join("stuff", "est.bin")
    assert isinstance(Renamed.load(path), Renamed)
    with pytest.raises(ValueError, match=r"value check failed: Missing required 'model_binary' key in model config"):
        Regressor.load(path)


def write_config(path, **entries):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "config.yml"), "w") as handle:
        yaml.safe_dump(dict(block_id="b", **entries), handle)


@pytest.mark.parametrize(
    "entry, error, text",
    [
        ({}, ValueError, "<BTS60736558E>"),
        ({"model_binary": None}, ValueError, "<BTS60736558E>"),
        ({"model_binary": "/etc/hosts"}, ValueError, "<BTS60736559E>"),
        ({"model_binary": "../outside.pkl"}, ValueError, "<BTS60736559E>"),
        ({"model_binary": "artifacts/../../outside.pkl"}, ValueError, "<BTS60736559E>"),
        ({"model_binary": ""}, IsADirectoryError, None),
    ],
)
def test_load_reads_only_inside_the_directory(tmp_path, entry, error, text, caplog):
    # A pickle beside the module directory that must never be read.
    trained().save(str(tmp_path / "saved"))
    shutil.copy(tmp_path / "saved" / "artifacts" / "model.pkl", tmp_path / "outside.pkl")
    write_config(str(tmp_path / "m"), **entry)
    with caplog.at_level(logging.ERROR, logger="quilta_ts_libs.belcar.SKLWRAPBLOCK"), pytest.raises(error):
        Regressor.load(str(tmp_path / "m"))
    codes = [r.getMessage().split(" ")[0] for r in caplog.records if r.name.endswith("SKLWRAPBLOCK")]
    assert codes == ([text] if text else [])


@pytest.mark.parametrize("bad", [b"x", 3, type("S", (str,), {})("x")])
def test_model_path_type(tmp_path, bad):
    for call in (trained().save, Regressor.load):
        with pytest.raises(TypeError, match=r"Argument 'model_path' has incorrect type \(expected str, got"):
            call(bad)


def test_failed_save_keeps_what_was_there(tmp_path):
    class Unpicklable(Regressor):
        def _save_artifacts(self, model_path):
            with open(model_path, "w") as handle:
                handle.write("partial")
            raise RuntimeError("cannot write")

    target = tmp_path / "m"
    target.mkdir()
    (target / "keep.txt").write_text("mine")
    with pytest.raises(RuntimeError, match="cannot write"):
        trained(Unpicklable).save(str(target))
    assert sorted(os.listdir(target)) == ["keep.txt"]

import os
import pickle

import numpy as np
import pandas as pd
import pytest
import yaml

from quilta_ts_libs.deps.belcar_ts.blocks.native_block_traits import BelcarCoreEstimatorMixin, BelcarCorePredictorMixin
from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_step_core import (
    PaviSegmenterBase,
    PaviTransformerBase,
    StatefulPaviTransformerBase,
)
from quilta_ts_libs.deps.pavi.functions import segmenters, transformers


class ZScore(PaviTransformerBase):
    def __init__(self, mean=None, sd=None, **kwargs):
        super().__init__(mean=mean, sd=sd, **kwargs)

    @property
    def _get_transform(self):
        return transformers.z_score

    @classmethod
    def _shape_change(cls):
        return False


class Declared(PaviTransformerBase):
    def __init__(self, a, b=2, **kwargs):
        super().__init__(a=a, b=b, **kwargs)

    _get_transform = None

    @classmethod
    def _shape_change(cls):
        return False


def keyed():
    return pd.DataFrame({"k": ["a", "b", "a", "a", "b"], "ts": [1, 1, 2, 3, 2], "v": [1.0, 3.0, 2.0, 6.0, 5.0]})


def reference_z(df):
    """Population z-scores per key (numpy's std)."""
    grouped = df.groupby("k")["v"]
    return (df["v"] - grouped.transform("mean")) / grouped.transform(lambda x: np.std(x.to_numpy()))


def test_parameters_come_from_the_constructor():
    block = Declared(a=1, c=3)
    assert list(block.get_params().items()) == [("b", 2), ("a", 1), ("c", 3)]
    with pytest.raises(KeyError, match="a"):
        PaviTransformerBase.__init__(Declared(a=1), b=5)  # a parameter of the constructor not forwarded
    copy = block.get_params()
    copy["b"] = 9
    assert block.get_params()["b"] == 2 and block.get_params(deep=False) is block._params
    block.set_params(z=1, timestamp_source="ts", value_source=["v"])
    assert block._transform_params() == {"b": 2, "a": 1, "c": 3, "z": 1}


def test_transform_save_load_transform(tmp_path):
    df = keyed()
    before = df.copy()
    block = ZScore(key_source="k", timestamp_source="ts", value_source=["v"])
    out = block.transform(df)
    np.testing.assert_allclose(out["v"], reference_z(df), rtol=1e-10)
    pd.testing.assert_frame_equal(df, before)

    path = str(tmp_path / "mod" / "." / "") + "//"
    block.save(path)
    config = yaml.safe_load((tmp_path / "mod" / "config.yml").read_text())
    assert os.path.normpath(config["model_binary"]) == os.path.join("artifacts", "model.bin")
    with open(tmp_path / "mod" / "artifacts" / "model.bin", "rb") as handle:
        assert pickle.load(handle) == block.get_params()
    loaded = ZScore.load(str(tmp_path / "mod"))
    assert type(loaded) is ZScore and list(loaded.get_params().items()) == list(block.get_params().items())
    pd.testing.assert_frame_equal(loaded.transform(df), out)

    loaded.set_params(mean=0.0, sd=2.0)
    np.testing.assert_allclose(loaded.transform(df)["v"], df["v"] / 2.0)


def test_load_needs_the_model_key(tmp_path):
    (tmp_path / "config.yml").write_text("block_id: ZScore\n")
    with pytest.raises(ValueError, match="value check failed: Missing required 'model_binary' key in model config"):
        ZScore.load(str(tmp_path))
    with pytest.raises(TypeError, match="path"):
        ZScore.load(3)


def test_a_failed_save_keeps_what_the_directory_held(tmp_path):
    (tmp_path / "keep.txt").write_text("x")
    block = ZScore(unpicklable=lambda: None)
    with pytest.raises(Exception):
        block.save(str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["keep.txt"]


class Trained(BelcarCoreEstimatorMixin, BelcarCorePredictorMixin):
    def __init__(self, scale=1.0, fail=False):
        self.scale, self.fail = scale, fail

    def get_params(self):
        return {"scale": self.scale, "fail": self.fail}

    @classmethod
    def train(cls, X, **params):
        if params["fail"]:
            raise RuntimeError("training failed")
        block = cls(**params)
        block.offset_ = float(np.mean(X))
        return block

    def run(self, X, *args, **kwargs):
        kwargs["seen"] = True
        return self.scale * (np.asarray(X) - self.offset_), args, kwargs


def test_fit_and_predict():
    block = Trained(scale=2.0)
    assert block.fit([1.0, 3.0], "target", scale=3.0) is block and (block.scale, block.offset_) == (3.0, 2.0)
    caller = {"flag": 1}
    result, args, kwargs = block.predict([2.0, 4.0], 7, **caller)
    assert list(result) == [0.0, 6.0] and args == (7,) and kwargs == {"flag": 1, "seen": True} and caller == {"flag": 1}
    failing = Trained(fail=True)
    with pytest.raises(RuntimeError):
        failing.fit([1.0])
    assert not hasattr(failing, "offset_") and failing.fail is True


class LearnedZScore(StatefulPaviTransformerBase):
    @property
    def _get_transform(self):
        return transformers.z_score

    @classmethod
    def _shape_change(cls):
        return False

    @classmethod
    def train(cls, timeseries, mean=None, sd=None, key_source=None, timestamp_source=None, value_source=None, **kwargs):
        values = np.asarray(timeseries, dtype=float)
        return cls(mean=float(values.mean()), sd=float(values.std()), value_source=value_source, **kwargs)


def test_stateful_block_learns_its_parameters():
    block = LearnedZScore()
    assert list(block.get_params().items()) == [("mean", None), ("sd", None)]
    block.fit(np.array([1.0, 3.0]))
    assert block.get_params() == {"mean": 2.0, "sd": 1.0, "value_source": None}
    sourced = LearnedZScore(timestamp_source="ts", value_source=["v"])
    assert sourced._transform_params() == {"mean": None, "sd": None}
    df = pd.DataFrame({"ts": [1, 2, 3], "v": [2.0, 4.0, 6.0]})
    sourced.fit([2.0, 4.0, 6.0], timestamp_source="ts", value_source=["v"])
    np.testing.assert_allclose(sourced.transform(df, timestamp_source="ts", value_source=["v"])["v"],
                               (df["v"] - 4.0) / np.std([2.0, 4.0, 6.0]))


class Windows(PaviSegmenterBase):
    def __init__(self, window, step=1, enforce_size=True, **kwargs):
        super().__init__(window=window, step=step, enforce_size=enforce_size, **kwargs)

    @property
    def _get_transform(self):
        return segmenters.segment


def test_segmenter_block_gives_one_value_list_per_segment(tmp_path):
    assert Windows._shape_change() is True and Windows(window=2)._shape_change() is True
    # Segments of 3 observations and of 1: lists of 3 and of 1, in the segment's order.
    series = pavi.observations(np.array([2, 4, 6, 8]), np.array([9.0, 4.0, 1.0, 16.0])).to_time_series()
    block = Windows(window=3, step=3, enforce_size=False)
    cut = block._run_transform(series)
    assert [(o.time_tick, o.value) for o in cut] == [(2, [9.0, 4.0, 1.0]), (8, [16.0])]  # ticked at the window start
    assert [o.value for o in block.transform(series)] == [[9.0, 4.0, 1.0], [16.0]]

    # A frame: one row per full window, each holding the window's values (numpy's sliding windows).
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"ts": np.arange(0, 14, 2), "v": rng.normal(size=7)})
    sliding = Windows(window=3, timestamp_source="ts", value_source=["v"])
    frame_out = sliding.transform(df)
    np.testing.assert_array_equal(frame_out["ts"], df["ts"][:5])
    np.testing.assert_array_equal(np.stack(frame_out["v"].to_numpy()), np.lib.stride_tricks.sliding_window_view(df["v"], 3))

    sliding.save(str(tmp_path / "mod"))
    loaded = Windows.load(str(tmp_path / "mod"))
    assert loaded.get_params() == sliding.get_params()
    pd.testing.assert_frame_equal(loaded.transform(df), frame_out)


def test_segmenter_block_keys_and_factory_parameters():
    received = []

    class Recorded(Windows):
        @property
        def _get_transform(self):
            def factory(**params):
                received.append(params)
                return segmenters.segment(**params)

            return factory

    df = pd.DataFrame({"k": ["a", "b", "a", "a", "b"], "ts": [1, 1, 2, 3, 2], "v": [1.0, 3.0, 2.0, 6.0, 5.0]})
    block = Recorded(window=2, key_source="k", timestamp_source="ts", value_source=["v"])
    out = block.transform(df)
    assert received == [{"window": 2, "step": 1, "enforce_size": True}]  # the sources never reach it
    assert sorted(zip(out["k"], out["ts"], out["v"].map(list))) == [
        ("a", 1, [1.0, 2.0]), ("a", 2, [2.0, 6.0]), ("b", 1, [3.0, 5.0])]
    block.set_params(window=3)
    assert len(block.transform(df)) == 1 and received[-1]["window"] == 3  # rebuilt from the parameters

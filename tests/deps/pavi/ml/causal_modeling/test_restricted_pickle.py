"""The restricted unpickler: data of builtin, numpy and pandas kinds loads; code does not run."""

import os
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle as rp


class _Runs:
    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return (os.system, (f"touch {self.marker}",))


@pytest.mark.parametrize("protocol", [2, 5])
def test_data_round_trips(protocol):
    frame = pd.DataFrame({"a": [1.0, np.nan], "b": ["x", None], "c": [1, 2]}, index=[3, 1])
    obj = {
        "frame": frame, "series": pd.Series([1, 2], name="s"), "array": np.arange(6).reshape(2, 3),
        "text": np.array(["a", "bc"]), "scalar": np.float32(2.5), "rest": [(1, b"x"), {2}, frozenset([3]), 1j],
    }
    out = rp.loads(pickle.dumps(obj, protocol=protocol))
    pd.testing.assert_frame_equal(out["frame"], frame)
    pd.testing.assert_series_equal(out["series"], obj["series"])
    np.testing.assert_array_equal(out["array"], obj["array"])
    assert out["text"].tolist() == ["a", "bc"] and out["scalar"] == np.float32(2.5) and out["rest"] == obj["rest"]


@pytest.mark.parametrize("protocol", [2, 5])
def test_code_is_refused_unless_allowed(protocol, tmp_path):
    marker = tmp_path / "ran"
    with pytest.raises(pickle.UnpicklingError, match="system"):
        rp.loads(pickle.dumps([1, _Runs(marker)], protocol=protocol))
    assert not marker.exists()
    scaler = StandardScaler().fit([[1.0], [3.0]])
    with pytest.raises(pickle.UnpicklingError, match="StandardScaler"):
        rp.loads(pickle.dumps(scaler, protocol=protocol))
    assert rp.loads(pickle.dumps(scaler, protocol=protocol), extra=[StandardScaler]).mean_.tolist() == [2.0]

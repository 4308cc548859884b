import importlib

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.preprocessing import MinMaxScaler

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY
from quilta_ts_libs.deps.belcar_ts import wrapper_foundation as wf
from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits as et
from quilta_ts_libs.deps.belcar_ts.blocks import transformers
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

BLOCKS = {
    "trend_remover": ("DataStationarizer", "198a9dc2-f5d7-45f8-9ef3-26d6125d1fb8", "transformer"),
    "lag_window": ("Flatten", "36c9b8bd-7c8c-4c59-9629-1d961f7359e3", "window_shapers"),
    "window_moments": ("AdvancedSummaryStatistics", "45b1e6bb-8a62-4f32-8d4d-7f519686e6e4", "window_shapers"),
    "logarithm_step": ("Log", "f91c42fb-c1b1-40b7-b8d3-f723fca95e47", "transformer"),
    "delta_lag_window": ("DifferenceFlatten", "713830bd-789d-4ebe-8461-c55b993fc12a", "window_shapers"),
    "range_normalizer": ("TSMinMaxScaler", "7c633854-a064-4099-9590-ea8e2f565900", "transformer"),
    "spectrum_coefficients": ("FFTFeatures", "a02072fb-55d3-4ce6-9b56-f0f7d23d28eb", "window_shapers"),
}

N = 24
RNG = np.random.default_rng(7)
A = np.exp(RNG.normal(size=N).cumsum() * 0.1) + 1.0
B = RNG.uniform(1.0, 5.0, size=N)


def series():
    frame = pd.DataFrame({"ts": pd.date_range("2022-03-01", periods=N, freq="D"), "a": A, "b": B})
    return MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b"])


def keyed():
    frame = pd.DataFrame({"k": ["p"] * N, "t": np.arange(N), "a": A, "b": B})
    return MultiTimeSeries(frame, key_column="k", timestamp_column="t", value_columns=["a", "b"])


AB = np.column_stack([A, B])


def windows(values, length):
    """(n_windows, length) windows of a column, the last one ending one row before the end."""
    return sliding_window_view(values, length)[:-1]


# block, constructor keywords by name, the same by position in [a, b], independent reference of
# the block's result on the data above
CASES = [
    ("Log", dict(feature_columns=["a"], target_columns=["b"]), dict(feature_columns=[0], target_columns=[1]),
     lambda out: np.testing.assert_allclose(out, np.log1p(AB))),
    ("TSMinMaxScaler", dict(feature_columns=["b"], target_columns=["a"]), dict(feature_columns=[1], target_columns=[0]),
     # reversed min-max scaling: the maximum maps to 0, the minimum to 1
     lambda out: np.testing.assert_allclose(out, 1.0 - MinMaxScaler().fit_transform(AB), atol=1e-12)),
    ("DataStationarizer", dict(feature_columns=["a"], target_columns=["b"]),
     dict(feature_columns=[0], target_columns=[1]), None),
    ("Flatten", dict(feature_columns=["a", "b"], target_columns=["a"], lookback_win=3, id_column="k"),
     dict(feature_columns=[0, 1], target_columns=[0], lookback_win=3),
     lambda out: (np.testing.assert_allclose(out[0][:, ::2], windows(A, 3)),
                  np.testing.assert_allclose(out[1].ravel(), A[3:]))),
    ("DifferenceFlatten", dict(feature_columns=["a"], target_columns=["a"], lookback_win=4),
     dict(feature_columns=[0], target_columns=[0], lookback_win=4),
     lambda out: np.testing.assert_allclose(out[0], np.diff(windows(A, 4), axis=1))),
    ("AdvancedSummaryStatistics", dict(feature_columns=["a", "b"], target_columns=["b"], lookback_win=5),
     dict(feature_columns=[0, 1], target_columns=[1], lookback_win=5),
     lambda out: np.testing.assert_allclose(out[1].ravel(), B[5:])),
    ("FFTFeatures", dict(feature_columns=["a", "b"], target_columns=["b"], lookback_win=5),
     dict(feature_columns=[0, 1], target_columns=[1], lookback_win=5),
     lambda out: np.testing.assert_allclose(
         out[0], np.hstack([np.fft.rfft(windows(A, 5), axis=1).real, np.fft.rfft(windows(B, 5), axis=1).real]))),
]


def test_declarations():
    for module_name, (class_name, block_id, source) in BLOCKS.items():
        module = importlib.import_module("quilta_ts_libs.deps.belcar_ts.blocks.transformers." + module_name)
        cls = getattr(module, class_name)
        path = "vorn.preprocessing.{}.{}".format(source, class_name)
        assert MODULE_REGISTRY[block_id] is cls and getattr(transformers, class_name) is cls
        assert (cls.MODULE_ID, cls.MODULE_NAME, cls.MODULE_VERSION) == (block_id, "Block wrapper for " + path, "0.0.1")
        assert cls.BLOCK_CLASS == "belcar_ts.blocks.transformers.{}.{}".format(module_name, class_name)
        assert module.__doc__ == cls.__doc__ == "\nBlock implementation that wraps " + path + "\n"
        assert cls._WRAPPED_CLASS is module.WrappedEstimator and module.WrappedEstimator.__name__ == class_name
        assert cls._VAL_COLS_PARAM == ["feature_columns", "target_columns"] and cls._INTERNAL_TIMESERIES_IMPL == "numpy"
        assert (cls._KEY_COLS_PARAM, cls._TS_COL_PARAM) == (
            ("id_column", "time_column") if class_name == "Flatten" else (None, None))
        own_transform = class_name in ("DataStationarizer", "Flatten")
        for operation, owner in [("train", wf.SKLearnEstimatorBaseMixin), ("fit", wf.SKLearnEstimatorBaseMixin),
                                 ("run", wf.SKLearnTransformerBaseMixin),
                                 ("transform", cls if own_transform else wf.SKLearnTransformerBaseMixin),
                                 ("__init__", wf.SKLearnEstimatorWrapper), ("get_params", wf.SKLearnEstimatorWrapper),
                                 ("save", et.SKLearnEstimatorBlockWrapper), ("load", et.SKLearnEstimatorBlockWrapper)]:
            assert next(c for c in cls.__mro__ if operation in vars(c)) is owner, (class_name, operation)
    dwen = importlib.import_module("quilta_ts_libs.deps.belcar_ts.blocks.transformers.dwen")
    assert not [name for name in vars(dwen) if not name.startswith("__")]


@pytest.mark.parametrize("name, by_name, by_position, check", CASES, ids=[c[0] for c in CASES])
def test_block_equals_wrapped_transformer_and_survives_save(tmp_path, name, by_name, by_position, check):
    cls = getattr(transformers, name)
    data = keyed() if name == "Flatten" else series()
    block = cls(**by_name).fit(data)
    out = block.transform(data)
    wrapped = cls._WRAPPED_CLASS(**by_position).fit(AB)
    expected = wrapped.transform(AB)
    for got, want in zip(out if isinstance(out, tuple) else [out], expected if isinstance(expected, tuple) else [expected]):
        np.testing.assert_allclose(got, want)
    if check is not None:
        check(out)
    assert block.get_params() == dict(wrapped.get_params(), **by_name)
    block.save(str(tmp_path / "m"))
    loaded = cls.load(str(tmp_path / "m"))
    again = loaded.transform(data)
    for got, want in zip(again if isinstance(again, tuple) else [again], out if isinstance(out, tuple) else [out]):
        np.testing.assert_array_equal(got, want)
    # A plain array passes through unconverted, so the block is an ordinary pipeline step.
    for got, want in zip(*(r if isinstance(r, tuple) else [r] for r in (cls(**by_position).fit(AB).transform(AB),
                                                                       expected))):
        np.testing.assert_array_equal(got, want)


class Spy:
    def __init__(self):
        self.calls = []
        self.feature_columns, self.target_columns = [0], [0]
        self.id_column = self.time_column = None

    def transform(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return "result"

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        for name, value in params.items():
            setattr(self, name, value)
        return self


ARRAY = np.zeros((3, 2))


@pytest.mark.parametrize(
    "name, args, kwargs, expected",
    [
        ("DataStationarizer", (), {}, ((False, 0), {})),
        ("DataStationarizer", (), {"lookback_win": 12, "is_lookback_appended": True}, ((True, 12), {})),
        ("DataStationarizer", (True, 3, "p"), {"q": 1}, ((True, 3, "p"), {"q": 1})),
        ("DataStationarizer", (), {"value_source": ["a"], "q": 1}, ((False, 0), {"q": 1})),
        ("Flatten", (), {}, ((None,), {})),
        ("Flatten", ("y", "third"), {"q": 1}, (("y",), {})),
        ("Flatten", (), {"y": ARRAY}, ((ARRAY,), {})),
    ],
)
def test_transform_overrides_pass_their_own_arguments(name, args, kwargs, expected):
    spy = Spy()
    block = getattr(transformers, name)(model=spy)
    assert block.transform(ARRAY, *args, **kwargs) == "result"
    (call_args, call_kwargs), = spy.calls
    assert call_args[0] is ARRAY and call_args[1:] == expected[0] and call_kwargs == expected[1]
    assert block.run(ARRAY, *args, **kwargs) == "result" and spy.calls[1] == spy.calls[0]


def test_single_blocks_refuse_keyed_series():
    with pytest.raises(ValueError, match="requires a single time-series"):
        transformers.Log(feature_columns=["a"], target_columns=["b"]).fit(keyed())

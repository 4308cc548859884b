import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps import pavi
from quilta_ts_libs.deps.belcar_core.load_coordinator import MODULE_REGISTRY
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_normalizers import ZScore
from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_partitioners import Regression
from quilta_ts_libs.deps.pavi.functions import segmenters, transformers


def reference_cuts(ticks, values, max_error, skip, use_relative):
    """Segment starts by the documented rule, with numpy's least-squares line (polyfit)."""
    n, starts, b = len(values), [], 0
    while b < n:
        starts.append(b)
        e = b + 1
        while e < n:
            if e - b + 1 > max(skip, 2):
                x, y = ticks[b:e + 1] - ticks[b], values[b:e + 1]
                slope, intercept = np.polyfit(x.astype(float), y, 1)
                tol = max_error * (np.ptp(y) if use_relative else 1.0) + 1e-9 * np.abs(y).max()
                if np.abs(y - (slope * x + intercept)).max() > tol:
                    break
            e += 1
        b = e
    return starts


def three_pieces(noise=0.01, seed=0):
    ticks = np.arange(0, 180, 2)
    t = np.arange(90)
    values = np.where(t < 30, 0.5 * t, np.where(t < 60, 40.0 - 0.2 * t, 3.0 + 0.1 * t))
    return ticks, values + np.random.default_rng(seed).uniform(-noise, noise, 90)


def segments(series):
    return [(o.time_tick, [x.value for x in o.value]) for o in series]


def test_regression_segmenter_cuts_where_the_line_breaks():
    ticks, values = three_pieces()
    series = pavi.observations(ticks, values).to_time_series()
    got = segments(series.to_segments(segmenters.regression(max_error=0.05, skip=3)))
    assert [tick for tick, _ in got] == [0, 60, 120]
    np.testing.assert_array_equal(np.concatenate([v for _, v in got]), values)
    # A tolerance of the size of the jumps no longer sees the first break.
    assert len(segments(series.to_segments(segmenters.regression(30.0, 0)))) < 3


@pytest.mark.parametrize("max_error, skip, use_relative", [(0.5, 0, False), (0.8, 5, False), (0.05, 2, True)])
def test_regression_segmenter_matches_the_reference(max_error, skip, use_relative):
    rng = np.random.default_rng(7)
    ticks = np.cumsum(rng.integers(1, 4, 120))
    values = np.cumsum(rng.normal(size=120))
    series = pavi.observations(ticks, values).to_time_series()
    got = segments(series.to_segments(segmenters.regression(max_error, skip, use_relative)))
    starts = reference_cuts(ticks, values, max_error, skip, use_relative)
    assert [tick for tick, _ in got] == list(ticks[starts])
    assert len(got) > 3


def test_regression_segmenter_refuses_bad_settings_and_values():
    series = pavi.observations(np.arange(3), np.array([1.0, np.nan, 2.0])).to_time_series()
    with pytest.raises(ValueError, match="finite"):
        segments(series.to_segments(segmenters.regression(1.0, 0)))
    for max_error, skip in ((-1.0, 0), (np.inf, 0), (1.0, -1)):
        with pytest.raises(ValueError):
            segmenters.regression(max_error, skip)


def test_regression_block(tmp_path):
    assert Regression(0.5, 3).get_params() == {"use_relative": False, "max_error": 0.5, "skip": 3}
    block = Regression(max_error=0.05, skip=3, use_relative=True, timestamp_source="ts", value_source=["v"])
    assert block._get_transform is segmenters.regression and block._shape_change() is True
    assert MODULE_REGISTRY["99f002b3-9a6d-4fbf-b89f-be276d2364bz"] is Regression
    ticks, values = three_pieces()
    df = pd.DataFrame({"ts": ticks, "v": values})
    block = Regression(max_error=0.05, skip=3, timestamp_source="ts", value_source=["v"])
    out = block.transform(df)
    assert list(out["ts"]) == [0, 60, 120] and [len(v) for v in out["v"]] == [30, 30, 30]
    block.save(str(tmp_path / "mod"))
    loaded = Regression.load(str(tmp_path / "mod"))
    assert loaded.get_params() == block.get_params()
    pd.testing.assert_frame_equal(loaded.transform(df), out)


def keyed_frame():
    rng = np.random.default_rng(2)
    keys = np.repeat(["a", "b", "c"], [4, 6, 5])
    ticks = np.concatenate([np.arange(4), np.arange(6), np.arange(5)])
    return pd.DataFrame({"k": keys, "ts": ticks, "v": rng.normal(3.0, 2.0, 15) * np.repeat([1, 5, 0.5], [4, 6, 5])})


SOURCES = {"key_source": "k", "timestamp_source": "ts", "value_source": ["v"]}


def test_zscore_untrained_normalises_each_key_like_standard_scaler():
    df = keyed_frame()
    out = ZScore(**SOURCES).transform(df)
    for key, group in df.groupby("k"):
        want = StandardScaler().fit_transform(group[["v"]])[:, 0]
        np.testing.assert_allclose(out.loc[out["k"] == key, "v"], want, rtol=1e-10)


def test_zscore_trains_on_keyed_and_single_series(tmp_path):
    df = keyed_frame()
    pooled = StandardScaler().fit(df[["v"]])
    block = ZScore(**SOURCES)
    assert block.fit(df) is block
    assert block.get_params()["mean"] == pytest.approx(pooled.mean_[0], rel=1e-12)
    assert block.get_params()["sd"] == pytest.approx(pooled.scale_[0], rel=1e-12)
    later = df.assign(v=df["v"] * 2)
    np.testing.assert_allclose(block.transform(later)["v"], pooled.transform(later[["v"]])[:, 0], rtol=1e-10)

    block.save(str(tmp_path / "mod"))
    loaded = ZScore.load(str(tmp_path / "mod"))
    assert (loaded.get_params()["mean"], loaded.get_params()["sd"]) == (block.get_params()["mean"],
                                                                        block.get_params()["sd"])
    pd.testing.assert_frame_equal(loaded.transform(later, **SOURCES), block.transform(later))

    # The single-series path (engine reducers) agrees with the keyed path's population form.
    values = df["v"].to_numpy()
    single = ZScore.train(pavi.observations(np.arange(15), values).to_time_series())
    assert single.get_params()["mean"] == pytest.approx(values.mean(), rel=1e-12)
    assert single.get_params()["sd"] == pytest.approx(values.std(), rel=1e-12)
    assert type(single) is ZScore and ZScore._shape_change() is False and single._get_transform is transformers.z_score


def test_zscore_keeps_given_statistics_including_zero():
    df = keyed_frame()
    block = ZScore.train(df, mean=0.0, extra=1, **SOURCES)
    assert block.get_params()["mean"] == 0.0 and block.get_params()["extra"] == 1
    assert block.get_params()["sd"] == pytest.approx(np.std(df["v"]), rel=1e-12)
    fixed = ZScore.train(df, mean=1.5, sd=2.0, **SOURCES)
    assert (fixed.get_params()["mean"], fixed.get_params()["sd"]) == (1.5, 2.0)

    class Sub(ZScore):
        pass

    assert type(Sub.train(df, **SOURCES)) is Sub
    assert MODULE_REGISTRY["99f002b3-9a6d-4fbf-b89f-be276d2364by"] is ZScore

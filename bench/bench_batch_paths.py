"""Per-row loops against the batch calls that replaced them.

Each case times the former element-by-element path (written out here as it ran) and the
current library path on the same data, checks that both give the same values, and prints the
two times and their ratio:

1. window features of a tensor with gaps: one Python function call per window and column
   (every feature went that way once any cell was NaN) against the batched kernels, which
   leave the missing values out themselves;
2. the forecast detectors' anomaly fill value: a masked mean summed element by element against
   numpy's;
3. the dependency-network detector's window covariances: numpy.cov per window against one C++
   call for all windows;
4. contextual stretches painted onto the rows: a pandas ``.loc`` assignment per stretch
   against slices of one numpy array;
5. a text series read back from the engine: the engine's value list built again for every
   element against one list read once;
6. the engine reducers' values with Null entries: Python passes over the list (drop, check,
   convert) against one C++ pass;
7. TessMar history rows absorbed by an engine model: one update call per row against one call
   with the arrays;
8. TessMar forecasts of a horizon: one forecast_at call per step against one forecast path;
9. TessMar forecasts of an exogenous (ARIMAX) model with one regressor row per step: one
   forecast_ahead call per step against one forecast_ahead_many call.

Usage: python bench/bench_batch_paths.py [--quick]
"""

import argparse
import pickle
import time
import warnings

import numpy as np
import pandas as pd
from _quick import parse_args


def best_of(function, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(name, before, after):
    print(f"{name:<46} per-row {before * 1e3:10.2f} ms   batch {after * 1e3:9.2f} ms   "
          f"x{before / after:8.1f}", flush=True)


def window_features_with_gaps(windows, repeat):
    from quilta_ts_libs.vorn.transformers.preprocessing import _window_feature_engine as engine
    from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers as ws

    rng = np.random.default_rng(0)
    tensor = rng.standard_normal((windows, 50, 3)).cumsum(axis=1)
    tensor[rng.random(tensor.shape) < 0.02] = np.nan
    tensor = np.ascontiguousarray(tensor)
    names = ws.FUNC_LIST_ASS if hasattr(ws, "FUNC_LIST_ASS") else ["abs_energy", "mean_change"]
    plan = engine._FeaturePlan(names, None)
    kernel_names = [n for n, (_, k) in zip(plan.function_names, plan.functions) if k is not None]
    plan = engine._FeaturePlan(kernel_names, None)

    def per_window():
        given = [plan._python_group(function, name, tensor)
                 for name, (function, _) in zip(plan.function_names, plan.functions)]
        return engine._features.batch_feature_matrix(tensor, plan.function_names, given, [], [])[0]

    before, expected = best_of(per_window, repeat)
    after, (got, _) = best_of(lambda: plan.compute(tensor), repeat)
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12, equal_nan=True)
    report(f"window features, {windows} gapped windows x {len(kernel_names)}", before, after)


def anomaly_fill_value(n, repeat):
    from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import (
        TessMarADUtils,
    )

    rng = np.random.default_rng(1)
    values = rng.normal(size=n)
    labels = np.where(rng.random(n) < 0.05, -1, 1)

    def per_element():
        total, count = 0, 0
        for t in range(len(labels)):
            if labels[t] != -1:
                total += values[t]
                count += 1
        return total / count

    before, expected = best_of(per_element, repeat)
    after, got = best_of(lambda: TessMarADUtils.get_anomaly_fill_val(values, labels), repeat)
    np.testing.assert_allclose(got, expected, rtol=1e-9)
    report(f"anomaly fill value, {n} values", before, after)


def window_covariances(n, repeat):
    from quilta_ts_libs import _native

    rng = np.random.default_rng(2)
    X = rng.normal(size=(n, 8))
    X[rng.random(n) < 0.01, 3] = np.nan
    length = 50

    def per_window():
        out = []
        for w in range(n - length + 1):
            window = X[w:w + length]
            window = window[~np.isnan(window).any(axis=1)]
            out.append(np.cov(window.T))
        return np.array(out)

    before, expected = best_of(per_window, repeat)
    after, (got, _) = best_of(
        lambda: _native.anomaly.sliding_window_covariances(np.ascontiguousarray(X), length), repeat)
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12)
    report(f"window covariances, {n - length + 1} windows of 50 x 8", before, after)


def interval_painting(stretches, repeat):
    from quilta_ts_libs.deps.vorn.time_series.pipeline._window_scoring import paint_intervals

    rng = np.random.default_rng(3)
    n = stretches * 20
    starts = np.sort(rng.choice(n - 10, size=stretches, replace=False))
    table = pd.DataFrame({"start": starts, "end": starts + rng.integers(0, 10, stretches),
                          "score": rng.random(stretches)})

    def per_stretch():
        out = pd.DataFrame(0.0, index=range(n), columns=["Score"], dtype="float")
        for row in table.itertuples(index=False):
            out.loc[row[0]:row[1], "Score"] = row[2]
        return out["Score"].to_numpy()

    before, expected = best_of(per_stretch, repeat)
    after, got = best_of(lambda: paint_intervals(table, n), repeat)
    np.testing.assert_array_equal(got, expected)
    report(f"interval painting, {stretches} stretches", before, after)


def text_series_read_back(n, repeat):
    import quilta_ts_libs.deps.pavi as pavi

    frame = pd.DataFrame({"v": [f"s{i}" for i in range(n)]})
    bound = pavi.time_series(frame, None, "v").materialize()
    j = bound._j_observations

    def per_element():
        size = j.getValueList().size()
        return [str(j.getValueList().get(i)) for i in range(size)]

    def read_once():
        return [str(v) for v in j.getValueList()]

    before, expected = best_of(per_element, repeat)
    after, got = best_of(read_once, repeat)
    assert got == expected == list(bound.to_numpy()[1])
    report(f"text series read back, {n} values", before, after)


def reducer_nulls(n, repeat):
    from quilta_ts_libs.deps.pavi._engine import reducers

    rng = np.random.default_rng(4)
    values = [None if r < 0.1 else float(v) for r, v in zip(rng.random(n), rng.normal(size=n))]
    ticks = np.arange(n, dtype=np.int64)

    def per_element():
        vals = list(values)
        keep = [i for i, v in enumerate(vals) if v is not None]
        for i in keep:
            if not reducers._is_number(vals[i]):
                raise TypeError("not a number")
        return ticks[keep], np.fromiter((vals[i] for i in keep), dtype=np.float64, count=len(keep))

    before, (t0, v0) = best_of(per_element, repeat)
    after, (t1, v1) = best_of(lambda: reducers._numeric(ticks, values, "bench"), repeat)
    np.testing.assert_array_equal(t0, t1)
    np.testing.assert_array_equal(v0, v1)
    report(f"reducer values with nulls, {n} values", before, after)


def _trained_hw(n):
    from quilta_ts_libs.deps.pavi import forecasters

    rng = np.random.default_rng(5)
    t = np.arange(n)
    y = 50 + 0.05 * t + 5 * np.sin(2 * np.pi * t / 12) + rng.normal(size=n)
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
    return model, y


def tessmar_history_rows(n, repeat):
    model, y = _trained_hw(n + 48)
    model.update_model(np.arange(48), y[:48])
    times = np.arange(48, 48 + n)

    def per_row():
        m = pickle.loads(pickle.dumps(model))
        for t, v in zip(times.tolist(), y[48:].tolist()):
            m.update_model(t, v)
        return m.forecast_at(float(times[-1] + 1))

    def batch():
        m = pickle.loads(pickle.dumps(model))
        m.update_model(times, y[48:])
        return m.forecast_at(float(times[-1] + 1))

    before, a = best_of(per_row, repeat)
    after, b = best_of(batch, repeat)
    # One value per call estimates the parameters again each time the history doubles, one call
    # once at its end: the two forecasts agree within the series' noise (unit), not to the bit.
    assert abs(a - b) < 0.5, (a, b)
    report(f"TessMar history rows, {n} rows", before, after)


def tessmar_forecast_path(h, repeat):
    model, y = _trained_hw(240)
    model.update_model(np.arange(240), y)
    times = 239.0 + np.arange(1, h + 1, dtype=np.float64)
    before, a = best_of(lambda: np.array([model.forecast_at(t) for t in times]), repeat)
    after, b = best_of(lambda: model.forecast_at_many(times), repeat)
    np.testing.assert_allclose(a, b, rtol=1e-12)
    report(f"TessMar forecasts, horizon {h}", before, after)


def tessmar_exogenous_forecasts(h, repeat):
    from quilta_ts_libs.deps.pavi import forecasters

    rng = np.random.default_rng(6)
    n = 300
    x = rng.normal(size=(n + h, 2)).cumsum(axis=0)
    e = np.zeros(n + h)
    for t in range(1, n + h):
        e[t] = 0.6 * e[t - 1] + rng.normal()
    y = 1.5 * x[:, 0] - 0.5 * x[:, 1] + e
    learner = forecasters.arimax(disable_difference=True)
    learner.update_model(y[:n].tolist(), x[:n].tolist())
    rows = x[n:]
    steps = np.arange(1, h + 1)
    before, a = best_of(lambda: np.array([learner.forecast_ahead(int(s), rows[i].tolist())
                                          for i, s in enumerate(steps)]), repeat)
    after, b = best_of(lambda: learner.forecast_ahead_many(steps, rows), repeat)
    np.testing.assert_allclose(a, b, rtol=1e-10)
    report(f"TessMar exogenous forecasts, horizon {h}", before, after)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smallest sizes, one repeat")
    args = parse_args(parser)
    scale, repeat = (0.2, 1) if args.quick else (10, 3)

    def size(n):
        return int(n * scale)

    warnings.simplefilter("ignore")
    window_features_with_gaps(size(200), repeat)
    anomaly_fill_value(size(20000), repeat)
    window_covariances(size(1000), repeat)
    interval_painting(size(200), repeat)
    text_series_read_back(size(2000), repeat)
    reducer_nulls(size(20000), repeat)
    tessmar_history_rows(size(2000), repeat)
    tessmar_forecast_path(size(100), repeat)
    tessmar_exogenous_forecasts(size(50), repeat)


if __name__ == "__main__":
    main()

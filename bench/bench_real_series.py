"""The engine's forecasters, the TessMar presets and the windowed ensemble on real series,
beside statsforecast.

The series are those statsmodels ships (read at run time, nothing is downloaded): monthly
(co2, resampled from weekly; El Nino sea temperatures), quarterly (macrodata columns) and
yearly (sunspots, Nile). Each is forecast over a held-out end (monthly 12 steps, quarterly 8,
yearly 6) by the engine models (BATS, Holt-Winters, ARIMA and the automatic selection, fitted
on the whole history in one update; Holt-Winters with the season detected from the whole
history, with the family's season given and two training seasons, additive and
multiplicative, and with the season detected without a bound and two training seasons), the four
TessMarForecaster presets, the default TessMarForecaster() and UnrolledBlender
(single node, recursive horizon), and by statsforecast's AutoETS and AutoARIMA. Prints the
mean MASE (scaled by the in-sample seasonal naive error) and the seconds per family, and
both as ratios to AutoETS and AutoARIMA, and counts per method the series left without a
finite forecast (a model that never initialised, or an error). Without statsforecast the
ratios are left out.

    PYTHONPATH=src python bench/bench_real_series.py [--families monthly quarterly yearly]
        [--blender-minutes 0.5] [--no-blender] [--quick]

`--quick` (a smoke run) takes one series per family cut to its last values, statsforecast
with numba's JIT switched off, and the windowed ensemble with a budget of about a second on
the yearly series only. Its numbers are no measurement.
"""

import argparse
import time
import warnings

from _quick import interpret_numba, parse_args

interpret_numba()

import numpy as np  # noqa: E402

H = {"monthly": 12, "quarterly": 8, "yearly": 6}
M = {"monthly": 12, "quarterly": 4, "yearly": 1}


# ---------------------------------------------------------------------------------------
# Series


def _co2():
    from statsmodels.datasets import co2

    weekly = co2.load_pandas().data["co2"]
    return weekly.resample("MS").mean().interpolate().dropna().to_numpy(dtype=float)


def _elnino():
    from statsmodels.datasets import elnino

    table = elnino.load_pandas().data
    return table.drop(columns=["YEAR"]).to_numpy(dtype=float).ravel()


def _macro(column):
    def load():
        from statsmodels.datasets import macrodata

        return macrodata.load_pandas().data[column].to_numpy(dtype=float)

    return load


def _sunspots():
    from statsmodels.datasets import sunspots

    return sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(dtype=float)


def _nile():
    from statsmodels.datasets import nile

    return nile.load_pandas().data["volume"].to_numpy(dtype=float)


SERIES = {
    "monthly": [("co2", _co2), ("elnino", _elnino)],
    "quarterly": [(name, _macro(name)) for name in
                  ("realgdp", "realcons", "realinv", "cpi", "m1", "unemp", "tbilrate")],
    "yearly": [("sunspots", _sunspots), ("nile", _nile)],
}
# one series per family in a quick run, cut to its last values
QUICK = {"monthly": "elnino", "quarterly": "realgdp", "yearly": "nile"}
QUICK_LENGTH = {"monthly": 72, "quarterly": 48, "yearly": 60}


def mase(train, actual, forecast, m):
    forecast = np.asarray(forecast, dtype=float).ravel()[: len(actual)]
    scale = np.mean(np.abs(train[m:] - train[:-m]))
    if not np.isfinite(forecast).all() or len(forecast) < len(actual):
        return float("nan")
    return float(np.mean(np.abs(actual - forecast)) / scale)


# ---------------------------------------------------------------------------------------
# Methods: each takes (train, h, m) and returns h forecasts


def _engine(make):
    def forecast(train, h, m):
        model = make(len(train), m)
        model.update_model(list(range(len(train))), train.tolist())
        return [model.forecast_at(len(train) - 1 + step) for step in range(1, h + 1)]

    return forecast


def engine_methods():
    import quilta_ts_libs.deps.pavi.forecasters as engine

    return [
        ("engine bats", _engine(lambda n, m: engine.bats(training_sample_size=n))),
        ("engine hws", _engine(lambda n, m: engine.hws(
            is_season_length=False, number_of_samples=n, algorithm_type="additive"))),
        ("engine hws season given", _engine(lambda n, m: engine.hws(
            samples_per_season=m, initial_training_seasons=2))),
        ("engine hws multiplicative", _engine(lambda n, m: engine.hws(
            samples_per_season=m, initial_training_seasons=2, algorithm_type="multiplicative"))),
        ("engine hws season detected", _engine(lambda n, m: engine.hws(
            samples_per_season=-1, initial_training_seasons=2))),
        ("engine arima", _engine(lambda n, m: engine.arima(min_training_data=n))),
        ("engine auto", _engine(lambda n, m: engine.auto(min_training_data=n))),
    ]


def tessmar_methods():
    from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

    names = ["hw additive", "hw multiplicative", "arima", "bats"]

    def preset(index):
        def forecast(train, h, m):
            model = TessMarForecaster.get_estimators(prediction_horizon=h)[index]
            return model.fit(train.reshape(-1, 1)).predict()

        return forecast

    def default(train, h, m):
        return TessMarForecaster(prediction_horizon=h).fit(train.reshape(-1, 1)).predict()

    return [("tessmar " + name, preset(index)) for index, name in enumerate(names)] + [
        ("tessmar default", default)
    ]


def blender_method(minutes, quick):
    from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
        UnrolledBlender,
    )

    def forecast(train, h, m):
        model = UnrolledBlender(
            [0], [0], lookback_win=max(2 * m, 8), pred_win=1,
            multistep_prediction_strategy="recursive", multistep_prediction_win=h,
            store_lookback_history=True, execution_platform="single_node_random_search",
            total_execution_time=minutes, execution_time_per_pipeline=minutes,
            dag_granularity="tiny" if quick else "default",
            n_leaders_for_ensemble=1 if quick else 5,
            n_estimators_for_pred_interval=2 if quick else 30,
        )
        return model.fit(train.reshape(-1, 1)).predict(None)

    return ("UnrolledBlender", forecast)


def statsforecast_methods():
    try:
        from statsforecast.models import AutoARIMA, AutoETS
    except ImportError as exc:
        print(f"statsforecast is not installed ({exc}): its rows and the ratios are left out "
              "(pip install quilta_ts_libs[bench])")
        return []
    return [
        ("statsforecast AutoETS",
         lambda train, h, m: AutoETS(season_length=m).forecast(y=train, h=h)["mean"]),
        ("statsforecast AutoARIMA",
         lambda train, h, m: AutoARIMA(season_length=m).forecast(y=train, h=h)["mean"]),
    ]


# ---------------------------------------------------------------------------------------


def run(method, series, h, m):
    """(mean MASE, seconds, failures) of `method` over `series` ((name, values) pairs)."""
    scores, seconds = [], 0.0
    for _, values in series:
        train, actual = values[:-h], values[-h:]
        start = time.perf_counter()
        try:
            forecast = method(train, h, m)
        except Exception:  # a failing method scores NaN on that series; the run goes on
            forecast = None
        seconds += time.perf_counter() - start
        scores.append(float("nan") if forecast is None else mase(train, actual, forecast, m))
    finite = [s for s in scores if np.isfinite(s)]
    return (float(np.mean(finite)) if finite else float("nan"), seconds,
            len(scores) - len(finite))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--families", nargs="+", default=list(H), choices=list(H))
    parser.add_argument("--blender-minutes", type=float, default=0.5,
                        help="search budget of UnrolledBlender per series (minutes)")
    parser.add_argument("--no-blender", action="store_true", help="leave UnrolledBlender out")
    args = parse_args(parser, blender_minutes=0.02)
    warnings.simplefilter("ignore")
    import logging

    logging.disable(logging.WARNING)  # the forecasters' warnings on short series

    references = statsforecast_methods()
    if references and not args.quick:  # compile statsforecast's numba code once
        for _, method in references:
            method(np.arange(48.0) % 12 + 1, 12, 12)
    methods = engine_methods() + tessmar_methods()
    blender = None if args.no_blender else blender_method(args.blender_minutes, args.quick)
    shortest = min(args.families, key=lambda family: 0 if family == "yearly" else 1)

    print(f"{'family':10s} {'method':28s} {'series':>6s} {'MASE':>7s} {'seconds':>9s} {'no fcst':>7s} "
          f"{'MASE/ETS':>9s} {'time/ETS':>9s} {'MASE/ARIMA':>10s} {'time/ARIMA':>10s}")
    unforecast = {}  # method -> [series left without a forecast, series run]
    for family in args.families:
        h, m = H[family], M[family]
        series = [(name, load()) for name, load in SERIES[family]
                  if not args.quick or name == QUICK[family]]
        if args.quick:
            series = [(name, values[-QUICK_LENGTH[family]:]) for name, values in series]
        rows = [(name, run(method, series, h, m)) for name, method in references]
        reference = dict(rows)
        family_methods = list(methods)
        if blender is not None and (not args.quick or family == shortest):
            family_methods.append(blender)
        rows += [(name, run(method, series, h, m)) for name, method in family_methods]
        for name, (score, seconds, failed) in rows:
            line = f"{family:10s} {name:28s} {len(series):6d} {score:7.3f} {seconds:9.3f} {failed:7d}"
            counts = unforecast.setdefault(name, [0, 0])
            counts[0] += failed
            counts[1] += len(series)
            for ref in ("statsforecast AutoETS", "statsforecast AutoARIMA"):
                if ref in reference:
                    ref_score, ref_seconds, _ = reference[ref]
                    width = 9 if ref.endswith("ETS") else 10
                    line += f" {score / ref_score:{width}.2f} {seconds / ref_seconds:{width}.4f}"
            print(line)
    print("series left without a finite forecast, per method over the families run:")
    for name, (failed, total) in unforecast.items():
        print(f"  {name:28s} {failed:3d} of {total}")


if __name__ == "__main__":
    main()

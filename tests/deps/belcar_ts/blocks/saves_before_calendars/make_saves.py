"""Makes the saved blocks of this folder with the library's sources of an earlier version, and
rebuilds the frames they are asked about.

    python make_saves.py SRC OUT [--pickles]

SRC is the `src` folder of the earlier version's tree (with its extension built in it; e.g. from
`git archive 64557594 | tar -x -C DIR` and a build of its extension), OUT the folder to write, named
after the version ("64557594", "7e7b079" or "c8940826", which picks the cases of WRITTEN): one folder per case, holding the block fitted on the frame ("frame") and the
same block fitted on the frame's values as an array ("array"). The script checks that the two
answer alike in that version before it writes them, so each pair says how the frame's save must
answer once loaded: as the array's save does. The folders "64557594" and "7e7b079" were made from
the trees of those commits (the first writes the calendar of monthly, quarterly and yearly
periods by the offset's alias, "ME", "QE-DEC", "YE-DEC"; the second writes no calendar at all); the
folder "c8940826" keeps a forecaster's record of the rows trained on as digests of their values.
With --pickles the script writes no saves: it pickles each forecaster of PICKLED fitted on the
frame, as "frame.pkl" in its case's folder (the folder "c8940826" holds them).
"""

import datetime
import json
import os
import sys

import numpy as np
import pandas as pd

FIT = 64
NEW = 12
FC = "quilta_ts_libs.deps.belcar_ts.blocks.forecasting."
AD = "quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection."

# case -> (block class, index of FIT + NEW rows)
CASES = {
    "arima_monthly_periods": (FC + "arima.ARIMA", lambda n: pd.period_range("2001-01", periods=n, freq="M")),
    "boxcox_monthly_periods": (AD + "boxcox_alarm.BoxcoxAlarm", lambda n: pd.period_range("2001-01", periods=n, freq="M")),
    "arima_quarterly_periods": (FC + "arima.ARIMA", lambda n: pd.period_range("1990Q2", periods=n, freq="Q")),
    "hwadditive_yearly_periods": (FC + "smoothing_sum.HWAdditive", lambda n: pd.period_range("1900", periods=n, freq="Y")),
    "arima_business_days": (FC + "arima.ARIMA", lambda n: pd.bdate_range("2021-03-01", periods=n)),
    "seasonalsum_daily": (AD + "seasonal_sum_alarm.SeasonalSumAlarm", lambda n: pd.date_range("2021-03-01", periods=n)),
    "bats_utc_hourly": (FC + "bats.BATS", lambda n: pd.date_range("2021-03-27", periods=n, freq="h", tz="UTC")),
    "hwmultiplicative_berlin_hourly": (
        FC + "smoothing_product.HWMultiplicative",
        lambda n: pd.date_range("2021-10-30", periods=n, freq="h", tz="Europe/Berlin"),
    ),
    "statistical_fixed_offset_daily": (
        FC + "classical_predictors.StatisticalForecaster",
        lambda n: pd.date_range("2021-03-01", periods=n, freq="D", tz=datetime.timezone(datetime.timedelta(hours=-5))),
    ),
}
# The cases each version wrote: a calendar that version could not read back, or no calendar.
WRITTEN = {
    "64557594": list(CASES),
    "7e7b079": ["arima_monthly_periods", "arima_business_days", "seasonalsum_daily", "bats_utc_hourly",
                "statistical_fixed_offset_daily"],
    # A record of the rows trained on, as digests of their values.
    "c8940826": list(CASES),
}
# The cases whose forecaster fitted on the frame each version pickled (--pickles).
PICKLED = {"c8940826": [case for case in CASES if ".forecasting." in CASES[case][0]]}


def values(case):
    seed = sorted(CASES).index(case)
    rng = np.random.default_rng(seed)
    t = np.arange(FIT + NEW)
    return 10 + np.sin(2 * np.pi * t / 6 + rng.uniform(0, 6)) + 0.05 * rng.standard_normal(FIT + NEW)


def frame(case):
    return pd.DataFrame({"v": values(case)}, index=CASES[case][1](FIT + NEW))


def block_class(case):
    import importlib

    module, name = CASES[case][0].rsplit(".", 1)
    return getattr(importlib.import_module(module), name)


def answers(block, new, is_alarm):
    """What a user reads from a fitted block: an alarm's labels and intervals, a forecaster's
    forecasts after the new rows and from the end of the training rows."""
    if is_alarm:
        return [np.asarray(block.predict(new), dtype=float).tolist(), np.asarray(block.anomaly_score(new), dtype=float).tolist()]
    return [np.asarray(block.predict(new), dtype=float).tolist(), np.asarray(block.predict(), dtype=float).tolist()]


def main(src, out, pickles=False):
    sys.meta_path[:] = [f for f in sys.meta_path if "Redirect" not in type(f).__name__]
    sys.path.insert(0, src)
    import warnings

    import quilta_ts_libs

    assert quilta_ts_libs.__file__.startswith(src), quilta_ts_libs.__file__
    warnings.simplefilter("ignore")
    rev = os.path.basename(os.path.normpath(out))
    for case in PICKLED[rev] if pickles else WRITTEN[rev]:
        cls = block_class(case)
        is_alarm = ".anomaly_detection." in CASES[case][0]
        kwargs = {} if is_alarm else {"prediction_horizon": 3}
        fr, v = frame(case), values(case)[:, None]
        by_frame = cls(**kwargs).fit(fr.iloc[:FIT])
        by_array = cls(**kwargs).fit(v[:FIT])
        got, want = answers(by_frame, fr.iloc[FIT:], is_alarm), answers(by_array, v[FIT:], is_alarm)
        for g, w in zip(got, want):
            np.testing.assert_allclose(g, w, rtol=1e-9, err_msg=case)
        if pickles:
            import pickle

            os.makedirs(os.path.join(out, case), exist_ok=True)
            with open(os.path.join(out, case, "frame.pkl"), "wb") as handle:
                pickle.dump(by_frame, handle)
            print(case, "pickled")
            continue
        by_frame.save(os.path.join(out, case, "frame"))
        by_array.save(os.path.join(out, case, "array"))
        print(case, json.dumps(got)[:80])


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), "--pickles" in sys.argv[3:])

"""Input validation and table preparation of a large user table.

Builds a table of N rows (default 1 000 000): a text time column of ISO date-times one minute
apart with a few irregular steps, a target of text numbers (some quoted, some empty), a numeric
feature and an anomaly label, and times

* the validator's whole entry `InputValidator.process_data` under forecasting (number
  conversion, date parsing, the time-step spread check);
* the three stages on their own: `str2float`, `parse_time_col`, `validate_time_interval`;
* the table preparer's whole preparation with the time column converted to POSIX seconds.

Usage: python bench/bench_input_validator.py [--rows 1000000]
"""

import argparse
import time

import numpy as np
import pandas as pd

from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import InputValidator
from quilta_ts_libs.utils import constants as C
from quilta_ts_libs.utils.table_preparer import TablePreparer
from _quick import parse_args


def user_table(n, rng):
    minutes = np.cumsum(1 + (rng.random(n) < 0.02))  # one minute apart, a few two
    times = (pd.Timestamp("2015-01-01") + pd.to_timedelta(minutes, unit="min")).strftime(
        "%Y-%m-%dT%H:%M:%S"
    )
    values = np.round(rng.normal(size=n) * 100, 3).astype(str).astype(object)
    quoted = rng.random(n) < 0.1
    values[quoted] = '"' + values[quoted] + '"'
    values[rng.random(n) < 0.001] = ""
    return pd.DataFrame(
        {
            "time": np.asarray(times, dtype=object),
            "value": values,
            "feature": rng.normal(size=n),
            "label": (rng.random(n) < 0.01).astype(float),
        }
    )


def timed(label, fn):
    start = time.perf_counter()
    out = fn()
    print(f"{label:<46} {time.perf_counter() - start:8.3f} s", flush=True)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parse_args(parser, rows=10_000)
    rng = np.random.default_rng(0)
    table = user_table(args.rows, rng)
    print(f"rows {args.rows}")

    validator = InputValidator()
    df = table.copy()
    timed("str2float (text numbers)", lambda: validator.str2float(df, [1], C.COLUMN_ROLE_FEATURE))
    timed("parse_time_col (ISO texts)",
          lambda: validator.parse_time_col(df, "time", C.DataType.INPUT))
    warn = []
    timed("validate_time_interval (date-times)",
          lambda: validator.validate_time_interval(df, "time", warn, C.DataType.INPUT))

    warn = []
    timed(
        "process_data (forecasting, size XL)",
        lambda: InputValidator.process_data(
            df=table.copy(),
            learning_type=C.LEARNING_TYPE_TIMESERIES_FORECASTING,
            target_columns=["value"],
            feature_columns=["value", "feature"],
            timestamp_column="time",
            anomaly_label_column="label",
            holdout_size=0.2,
            user_holdout_df=None,
            tshirt_size="XL",
            warn_msg=warn,
        ),
    )
    print("warnings:", [w[:17] for w in warn])

    prep = TablePreparer(
        learning_type=C.LEARNING_TYPE_TIMESERIES_FORECASTING,
        target_columns=["value"],
        feature_columns=["feature"],
        timestamp_column="time",
        anomaly_label_column="label",
        tshirt_size="XL",
        return_timestamp_column=True,
    )
    timed("TablePreparer.prep_data (POSIX seconds)", lambda: prep.prep_data(table.copy(), []))
    print("x:", prep.x.shape, "first time", prep.x[0, 0])


if __name__ == "__main__":
    main()

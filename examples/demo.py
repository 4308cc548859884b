"""Demo on the bundled yearly sunspot numbers (public domain, shipped with statsmodels).

Prepares the series for forecasting: training rows, a test holdout and an evaluation tail,
in time order.
"""

from pathlib import Path

import pandas as pd

from quilta_ts_libs.utils.constants import LEARNING_TYPE_TIMESERIES_FORECASTING
from quilta_ts_libs.utils.table_preparer import TablePreparer

DATA = Path(__file__).resolve().parent / "data" / "sunspots.csv"


def main() -> None:
    df = pd.read_csv(DATA)
    print(f"loaded {DATA.name}: {df.shape[0]} rows, columns {list(df.columns)}")

    prep = TablePreparer(
        holdout_param=0.2,
        evaluation_param=30,
        target_columns=["SUNACTIVITY"],
        timestamp_column="YEAR",
        learning_type=LEARNING_TYPE_TIMESERIES_FORECASTING,
    )
    warnings = []
    prep.prep_data(df, warnings)
    for text in warnings:
        print("warning:", text)
    for part, (x, y) in [
        ("training", prep.get_x_y_train()),
        ("test (holdout)", prep.get_x_y_test()),
        ("evaluation", prep.get_x_y_evaluation()),
    ]:
        print(f"{part:15s} x {x.shape}  y {y.shape}")


if __name__ == "__main__":
    main()

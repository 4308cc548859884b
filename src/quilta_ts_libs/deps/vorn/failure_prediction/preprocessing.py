"""Key and label tables for failure prediction.

`generate_key_col` lays a grid of prediction times over every asset's sensor span;
`generate_failure_targets` labels each prediction time with the failure that follows it.
Both work on whole tables (one ``date_range`` per asset, one ``merge_asof`` by asset).
"""

import pandas as pd

KEY_ASSET = "asset_id"
KEY_TIME = "datetime"
TARGET_LABEL = "failure_target_label"
NO_FAILURE = "no_failure"


def generate_key_col(sensor_table, datetime_column, asset_id_column, prediction_interval):
    """The key table: columns "asset_id" and "datetime", one row per asset and prediction time.

    The prediction times of an asset run from its first sensor time to its last one, at the
    spacing `prediction_interval` (an interval text such as "1D"); an asset's first reading
    is its first prediction time. Rows are ordered by asset, then time.
    """
    for column in (asset_id_column, datetime_column):
        if column not in sensor_table.columns:
            raise KeyError("Sensor table has no column %r" % (column,))
    times = pd.to_datetime(sensor_table[datetime_column])
    spans = (
        pd.DataFrame({KEY_ASSET: sensor_table[asset_id_column].to_numpy(), "t": times.to_numpy()})
        .dropna()
        .groupby(KEY_ASSET, sort=True)["t"]
        .agg(["min", "max"])
    )
    offset = pd.tseries.frequencies.to_offset(prediction_interval)
    grids = [pd.date_range(first, last, freq=offset) for first, last in spans.itertuples(False)]
    counts = [len(grid) for grid in grids]
    if grids:
        stamps = pd.DatetimeIndex(grids[0]).append(grids[1:]) if len(grids) > 1 else grids[0]
    else:
        stamps = pd.DatetimeIndex([])
    return pd.DataFrame(
        {KEY_ASSET: spans.index.repeat(counts), KEY_TIME: pd.DatetimeIndex(stamps)}
    ).reset_index(drop=True)


def generate_failure_targets(
    failure_table,
    failure_keys,
    failure_detection_window,
    asset_id_column,
    failure_datetime_column,
    failure_type_column,
):
    """The failure target table: the key rows with the column "failure_target_label".

    A key row at time t of an asset is labelled with the failure type of that asset's first
    failure at a time f with t < f <= t + `failure_detection_window`; a failure at the very
    time of the row is already happening and does not count. Rows with no such failure carry
    "no_failure". Labels are text, so failure types of any kind form one label set.
    """
    for column in (asset_id_column, failure_datetime_column, failure_type_column):
        if column not in failure_table.columns:
            raise KeyError("Failure table has no column %r" % (column,))
    window = pd.Timedelta(failure_detection_window)
    keys = failure_keys[[KEY_ASSET, KEY_TIME]].copy()
    keys[KEY_TIME] = pd.to_datetime(keys[KEY_TIME])
    keys["_row"] = range(len(keys))
    failures = pd.DataFrame(
        {
            KEY_ASSET: failure_table[asset_id_column].to_numpy(),
            "_failure_time": pd.to_datetime(failure_table[failure_datetime_column]).to_numpy(),
            TARGET_LABEL: failure_table[failure_type_column].astype(str).to_numpy(),
        }
    ).dropna(subset=[KEY_ASSET, "_failure_time"])
    if len(failures) and len(keys):
        failures[KEY_ASSET] = failures[KEY_ASSET].astype(keys[KEY_ASSET].dtype)
    failures = failures.sort_values("_failure_time", kind="stable")
    ordered = keys.sort_values(KEY_TIME, kind="stable")
    joined = pd.merge_asof(
        ordered,
        failures,
        left_on=KEY_TIME,
        right_on="_failure_time",
        by=KEY_ASSET,
        direction="forward",
        allow_exact_matches=False,
        tolerance=window,
    )
    joined = joined.sort_values("_row", kind="stable")
    labels = joined[TARGET_LABEL].fillna(NO_FAILURE).to_numpy()
    return pd.DataFrame(
        {
            KEY_ASSET: failure_keys[KEY_ASSET].to_numpy(),
            KEY_TIME: keys[KEY_TIME].to_numpy(),
            TARGET_LABEL: labels,
        }
    )

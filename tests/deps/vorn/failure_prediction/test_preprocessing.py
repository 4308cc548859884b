"""Key and failure target tables."""

import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.failure_prediction.preprocessing import (
    generate_failure_targets,
    generate_key_col,
)


def sensor_table():
    return pd.DataFrame({
        "unit": ["b", "a", "a", "b", "a"],
        "ts": pd.to_datetime(format="ISO8601", arg=["2024-01-05 06:00", "2024-01-01 00:00", "2024-01-03 12:00",
                              "2024-01-06 00:00", "2024-01-02 00:00"]),
    })


def test_key_rows_per_asset_span():
    keys = generate_key_col(sensor_table(), "ts", "unit", "1D")
    expected = pd.DataFrame({
        "asset_id": ["a", "a", "a", "b"],
        "datetime": pd.to_datetime(format="ISO8601", arg=["2024-01-01 00:00", "2024-01-02 00:00", "2024-01-03 00:00",
                                    "2024-01-05 06:00"]),
    })
    pd.testing.assert_frame_equal(keys, expected)
    assert generate_key_col(sensor_table(), "ts", "unit", "12h").groupby("asset_id").size(
        ).to_dict() == {"a": 6, "b": 2}


KEY_TIMES = ["2024-01-01", "2024-01-02", "2024-01-02 12:00", "2024-01-04", "2024-01-05"]


@pytest.mark.parametrize("failed_at, labels", [
    # rows in (t, t + 2 days] before the failure are labelled; the row at its own time is not
    ("2024-01-04", ["-", "X", "X", "-", "-"]),
    ("2024-01-06", ["-", "-", "-", "X", "X"]),
    ("2024-01-01", ["-"] * 5),
    ("2024-01-09", ["-"] * 5),
])
def test_failure_labels_within_window(failed_at, labels):
    keys = pd.DataFrame({"asset_id": [1] * 5 + [2], "datetime": pd.to_datetime(format="ISO8601", arg=
        KEY_TIMES + ["2024-01-03"])})
    failures = pd.DataFrame({"unit": [1], "when": pd.to_datetime(format="ISO8601", arg=[failed_at]), "type": ["X"]})
    out = generate_failure_targets(failures, keys, "2D", "unit", "when", "type")
    assert list(out.columns) == ["asset_id", "datetime", "failure_target_label"]
    pd.testing.assert_frame_equal(out[["asset_id", "datetime"]], keys)
    expected = [label.replace("-", "no_failure") for label in labels] + ["no_failure"]
    assert list(out["failure_target_label"]) == expected


def test_next_failure_wins_and_types_become_text():
    keys = pd.DataFrame({"asset_id": [7, 7], "datetime": pd.to_datetime(format="ISO8601", arg=["2024-01-01",
                                                                        "2024-01-02"])})
    failures = pd.DataFrame({"unit": [7, 7], "when": pd.to_datetime(format="ISO8601", arg=["2024-01-03",
                                                                     "2024-01-02 06:00"]),
                             "type": [1, 2]})
    out = generate_failure_targets(failures, keys, "3D", "unit", "when", "type")
    assert list(out["failure_target_label"]) == ["2", "2"]

"""Names shared by the table preparer and the input validator.

Learning types, t-shirt sizes, column roles, the data sets that messages talk about, the
input-limit table and the verbosity flag of the train/test split.
"""

from enum import Enum

LEARNING_TYPE_TIMESERIES_FORECASTING = "forecasting"
LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION = "timeseries_anomaly_prediction"

TSHIRT_SIZE_SMALL = "S"
TSHIRT_SIZE_MEDIUM = "M"
TSHIRT_SIZE_LARGE = "L"
TSHIRT_SIZE_EXTRA_LARGE = "XL"

COLUMN_ROLE_TARGET = "target"
COLUMN_ROLE_FEATURE = "feature"
COLUMN_ROLE_SUPPORTING_FEATURE = "supporting feature"
COLUMN_ROLE_TIMESTAMP = "timestamp"
COLUMN_ROLE_ANOMALY_LABEL = "anomaly label"


class DataType(Enum):
    """The data set a message is about; the value reads in " in the <value> data"."""

    TRAINING = "training"
    HOLDOUT = "holdout"
    INPUT = "input"


# Keys of INPUT_DATA_LIMITATION. The row section sits beside the t-shirt sizes, so its key
# must differ from every size.
ROW = "row"
COLUMN = "column"
MIN = "min"
MAX = "max"
THRESHOLD = "threshold"
HOLDOUT_MAX_RATIO = "holdout_max_ratio"
HOLDOUT_MIN = "holdout_min"
HOLDOUT_MAX = "holdout_max"

# Largest holdout share of the rows. n * 0.3 truncates to exactly 3n // 10 for every table size
# in reach, so the row counts derived from it are never one short.
_HOLDOUT_RATIO = 0.3


def _sizes(rows, columns):
    return {
        size: {ROW: {MAX: max_rows}, COLUMN: {MAX: max_cols}}
        for size, max_rows, max_cols in zip(
            (TSHIRT_SIZE_SMALL, TSHIRT_SIZE_MEDIUM, TSHIRT_SIZE_LARGE, TSHIRT_SIZE_EXTRA_LARGE),
            rows,
            columns,
        )
    }


INPUT_DATA_LIMITATION = {
    LEARNING_TYPE_TIMESERIES_FORECASTING: {
        ROW: {MIN: 10, THRESHOLD: 100, HOLDOUT_MAX_RATIO: _HOLDOUT_RATIO},
        **_sizes(rows=(10_000, 100_000, 1_000_000, 10_000_000), columns=(10, 50, 200, 1000)),
    },
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION: {
        ROW: {MIN: 30, HOLDOUT_MAX_RATIO: _HOLDOUT_RATIO, HOLDOUT_MAX: 100_000, HOLDOUT_MIN: 10},
        **_sizes(rows=(10_000, 100_000, 1_000_000, 10_000_000), columns=(10, 50, 200, 1000)),
    },
}

VERBOSE = False

"""Spark back-end of the multi-series container: the rows stay in a Spark data frame."""

from .base import MultiTimeSeriesBackendBase
from .pandas_backends import _as_list, _series_of_frame, _value_columns


class SparkMultiTimeSeriesBackend(MultiTimeSeriesBackendBase):
    """A keyed set of series held in one Spark data frame, kept as given.

    `as_pandas` collects the whole frame to the driver (`toPandas`, over Arrow): its memory bounds
    what this road can hold; the Spark view of the container never collects."""

    def __init__(self, pyspark_df, key_column=None, timestamp_column=None, value_columns=None):
        from pyspark.sql import DataFrame

        if not isinstance(pyspark_df, DataFrame):
            raise TypeError("a Spark DataFrame is required, got {}".format(type(pyspark_df).__name__))
        if key_column is None:
            raise ValueError("a keyed series needs a key_column")
        self._pyspark_df = pyspark_df
        self._key_column = key_column
        self._timestamp_column = timestamp_column or None
        keys = set(_as_list(key_column))
        self._value_columns = [c for c in _value_columns(pyspark_df, keys | {self._timestamp_column}, value_columns)]

    def as_pandas(self):
        return self._pyspark_df.toPandas(), self._key_column, self._timestamp_column, self._value_columns

    def get_attribute(self, data_model_class, name):  # pylint: disable=unused-argument
        if name == "id_labels":
            return list(_as_list(self._key_column))
        if name == "timeseries":
            df = self._pyspark_df.toPandas()
            return _series_of_frame(df, self._key_column, self._timestamp_column, self._value_columns)
        raise AttributeError(name)

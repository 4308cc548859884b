"""Base of the multi-series back-ends."""


class MultiTimeSeriesBackendBase:
    """Holds all rows of a keyed set of series and answers the container's message fields.

    `as_pandas` gives (frame, key column name or names, timestamp column name or None, value
    column names). `get_attribute` answers the fields `timeseries` and `id_labels`;
    `cache_attribute` says whether the container may keep an answer (never here: the table stays
    the one source of truth).
    """

    def as_pandas(self):
        raise NotImplementedError

    def get_attribute(self, data_model_class, name):
        raise NotImplementedError

    def cache_attribute(self, name, value):  # pylint: disable=unused-argument
        return False

"""Training examples of engine series, reached through ``TrainingExamples``."""

from quilta_ts_libs.deps.pavi.ml import training_examples as _training_examples


class TrainingExamples:
    """Training-example preparation of single and keyed engine series."""

    @staticmethod
    def prepare_predictions(data_time_series, left_delta, right_delta, label_range, feature_range=None,
                            label_time_series=None, anchor=None, flatten_vector=False):
        """One ``(key, label, feature)`` record per anchor observation; see
        ``quilta_ts_libs.deps.pavi.ml.training_examples.prepare_predictions``."""
        return _training_examples.prepare_predictions(
            data_time_series, left_delta, right_delta, label_range, feature_range=feature_range,
            label_time_series=label_time_series, anchor=anchor, flatten_vector=flatten_vector,
        )

"""Time-series classification search: one `Classifier` per path, folds grouped by series."""

import numpy as np
from sklearn.metrics import accuracy_score
from sklearn.model_selection import GroupKFold

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier


def label_accuracy(estimator, X, y=None):
    """Scorer(estimator, X, y=None): the share of correctly predicted class labels.

    Returns a float in [0, 1].

    For a `Classifier` the labels go through its fitted steps with the data, so steps that
    reshape the rows (windowing) keep labels and predictions lined up; with ``y`` None the
    labels are the ones its steps take out of the target columns of X (the search then
    calls the scorer without labels). Raises ``ValueError`` when there are no labels: pass
    them as y, or begin the pipeline with a step that takes them from the target columns (a
    windowing step such as ``Flatten``).
    """
    if isinstance(estimator, Classifier):
        Xt, yt = estimator._forward_data_transformation(estimator._check_X(X), y)
    else:
        Xt, yt = X, y
    if yt is None:
        raise ValueError(
            "label_accuracy got no labels (y=None) and the steps of %s take none from X: "
            "pass the labels as y, or begin the pipeline with a step that takes them from "
            "the target columns (a windowing step such as Flatten)" % type(estimator).__name__
        )
    yt = np.asarray(yt)
    if yt.ndim == 2 and yt.shape[1] == 1:
        yt = yt.ravel()
    predicted = (estimator.steps[-1][1] if isinstance(estimator, Classifier) else estimator
                 ).predict(Xt)
    predicted = np.asarray(predicted)
    if predicted.ndim == 2 and predicted.shape[1] == 1:
        predicted = predicted.ravel()
    return accuracy_score(yt, predicted)


class TimeSeriesClassificationPipeline(ModelSearch):
    """Search over time-series classification pipelines sharing column roles and windows.

    Every path becomes a `Classifier`; the candidates are cross-validated on two folds grouped
    by the labels given with `set_groups` and ranked by their accuracy.

    Parameters
    ----------
    feature_columns, target_columns : list of int
        Column indices of the model inputs and of the class label.
    time_column, id_column : int or None
        Column indices of the time stamps and of the series identifier.
    lookback_win : int or list or None
        Rows of history in one window (or one window per feature column).
    pred_win : int or None
        Rows after each window that form its target (the horizon).
    skip_observation : int, default 0
        Leading rows left out by windowing steps.

    The column and window settings are handed to every step of a candidate that declares
    them; the search itself does not read them. ``execute(X)`` without y takes the labels
    from the target columns of X through the first step of each path that derives them (a
    windowing step such as ``Flatten``); a path with no such step has no labels to fit or
    score, so pass them as y instead.
    """

    def __init__(
        self,
        feature_columns,
        target_columns,
        time_column=None,
        id_column=None,
        lookback_win=None,
        pred_win=None,
        skip_observation=0,
    ):
        super().__init__()
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.time_column = time_column
        self.id_column = id_column
        self.skip_observation = skip_observation
        self.cv = None
        self.scoring = None
        self.best_estimator = None
        self.best_score = None
        self._init_execution_params()

    def add_stages(self, stages):
        """Add a further list of stages below the start node of the stage graph."""
        self._vorngraph.add_stages(stages)

    def _init_execution_params(self):
        # class labels are ranked by accuracy: a distance between labels means nothing
        if self.scoring is None:
            ModelSearch.set_scoring(self, label_accuracy)
        if self.cv is None or (not hasattr(self.cv, "split") and self.cv == 1):
            self.cv = GroupKFold(n_splits=2)
        self.set_pipeline_type_for_path(Classifier)
        self.set_pipeline_init_param_for_path(
            {
                "feature_columns": self.feature_columns,
                "target_columns": self.target_columns,
                "lookback_win": self.lookback_win,
                "pred_win": self.pred_win,
                "skip_observation": self.skip_observation,
                "time_column": self.time_column,
                "id_column": self.id_column,
            }
        )

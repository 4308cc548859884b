"""A window anomaly pipeline that fits when it scores.

``ExtendedSpanDetector`` is a ``SpanDetector`` whose ``fit`` only prepares the steps and keeps the
training series, and whose every ``anomaly_score`` call refits the whole pipeline on the training
series followed by the new rows and returns the scores of the new rows. New rows are thus always
scored by a pipeline that has seen them, in the context of the whole training series.
"""

import copy

import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector

__all__ = ["ExtendedSpanDetector"]

# What a refit of the pipeline sets; the scoring call publishes these from its private fit.
_REFIT_STATE = ("steps", "anomaly_function", "train_shape_", "lookback_data_X_", "training_error_")


class ExtendedSpanDetector(SpanDetector):
    """``SpanDetector`` that refits on the training series plus the new rows at every scoring
    call. The parameters are those of ``SpanDetector``.

    Fitted attributes: ``trainX_``, the training series as ``fit`` received it (never extended);
    after a scoring call ``training_error_`` holds the refit pipeline's scores of the rows of
    ``trainX_``.

    ``predict`` labels through the threshold rules only (scoring methods whose name holds
    "_label"); those ask ``anomaly_score`` and so refit. The other prediction paths of
    ``SpanDetector`` score with previously fitted steps or ask for score thresholds, which a
    refit-at-scoring pipeline does not keep; they are refused with a ``ValueError``.

    ``score`` (model selection's) is minus the mean of ``anomaly_score(X)``, NaN left out: the
    refit pipeline's raw scores of the rows of X, higher for more normal data.
    ``decision_function`` gives those scores, one per row of X; the last step's own
    ``score_samples`` and ``predict_proba`` answer from the fit the latest scoring call left (a
    ``NotFittedError`` before one).
    """

    # What `fit` leaves here: the training rows, not scores.
    _fitted_attribute = "trainX_"

    def fit(self, X, y=None):
        """Configure the steps and keep X as ``trainX_``; nothing is fitted.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, one row per time point, oldest first.
        y : ignored

        Returns
        -------
        ExtendedSpanDetector
            The configured pipeline.

        Raises
        ------
        Exception
            When the last step has neither `anomaly_score` nor `decision_function`.
        """
        self._validate_estimator()
        self._set_steps_for_fit()
        self.trainX_ = X
        return self

    def anomaly_score(self, X, prediction_type="training"):
        """Scores of the rows of X from a fit of the whole pipeline on ``trainX_`` followed by X.

        Parameters
        ----------
        X : ndarray of shape (n_new_rows, n_columns)
            New rows, with the training series' columns.
        prediction_type : str, default "training"
            Accepted and not used.

        Returns
        -------
        ndarray of shape (n_new_rows, n_score_columns)
            The refit pipeline's scores of the rows of X, one row each (the layout of
            ``training_error_``), higher for more anomalous rows.

        Raises
        ------
        ValueError
            When X has other columns than the training series, or the last step gives more
            scores than rows.
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        self._check_fitted()
        del prediction_type
        joined = np.concatenate([np.asarray(self.trainX_), np.asarray(X)], axis=0)
        n_train = np.asarray(self.trainX_).shape[0]
        # The refit runs on a private copy, so that callers sharing one detector each score
        # with the fit over their own rows; its fitted state is then published on the detector.
        work = copy.deepcopy(self)
        SpanDetector.fit(work, joined)
        scores = work.training_error_
        result = scores[n_train:]
        work.training_error_ = scores[:n_train]
        for name in _REFIT_STATE:
            if name in vars(work):
                setattr(self, name, getattr(work, name))
        return result

    def _batch_window_scores(self, X):
        # The scores of the rows of X come from the refit over the training series and X, as
        # everything this pipeline scores does.
        return self.anomaly_score(X)

    def _last_step_on_windows(self, name, X):
        # The steps are fitted inside each scoring call only: the last step answers from the
        # fit the latest scoring call left, and before any call it holds none.
        try:
            check_is_fitted(self.steps[-1][1])
        except NotFittedError:
            raise NotFittedError(
                f"ExtendedSpanDetector fits its steps at each scoring call, so its last step's "
                f"{name} has no fitted model to answer from before one; use anomaly_score or "
                "decision_function, which refit on the training series and X"
            ) from None
        return super()._last_step_on_windows(name, X)

    def predict(self, X, prediction_type="recent"):
        """Threshold-rule labels of the rows of X: -1 for an anomaly, 1 otherwise.

        Parameters
        ----------
        X : ndarray of shape (n_new_rows, n_columns)
            New rows.
        prediction_type : {"recent", "sliding", "batch", "training"}, default "recent"
            As for ``SpanDetector.predict``.

        Returns
        -------
        ndarray
            Labels of the rule `scoring_method` names.

        Raises
        ------
        ValueError
            When `scoring_method` is not a threshold rule (its name holds no "_label").
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError too).
        """
        self._check_fitted()
        if "_label" not in str(self.scoring_method):
            raise ValueError(
                "ExtendedSpanDetector labels only through threshold rules (a scoring_method whose "
                f"name holds '_label'), got {self.scoring_method!r}; use anomaly_score for scores"
            )
        return super().predict(X, prediction_type=prediction_type)

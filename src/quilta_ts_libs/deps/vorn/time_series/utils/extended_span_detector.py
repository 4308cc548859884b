"""A window anomaly pipeline that fits when it scores.

``ExtendedSpanDetector`` is a ``SpanDetector`` whose ``fit`` only prepares the steps and keeps the
training series, and whose every ``anomaly_score`` call refits the whole pipeline on the training
series followed by the new rows and returns the scores of the new rows. New rows are thus always
scored by a pipeline that has seen them, in the context of the whole training series.
"""

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector

__all__ = ["ExtendedSpanDetector"]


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
    """

    def fit(self, X, y=None):
        """Configures the steps and keeps X as ``trainX_``; nothing is fitted and y is ignored."""
        self._validate_estimator()
        self._set_steps_for_fit()
        self.trainX_ = X
        return self

    def anomaly_score(self, X, prediction_type="training"):
        """Scores of the rows of X, one row each (the layout of ``training_error_``), from a fit
        of the whole pipeline on ``trainX_`` followed by X. ``prediction_type`` is accepted and
        not used."""
        del prediction_type
        joined = np.concatenate([np.asarray(self.trainX_), np.asarray(X)], axis=0)
        n_train = np.asarray(self.trainX_).shape[0]
        SpanDetector.fit(self, joined)
        scores = self.training_error_
        result = scores[n_train:]
        self.training_error_ = scores[:n_train]
        return result

    def predict(self, X, prediction_type="recent"):
        """Threshold-rule labels of the rows of X (scoring methods whose name holds "_label")."""
        if "_label" not in str(self.scoring_method):
            raise ValueError(
                "ExtendedSpanDetector labels only through threshold rules (a scoring_method whose "
                f"name holds '_label'), got {self.scoring_method!r}; use anomaly_score for scores"
            )
        return super().predict(X, prediction_type=prediction_type)

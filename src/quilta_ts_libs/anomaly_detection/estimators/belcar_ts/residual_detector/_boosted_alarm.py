"""Forecast-residual anomaly pipeline over a gradient-boosted regressor of flattened windows."""

from sklearn.multioutput import MultiOutputRegressor

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._base import Base
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._steps import (
    scaled_windows,
    xgboost_regressor,
)

__all__ = ["BoostedAlarm"]

_DEFAULT_STEPS = scaled_windows("xgboost", xgboost_regressor())


def _several_targets(target_columns):
    # None stands for the one default target column.
    return target_columns is not None and len(target_columns) >= 2


class BoostedAlarm(Base):
    """Scaler, window flattening and an XGBoost regressor; rows whose forecast misses are
    anomalous.

    With two or more target columns the steps are replaced by new ones whose regressor is one
    XGBoost model per output (`MultiOutputRegressor`), whatever `steps` was given.
    """

    def __init__(
        self,
        steps=_DEFAULT_STEPS,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=50,
        pred_win=1,
        time_column=None,
        store_lookback_history=True,
        observation_window=10,
        distance_metric="euclidean",
        scoring_method="otsu_label",
        scoring_threshold=10,
        **kwargs,
    ):
        if _several_targets(target_columns):
            steps = scaled_windows("xgboost", MultiOutputRegressor(xgboost_regressor()))
        super().__init__(
            steps=steps,
            feature_columns=feature_columns,
            target_columns=target_columns,
            lookback_win=lookback_win,
            pred_win=pred_win,
            time_column=time_column,
            store_lookback_history=store_lookback_history,
            distance_metric=distance_metric,
            observation_window=observation_window,
            scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            **kwargs,
        )

    def get_pipeline_name(self):
        """To return unique pipeline name."""
        return "XGB"

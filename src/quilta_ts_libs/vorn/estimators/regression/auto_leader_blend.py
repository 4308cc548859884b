"""The ensemble regressor that fronts the automatic regression search."""

from abc import ABC
from numbers import Integral, Real

from sklearn.base import BaseEstimator, RegressorMixin

from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.regression._regressor_tags import as_regressor_tags
from quilta_ts_libs.vorn.estimators.utils._fitted import is_fitted
from quilta_ts_libs.vorn.joint_optimizers.auto.leader_search import LeaderSearch


class VORNEnsemble(ABC):
    """Marker base of the ensemble regressors."""


class LeaderBlend(BaseEstimator, RegressorMixin, VORNEnsemble):
    """Regressor over the leaders of an automatic regression search.

    With ``n_leaders_for_ensemble`` and ``n_estimators_for_pred_interval`` both 1 the search's
    best pipeline is fitted alone. Otherwise the leaders form a voting ensemble
    (``ensemble_type`` "voting") or a stacked ensemble (any other value), each model bagged
    ``n_estimators_for_pred_interval`` times; ``predict`` aggregates the members by
    ``aggr_type_for_pred_interval`` and ``predict_proba`` gives the ``prediction_percentile``
    interval of the members: the percentiles of the bagged members' predictions, that is
    their spread, not a prediction interval for a new value (the target's noise is not in
    it, so held-out targets fall inside a "95 %" interval far less often than 95 % of the
    time). The search settings reach ``leader_search`` once, when it is built; change them
    later through ``leader_search__<setting>``.

    The ensemble fit counts against the search's ``total_execution_time`` (minutes): the
    search and the bagged members together get that budget plus the search's grace of a
    few seconds. Members are fitted leader by leader in order of rank while time remains;
    the best leader keeps at least one member. When the budget cuts the ensemble a warning
    is logged, and the ensemble's ``n_members_fitted_`` says how many members it holds.
    """

    def __init__(
        self,
        level="default",
        save_prefix="leader_search_output_",
        execution_platform="spark_node_random_search",
        cv=5,
        scoring=None,
        stages=None,
        execution_time_per_pipeline=2,
        num_options_per_pipeline_for_random_search=10,
        num_option_per_pipeline_for_intelligent_search=30,
        total_execution_time=10,
        param_grid=None,
        n_estimators_for_pred_interval=30,
        bootstrap_for_pred_interval=True,
        prediction_percentile=95,
        aggr_type_for_pred_interval="median",
        n_leaders_for_ensemble=5,
        max_samples_for_pred_interval=1.0,
        ensemble_type="voting",
        **kwarg,
    ):
        self.leader_search = LeaderSearch(
            level=level,
            save_prefix=save_prefix,
            execution_platform=execution_platform,
            cv=cv,
            scoring=scoring,
            stages=stages,
            execution_time_per_pipeline=execution_time_per_pipeline,
            num_options_per_pipeline_for_random_search=num_options_per_pipeline_for_random_search,
            num_option_per_pipeline_for_intelligent_search=(
                num_option_per_pipeline_for_intelligent_search
            ),
            total_execution_time=total_execution_time,
            param_grid=param_grid,
        )
        self.level = level
        self.save_prefix = save_prefix
        self.execution_platform = execution_platform
        self.cv = cv
        self.scoring = scoring
        self.stages = stages
        self.execution_time_per_pipeline = execution_time_per_pipeline
        self.num_options_per_pipeline_for_random_search = num_options_per_pipeline_for_random_search
        self.num_option_per_pipeline_for_intelligent_search = (
            num_option_per_pipeline_for_intelligent_search
        )
        self.total_execution_time = total_execution_time
        self.param_grid = param_grid
        self.n_estimators_for_pred_interval = n_estimators_for_pred_interval
        self.bootstrap_for_pred_interval = bootstrap_for_pred_interval
        self.prediction_percentile = prediction_percentile
        self.aggr_type_for_pred_interval = aggr_type_for_pred_interval
        self.n_leaders_for_ensemble = n_leaders_for_ensemble
        self.max_samples_for_pred_interval = max_samples_for_pred_interval
        self.ensemble_type = ensemble_type
        if kwarg and "leader_search" in kwarg:
            self.leader_search = kwarg["leader_search"]

    def __sklearn_tags__(self):
        return as_regressor_tags(super().__sklearn_tags__())

    def _single_model(self):
        return self.n_leaders_for_ensemble == 1 and self.n_estimators_for_pred_interval == 1

    def _voting(self):
        return self.ensemble_type == "voting"

    def _effective_max_samples(self, X):
        max_samples = self.max_samples_for_pred_interval
        if isinstance(max_samples, Integral) and not isinstance(max_samples, bool):
            if max_samples > X.shape[0]:
                return 1.0
        return max_samples

    def _fit_deadline(self, started):
        """When the ensemble's members must be fitted by, on the bagging module's clock;
        None without a positive budget."""
        from quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search import (
            GRACE_SECONDS,
        )

        budget = getattr(self.leader_search, "total_execution_time", None)
        if isinstance(budget, bool) or not isinstance(budget, Real) or not budget > 0:
            return None
        return started + float(budget) * 60.0 + GRACE_SECONDS

    def fit(self, X, y):
        # Noted for scikit-learn's tools; the search's fitted pipelines refuse other counts.
        record_n_features(self, X)
        if self._single_model():
            self.leader_search.fit(X, y)
            return self
        from quilta_ts_libs.vorn.estimators.regression import bagged_intervals

        deadline = self._fit_deadline(bagged_intervals._now())
        max_samples = self._effective_max_samples(X)
        fit_ensemble = (
            self.leader_search.fit_voting_ensemble
            if self._voting()
            else self.leader_search.fit_stacked_ensemble
        )
        with bagged_intervals.fit_deadline(deadline):
            fit_ensemble(
                X,
                y,
                self.n_leaders_for_ensemble,
                n_estimators=self.n_estimators_for_pred_interval,
                aggr_type=self.aggr_type_for_pred_interval,
                bootstrap=self.bootstrap_for_pred_interval,
                max_samples=max_samples,
            )
        return self

    def __sklearn_is_fitted__(self):
        """Fitted once the search holds what `predict` uses: its fitted best pipeline, or the
        fitted ensemble of the kind `ensemble_type` names."""
        if self._single_model():
            return is_fitted(self.leader_search)
        slot = "voting_ensemble_estimator" if self._voting() else "stacked_ensemble_estimator"
        return getattr(self.leader_search, slot, None) is not None

    def predict(self, X):
        if self._single_model():
            return self.leader_search.predict(X)
        if self._voting():
            return self.leader_search.predict_voting_ensemble(X)
        return self.leader_search.predict_stacked_ensemble(X)

    def predict_proba(self, X):
        """The ``prediction_percentile`` interval of the bagged members' predictions of X,
        shape (n, 2) ((k, n, 2) for k outputs), lower bound first: the (100 - percentile) / 2
        and 100 minus that percentiles of the members (the spread of the members, not a
        prediction interval for a new value). Raises ``Exception`` for a single fitted model,
        which has no members."""
        if self._single_model():
            raise Exception(Messages.get_message(message_id="QUILTATSLIBS0052E"))
        if self._voting():
            return self.leader_search.predict_voting_ensemble_interval(
                X, prediction_percentile=self.prediction_percentile
            )
        return self.leader_search.predict_stacked_ensemble_interval(
            X, prediction_percentile=self.prediction_percentile
        )

    def get_params(self, deep=True):
        params = super().get_params(deep=deep)
        params["leader_search"] = self.leader_search
        return params

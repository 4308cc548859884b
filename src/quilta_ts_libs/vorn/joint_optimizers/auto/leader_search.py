"""Automatic regression search whose leaders are refitted alone or combined into ensembles."""

from sklearn.pipeline import make_pipeline
from sklearn.linear_model import LinearRegression
from sklearn.exceptions import NotFittedError
from sklearn.base import clone

from quilta_ts_libs.vorn.joint_optimizers.auto.search_state import VORNAutoPipeline
from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
)
from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.utils._fitted import is_fitted
from quilta_ts_libs.vorn.estimators.regression.meta_learner import (
    StackRegressor as StackingRegressor,
)


def _default_stages(y):
    """The plan searched when no stages are given: flat, or natively multi-output."""
    from quilta_ts_libs.vorn.joint_optimizers.utils import numeric_stage_plan

    if getattr(y, "ndim", 1) > 1 and y.shape[1] > 1:
        return numeric_stage_plan.get_MIMO_flat_dag()
    return numeric_stage_plan.get_flat_dag()


def _pipeline_key(estimator):
    """Identity of a pipeline by its steps and full settings, for telling leaders apart."""
    steps = getattr(estimator, "steps", [(type(estimator).__name__, estimator)])
    parts = []
    for name, step in steps:
        try:
            text = step.__repr__(N_CHAR_MAX=10**9)
        except TypeError:
            text = repr(step)
        parts.append((name, text))
    return tuple(parts)


class LeaderSearch(VORNAutoPipeline):
    """Automatic regression with a well-tested bottom-up heuristic, whose stages were set up
    from benchmark results.

    The search scores the candidate pipelines of ``stages`` (every start-to-leaf path, each
    with random parameter options) by cross-validation on the training rows, within
    ``total_execution_time`` and ``execution_time_per_pipeline`` (minutes), on the back-end
    named by ``execution_platform``. It runs on the first ``fit`` or ensemble fit that finds
    nothing explored yet, or when ``search`` is called. Its best pipeline is refitted by
    ``fit``; its leaders (the best pipelines) form the voting and stacked ensembles.
    """

    def __init__(
        self,
        level="Early",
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
        execution_round=1,
        **kwarg,
    ):
        super().__init__(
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
            bayesian_paramgrid=None,
            zindel_paramgrid=None,
            param_grid=param_grid,
            execution_round=execution_round,
            **kwarg,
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
        self.execution_round = execution_round
        self.stacked_ensemble_estimator = None
        self.voting_ensemble_estimator = None

    def _initialize_default_stages(self):
        return self.stages

    # -- single model ----------------------------------------------------------------

    def fit(self, X, y):
        """Refit the best pipeline on (X, y), searching first when nothing was searched."""
        # Noted for scikit-learn's tools; the fitted pipelines refuse other column counts.
        record_n_features(self, X)
        if self.best_estimator_so_far is None:
            self._search_if_needed(X, y)
        super().fit(X, y)
        return self

    def predict(self, X):
        return super().predict(X)

    def __sklearn_is_fitted__(self):
        """Fitted once the best pipeline or an ensemble of the leaders has been fitted."""
        ensembles = (self.stacked_ensemble_estimator, self.voting_ensemble_estimator)
        if any(ensemble is not None for ensemble in ensembles):
            return True
        return self.best_estimator_so_far is not None and is_fitted(self.best_estimator_so_far)

    # -- ensembles -------------------------------------------------------------------

    def fit_stacked_ensemble(
        self,
        X,
        y,
        num_leader=5,
        n_estimators=30,
        aggr_type="median",
        bootstrap=True,
        max_samples=1.0,
        meta_regressor_for_stack=LinearRegression(),
    ):
        """Stack the leaders under ``meta_regressor_for_stack`` and bag the stack.

        The default meta regressor is one object shared by every call; it is never fitted
        itself: every bagging member fits its own clone.
        """
        record_n_features(self, X)
        self._search_if_needed(X, y)
        leaders = self.get_leaders(num_leader)
        stack = StackingRegressor(base_models=leaders, meta_model=meta_regressor_for_stack)
        pipeline = make_pipeline(stack)
        self.stacked_ensemble_estimator = PredictiveUncertaintyEstimator(
            base_model=[pipeline],
            n_estimators=n_estimators,
            aggr_type=aggr_type,
            bootstrap=bootstrap,
            max_samples=max_samples,
        )
        self.stacked_ensemble_estimator.fit(X, y)
        return self

    def predict_stacked_ensemble(self, X):
        if self.stacked_ensemble_estimator is None:
            raise NotFittedError(Messages.get_message(message_id="QUILTATSLIBS0014E"))
        return self.stacked_ensemble_estimator.predict(X)

    def fit_voting_ensemble(
        self,
        X,
        y,
        num_leader=5,
        n_estimators=30,
        aggr_type="median",
        bootstrap=True,
        max_samples=1.0,
    ):
        """Bag every leader and pool all bagged members."""
        record_n_features(self, X)
        self._search_if_needed(X, y)
        leaders = self.get_leaders(num_leader)
        self.voting_ensemble_estimator = PredictiveUncertaintyEstimator(
            base_model=leaders,
            n_estimators=n_estimators,
            aggr_type=aggr_type,
            bootstrap=bootstrap,
            max_samples=max_samples,
        )
        self.voting_ensemble_estimator.fit(X, y)
        return self

    def predict_voting_ensemble(self, X):
        if self.voting_ensemble_estimator is None:
            raise NotFittedError(Messages.get_message(message_id="QUILTATSLIBS0015E"))
        return self.voting_ensemble_estimator.predict(X)

    def predict_stacked_ensemble_interval(self, X, prediction_percentile=95):
        if self.stacked_ensemble_estimator is None:
            raise NotFittedError(Messages.get_message(message_id="QUILTATSLIBS0014E"))
        return self.stacked_ensemble_estimator.predict_interval(X, prediction_percentile)

    def predict_voting_ensemble_interval(self, X, prediction_percentile=95):
        if self.voting_ensemble_estimator is None:
            raise NotFittedError(Messages.get_message(message_id="QUILTATSLIBS0015E"))
        return self.voting_ensemble_estimator.predict_interval(X, prediction_percentile)

    # -- the search ------------------------------------------------------------------

    def search(self, X, y):
        """Run the pipeline search on (X, y) and fill the search state; returns self.

        Replaces what an earlier search recorded. A best estimator handed in through
        ``best_estimator_so_far`` is scored as a candidate too. The best pipeline is kept
        unfitted in ``best_estimator_so_far``; ``fit`` fits it.
        """
        from quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search import (
            run_random_search,
        )

        stages = self._initialize_default_stages()
        if stages is None:
            stages = _default_stages(y)
        extra = [] if self.best_estimator_so_far is None else [self.best_estimator_so_far]
        result = run_random_search(
            stages,
            X,
            y,
            cv=self.cv,
            scoring=self.scoring,
            n_options=self.num_options_per_pipeline_for_random_search,
            param_grid=self.param_grid,
            total_time=self.total_execution_time,
            time_per_pipeline=self.execution_time_per_pipeline,
            execution_platform=self.execution_platform,
            extra_candidates=extra,
        )
        self.explored_estimator = [c.pipeline for c in result.candidates]
        self.explored_score = list(result.scores)
        self.number_of_combinations = result.number_of_combinations
        self.estimator_id = len(self.explored_estimator) + 1
        ranked = self._ranked_indices()
        if ranked:
            best = ranked[0]
            candidate = result.candidates[best]
            self.best_score_so_far = self.explored_score[best]
            self.best_estimator_so_far = clone(self.explored_estimator[best])
            self.best_path_info = {
                "steps": list(candidate.step_names),
                "params": dict(candidate.params),
                "score": self.best_score_so_far,
                "platform": result.platform_used,
            }
        else:
            self.best_score_so_far = None
            self.best_path_info = None
        return self

    def _ranked_indices(self):
        """Indices of the explored pipelines with a finite score, best score first."""
        finite = [i for i, s in enumerate(self.explored_score) if s == s and abs(s) != float("inf")]
        return sorted(finite, key=lambda i: self.explored_score[i], reverse=True)

    def _search_if_needed(self, X, y):
        if not self.explored_estimator:
            self.search(X, y)

    def get_leaders(self, num_leader):
        """Unfitted copies of the ``num_leader`` best distinct pipelines, best first.

        Fewer are returned when the search scored fewer distinct pipelines.
        """
        leaders, keys = [], set()
        for index in self._ranked_indices():
            if len(leaders) >= num_leader:
                break
            key = _pipeline_key(self.explored_estimator[index])
            if key in keys:
                continue
            keys.add(key)
            leaders.append(clone(self.explored_estimator[index]))
        if not leaders:
            raise Exception(Messages.get_message(message_id="QUILTATSLIBS0016E"))
        return leaders

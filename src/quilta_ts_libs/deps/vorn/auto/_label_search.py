"""The pipeline search shared by the automatic classification engines.

The engine scores candidate pipelines of its stage list (paths drawn at random, each with the
plan's settings first) by stratified cross-validation with the library's random pipeline
search, within a total and a per-pipeline time budget (minutes). A candidate that fails or
runs out of time is recorded with a NaN score and its reason; the search goes on. ``fit``
searches when nothing has been searched yet and then refits the best pipeline on all rows.
"""

import logging

import numpy as np
from sklearn.base import clone
from sklearn.model_selection import StratifiedKFold
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.auto.search_state import VORNAutoPipeline

LOGGER = logging.getLogger(__name__)

CV_SEED = 42
# The random search's in-process platform (its name in
# quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search, loaded when a search runs).
SINGLE_NODE_PLATFORM = "single_node_random_search"


def stratified_cv(cv, y):
    """A shuffled ``StratifiedKFold`` for an integer ``cv`` (no more folds than the rarest class
    has rows, at least two); any other ``cv`` is returned as it is."""
    if isinstance(cv, (int, np.integer)) and not isinstance(cv, bool):
        _, counts = np.unique(np.asarray(y), return_counts=True)
        n_splits = max(2, min(int(cv), int(counts.min()) if counts.size else 2))
        return StratifiedKFold(n_splits=n_splits, shuffle=True, random_state=CV_SEED)
    return cv


class LabelSearch(VORNAutoPipeline):
    """Search of a classification stage list; concrete engines name the default stages and
    the default scoring.

    ``max_paths`` caps the number of paths of a large stage list that are scored (drawn at
    random, seeded); every path is scored when the list has no more.
    """

    DEFAULT_SCORING = "accuracy"

    def __init__(
        self,
        level="Early",
        save_prefix="auto_classification_output_",
        execution_platform=SINGLE_NODE_PLATFORM,
        cv=5,
        scoring=None,
        stages=None,
        execution_time_per_pipeline=2,
        num_options_per_pipeline_for_random_search=10,
        num_option_per_pipeline_for_intelligent_search=30,
        total_execution_time=10,
        param_grid=None,
        execution_round=1,
        max_paths=500,
        **kwarg,
    ):
        unknown = sorted(set(kwarg) - {"best_estimator_so_far"})
        if unknown:
            raise TypeError(
                f"{type(self).__name__} got unexpected keyword arguments: {', '.join(unknown)}"
            )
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
        # stored as given (the base maps platform aliases), so clone and get_params round-trip
        self.execution_platform = execution_platform
        self.max_paths = max_paths
        self.explored_error = []

    def _default_stages(self):
        raise NotImplementedError

    def _initialize_default_stages(self):
        return self._default_stages() if self.stages is None else self.stages

    def search(self, X, y):
        """Score candidate pipelines on (X, y) and keep the best one, unfitted, in
        ``best_estimator_so_far``; returns self. Replaces what an earlier search recorded."""
        from quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search import run_random_search

        stages = self._initialize_default_stages()
        scoring = self.DEFAULT_SCORING if self.scoring is None else self.scoring
        result = run_random_search(
            stages,
            X,
            y,
            cv=stratified_cv(self.cv, y),
            scoring=scoring,
            n_options=self.num_options_per_pipeline_for_random_search,
            param_grid=self.param_grid,
            total_time=self.total_execution_time,
            time_per_pipeline=self.execution_time_per_pipeline,
            execution_platform=self.execution_platform,
            max_paths=self.max_paths,
        )
        self.explored_estimator = [c.pipeline for c in result.candidates]
        self.explored_score = list(result.scores)
        self.explored_error = list(result.errors)
        self.number_of_combinations = result.number_of_combinations
        self.estimator_id = len(self.explored_estimator) + 1
        finite = [i for i, s in enumerate(self.explored_score) if np.isfinite(s)]
        if not finite:
            self.best_score_so_far = None
            self.best_estimator_so_far = None
            self.best_path_info = None
            LOGGER.warning(
                "No candidate pipeline of the classification search could be scored (%d tried).",
                len(self.explored_score),
            )
            return self
        best = max(finite, key=lambda i: self.explored_score[i])
        candidate = result.candidates[best]
        self.best_score_so_far = self.explored_score[best]
        self.best_estimator_so_far = clone(self.explored_estimator[best])
        self.best_path_info = {
            "steps": list(candidate.step_names),
            "params": dict(candidate.params),
            "score": self.best_score_so_far,
            "scoring": scoring,
            "platform": result.platform_used,
        }
        return self

    def fit(self, X, y):
        """Search on (X, y) unless a search has run, then refit the best pipeline on all rows.

        Raises when no candidate pipeline could be scored."""
        if self.best_estimator_so_far is None:
            self.search(X, y)
        super().fit(X, y)
        self.classes_ = getattr(self.best_estimator_so_far, "classes_", None)
        return self

    def predict(self, X):
        check_is_fitted(self)
        return super().predict(X)

    def predict_proba(self, X):
        check_is_fitted(self)
        return super().predict_proba(X)

    def __sklearn_is_fitted__(self):
        return hasattr(self, "classes_")

"""The pipeline search shared by the automatic classification engines.

The engine scores candidate pipelines of its stage list (paths drawn at random, each with the
plan's settings first) by stratified cross-validation within a total and a per-pipeline time
budget (minutes). The class labels are encoded once as 0, 1, ... (``LabelEncoder``), so that
classifiers that need integer labels take any labels; predictions are decoded back.

On the in-process platform every candidate runs in a worker process under a memory bound
(`_label_workers`): ``n_jobs`` of them side by side, none started once the total budget is
spent, and a worker still running a candidate a few seconds past that budget is ended, so
the search returns with the best candidate scored in time. Before anything is fitted, plan
options that would expand the features past a bound are left out and candidates whose steps
cannot take the data (negative values into a step that takes non-negative input, continuous
features into a one-hot encoder) are skipped (`_label_fitness`). A candidate that fails,
runs out of time or memory, or is skipped is recorded with a NaN score and its reason; the
search goes on. ``fit`` searches when nothing has been searched yet and then refits the best
pipeline on all rows.
"""

import logging

import numpy as np
from sklearn.base import clone
from sklearn.model_selection import StratifiedKFold
from sklearn.preprocessing import LabelEncoder
from sklearn.utils import indexable
from sklearn.utils.validation import check_is_fitted, column_or_1d

from quilta_ts_libs.deps.vorn.auto import _label_fitness, _label_workers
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
    random, seeded); every path is scored when the list has no more. ``n_jobs`` is the
    number of candidates scored side by side, each in a worker process of its own: None
    means one per usable core, a negative count counts back from the cores (-1 every core,
    -2 all but one) and 0 means one. Spark platforms ignore it and use their task slots.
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
        n_jobs=None,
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
        self.n_jobs = n_jobs
        self.explored_error = []

    def _default_stages(self):
        raise NotImplementedError

    def _initialize_default_stages(self):
        return self._default_stages() if self.stages is None else self.stages

    def search(self, X, y):
        """Score candidate pipelines on (X, y) and keep the best one, unfitted, in
        ``best_estimator_so_far``; returns self. Replaces what an earlier search recorded.

        The best pipeline is one that was scored on the encoded labels (0, 1, ... in the
        order of ``numpy.unique``)."""
        codes = LabelEncoder().fit_transform(column_or_1d(y, warn=True))
        self._search_codes(X, codes)
        return self

    def _search_codes(self, X, y):
        from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import (
            minutes_to_seconds,
            resolve_n_jobs,
        )
        from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search as rps

        X, y = indexable(X, y)
        stages = self._initialize_default_stages()
        scoring = self.DEFAULT_SCORING if self.scoring is None else self.scoring
        cv = stratified_cv(self.cv, y)
        width = _label_fitness.DataFacts(X, []).n_features
        plan, left_out = (stages, []) if width is None else _label_fitness.fitting_plan(
            stages, width)
        if left_out:
            LOGGER.info(
                "Left out of the classification search on %d columns, which they would expand "
                "past %d: %s.", width, _label_fitness.MAX_EXPANDED_FEATURES, ", ".join(left_out))
        platform = "" if self.execution_platform is None else str(self.execution_platform)
        if self.execution_platform is None or "spark" in platform.lower():
            result = rps.run_random_search(
                plan, X, y, cv=cv, scoring=scoring,
                n_options=self.num_options_per_pipeline_for_random_search,
                param_grid=self.param_grid, total_time=self.total_execution_time,
                time_per_pipeline=self.execution_time_per_pipeline,
                execution_platform=self.execution_platform, max_paths=self.max_paths,
            )
            candidates, scores, errors = result.candidates, result.scores, result.errors
            combinations, platform_used = result.number_of_combinations, result.platform_used
        else:
            if platform != SINGLE_NODE_PLATFORM:
                LOGGER.warning(
                    "The search back-end %r is not available here; the classification "
                    "search runs in worker processes of this machine.", platform)
            candidates, scores, errors, combinations = self._run_local(
                rps, plan, X, y, cv, scoring, minutes_to_seconds, resolve_n_jobs)
            platform_used = SINGLE_NODE_PLATFORM
        self.explored_estimator = [c.pipeline for c in candidates]
        self.explored_score = list(scores)
        self.explored_error = list(errors)
        self.number_of_combinations = combinations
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
        candidate = candidates[best]
        self.best_score_so_far = self.explored_score[best]
        self.best_estimator_so_far = clone(self.explored_estimator[best])
        self.best_path_info = {
            "steps": list(candidate.step_names),
            "params": dict(candidate.params),
            "score": self.best_score_so_far,
            "scoring": scoring,
            "platform": platform_used,
        }
        return self

    def _run_local(self, rps, plan, X, y, cv, scoring, minutes_to_seconds, resolve_n_jobs):
        """Candidates in drawing order that were skipped or started, their scores and
        errors (the ones the budget left unstarted are not among them), and the number of
        candidates drawn."""
        rng = np.random.RandomState(rps.SEED)
        drawn = rps.draw_candidates(
            plan, self.num_options_per_pipeline_for_random_search, self.param_grid, rng,
            max_paths=self.max_paths)
        splits = rps.make_splits(cv, X, y)
        scorer = rps.make_scorer_of(scoring)
        facts = _label_fitness.DataFacts(X, splits, y)
        outcomes, runnable = {}, []
        for index, candidate in enumerate(drawn):
            try:
                reason = _label_fitness.unfit_reason(candidate.pipeline, facts)
            except Exception as exc:  # a bad grid value fails its candidate only
                reason = f"{type(exc).__name__}: {exc}"
            if reason is None:
                runnable.append(index)
            else:
                outcomes[index] = (float("nan"), 0.0, reason)
        if runnable:
            started = _label_workers.run_in_workers(
                [drawn[i] for i in runnable], X, y, splits, scorer,
                workers=resolve_n_jobs(self.n_jobs),
                total_seconds=minutes_to_seconds(self.total_execution_time),
                per_path_seconds=minutes_to_seconds(self.execution_time_per_pipeline),
            )
            for position, record in started.items():
                outcomes[runnable[position]] = record
        order = sorted(outcomes)
        return ([drawn[i] for i in order], [outcomes[i][0] for i in order],
                [outcomes[i][2] for i in order], len(drawn))

    def fit(self, X, y):
        """Search on (X, y) unless a search has run, then refit the best pipeline on all rows.

        The pipeline is fitted on the encoded labels; ``classes_`` holds the labels, in the
        order of the encoding. Raises when no candidate pipeline could be scored."""
        encoder = LabelEncoder().fit(column_or_1d(y, warn=True))
        codes = encoder.transform(column_or_1d(y))
        if self.best_estimator_so_far is None:
            self._search_codes(X, codes)
        super().fit(X, codes)
        self.label_encoder_ = encoder
        self.classes_ = encoder.classes_
        return self

    def predict(self, X):
        """The labels the refitted best pipeline predicts for X (decoded)."""
        check_is_fitted(self)
        codes = np.asarray(super().predict(X))
        return self.label_encoder_.inverse_transform(codes.ravel().astype(int)).reshape(
            codes.shape)

    def predict_proba(self, X):
        check_is_fitted(self)
        return super().predict_proba(X)

    def __sklearn_is_fitted__(self):
        return hasattr(self, "classes_")

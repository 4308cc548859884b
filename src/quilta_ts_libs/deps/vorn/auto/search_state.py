"""State and contract of the automatic pipeline searches.

``VORNAutoPipeline`` keeps the settings of a search (stages, budgets, back-end, grids), the
bookkeeping that the search fills (explored pipelines and their scores, the best pipeline
and score so far) and delegates fit, predict and predict_proba to the best pipeline.
"""

from abc import ABC, abstractmethod

from sklearn.base import BaseEstimator

from quilta_ts_libs.utils.messages.messages import Messages

_PLATFORM_ALIASES = {
    "spark": "spark_node_random_search",
    "celery": "celery_node_random_search",
    None: "spark_node_random_search",
}


class VORNAuto(ABC):
    """Minimal fit/predict contract of an automatic search."""

    @abstractmethod
    def fit(self, X, y, **fit_params):
        pass

    @abstractmethod
    def predict(self, X):
        pass


class VORNAutoPipeline(VORNAuto, BaseEstimator):
    """Search state of an automatic pipeline search.

    A concrete search provides the constructor, ``_initialize_default_stages``, ``fit`` and
    ``predict`` (calling the versions here) and ``get_leaders(num_leader)``, which returns the
    ``num_leader`` best pipelines found as unfitted scikit-learn estimators.
    """

    @abstractmethod
    def __init__(
        self,
        level,
        save_prefix,
        execution_platform,
        cv,
        scoring,
        stages,
        execution_time_per_pipeline,
        num_options_per_pipeline_for_random_search,
        num_option_per_pipeline_for_intelligent_search,
        total_execution_time,
        bayesian_paramgrid,
        zindel_paramgrid,
        param_grid,
        execution_round,
        **kwarg,
    ):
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
        self.bayesian_paramgrid = bayesian_paramgrid
        self.zindel_paramgrid = zindel_paramgrid
        self.execution_round = execution_round

        self._top_k_bottom_nodes = 3
        self._top_k_paths = 3
        self.best_score_so_far = None
        self.best_estimator_so_far = None
        self.explored_estimator = []
        self.explored_score = []
        self.csv_filename = ""
        self.dill_filename = ""
        self.estimator_id = 1
        self.best_path_info = None
        self.number_of_combinations = 0

        self.param_grid = param_grid

        if execution_platform in _PLATFORM_ALIASES:
            self.execution_platform = _PLATFORM_ALIASES[execution_platform]

        if kwarg and "best_estimator_so_far" in kwarg:
            self.best_estimator_so_far = kwarg["best_estimator_so_far"]

    @abstractmethod
    def _initialize_default_stages(self):
        pass

    def _get_sklearn_str_repr(self, sk_pipeline):
        """One-line text of a pipeline: "[" + "<step>," for every step + "]", no blanks."""
        text = "["
        for step in sk_pipeline.steps:
            text += str(step) + ","
        text += "]"
        return text.replace(" ", "").replace("\n", "")

    @abstractmethod
    def fit(self, X, y):
        if self.best_estimator_so_far is None:
            raise Exception(Messages.get_message(message_id="QUILTATSLIBS0016E"))
        self.best_estimator_so_far.fit(X, y)
        return self

    @abstractmethod
    def predict(self, X):
        if self.best_estimator_so_far is None:
            return None
        return self.best_estimator_so_far.predict(X)

    def predict_proba(self, X):
        if self.best_estimator_so_far is None:
            return None
        if hasattr(self.best_estimator_so_far, "predict_proba"):
            return self.best_estimator_so_far.predict_proba(X)
        if hasattr(self.best_estimator_so_far, "decision_function"):
            return self.best_estimator_so_far.decision_function(X)
        raise Exception(Messages.get_message(message_id="QUILTATSLIBS0017E"))

    def get_params(self, deep=True):
        params = super().get_params(deep=deep)
        params["best_estimator_so_far"] = self.best_estimator_so_far
        return params

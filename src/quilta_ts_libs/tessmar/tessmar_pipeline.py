"""Interpolate-then-forecast pipeline: gaps filled by the engine's interpolating transformer,
then the statistical engine forecaster fitted on the filled table."""

import logging
from collections.abc import Mapping

from sklearn.exceptions import NotFittedError
from sklearn.pipeline import Pipeline

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator

logger = logging.getLogger()
logger.setLevel("WARNING")



def _interpolator_only():
    import inspect

    own = set(inspect.signature(TessMarForecaster.__init__).parameters)
    return frozenset(set(inspect.signature(TessMarInterpolator.__init__).parameters) - own - {"self", "kwargs"})


_INTERPOLATOR_ONLY = _interpolator_only() | {"interpolator_type", "ts_ocol_loc"}

# The pipeline's own constructor parameters. A keyword record set by set_params may name them
# too: the record's value is then the one in force (and reported by get_params), so that a
# pipeline rebuilt from get_params behaves as the one it came from.
_OWN_PARAMETERS = ("ts_icol_loc", "fill_missing_vals", "interpolator_type", "optimize_interpolator",
                   "prediction_horizon", "log_transform", "lookback_win", "debug")
# Settings of the pipeline itself, never forecaster options.
_PIPELINE_ONLY = frozenset({"fill_missing_vals", "optimize_interpolator"})
_FORECASTER_SETTINGS = ("prediction_horizon", "lookback_win")
_CONSTRUCTOR_DEFAULTS = {"prediction_horizon": 1, "log_transform": True, "lookback_win": 1}

# Raised by predict and score before the steps exist; NotFittedError is an AttributeError too.
_NOT_FITTED = ("This %s instance is not fitted yet: call 'fit' with the training rows before "
               "using this estimator.")

class ForecastingPipeline(Pipeline):
    """Fills the gaps of a table (when ``fill_missing_vals``) with ``TessMarInterpolator`` and
    forecasts with ``TessMarForecaster``; further keywords configure both steps.

    ``prediction_horizon``, ``log_transform`` and ``lookback_win`` are handed to the forecaster
    (``log_transform`` as its ``log_transformed``, unless the further keywords name that option).

    ``set_params`` replaces the whole keyword record (``get_model_params``); a constructor
    parameter named there is in force from the next fit on, and ``get_params`` reports every
    setting in force, so ``sklearn.base.clone`` rebuilds an equal pipeline.

    Parameters
    ----------
    ts_icol_loc : list of int or -1, default -1
        Position of the time column, e.g. [0], for both steps (the interpolator puts it back
        at the same position); -1: no time column.
    fill_missing_vals : bool, default False
        Fill gaps before forecasting; False: the forecaster alone.
    interpolator_type : str, default "linear"
        ``TessMarInterpolator``'s method: "linear", "cubic", "prev", "next", "nearest" or "fill".
    optimize_interpolator : bool, default False
        Whether ``get_param_dist`` also offers the interpolator's methods.
    prediction_horizon : int, default 1
        The forecaster's ``prediction_horizon``.
    log_transform : bool, default True
        The forecaster's ``log_transformed``.
    lookback_win : int, default 1
        The forecaster's ``lookback_win``.
    debug : bool, default False
        Log the inputs at debug level, in both steps.
    **kwargs
        Settings of ``TessMarForecaster`` (``algorithm``, ``target_column_indices``, ...) and of
        ``TessMarInterpolator``; each step receives the ones it takes.
    """

    def __init__(
        self,
        ts_icol_loc=-1,
        fill_missing_vals=False,
        interpolator_type="linear",
        optimize_interpolator=False,
        prediction_horizon=1,
        log_transform=True,
        lookback_win=1,
        debug=False,
        **kwargs,
    ):
        self.ts_ocol_loc = ts_icol_loc
        self.ts_icol_loc = ts_icol_loc
        self.fill_missing_vals = fill_missing_vals
        self.tm_pipeline = None
        self.optimize_interpolator = optimize_interpolator
        self.tm_pipeline_args = kwargs
        self.interpolator_type = interpolator_type
        self.tm_pipeline_args["interpolator_type"] = self.interpolator_type
        self.tm_pipeline_args["ts_icol_loc"] = self.ts_icol_loc
        self.tm_pipeline_args["ts_ocol_loc"] = self.ts_ocol_loc
        self.tm_pipeline_args["debug"] = debug
        self._estimator = None
        self.debug = debug
        self.prediction_horizon = prediction_horizon
        self.log_transform = log_transform
        self.lookback_win = lookback_win

    def __setstate__(self, state):
        super().__setstate__(state)
        for name, default in _CONSTRUCTOR_DEFAULTS.items():
            if not hasattr(self, name):
                setattr(self, name, default)

    def _setting(self, name):
        """The value in force of a constructor parameter: the keyword record's entry when it
        has one, else the attribute."""
        record = self.tm_pipeline_args
        if isinstance(record, Mapping) and name in record:
            return record[name]
        return getattr(self, name)

    def fit(self, X, y=None, **fit_params):
        """Build the steps afresh and fit them in order.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            The training table, laid out as ``TessMarForecaster.fit`` expects.
        y : array-like, optional
            Handed to the steps.
        **fit_params
            Not used.

        Returns
        -------
        ForecastingPipeline
            The pipeline itself.

        Raises
        ------
        Exception
            Whatever a step raises while it is built or fitted (a warning is logged first).
        """
        record = dict(self.tm_pipeline_args)
        own = {name: self._setting(name) for name in _OWN_PARAMETERS}
        if own["debug"]:
            logger.debug("x==%s", X)
        # The output time column follows the input one.
        ts_ocol_loc = own["ts_icol_loc"] if "ts_icol_loc" in record else self.ts_ocol_loc
        shared = {**record, "ts_icol_loc": own["ts_icol_loc"], "debug": own["debug"]}
        interpolator_args = {**shared, "ts_ocol_loc": ts_ocol_loc,
                             "interpolator_type": own["interpolator_type"]}
        # The interpolator's own settings and the pipeline's switches are not forecaster options.
        forecaster_args = {k: v for k, v in shared.items()
                           if k not in _INTERPOLATOR_ONLY and k not in _PIPELINE_ONLY}
        for name in _FORECASTER_SETTINGS:
            forecaster_args[name] = own[name]
        # The pipeline's log_transform is the forecaster's log_transformed, unless only the
        # record names the forecaster's own option.
        if "log_transform" in forecaster_args or "log_transformed" not in forecaster_args:
            forecaster_args.pop("log_transform", None)
            forecaster_args["log_transformed"] = own["log_transform"]
        if own["fill_missing_vals"]:
            interpolator = TessMarInterpolator(**interpolator_args)
            estimator = TessMarForecaster(**forecaster_args)
            steps = [("interpolator", interpolator), ("forecaster", estimator)]
        else:
            interpolator = None
            estimator = TessMarForecaster(**forecaster_args)
            steps = [("forecaster", estimator)]
        if interpolator is not None:
            self._interpolator = interpolator
        self._estimator = estimator
        self.steps = steps
        self.tm_pipeline = Pipeline(steps)
        try:
            self.tm_pipeline.fit(X, y)
        except Exception:
            logger.warning("Model not Fitted!!")
            raise
        return self

    def predict(self, X, **predict_params):
        """The forecaster's forecast after the rows `X`, their gaps filled first when the pipeline
        fills gaps.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns) or None
            Rows that follow the training rows (see ``TessMarForecaster.predict``); None or
            empty: forecast straight after the training rows.
        **predict_params
            Not used: the forecaster predicts with its own ``prediction_horizon``.

        Returns
        -------
        numpy.ndarray
            Forecasts, one row per step and one column per target.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        return self._fitted_estimator().predict(self._filled(X))

    def score(self, X, y=None, sample_weight=None):
        """The forecaster's score (see ``TessMarForecaster.score``), gaps of `X` filled first.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            The rows that follow the training rows.
        y : array-like or None
            True target values, used instead of the target columns of `X`.
        sample_weight : array-like of shape (n_rows,), optional
            Weights of the rows.

        Returns
        -------
        float
            Minus the mean sMAPE in percent (higher is better).

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        return self._fitted_estimator().score(self._filled(X), y, sample_weight)

    def _fitted_estimator(self):
        if self._estimator is None:
            raise NotFittedError(_NOT_FITTED % type(self).__name__)
        return self._estimator

    def _filled(self, X):
        # Gaps are filled when the last fit built the interpolating step.
        if X is None or len(X) == 0 or self.steps[0][0] != "interpolator":
            return X
        return self.steps[0][1].transform(X)

    def set_params(self, **params):
        """Replaces the keyword record the steps are built from at the next fit; a constructor
        parameter among the keywords is in force from then on (see ``get_params``)."""
        self.tm_pipeline_args = dict(params)
        return self

    def get_params(self, deep=True):
        """The keyword record's further keywords and every constructor parameter, each with the
        value in force: the record's entry when set_params put one there, else the attribute."""
        params = {k: v for k, v in self.tm_pipeline_args.items() if k != "ts_ocol_loc"}
        params.update({name: self._setting(name) for name in _OWN_PARAMETERS})
        return params

    def __sklearn_tags__(self):
        """The tags of a pipeline ending in the forecaster. Before the first fit there are no
        steps to read them from, so they are those of a new forecaster."""
        if "steps" in vars(self):
            return super().__sklearn_tags__()
        return Pipeline([("forecaster", TessMarForecaster())]).__sklearn_tags__()

    def get_param_dist(self, size=None):
        """Candidate settings of the forecaster, and of the interpolator when it is tuned."""
        dist = TessMarForecaster.get_param_dist()
        if self._setting("optimize_interpolator"):
            dist.update(TessMarInterpolator.get_param_dist())
        return dist

    def get_model_params(self):
        """The keyword record the steps are built from (the dictionary itself)."""
        return self.tm_pipeline_args

"""Differencing and standardising wrapper for forecasters of vector-valued engine series."""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_is_fitted

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.functions import expressions, reducers, transformers


def _check_series(ts, method):
    if not callable(getattr(ts, "materialize", None)):
        raise TypeError(
            "DeltaScalingEstimator.%s takes ts, an engine series whose values are vectors (one "
            "element per component), not %s; build one from ticks and rows with "
            "pavi.observations(ticks, rows).to_time_series()" % (method, type(ts).__name__))


class DeltaScalingEstimator(BaseEstimator):
    """Wraps a forecaster of engine series whose values are vectors: it sees every component's
    differences, standardised, and its forecast is turned back into levels.

    `fit` learns each component's mean and (population) standard deviation of the differences
    and fits `estimator` on the series of standardised differences. `predict` standardises the
    differences of its input with those same statistics, has `estimator` forecast, undoes the
    standardisation and sums the differences onto the last value of each component of the
    input.

    Parameters
    ----------
    estimator : object
        ``fit(series)`` and ``predict(series, num_predictions)``, the latter returning a
        bounded series whose values hold at least one element per component.
    """

    def __init__(self, estimator):
        self.estimator = estimator

    @staticmethod
    def _components(ts, n):
        """The multi-series of the n components of `ts` under the keys 0 to n - 1."""
        return pavi.multi_time_series({i: ts.map(expressions.id(key=i)) for i in range(n)})

    def _standardised(self, diff_mts):
        """The component differences standardised with the statistics of `fit`, as one series
        of vectors."""
        avg, sd = self.__avg_diff_map, self.__sd_diff_map
        z_score_mts = diff_mts.rewrite_with_key(
            lambda key, series: series.to_time_series().transform(transformers.z_score(avg[key], sd[key]))
        )
        return z_score_mts.aggregate_series(expressions.id())

    def fit(self, ts):
        """Learn the statistics of the differences of `ts` and fit the wrapped estimator on
        them; the number of components is that of the first observation. Returns self."""
        _check_series(ts, "fit")
        n = len(ts.materialize().first().value)
        diff_mts = self._components(ts, n).transform(transformers.difference())
        self.__avg_diff_map = diff_mts.reduce(reducers.average())
        self.__sd_diff_map = diff_mts.reduce(reducers.standard_deviation())
        self.estimator.fit(self._standardised(diff_mts))
        return self

    def predict(self, ts, num_predictions):
        """Forecast the levels after `ts`: the wrapped estimator's forecast of the standardised
        differences, de-standardised with the statistics of `fit` and summed from the last
        value of each component of `ts`.

        Returns
        -------
        BoundTimeSeries
            At each tick of the wrapped forecast, the list of the n component levels (further
            elements of the forecast are ignored).

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`: there are no statistics to undo the standardisation with.
        """
        check_is_fitted(self, attributes=["_DeltaScalingEstimator__avg_diff_map"])
        _check_series(ts, "predict")
        collected = ts.materialize()
        n = len(collected.first().value)
        zscore_vector_ts = self._standardised(self._components(ts, n).transform(transformers.difference()))
        predictions_ts = self.estimator.predict(zscore_vector_ts, num_predictions).to_time_series()
        z_score_prediction_mts = self._components(predictions_ts, n)
        avg, sd = self.__avg_diff_map, self.__sd_diff_map
        last = collected.last().value

        def reverse_z_score(key, series):
            scale = expressions.add(expressions.mul(expressions.id(), sd[key]), avg[key])
            return series.to_time_series().map(scale).materialize()

        def reverse_diff(key, series):
            ticks, deltas = series.to_numpy()
            # The running level, summed left to right from the last observed value.
            levels = np.cumsum(np.concatenate([[last[key]], np.asarray(deltas, dtype=np.float64)]))[1:]
            builder = pavi.builder()
            for tick, level in zip(np.asarray(ticks).tolist(), levels.tolist()):
                builder.add((tick, level))
            return builder.result()

        levels = z_score_prediction_mts.rewrite_with_key(reverse_z_score).rewrite_with_key(reverse_diff)
        raw_predictions = levels.aggregate_series(expressions.id()).materialize()
        return raw_predictions

"""Host handle of one engine forecasting algorithm with exogenous inputs."""


class HorizonLearner:
    """A forecasting algorithm fed plain value sequences (no time ticks) together with rows of
    exogenous values, forecasting a number of steps ahead. Pickles as the engine's serialised
    text under the key "j_algorithm".

    Restoring a pickle runs the engine's state reader on the text; load only pickles you trust.

    Built by the ``forecasters.arimax*`` factories.

    Parameters
    ----------
    tsc : context
        The engine context.
    j_algorithm : engine algorithm
        The engine's exogenous-input algorithm to wrap.
    """

    def __init__(self, tsc, j_algorithm):
        self._tsc = tsc
        self._j_algorithm = j_algorithm

    def reset_model(self):
        """Forget every value trained on, keeping the differencing settings."""
        self._j_algorithm.resetModel()

    def forecast_ahead(self, steps_ahead, exogenous_variables=None):
        """Forecast the target a number of steps after the last value trained on.

        Parameters
        ----------
        steps_ahead : int
            Steps (rows) ahead, >= 1.
        exogenous_variables : sequence of float, optional
            One row of exogenous values, held over the whole horizon; None or empty: the
            last row trained on.

        Returns
        -------
        float
            The forecast; NaN while the learner is not initialised or for ``steps_ahead < 1``.
        """
        if exogenous_variables is None:
            return self._j_algorithm.forecastAhead(steps_ahead)
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.HostConnector
        j_exogenous = connector.createArrayFromList(self._tsc.java_bridge.convert_to_java_list(exogenous_variables))
        return self._j_algorithm.forecastAhead(steps_ahead, j_exogenous)

    def forecast_ahead_many(self, steps_ahead, exogenous_rows=None):
        """``forecast_ahead`` for many step counts in one engine call.

        Parameters
        ----------
        steps_ahead : sequence of int
            Steps ahead, one per forecast.
        exogenous_rows : 2-D array-like of float, optional
            Row i holds the exogenous values for forecast i (held over its horizon), as many
            rows as ``steps_ahead``; None: the last row trained on for every forecast.

        Returns
        -------
        numpy.ndarray
            One float per entry of ``steps_ahead`` (NaN where ``forecast_ahead`` gives NaN).

        Raises
        ------
        ValueError
            The row count or width does not match, or a step count is not a whole number.
        """
        return self._j_algorithm.forecastAheadMany(steps_ahead, exogenous_rows)

    def is_initialized(self):
        """Whether a fit exists, so that ``forecast_ahead`` gives numbers (bool)."""
        return self._j_algorithm.isInitialized()

    def update_model(self, y, exogenous_variables=None):
        """Append target values and their exogenous rows; the model refits on the whole history once it
        has grown by an eighth since its last fit, and otherwise extends that fit with the new values.

        Parameters
        ----------
        y : sequence of float
            New target values, one per row.
        exogenous_variables : sequence of sequences of float, optional
            One row of exogenous values per value of ``y``, all rows as wide as the first
            rows trained on; None: no exogenous inputs.

        Raises
        ------
        ValueError
            The row count differs from ``len(y)`` or the row width from the earlier one;
            nothing changes then.
        """
        bridge = self._tsc.java_bridge
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.HostConnector
        j_y = connector.createArrayFromList(bridge.convert_to_java_list(y))
        if exogenous_variables is None:
            self._j_algorithm.updateModel(j_y)
            return
        rows = []
        for i in range(len(exogenous_variables)):
            rows.append(bridge.convert_to_java_list(exogenous_variables[i]))
        j_exogenous = connector.create2dArrayFromList(bridge.convert_to_java_list(rows))
        self._j_algorithm.updateModel(j_y, j_exogenous)

    def __getstate__(self):
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.HostConnector
        return {"j_algorithm": str(connector.serializeAlgorithm(self._j_algorithm))}

    def __setstate__(self, d):
        from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

        self._tsc = get_or_create()
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.HostConnector
        self._j_algorithm = connector.deserializeAlgorithm(d["j_algorithm"])

"""Host handle of one engine forecasting algorithm with exogenous inputs."""


class HorizonLearner:
    """A forecasting algorithm fed plain value sequences (no time ticks) together with rows of
    exogenous values, forecasting a number of steps ahead. Pickles as the engine's serialised
    text under the key "j_algorithm".

    Restoring a pickle runs the engine's state reader on the text; load only pickles you trust.
    """

    def __init__(self, tsc, j_algorithm):
        self._tsc = tsc
        self._j_algorithm = j_algorithm

    def reset_model(self):
        self._j_algorithm.resetModel()

    def forecast_ahead(self, steps_ahead, exogenous_variables=None):
        if exogenous_variables is None:
            return self._j_algorithm.forecastAhead(steps_ahead)
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.HostConnector
        j_exogenous = connector.createArrayFromList(self._tsc.java_bridge.convert_to_java_list(exogenous_variables))
        return self._j_algorithm.forecastAhead(steps_ahead, j_exogenous)

    def is_initialized(self):
        return self._j_algorithm.isInitialized()

    def update_model(self, y, exogenous_variables=None):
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

from ....blocks.forecast.drift import DriftForecaster


class DriftWorkflow(DriftForecaster):
    MODULE_ID = "tsmodels-drift-workflow"

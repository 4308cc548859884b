"""Non-seasonal ARIMA forecaster: the seasonal ARIMA model with its seasonal part switched off."""

from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel


class ARIMAModel(SARIMAModel):
    """ARIMA(p, d, q) forecaster of one target column.

    Same parameters and prediction modes as `SARIMAModel`; its defaults (p=2, d=0, q=1 and no
    seasonal terms) make it a plain ARIMA model, so it stands beside `SARIMAModel` as the final
    step of a forecasting pipeline.
    """

"""multi time series classes of the engine facade."""

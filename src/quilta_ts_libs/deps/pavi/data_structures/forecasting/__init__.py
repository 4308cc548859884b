"""forecasting classes of the engine facade."""

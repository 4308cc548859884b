"""Neural-network models behind the causal-discovery estimators."""

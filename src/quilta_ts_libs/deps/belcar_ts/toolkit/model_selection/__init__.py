"""Model selection of the time-series library: cross-validators and their base."""

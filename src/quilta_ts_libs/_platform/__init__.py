"""Our own layers for the outside frameworks that the time-series blocks name by a top-level name
(the forecasting toolkit `dwen` and its jar bundle `dwen_jars`). They are reached through the
probes of `quilta_ts_libs.deps.belcar_ts.toolkit.package_probe`, never installed at top level."""

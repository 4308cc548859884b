"""Spark session factory of the forecasting toolkit layer."""


def sparksession_local():
    """The process's Spark session: an active one is reused, otherwise a local session is started
    with the settings of `cluster_settings_local()` (all defaults)."""
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

    return SparkSession.builder.config(conf=cluster_settings_local()).getOrCreate()

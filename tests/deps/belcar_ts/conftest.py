"""Fixtures of the time-series data-model tests: one local Spark session for the whole run."""

import pytest


@pytest.fixture(scope="session")
def spark():
    """A Spark session on a local master (`local[2]`) built from the library's local settings."""
    pytest.importorskip("pyspark")
    pytest.importorskip("pyarrow")
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

    conf = cluster_settings_local(**{"spark.ui.enabled": "false", "spark.sql.shuffle.partitions": "2"})
    session = SparkSession.builder.config(conf=conf).getOrCreate()
    yield session
    session.stop()

"""The Spark context of the pipeline search, or the reason why there is none."""

import logging
import os
import re
import sys


LOGGER = logging.getLogger(__name__)


def _search_engine():
    """The library's pipeline-search machinery (its package sits above this one and is imported
    when a search first needs it)."""
    from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search

    return random_pipeline_search

_SECRET_KEY = re.compile(r"secret|password|passwd|token|credential|key", re.IGNORECASE)
REDACTED = "*****"

MISSING_SPARK = "install the extra 'spark' (pip install quilta_ts_libs[spark])"


def redacted_pairs(pairs):
    """Configuration pairs with the values of secret-looking keys replaced by "*****"."""
    return [(key, REDACTED if _SECRET_KEY.search(str(key)) else value) for key, value in pairs]


def missing_spark_reason():
    """Why no local Spark can run here (PySpark or Java missing), or None."""
    try:
        import pyspark  # noqa: F401
    except ImportError as exc:
        return "PySpark is not installed (%s); %s" % (exc, MISSING_SPARK)
    if not _search_engine()._java_available():
        return (
            "Java was not found (no 'java' on PATH and no JAVA_HOME); local Spark needs a "
            "Java runtime (Debian: default-jre-headless, installed by 'make setup')"
        )
    return None


def default_settings():
    """Settings a context of the search starts with unless the caller's configuration
    overrides them: a local master on every core, workers running this interpreter with this
    package importable, no web UI, and a heartbeat timeout that a busy machine survives."""
    import quilta_ts_libs

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quilta_ts_libs.__file__)))
    python_path = os.pathsep.join(p for p in (package_root, os.environ.get("PYTHONPATH")) if p)
    settings = {
        "spark.master": "local[*]",
        "spark.app.name": "quilta-ts-libs-model-search",
        "spark.pyspark.python": os.environ.get("PYSPARK_PYTHON") or sys.executable,
        "spark.pyspark.driver.python": sys.executable,
        "spark.executorEnv.PYTHONPATH": python_path,
        "spark.ui.enabled": "false",
        "spark.ui.showConsoleProgress": "false",
    }
    settings.update(_search_engine().QUIET_SPARK_SETTINGS)
    return settings


def prepare_context(context):
    """Make `context` start its Python workers with the interpreter it was configured with,
    and keep the Java log of a local context at warnings."""
    engine = _search_engine()
    engine._apply_worker_python(context)
    if str(getattr(context, "master", "")).startswith("local"):
        engine.quiet_spark_logs(context)
    return context

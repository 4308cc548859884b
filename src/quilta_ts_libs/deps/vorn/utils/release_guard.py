"""Checks of optional platform packages."""


def check_pyspark_version():
    """Import PySpark; when it is missing, say which release to install and raise again."""
    try:
        import pyspark  # noqa: F401
    except ImportError:
        print("please install 3.0<=pyspark<3.1")
        raise

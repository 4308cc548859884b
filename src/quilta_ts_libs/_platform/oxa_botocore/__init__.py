"""Our layer of the maker's storage-client core: botocore's configuration and errors, with
the "oauth" signature version that `oxa_boto3` turns into bearer-token requests.

botocore comes with the `storage` extra; without it this package does not load.
"""

try:
    import botocore  # noqa: F401
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError(
        "object storage needs boto3 and botocore: pip install 'quilta_ts_libs[storage]'"
    ) from error

"""`S3Transfer`: boto3's transfer manager, used over the clients of `oxa_boto3`."""

from quilta_ts_libs._platform import oxa_botocore  # noqa: F401  (the extra's clear ImportError)
from boto3.s3.transfer import S3Transfer

__all__ = ["S3Transfer"]

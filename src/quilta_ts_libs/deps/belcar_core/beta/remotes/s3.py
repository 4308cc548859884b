"""`S3Remote`: files kept as objects of one bucket of an S3-compatible store, with transfer
progress (`ProgressPercentage`). boto3 (the `storage` extra) is imported when a store is built.

The secret access key goes to the S3 client only: it is neither kept on the store nor logged.
"""

import os
import threading

from tqdm import tqdm

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

from .base import RemoteClient

log = chanlog.use_channel("S3REMOTE")
error = fault_reporter.get(log)

__all__ = ["S3Remote", "ProgressPercentage"]


def _client_error():
    from botocore.exceptions import ClientError
    return ClientError


class S3Remote(RemoteClient):
    """An implementation of a RemoteClient for S3 storage."""

    def __init__(self, bucket, access_key_id, secret_access_key, endpoints, read_timeout=120, connect_timeout=10,
                 max_attempts=0):
        """Initialize a S3 client"""
        error.type_check("<COR00859207E>", str, bucket=bucket)
        error.type_check("<COR67757676E>", str, access_key_id=access_key_id)
        error.type_check("<COR38256218E>", str, secret_access_key=secret_access_key)
        error.type_check("<COR02124016E>", str, endpoints=endpoints)
        error.type_check("<COR36997701E>", int, read_timeout=read_timeout)
        error.type_check("<COR17541074E>", int, connect_timeout=connect_timeout)
        error.type_check("<COR98188577E>", int, max_attempts=max_attempts)
        self.bucket = bucket
        try:
            import boto3
            from botocore.config import Config
        except ImportError as exc:
            raise ImportError("The S3 remote store needs boto3: install quilta_ts_libs[storage].") from exc
        resource = boto3.resource(
            "s3",
            config=Config(read_timeout=float(read_timeout), connect_timeout=float(connect_timeout),
                          retries={"max_attempts": int(max_attempts)}),
            aws_access_key_id=access_key_id,
            aws_secret_access_key=secret_access_key,
            endpoint_url=endpoints,
        )
        self.client = resource.meta.client

    def __repr__(self):
        return "S3Remote(bucket={!r})".format(self.bucket)

    def list(self, prefix):
        """Return a list of files in prefix.

        `prefix` names a folder: the names of the objects directly in it are listed (a
        trailing "/" is implied, sub-folders and folder markers are left out), across every
        page of the listing."""
        error.type_check("<COR11286273E>", str, prefix=prefix)
        folder = prefix if (not prefix or prefix.endswith("/")) else prefix + "/"
        names = []
        try:
            paginator = self.client.get_paginator("list_objects_v2")
            for page in paginator.paginate(Bucket=self.bucket, Prefix=folder, Delimiter="/"):
                for entry in page.get("Contents", ()):
                    key = entry["Key"]
                    if key.endswith("/"):
                        continue
                    names.append(key.rsplit("/", 1)[-1])
        except _client_error() as exc:
            error("<COR27484357E>", Exception("Failed to list files in folder {}.".format(prefix)), exc)
        return names

    def upload(self, source_file, destination_path):
        """Push a single source file to a remote destination."""
        error.type_check("<COR84770267E>", str, source_file=source_file)
        error.type_check("<COR67235207E>", str, destination_path=destination_path)
        try:
            progress = ProgressPercentage(self.client, self.bucket, source_file, False)
            self.client.upload_file(Filename=source_file, Bucket=self.bucket, Key=destination_path,
                                    Callback=progress)
        except _client_error() as exc:
            error("<COR85263832E>", Exception("Failed to upload file {}.".format(source_file)), exc)

    def download(self, source_path, destination_path):
        """Pull a single file from a remote destination to a local path."""
        error.type_check("<COR35880262E>", str, source_path=source_path)
        error.type_check("<COR75081224E>", str, destination_path=destination_path)
        try:
            progress = ProgressPercentage(self.client, self.bucket, source_path, True)
            self.client.download_file(Bucket=self.bucket, Key=source_path, Filename=destination_path,
                                      Callback=progress)
        except _client_error() as exc:
            error("<COR32359221E>", Exception("Failed to download file {}.".format(source_path)), exc)


class ProgressPercentage:
    """Log file transfer progress."""

    def __init__(self, client, bucket, filename, download):
        """Initialize the ProgressPercentage object."""
        self._filename = filename
        if download:
            self._size = client.head_object(Bucket=bucket, Key=filename)["ContentLength"]
        else:
            self._size = float(os.path.getsize(filename))
        self._seen_so_far = 0
        self.progress_bar = tqdm(total=self._size)
        self.progress_bar.set_description("Transfer progress for file: {}".format(self._filename))
        self.progress_bar.bar_format = "{l_bar}{bar:20}{r_bar}"
        self._lock = threading.Lock()

    def __call__(self, bytes_amount):
        """Compute byte transfer progress and display/log results."""
        with self._lock:
            self._seen_so_far += bytes_amount
            # An empty file is complete from the start.
            percentage = (self._seen_so_far / self._size) * 100 if self._size else 100.0
            self.progress_bar.update(bytes_amount)
            log.info("File transfer progress: {} {} / {}  {:2.2f}".format(
                self._filename, self._seen_so_far, self._size, percentage))

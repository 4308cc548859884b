"""`ArtifactoryRemote`: files of one repository of an Artifactory server, through its storage
listing and plain file transfer, both ways streamed in bounded memory.

Every request has a time-out, and the basic-authentication password is never sent over plain
http to another machine (https, or http to this machine only). A failed HTTP status prints one
line on standard output (and logs it) and raises the client's HTTP error again.
"""

import logging
import os
import urllib.parse

import requests
import urllib3

from quilta_ts_libs.deps.belcar_core.beta.remotes import RemoteClient
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.belcar_core.toolkit.web import _is_clear_text_to_remote

__all__ = ["ArtifactoryRemote"]

# (connect, read) seconds of every request: a stalled server ends the call.
TIMEOUT = (10, 120)

_logger = logging.getLogger("quilta_ts_libs.belcar.ARTREMOTE")


def _join(*parts):
    out = ""
    for part in parts:
        if out and not out.endswith("/"):
            out += "/"
        out += part
    return out


def _quoted(key):
    """`key` ("/"-separated) with every path segment percent-encoded, so that no character of a
    name ("#", "?", "%", blanks, non-ASCII letters) ends the path or changes its meaning."""
    return "/".join(urllib.parse.quote(segment, safe="") for segment in key.split("/"))


def _report(line):
    print(line)
    _logger.error("%s", line)


class ArtifactoryRemote(RemoteClient):
    """An implementation of a RemoteClient for an Artifactory repository."""

    def __init__(self, artifactory_url, artifactory_repo, username, password):
        self.api_base_url = _join(artifactory_url, "artifactory", "api", "storage", artifactory_repo)
        self.file_io_base_url = _join(artifactory_url, "artifactory", artifactory_repo)
        self.username = username
        self.password = password

    def __repr__(self):
        return "ArtifactoryRemote({!r}, username={!r})".format(self.file_io_base_url, self.username)

    def _auth(self, url):
        """The basic-authentication pair for `url`; None (nothing sent) when the user name or
        the password is absent."""
        if self.username is None or self.password is None:
            return None
        if _is_clear_text_to_remote(url):
            raise ValueError("Refusing to send credentials over plain http to {}; use https.".format(
                requests.utils.urlparse(url).hostname))
        return (self.username, self.password)

    def list(self, directory):
        """The names of the entries of the repository folder `directory`; [] when the server
        does not have it."""
        url = self.api_base_url + "/" + _quoted(directory) + "/?list"
        response = requests.get(url, auth=self._auth(url), timeout=TIMEOUT)
        with response:
            if response.status_code == 404:
                return []
            try:
                response.raise_for_status()
            except requests.HTTPError:
                _report("Failed to list files in {}".format(directory))
                raise
            return [entry["uri"].lstrip("/") for entry in response.json()["files"]]

    def upload(self, source_file, destination_path):
        """Sends the local file to `destination_path` of the repository, streamed from disk."""
        url = self.file_io_base_url + "/" + _quoted(destination_path)
        auth = self._auth(url)
        with open(source_file, "rb") as f:
            response = requests.put(url, data=f, auth=auth, timeout=TIMEOUT)
        with response:
            try:
                response.raise_for_status()
            except requests.HTTPError:
                _report("Failed to upload file {}".format(source_file))
                raise

    def download(self, source_path, destination_path):
        """Fetches `source_path` of the repository into the local file `destination_path`."""
        url = self.file_io_base_url + "/" + _quoted(source_path)
        response = requests.get(url, auth=self._auth(url), stream=True, timeout=TIMEOUT)
        with response:
            try:
                response.raise_for_status()
            except requests.HTTPError:
                _report("Failed to download file {}".format(source_path))
                raise
            ArtifactoryRemote._download_chunks(response, destination_path)

    @staticmethod
    def _download_chunks(response, destination_path, chunk_size=1000000):
        """Copies the response body into `destination_path` in reads of at most `chunk_size`
        bytes, undoing a content encoding (gzip, deflate) on the way. The body goes to a
        temporary file beside the target that replaces it only when the whole body arrived:
        a body cut off mid-stream leaves the target as it was. Returns `destination_path`."""
        raw = response.raw
        try:
            with atomic_paths.held_temporary(destination_path) as partial:
                with open(partial, "xb") as f:
                    while True:
                        try:
                            chunk = raw.read(chunk_size, decode_content=True)
                        except urllib3.exceptions.ProtocolError as exc:
                            raise requests.exceptions.ChunkedEncodingError(exc) from exc
                        except urllib3.exceptions.ReadTimeoutError as exc:
                            raise requests.exceptions.ConnectionError(exc) from exc
                        except urllib3.exceptions.DecodeError as exc:
                            raise requests.exceptions.ContentDecodingError(exc) from exc
                        if not chunk:
                            break
                        f.write(chunk)
                atomic_paths.replace_file(partial, destination_path)
        finally:
            raw.close()
        return destination_path

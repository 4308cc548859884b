"""`WebClient`: HTTP requests with Basic authentication and chunked downloads into a file.

Credentials are answered only to a Basic challenge (the first request goes out without them),
only for the URL given and those below it, and only over https or to this machine (loopback):
plain http to another host is refused, so a password never crosses the network in clear text.
Every request goes through an opener of its own; nothing process-wide is installed, so later
`urllib.request.urlopen` calls never carry these credentials or headers. Nothing here logs
argument values.
"""

import contextlib
import http.client
import ipaddress
import os
import urllib.parse
import urllib.request

from tqdm import tqdm

from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths, chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("TLKIT")
error = fault_reporter.get(log)


def _is_clear_text_to_remote(url):
    """True for a plain-http URL whose host is not this machine."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() != "http":
        return False
    host = (parts.hostname or "").lower()
    if host == "localhost" or host.endswith(".localhost"):
        return False
    try:
        return not ipaddress.ip_address(host).is_loopback
    except ValueError:
        return True


class _PasswordManager(urllib.request.HTTPPasswordMgrWithDefaultRealm):
    """Stored credentials for any realm, never handed out for clear-text remote URLs (a
    redirect from https to plain http included)."""

    def find_user_password(self, realm, authuri):
        if _is_clear_text_to_remote(authuri):
            return None, None
        return super().find_user_password(realm, authuri)


class _BasicAuthHandler(urllib.request.HTTPBasicAuthHandler):
    """Answers a Basic challenge; a body file that went out with the unanswered first request
    is rewound so that the retry sends it again whole."""

    def retry_http_basic_auth(self, host, req, realm):
        seek = getattr(req.data, "seek", None)
        if seek is not None:
            seek(0)
        return super().retry_http_basic_auth(host, req, realm)


def _partial_path(file_zip):
    """A claimed temporary name beside `file_zip` (a context, see `atomic_paths`); the
    leftovers of downloads killed in that folder are removed first."""
    atomic_paths.remove_leftovers(os.path.dirname(os.path.abspath(file_zip)))
    return atomic_paths.held_temporary(file_zip, "tmp")


class WebClient:
    """WebClient to make simple REST requests for a given url/username/password."""

    @staticmethod
    @chanlog.logged_function(log.debug2)
    def request(url, username=None, password=None, headers=None, filename=None, timeout=900, method="GET"):
        """Sends one request to `url`, answering a Basic challenge with `username` and
        `password`; returns (open response, open body file or None), both the caller's to
        close. `headers` (a dict) replaces the default headers; `filename` (a str) names a file
        sent as the body."""
        req = urllib.request.Request(url, method=method)
        if username is None or password is None:
            error("<COR07530365E>", ValueError("Please provide username & password."))
        if _is_clear_text_to_remote(url):
            parts = urllib.parse.urlsplit(url)
            error("<COR07530366E>", ValueError(
                "Refusing to send credentials over plain http to {}; use https.".format(parts.hostname)))
        passwords = _PasswordManager()
        passwords.add_password(None, url, username, password)
        opener = urllib.request.build_opener(_BasicAuthHandler(passwords))
        if isinstance(headers, dict):
            opener.addheaders = list(headers.items())
        args = [req]
        mmapped_file = None
        if isinstance(filename, str):
            mmapped_file = open(filename, "rb")
            args.append(mmapped_file)
        try:
            response = opener.open(*args, timeout=timeout)
        except BaseException:
            if mmapped_file is not None:
                mmapped_file.close()
            raise
        return response, mmapped_file

    @staticmethod
    def request_chunks(full_url_path, username, password, file_zip, chunk_size=1000000, show_progress_bar=False):
        """Downloads `full_url_path` into `file_zip` in reads of at most `chunk_size` bytes,
        with a tqdm bar when `show_progress_bar`; returns `file_zip`. The body goes to a
        temporary file beside the target, which replaces the target only when the whole body
        has arrived: a failed or cut-off download leaves no file at `file_zip`."""
        response, _ = WebClient.request(full_url_path, username, password)
        with contextlib.closing(response):
            with _partial_path(file_zip) as partial:
                with open(partial, "xb") as f:
                    if show_progress_bar:
                        writer_context = tqdm.wrapattr(f, "write", total=response.length)
                    else:
                        writer_context = contextlib.nullcontext(f)
                    with writer_context as writer:
                        while True:
                            chunk = response.read(chunk_size)
                            if not chunk:
                                break
                            writer.write(chunk)
                missing = response.length
                if missing:
                    # The server announced more bytes than arrived before the connection ended.
                    raise http.client.IncompleteRead(b"", missing)
                atomic_paths.replace_file(partial, file_zip)
        return file_zip

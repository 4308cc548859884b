"""`BaseCatalog`: a map from artifact name to the URL of its zip archive on the artifact server.

The artifact path of a catalog is a folder URL on an Artifactory-style server,
`<server>/artifactory/<repository>[/<folder>...]`. The artifacts of one kind ("blocks",
"workflows", "resources") are the ".zip" files directly in the sub-folder of that name; they
are listed through the storage interface `<server>/artifactory/api/storage/<repository>
[/<folder>...]/<kind>/?list`, whose JSON reply holds "files", each with its "uri" (and
"folder" true for a sub-folder).

The last "_"-field of an artifact name is its timestamp, written
"YYYY-MM-DD-HH-MM-SS" (six numbers, UTC); `_get_timestamp` reads its "-"-separated pieces.
"""

import datetime
import os

import requests

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_core.toolkit.versions import version_key
from quilta_ts_libs.deps.belcar_core.toolkit.web import _is_clear_text_to_remote

__all__ = ["BaseCatalog", "compare_module_versions"]

# (connect, read) seconds for one listing request.
LISTING_TIMEOUT = (10, 120)

_MARKER = "/artifactory/"

log = chanlog.use_channel("CFGGBSCAT")
error = fault_reporter.get(log)

# What listing a catalog, and fetching a module, say when no artifact path is configured.
NO_ARTIFACT_PATH = (
    "No artifact path is configured: set `belcar_core.lib_config.artifact_path` (or the environment "
    "variable BELCAR_CORE_ARTIFACT_PATH) to the artifact server's folder URL before fetching modules.")


def _get_timestamp(pieces):
    """The `datetime` of the pieces ["YYYY", "MM", "DD", "hh", "mm", "ss"]; None (never an
    exception) for pieces that form no timestamp."""
    if len(pieces) != 6 or not all(isinstance(p, str) and p.isdigit() and p.isascii() for p in pieces):
        return None
    if len(pieces[0]) != 4 or any(len(p) != 2 for p in pieces[1:]):
        return None
    try:
        return datetime.datetime(*(int(p) for p in pieces))
    except ValueError:
        return None


def archive_name(url):
    """The text after the URL's last "/", without one trailing ".zip"."""
    name = url.rsplit("/", 1)[-1]
    return name[:-4] if name.endswith(".zip") else name


def compare_module_versions(first, second):
    """1 when the split name `first` is a newer version than `second`, 0 when both are the
    same version, -1 when it is older. The library version decides first, then the timestamp;
    a missing version or timestamp counts as older than any present one."""
    def key(split):
        version = split.get("library_version")
        stamp = split.get("timestamp")
        return (version is not None, version_key(version) if version is not None else (),
                bool(stamp), stamp if stamp else datetime.datetime.min)
    a, b = key(first), key(second)
    return (a > b) - (a < b)


def _listing_url(artifact_path, kind):
    base = artifact_path.rstrip("/")
    server, marker, rest = base.partition(_MARKER)
    if not marker or not rest:
        raise ValueError("Artifact path `{}` is not of the form <server>/artifactory/<repository>[/...]".format(
            artifact_path))
    return "{}/artifactory/api/storage/{}/{}/?list".format(server, rest, kind)


class BaseCatalog(dict):
    """Artifact name to archive URL, in insertion order, with the library version the catalog
    is made for and the artifact path it lists."""

    def __init__(self, entries, library_version, artifact_path):
        super().__init__(entries)
        self.library_version = library_version
        self.artifact_path = artifact_path

    def __repr__(self):
        return "{}({}, library_version={!r}, artifact_path={!r})".format(
            type(self).__name__, dict.__repr__(self), self.library_version, self.artifact_path)

    compare_module_versions = staticmethod(compare_module_versions)

    # ----------------------------------------------------------------------------- listing

    def _get_all_artifacts(self, kind, username, password):
        """Full artifact name to archive URL for every ".zip" file of `kind` under the
        artifact path. Missing credentials come from ARTIFACTORY_USERNAME and
        ARTIFACTORY_API_KEY; without both the listing is sent without authentication.
        Credentials are never sent over plain http to another machine. A kind folder the
        server does not have (404) lists nothing; every other failure is raised."""
        if not isinstance(self.artifact_path, str):
            error("<COR47131902E>", ValueError(NO_ARTIFACT_PATH))
        if username is None:
            username = os.environ.get("ARTIFACTORY_USERNAME")
        if password is None:
            password = os.environ.get("ARTIFACTORY_API_KEY")
        url = _listing_url(self.artifact_path, kind)
        auth = None
        if username is not None and password is not None:
            if _is_clear_text_to_remote(url):
                raise ValueError("Refusing to send credentials over plain http to {}; use https.".format(
                    requests.utils.urlparse(url).hostname))
            auth = (username, password)
        response = requests.get(url, auth=auth, timeout=LISTING_TIMEOUT, allow_redirects=False)
        with response:
            if response.status_code == 404:
                return {}
            response.raise_for_status()
            files = response.json()["files"]
        folder_url = "{}/{}".format(self.artifact_path.rstrip("/"), kind)
        artifacts = {}
        for entry in files:
            if entry.get("folder"):
                continue
            name = entry["uri"].lstrip("/")
            if "/" in name or not name.endswith(".zip") or len(name) == 4:
                continue
            artifacts[archive_name(name)] = "{}/{}".format(folder_url, name)
        return artifacts

    # --------------------------------------------------------------------------- selection

    def _filter_begin(self, *values):
        """Entries whose first "_"-component is one of `values`."""
        wanted = set(values)
        return {name: url for name, url in self.items() if name.split("_")[0] in wanted}

    def _filter_inner(self, *values, formatter=None):
        """Entries that hold one of `values` (each passed through `formatter` first) as a
        component other than the first and the last."""
        wanted = {formatter(v) for v in values} if formatter is not None else set(values)
        return {name: url for name, url in self.items() if wanted.intersection(name.split("_")[1:-1])}

    def _filter_end(self, *values):
        """Entries whose last component is one of `values`, or whose next-to-last component
        is, when the last is a timestamp (a full name's description)."""
        wanted = set(values)
        out = {}
        for name, url in self.items():
            parts = name.split("_")
            ends = {parts[-1]}
            if len(parts) > 1 and _get_timestamp(parts[-1].split("-")):
                ends.add(parts[-2])
            if wanted.intersection(ends):
                out[name] = url
        return out

    def _filter_non_latest(self, aliases):
        """Full name (the archive name of the URL) to URL of every entry that the alias
        catalog `aliases` points to, in alias order, each once."""
        out = {}
        for _, url in aliases.items():
            if isinstance(url, str):
                out.setdefault(archive_name(url), url)
        return out

"""Builds a `CommitIndex` with its repositories and remote stores from configuration."""

import os

from quilta_ts_libs.deps.belcar_core.beta.catalog.commit_index import CommitIndex
from quilta_ts_libs.deps.belcar_core.beta.catalog.repository import Repository
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("FACTORY")
error = fault_reporter.get(log)


def build_catalog_from_config(config):
    """Builds a commit index from a configuration object that carries the catalog and
    repository information.

    :param config: configuration object with the repositories under `beta.catalog.repos`.
    :return: a `CommitIndex` built with the repositories configured under `beta.catalog`, or
        None when there are none or the index cannot be built. Credentials come only from the
        environment (ARTIFACTORY_USERNAME, ARTIFACTORY_API_KEY, AWS_ACCESS_KEY_ID,
        AWS_SECRET_ACCESS_KEY).
    """
    if not (config.beta and config.beta.catalog and config.beta.catalog.repos):
        log.error("<COR77850052E>", "Configuration does not have catalog or repos")
        return None
    repositories = []
    for position, entry in enumerate(config.beta.catalog.repos):
        remote_type = entry["remote"]["type"]
        remote_client = None
        if remote_type == "local":
            from quilta_ts_libs.deps.belcar_core.beta.remotes.bypass import BypassRemote
            remote_client = BypassRemote()
        elif remote_type == "artifactory":
            from quilta_ts_libs.deps.belcar_core.beta.remotes.artifactory import ArtifactoryRemote
            url = entry["remote"]["url"]
            path = entry["remote"]["path"]
            remote_client = ArtifactoryRemote(url, path, os.environ.get("ARTIFACTORY_USERNAME"),
                                              os.environ.get("ARTIFACTORY_API_KEY"))
        elif remote_type == "s3":
            from quilta_ts_libs.deps.belcar_core.beta.remotes.s3 import S3Remote
            bucket = entry["remote"]["bucket"]
            key_id = os.environ.get("AWS_ACCESS_KEY_ID")
            secret = os.environ.get("AWS_SECRET_ACCESS_KEY")
            remote_client = S3Remote(bucket, key_id, secret, entry["remote"]["endpoints"])
        else:
            log.warning("<COR77850057W>", _unknown_type_text(position, remote_type))
        try:
            repositories.append(Repository(local_repo_root=entry["path"], remote_client=remote_client,
                                           nickname=entry["nickname"], read_only=entry["readonly"],
                                           default_repository=entry["default"]))
        except PermissionError as exc:
            log.error("<COR77850053E>", "Error creating repository with permission error {}".format(_text(exc)))
        except NotADirectoryError as exc:
            log.error("<COR77850054E>", "A repo is not a directory {}".format(_text(exc)))
        except Exception as exc:  # noqa: BLE001 - the entry is skipped, the others are opened
            log.error("<COR77850055E>", "Unknown error while creating a repo {}".format(_text(exc)))
    try:
        return CommitIndex(repositories)
    except Exception as exc:  # noqa: BLE001
        log.error("<COR77850056E>", "Error creating catalog {}".format(_text(exc)))
        return None


# The remote types an entry may name, compared exactly (case included).
REMOTE_TYPES = ("local", "artifactory", "s3")


def _unknown_type_text(position, remote_type):
    """The warning on an entry whose remote type is none of `REMOTE_TYPES`."""
    near = [t for t in REMOTE_TYPES if isinstance(remote_type, str) and remote_type.strip().lower() == t]
    return ("Repository entry {} names the remote type {!r}, which is none of the types accepted ({}; compared "
            "exactly, case included){}: its repository is opened without a remote store, so it fetches, pulls and "
            "pushes nothing".format(position, remote_type, ", ".join(repr(t) for t in REMOTE_TYPES),
                                    "; did you mean {!r}?".format(near[0]) if near else ""))


def _text(exc):
    return str(exc)

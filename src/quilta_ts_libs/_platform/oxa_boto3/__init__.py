"""Our layer of the maker's S3-compatible storage client: boto3 clients and resources that
authorise every request with a bearer token instead of a signature.

`client("s3", oxa_api_key_id=..., oxa_service_instance_id=..., oxa_auth_endpoint=...,
config=Config(signature_version="oauth"), region_name=..., endpoint_url=...)` returns a real
boto3 S3 client on `endpoint_url` with path-style addressing. The API key is exchanged for a
token at `oxa_auth_endpoint` (an HTTPS POST with a time-out) and the token is renewed before it
expires. Every request then carries two headers:

* ``Authorization: Bearer <token>``
* ``oxa-service-instance-id: <service instance id>`` (when one is given)

The headers are added just before a request is sent, after botocore's debug line that shows
the request, and the token's header value prints masked, so neither the token nor the key
reaches a log record, even through a handler that formats records late. The key and the token
appear in no exception text or repr either.

boto3 comes with the `storage` extra; without it this package does not load.
"""

import logging
import threading
import time

try:
    import boto3
    import botocore
    from botocore.config import Config as _BotocoreConfig
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError(
        "object storage needs boto3 and botocore: pip install 'quilta_ts_libs[storage]'"
    ) from error

import requests

__all__ = ["client", "resource", "TokenManager", "TokenError"]

LOGGER = logging.getLogger(__name__)

AUTHORIZATION_HEADER = "Authorization"
INSTANCE_HEADER = "oxa-service-instance-id"
GRANT_TYPE = "urn:oxa:params:oauth:grant-type:apikey"
TOKEN_TIMEOUT = (10, 30)  # seconds: connect, read


class TokenError(RuntimeError):
    """The token endpoint refused the key or answered something that is not a token."""


class TokenManager(object):
    """Exchanges an API key for bearer tokens and keeps the current one until shortly before
    it expires. Safe to share between the threads of one transfer."""

    def __init__(self, api_key, auth_endpoint, timeout=TOKEN_TIMEOUT):
        if not api_key:
            raise ValueError("an API key (oxa_api_key_id) is required")
        if not auth_endpoint:
            raise ValueError("a token endpoint (oxa_auth_endpoint) is required")
        self._api_key = api_key
        self.auth_endpoint = auth_endpoint
        self.timeout = timeout
        self._token = None
        self._renew_at = 0.0
        self._lock = threading.Lock()

    def __repr__(self):
        return "TokenManager(auth_endpoint={!r})".format(self.auth_endpoint)

    def __reduce__(self):
        raise TypeError("a TokenManager holds a secret and cannot be pickled")

    def token(self):
        """The current bearer token, fetched anew when it is missing or about to expire."""
        with self._lock:
            if self._token is None or time.monotonic() >= self._renew_at:
                self._fetch()
            return self._token

    def _fetch(self):
        started = time.monotonic()
        try:
            answer = requests.post(
                self.auth_endpoint,
                data={"grant_type": GRANT_TYPE, "apikey": self._api_key},
                headers={"Accept": "application/json"},
                timeout=self.timeout,
            )
        except requests.RequestException as error:
            # the request's own text names only the endpoint; the key travels in the body
            raise TokenError(
                "token request to {} failed: {}".format(self.auth_endpoint, type(error).__name__)
            ) from None
        if answer.status_code != 200:
            raise TokenError(
                "token endpoint {} answered HTTP {}".format(self.auth_endpoint, answer.status_code)
            )
        try:
            document = answer.json()
            token = document["access_token"]
            lifetime = float(document.get("expires_in", 3600))
        except (ValueError, KeyError, TypeError):
            raise TokenError(
                "token endpoint {} answered no token".format(self.auth_endpoint)
            ) from None
        if not isinstance(token, str) or not token:
            raise TokenError("token endpoint {} answered no token".format(self.auth_endpoint))
        # renew a little before expiry: a tenth of the lifetime, at most five minutes early
        margin = min(300.0, lifetime / 10.0)
        self._token = token
        self._renew_at = started + max(0.0, lifetime - margin)
        LOGGER.debug("bearer token obtained from %s", self.auth_endpoint)


def _bearer_config(config):
    if config is None:
        config = _BotocoreConfig()
    version = getattr(config, "signature_version", None)
    if version not in (None, "oauth"):
        raise ValueError(
            "the storage client authorises with tokens: signature_version must be 'oauth'"
        )
    return config.merge(
        _BotocoreConfig(signature_version=botocore.UNSIGNED, s3={"addressing_style": "path"})
    )


class _Credential(str):
    """A header value that prints masked: log handlers that format a record late (after the
    request that it shows gained this header) still print no token. The bytes sent are the
    real value (`encode` is str's own)."""

    __slots__ = ()

    def __repr__(self):
        return "'Bearer ********'"

    __str__ = __repr__


def _attach(events, tokens, service_instance_id):
    def add_headers(request, **kwargs):
        request.headers[AUTHORIZATION_HEADER] = _Credential("Bearer " + tokens.token())
        if service_instance_id:
            request.headers[INSTANCE_HEADER] = str(service_instance_id)

    # before-send follows botocore's "Sending http request" debug line
    events.register("before-send.s3", add_headers, unique_id="oxa-bearer-headers")


def _session_arguments(oxa_api_key_id, oxa_auth_endpoint, config, region_name, endpoint_url):
    tokens = TokenManager(oxa_api_key_id, oxa_auth_endpoint)
    arguments = dict(config=_bearer_config(config), region_name=region_name,
                     endpoint_url=endpoint_url)
    return tokens, arguments


def client(service_name, oxa_api_key_id=None, oxa_service_instance_id=None,
           oxa_auth_endpoint=None, config=None, region_name=None, endpoint_url=None):
    """A boto3 S3 client on `endpoint_url` whose requests carry a bearer token."""
    if service_name != "s3":
        raise ValueError("only the 's3' service is offered, not {!r}".format(service_name))
    tokens, arguments = _session_arguments(
        oxa_api_key_id, oxa_auth_endpoint, config, region_name, endpoint_url
    )
    made = boto3.session.Session().client("s3", **arguments)
    _attach(made.meta.events, tokens, oxa_service_instance_id)
    return made


def resource(service_name, oxa_api_key_id=None, oxa_service_instance_id=None,
             oxa_auth_endpoint=None, config=None, region_name=None, endpoint_url=None):
    """A boto3 S3 resource on `endpoint_url` whose requests carry a bearer token."""
    if service_name != "s3":
        raise ValueError("only the 's3' service is offered, not {!r}".format(service_name))
    tokens, arguments = _session_arguments(
        oxa_api_key_id, oxa_auth_endpoint, config, region_name, endpoint_url
    )
    made = boto3.session.Session().resource("s3", **arguments)
    _attach(made.meta.client.meta.events, tokens, oxa_service_instance_id)
    return made

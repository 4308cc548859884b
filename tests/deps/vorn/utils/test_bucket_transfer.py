"""Object storage against local servers: moto's S3 server behind TLS that admits only
bearer-authorised requests (a child process), and an HTTPS server for the endpoint document
and the token endpoint that checks the API key and counts requests. Clients trust the test CA
through REQUESTS_CA_BUNDLE and AWS_CA_BUNDLE.
"""

import http.server
import io
import json
import logging
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import uuid

import pandas as pd
import pytest

import optional_stacks

optional_stacks.need("test", "boto3")
optional_stacks.need("test", "moto.server")
trustme = optional_stacks.need("test", "trustme")

from quilta_ts_libs._platform import oxa_boto3  # noqa: E402
from quilta_ts_libs._platform.oxa_botocore.exceptions import ClientError  # noqa: E402
from quilta_ts_libs.deps.vorn.utils import bucket_transfer as bt  # noqa: E402

API_KEY = "apikey-" + uuid.uuid4().hex
TOKEN_PREFIX = "tok-" + uuid.uuid4().hex
INSTANCE = "crn:instance:" + uuid.uuid4().hex[:8]
HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServiceState:
    def __init__(self):
        self.gets = 0
        self.tokens = 0
        self.lifetime = 3600
        self.document = {}
        self.status = 200


def service_handler(state):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path != "/endpoints":
                return self.reply(404, {"error": "not found"})
            state.gets += 1
            self.reply(state.status, state.document if state.status == 200 else {"err": 1})

        def do_POST(self):
            length = int(self.headers.get("Content-Length", 0))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode())
            if self.path != "/oidc/token" or form.get("apikey") != [API_KEY]:
                return self.reply(400, {"errorMessage": "bad key"})
            state.tokens += 1
            self.reply(200, {"access_token": "{}-{}".format(TOKEN_PREFIX, state.tokens),
                             "expires_in": state.lifetime, "token_type": "Bearer"})

    return Handler


@pytest.fixture(scope="module")
def servers(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("tls")
    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1", "localhost")
    ca_file, cert_file, key_file = (str(workdir / n) for n in ("ca.pem", "cert.pem", "key.pem"))
    ca.cert_pem.write_to_path(ca_file)
    cert.cert_chain_pems[0].write_to_path(cert_file)
    cert.private_key_pem.write_to_path(key_file)

    state = ServiceState()
    service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), service_handler(state))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    cert.configure_cert(context)
    service.socket = context.wrap_socket(service.socket, server_side=True)
    threading.Thread(target=service.serve_forever, daemon=True).start()

    port = free_port()
    env = dict(os.environ, BEARER_PREFIX=TOKEN_PREFIX, INSTANCE_ID=INSTANCE)
    proc = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "_bearer_s3_server.py"), str(port), cert_file, key_file],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    s3_host = "127.0.0.1:{}".format(port)
    service_host = "127.0.0.1:{}".format(service.server_address[1])
    state.document = {
        "identity-endpoints": {"iam-token": service_host, "iam-policy": "unused"},
        "service-endpoints": {
            "cross-region": {"us": {"public": {"us-geo": s3_host},
                                    "private": {"us-geo": "localhost:{}".format(port)}}},
            "regional": {"eu-de": {"public": {"eu-de": s3_host},
                                   "private": {"eu-de": "localhost:{}".format(port)}}},
        },
    }
    tls_context = ssl.create_default_context(cafile=ca_file)
    try:
        deadline = time.monotonic() + 60  # a guard against a hang, not a speed limit
        while True:
            try:
                urllib.request.urlopen("https://{}/moto-api/".format(s3_host), timeout=2,
                                       context=tls_context).close()
                break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    pytest.fail("moto server did not start")
                time.sleep(0.1)
        with pytest.MonkeyPatch.context() as patch:
            patch.setenv("REQUESTS_CA_BUNDLE", ca_file)
            patch.setenv("AWS_CA_BUNDLE", ca_file)
            for name in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_PROFILE"):
                patch.delenv(name, raising=False)
            yield {"state": state, "s3": "https://" + s3_host, "service": service_host,
                   "port": port}
    finally:
        proc.terminate()
        proc.wait(10)
        service.shutdown()
        service.server_close()


@pytest.fixture
def state(servers):
    state = servers["state"]
    state.gets = state.tokens = 0
    state.status, state.lifetime = 200, 3600
    return state


def service_record(servers):
    return {"endpoints": "https://{}/endpoints".format(servers["service"]), "apikey": API_KEY,
            "resource_instance_id": INSTANCE}


def direct_record(servers):
    return {"ENDPOINT": servers["s3"], "OXA_API_KEY_ID": API_KEY, "IAM_SERVICE_ID": INSTANCE,
            "OXA_AUTH_ENDPOINT": "https://{}/oidc/token".format(servers["service"])}


@pytest.fixture
def bucket(servers, request, state):
    name = "b-" + uuid.uuid4().hex[:12]
    bt.boto3client(service_record(servers)).create_bucket(Bucket=name)
    return name


# --- connection ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, host",
    [
        ((), "127.0.0.1"),
        (("cross-region", "us", False), "localhost"),
        (("cross-region", "us", None), "localhost"),
        (("cross-region", "us", 1), "127.0.0.1"),
        (("cross-region", "us", True, "eu-de"), "127.0.0.1"),  # through the regions file
        (("cross-region", "us", False, "eu-de"), "localhost"),
    ],
)
def test_endpoint_resolution(servers, state, args, host, monkeypatch):
    calls = []
    real_client = oxa_boto3.client

    def spy(*positional, **keywords):
        calls.append((positional, list(keywords), keywords))
        return real_client(*positional, **keywords)

    monkeypatch.setattr(bt.oxa_boto3, "client", spy)
    client = bt.boto3client(service_record(servers), *args)
    ((positional, order, keywords),) = calls
    assert positional == ("s3",) and order == [
        "oxa_api_key_id", "oxa_service_instance_id", "oxa_auth_endpoint", "config",
        "region_name", "endpoint_url",
    ]
    assert keywords["config"].signature_version == "oauth"
    assert keywords["oxa_auth_endpoint"] == "https://{}/oidc/token".format(servers["service"])
    assert (keywords["oxa_api_key_id"], keywords["oxa_service_instance_id"]) == (API_KEY, INSTANCE)
    assert client.meta.endpoint_url == "https://{}:{}".format(host, servers["port"])
    location = args[3] if len(args) > 3 else "us-geo"
    assert client.meta.region_name == location
    assert client.meta.config.s3["addressing_style"] == "path"
    client.list_buckets()
    assert state.gets == 1 and state.tokens == 1
    resource = bt.boto3resource(service_record(servers), *args)
    assert resource.meta.client.meta.endpoint_url == client.meta.endpoint_url
    assert state.gets == 2


@pytest.mark.parametrize(
    "args, error",
    [
        (("cross-region", "us", "yes"), ValueError),
        (("cross-region", "us", "true"), ValueError),
        (("no-such-class", "us", True, "us-geo"), KeyError),
        (("cross-region", "mars", True, "eu-de"), KeyError),
        (("cross-region", "us", True, "nowhere"), KeyError),
    ],
)
def test_endpoint_resolution_refusals(servers, state, args, error):
    with pytest.raises(error):
        bt.boto3client(service_record(servers), *args)


def test_creds_details_and_document_errors(servers, state, monkeypatch):
    record = service_record(servers)
    details = bt.creds_details(record)
    assert details == {
        "api_key": API_KEY, "service_instance_id": INSTANCE,
        "auth_endpoint": "https://{}/oidc/token".format(servers["service"]),
        "service_endpoint": servers["s3"],
    }
    assert state.gets == 1
    # the regions file is never read for the fixed default location
    monkeypatch.setattr(bt, "_REGIONS_FILE", "/nonexistent/regions.json")
    bt.creds_details(record)
    bt.boto3client(record)
    assert state.gets == 3
    state.status = 500
    with pytest.raises(bt.requests.HTTPError):
        bt.creds_details(record)
    state.status = 200
    # a record without a key still reaches the client library, which refuses it
    with pytest.raises(ValueError, match="API key"):
        bt.boto3client({"endpoints": record["endpoints"]})


def test_endpoint_document_wait_is_bounded(monkeypatch):
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    monkeypatch.setattr(bt, "_DOCUMENT_TIMEOUT", (2, 0.5))
    try:
        record = {"endpoints": "http://127.0.0.1:{}/endpoints".format(silent.getsockname()[1]),
                  "apikey": API_KEY}
        with pytest.raises(bt.requests.Timeout):
            bt.boto3client(record)
    finally:
        silent.close()


def test_regions_file_lists_every_location_for_both_visibilities():
    with open(bt._REGIONS_FILE) as handle:
        regions = json.load(handle)
    assert set(regions) == {"public", "private"} and regions["public"] == regions["private"]
    assert regions["public"]["eu-de"] == {"resiliency": "regional", "region": "eu-de"}
    assert regions["public"]["us-geo"] == {"resiliency": "cross-region", "region": "us"}


def test_unauthorised_requests_are_refused(servers, state):
    # the server really checks the bearer token: a plain signed client is turned away
    import boto3

    plain = boto3.session.Session().client(
        "s3", endpoint_url=servers["s3"], region_name="us-geo",
        aws_access_key_id="AKID", aws_secret_access_key="secret",
    )
    with pytest.raises(ClientError) as refused:
        plain.list_buckets()
    assert refused.value.response["Error"]["Code"] == "AccessDenied"


def test_tokens_are_renewed_before_expiry(servers, state, monkeypatch):
    now = [1000.0]
    monkeypatch.setattr(oxa_boto3, "time", type("Clock", (), {"monotonic": lambda: now[0]}))
    state.lifetime = 100  # renewed a tenth of the lifetime early
    client = bt.boto3client(service_record(servers))
    client.list_buckets()
    now[0] += 89
    client.list_buckets()
    assert state.tokens == 1
    now[0] += 1
    client.list_buckets()
    assert state.tokens == 2


def test_token_endpoint_refusals(servers, state):
    tokens = oxa_boto3.TokenManager("wrong-" + API_KEY, "https://{}/oidc/token".format(servers["service"]))
    with pytest.raises(oxa_boto3.TokenError, match="answered HTTP 400") as refused:
        tokens.token()
    assert API_KEY not in str(refused.value) + repr(tokens)
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    try:
        hanging = oxa_boto3.TokenManager(API_KEY, "https://127.0.0.1:{}/oidc/token".format(
            silent.getsockname()[1]), timeout=(2, 0.5))
        with pytest.raises(oxa_boto3.TokenError, match="failed"):
            hanging.token()
    finally:
        silent.close()


# --- transfer agents ----------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["direct", "service"])
def test_transfer_agents_move_files_both_ways(servers, state, bucket, tmp_path, kind):
    record = direct_record(servers) if kind == "direct" else service_record(servers)
    gets = state.gets
    agent = bt.oxa_blobstore_s3_transfer_agent(record)
    assert type(agent).__name__ == "S3Transfer"
    sizes = {"empty": 0, "one": 1 << 20, "twenty": 20 << 20}
    for name, size in sizes.items():
        source = tmp_path / name
        source.write_bytes(os.urandom(size) if size else b"")
        agent.upload_file(str(source), bucket, name)
        back = tmp_path / (name + ".back")
        agent.download_file(bucket, name, str(back))
        assert back.read_bytes() == source.read_bytes()
    assert state.gets - gets == (1 if kind == "service" else 0)


@pytest.mark.parametrize("endpoint", ["", None, "absent"])
def test_empty_endpoint_takes_the_service_record_road(servers, state, endpoint):
    record = service_record(servers)
    if endpoint != "absent":
        record["ENDPOINT"] = endpoint
    agent = bt.oxa_blobstore_s3_transfer_agent(record)
    assert state.gets == 1 and agent._manager._client.meta.region_name == "us-geo"


@pytest.mark.parametrize(
    "missing, expected",
    [
        (["OXA_AUTH_ENDPOINT", "OXA_API_KEY_ID"], "OXA_API_KEY_ID"),
        (["OXA_AUTH_ENDPOINT", "IAM_SERVICE_ID"], "IAM_SERVICE_ID"),
        (["OXA_AUTH_ENDPOINT"], "OXA_AUTH_ENDPOINT"),
    ],
)
def test_direct_record_keys_are_read_in_order(servers, state, missing, expected):
    record = direct_record(servers)
    for key in missing:
        del record[key]
    with pytest.raises(KeyError) as error:
        bt.oxa_blobstore_s3_transfer_agent(record)
    assert error.value.args == (expected,) and state.tokens == 0


def test_direct_record_location_is_the_region_name(servers, state):
    agent = bt._oxa_blobstore_s3_transfer_agent_internal(direct_record(servers), "x", "y", False,
                                                         "eu-de")
    client = agent._manager._client
    assert client.meta.region_name == "eu-de" and client.meta.endpoint_url == servers["s3"]


# --- CSV reads ----------------------------------------------------------------------------------


def put(servers, bucket, key, data):
    bt.boto3client(service_record(servers)).put_object(Bucket=bucket, Key=key, Body=data)


def test_csv_reads_with_encodings_and_options(servers, state, bucket, caplog):
    put(servers, bucket, "a.csv", "x;y\n1;é\n2;ü\n".encode("latin-1"))
    put(servers, bucket, "b.csv", "x,y\n1,2\n3,4\n".encode("utf-8"))
    record = dict(service_record(servers), bucket=bucket)
    table = bt.csv_to_pandasdf(record, "a.csv", sep=";", encoding="latin-1")
    assert table.to_dict("list") == {"x": [1, 2], "y": ["é", "ü"]}
    with pytest.raises(UnicodeDecodeError):
        bt.csv_to_pandasdf(record, "a.csv", sep=";")
    pd.testing.assert_frame_equal(bt.csv_to_pandasdf(record, "b.csv", usecols=["y"]),
                                  pd.DataFrame({"y": [2, 4]}))
    caplog.set_level(logging.WARNING, logger=bt.__name__)
    legacy = dict(service_record(servers), BUCKET=bucket)
    assert bt.csv_to_pandasdf(legacy, "b.csv").shape == (2, 2)
    assert caplog.messages == [
        'please use lower case "bucket" instead of "BUCKET",            fixing for backward '
        "compatibility"
    ]
    assert "BUCKET" in legacy and "bucket" not in legacy  # the caller's record is untouched
    both = dict(service_record(servers), bucket=bucket, BUCKET="other")
    bt.csv_to_pandasdf(both, "b.csv")
    assert len(caplog.messages) == 1
    with pytest.raises(Exception, match="^credentials must bucket key$"):
        bt.csv_to_pandasdf(service_record(servers), "b.csv")


@pytest.mark.parametrize(
    "case, raised, logged",
    [
        ("missing-key", "Please provide correct location and object key",
         ["Please provide correct location and object key"]),
        ("missing-bucket", "Error in boto3 client", ["boto3 client error: "]),
        ("bad-location", "Please provide correct location and object key",
         ["Please provide correct location. resiliency and region are optional but you can try "
          "to skip them if you are not sure of correct values.", "entry not found: "]),
    ],
)
def test_csv_read_failures(servers, state, bucket, caplog, case, raised, logged):
    record = dict(service_record(servers), bucket=bucket)
    kwargs = {}
    if case == "missing-bucket":
        record["bucket"] = "no-such-bucket-" + uuid.uuid4().hex[:6]
    if case == "bad-location":
        kwargs["location"] = "nowhere"
    caplog.set_level(logging.ERROR, logger=bt.__name__)
    with pytest.raises(Exception) as failure:
        bt.csv_to_pandasdf(record, "missing.csv", **kwargs)
    assert type(failure.value) is Exception and str(failure.value) == raised
    assert failure.value.__cause__ is None and failure.value.__context__ is None
    assert len(caplog.messages) == len(logged)
    for message, start in zip(caplog.messages, logged):
        assert message.startswith(start)


# --- archives -----------------------------------------------------------------------------------


def test_archive_read_restores_a_saved_search_and_cleans_up(servers, state, bucket, tmp_path,
                                                            monkeypatch):
    import numpy as np
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import Pipeline

    from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
    from quilta_ts_libs.deps.vorn.utils import pipeline_vault

    X = np.arange(10.0).reshape(5, 2)
    search = ModelSearch()
    search.best_estimator = Pipeline([("ridge", Ridge())]).fit(X, X[:, 0])
    archive = str(tmp_path / "search.zip")
    pipeline_vault.save_pipeline(search, archive)
    client = bt.boto3client(service_record(servers))
    client.upload_file(archive, bucket, "models/search.zip")
    client.put_object(Bucket=bucket, Key="models/broken.zip", Body=b"not a zip")
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    restored = pipeline_vault.load_pipeline_from_blobstore(client, bucket, "models/search.zip")
    np.testing.assert_allclose(restored.best_estimator.predict(X), search.best_estimator.predict(X))
    assert os.listdir(scratch) == []
    with pytest.raises(Exception):
        pipeline_vault.load_pipeline_from_blobstore(client, bucket, "models/broken.zip")
    assert os.listdir(scratch) == []
    with pytest.raises(ClientError):
        pipeline_vault.load_pipeline_from_blobstore(client, bucket, "models/none.zip")
    assert os.listdir(scratch) == []


# --- secrets ------------------------------------------------------------------------------------


def test_key_and_tokens_stay_out_of_logs_errors_and_reprs(servers, state, bucket, caplog,
                                                          tmp_path):
    caplog.set_level(logging.DEBUG)
    for name in ("botocore", "urllib3", "boto3", "s3transfer", bt.__name__, oxa_boto3.__name__):
        logging.getLogger(name).setLevel(logging.DEBUG)
    texts = []
    try:
        client = bt.boto3client(service_record(servers))
        client.put_object(Bucket=bucket, Key="k", Body=b"1")
        client.get_object(Bucket=bucket, Key="k")["Body"].read()
        agent = bt.oxa_blobstore_s3_transfer_agent(direct_record(servers))
        source = tmp_path / "f"
        source.write_bytes(b"x" * 1024)
        agent.upload_file(str(source), bucket, "f")
        texts += [repr(client), repr(agent), repr(client.meta.events)]
        for bad in ({"endpoints": service_record(servers)["endpoints"], "apikey": "wrong-" + API_KEY},):
            with pytest.raises(Exception) as failed:
                bt.boto3client(bad).list_buckets()
            texts += [str(failed.value), repr(failed.value)]
        with pytest.raises(Exception) as failed:
            bt.csv_to_pandasdf(dict(service_record(servers), bucket=bucket), "none.csv")
        texts += [str(failed.value)]
    finally:
        for name in ("botocore", "urllib3", "boto3", "s3transfer", bt.__name__, oxa_boto3.__name__):
            logging.getLogger(name).setLevel(logging.NOTSET)
    assert len(caplog.records) > 20
    for record in caplog.records:
        texts.append(record.getMessage())
        if record.exc_info:
            texts.append(logging.Formatter().formatException(record.exc_info))
    joined = "\n".join(texts)
    leaks = [t for t in texts if API_KEY in t or TOKEN_PREFIX in t]
    assert not leaks, leaks[:3]

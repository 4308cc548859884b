"""Connection to the S3-compatible cloud object storage: clients and resources from a
credentials record, file-transfer managers, and CSV objects read into tables.

The storage client comes with the `storage` extra (boto3); this module does not load without
it. Credentials records are supplied by the caller at run time; their API keys never reach a
log record.
"""

import logging
import os
import json
import io

import pandas as pd
import requests

from quilta_ts_libs._platform import oxa_boto3
from quilta_ts_libs._platform.oxa_boto3.s3.transfer import S3Transfer
from quilta_ts_libs._platform.oxa_botocore.client import Config
from quilta_ts_libs._platform.oxa_botocore.exceptions import ClientError

LOGGER = logging.getLogger(__name__)

_REGIONS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "blobstore_regions.json")
# Seconds to wait for the endpoint document: connect, read.
_DOCUMENT_TIMEOUT = (10, 60)
_LOCATION_MESSAGE = "Please provide correct location and object key"


def oxa_blobstore_s3_transfer_agent(
    credentials, resiliency="cross-region", region="us", public=True, location="us-geo"
):
    """Based on credentials returns S3Transfer instance"""
    if credentials.get("ENDPOINT"):
        return _oxa_blobstore_s3_transfer_agent_internal(
            credentials, resiliency, region, public, location
        )
    return _oxa_blobstore_s3_transfer_agent_external(
        credentials, resiliency, region, public, location
    )


def _oxa_blobstore_s3_transfer_agent_internal(
    credentials, resiliency="cross-region", region="us", public=True, location="us-geo"
):
    s3_client = oxa_boto3.client(
        service_name="s3",
        oxa_api_key_id=credentials["OXA_API_KEY_ID"],
        oxa_service_instance_id=credentials["IAM_SERVICE_ID"],
        oxa_auth_endpoint=credentials["OXA_AUTH_ENDPOINT"],
        config=Config(signature_version="oauth"),
        region_name=location,
        endpoint_url=credentials["ENDPOINT"],
    )
    return S3Transfer(s3_client)


def _oxa_blobstore_s3_transfer_agent_external(
    credentials, resiliency="cross-region", region="us", public=True, location="us-geo"
):
    """returns an oxa cloud s3 compatible transfer agent"""
    return S3Transfer(boto3client(credentials, resiliency, region, public, location))


def _endpoint_document(credentials):
    # A silent server must not hang the caller, and an error page is an error, not a
    # document that lacks its entries.
    answer = requests.get(credentials.get("endpoints"), timeout=_DOCUMENT_TIMEOUT)
    answer.raise_for_status()
    return answer.json()


def _visibility(public):
    # True and 1 mean public, False, 0 and None private; any other value is refused instead
    # of silently choosing the private endpoints.
    if public is None or (isinstance(public, (bool, int)) and public in (0, 1)):
        return "public" if public else "private"
    raise ValueError("public must be True or False, not {!r}".format(public))


def _resolve(credentials, resiliency, region, public, location):
    document = _endpoint_document(credentials)
    token_host = document["identity-endpoints"]["iam-token"]
    visibility = _visibility(public)
    hosts = document["service-endpoints"][resiliency][region][visibility]
    if location in hosts:
        storage_host = hosts[location]
    else:
        with open(_REGIONS_FILE) as handle:
            regions = json.load(handle)
        entry = regions[visibility][location]
        resiliency, region = entry["resiliency"], entry["region"]
        storage_host = document["service-endpoints"][resiliency][region][visibility][location]
    return "https://" + token_host + "/oidc/token", "https://" + storage_host


def _client_arguments(credentials, resiliency, region, public, location):
    auth_endpoint, service_endpoint = _resolve(credentials, resiliency, region, public, location)
    return dict(
        oxa_api_key_id=credentials.get("apikey"),
        oxa_service_instance_id=credentials.get("resource_instance_id"),
        oxa_auth_endpoint=auth_endpoint,
        config=Config(signature_version="oauth"),
        region_name=location,
        endpoint_url=service_endpoint,
    )


def creds_details(credentials):
    """Key, instance id, token endpoint and storage endpoint of the default location
    ("cross-region", "us", public, "us-geo")."""
    document = _endpoint_document(credentials)
    token_host = document["identity-endpoints"]["iam-token"]
    storage_host = document["service-endpoints"]["cross-region"]["us"]["public"]["us-geo"]
    return {
        "api_key": credentials.get("apikey"),
        "service_instance_id": credentials.get("resource_instance_id"),
        "auth_endpoint": "https://" + token_host + "/oidc/token",
        "service_endpoint": "https://" + storage_host,
    }


def boto3client(credentials, resiliency="cross-region", region="us", public=True,
                location="us-geo"):
    """An S3 client of the object store for the chosen location."""
    arguments = _client_arguments(credentials, resiliency, region, public, location)
    LOGGER.info("Creating client...")
    return oxa_boto3.client("s3", **arguments)


def boto3resource(credentials, resiliency="cross-region", region="us", public=True,
                  location="us-geo"):
    """An S3 resource of the object store for the chosen location."""
    arguments = _client_arguments(credentials, resiliency, region, public, location)
    LOGGER.info("Creating resources...")
    return oxa_boto3.resource("s3", **arguments)


def csv_to_pandasdf(credentials, object_name, resiliency="cross-region", region="us",
                    public=True, location="us-geo", **kwargs):
    """Method to fetch data from blobstore and convert it to dataframe.

    The record names the bucket under "bucket" (the older "BUCKET" is still read); further
    keyword arguments go to `pandas.read_csv`, "encoding" ("UTF-8" when absent) also decoding
    the object.

    Returns:
        Pandas dataframe
    """
    options = dict(kwargs)
    if "BUCKET" in credentials and "bucket" not in credentials:
        LOGGER.warning(
            'please use lower case "bucket" instead of "BUCKET",'
            "            fixing for backward compatibility"
        )
        # read from a copy: the caller's record stays as it was given
        credentials = dict(credentials)
        credentials["bucket"] = credentials.pop("BUCKET")
    if "bucket" not in credentials:
        raise Exception("credentials must bucket key")
    failure = None
    try:
        try:
            client = boto3client(credentials, resiliency, region, public, location)
        except KeyError as error:
            failure = ("location", error)
            raise
        encoding = options.get("encoding", "UTF-8")
        response = client.get_object(Bucket=credentials["bucket"], Key=object_name)
        try:
            body = response["Body"]
        except KeyError as error:
            failure = ("location", error)
            raise
        text = body.read().decode(encoding)
        return pd.read_csv(io.StringIO(text), **dict(options))
    except ClientError as error:
        code = error.response.get("Error", {}).get("Code")
        if code == "NoSuchKey":
            LOGGER.error(_LOCATION_MESSAGE)
            failure = ("nokey", None)
        else:
            LOGGER.error("boto3 client error: {}".format(error))
            failure = ("client", None)
    except KeyError:
        if failure is None:
            raise
        LOGGER.error(
            "Please provide correct location. resiliency and region are optional"
            " but you can try to skip them if you are not sure of correct values."
        )
        LOGGER.error("entry not found: %s", failure[1])
    # raised outside the handlers: no cause, no context
    if failure[0] == "client":
        raise Exception("Error in boto3 client")
    raise Exception(_LOCATION_MESSAGE)

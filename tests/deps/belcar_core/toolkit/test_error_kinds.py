"""A coded error that reports another library's error is also of that error's class: caught
where the original would be, with the coded message, the original's fields beside its own,
pickled and unpickled whole."""

import http.client
import io
import json
import pickle
import urllib.error
import zipfile
import zlib

import pytest
import requests
import yaml

from quilta_ts_libs.deps.belcar_core.toolkit.errors.kinds import also_of_kind


class Coded(ValueError):
    def __init__(self, message, detail):
        super().__init__(message)
        self.detail = detail


class Plain(Exception):
    pass


def _yaml_error():
    try:
        yaml.safe_load("a: [1, 2\n b: {")
    except yaml.YAMLError as exc:
        return exc


def _json_error():
    try:
        json.loads("{not json")
    except json.JSONDecodeError as exc:
        return exc


ORIGINALS = {
    "yaml": _yaml_error,
    "unpickling": lambda: pickle.UnpicklingError("invalid load key, 'g'."),
    "json": _json_error,
    "unicode": lambda: UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"),
    "eof": lambda: EOFError("Ran out of input"),
    "zlib": lambda: zlib.error("Error -3 while decompressing data"),
    "bad zip": lambda: zipfile.BadZipFile("File is not a zip file"),
    "http": lambda: urllib.error.HTTPError("http://127.0.0.1:1/a.zip", 404, "Not Found", {}, io.BytesIO(b"")),
    "incomplete read": lambda: http.client.IncompleteRead(b"ab", 10),
    "chunked": lambda: requests.exceptions.ChunkedEncodingError("Connection broken: IncompleteRead"),
    "requests http": lambda: requests.HTTPError("404 Client Error: Not Found for url: http://127.0.0.1:1/a"),
    "connection": lambda: ConnectionError("connection reset"),
    "file not found": lambda: FileNotFoundError(2, "No such file or directory", "/x"),
}


@pytest.mark.parametrize("base", [Coded, Plain])
@pytest.mark.parametrize("name", sorted(ORIGINALS))
def test_the_coded_error_is_caught_as_the_original(base, name):
    original = ORIGINALS[name]()
    coded = base("Archive `a.zip` of model `m` failed: x", "x") if base is Coded else base("failed: x")
    made = also_of_kind(coded, original)
    assert isinstance(made, base) and isinstance(made, type(original))
    assert str(made) == str(coded) and made.args == coded.args and type(made).__name__ == base.__name__
    assert repr(made) == repr(coded)
    if base is Coded:
        assert made.detail == "x"
    for field in ("code", "problem_mark", "url", "partial", "filename", "doc", "pos"):
        if field in vars(original):
            assert getattr(made, field) == getattr(original, field)
    try:
        raise made from original
    except type(original) as caught:
        assert caught is made and caught.__cause__ is original
    again = pickle.loads(pickle.dumps(made))
    assert type(again) is type(made) and str(again) == str(made) and isinstance(again, type(original))


def test_nothing_to_combine_gives_the_coded_error_itself():
    coded = Coded("m", "d")
    assert also_of_kind(coded, None) is coded
    assert also_of_kind(coded, ValueError("plain")) is coded  # already of that class
    assert type(also_of_kind(coded, Exception("plain"))) is Coded

"""A coded error that reports another library's error is also of that error's class: caught
where the original would be, with the coded message, the original's fields beside its own,
pickled and unpickled whole."""

import copy
import gc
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


def _os_errors(seed, count=24):
    """Generated OSErrors: every class of them, errnos, one or two file names or none."""
    import errno as errnos
    import random

    rng = random.Random(seed)
    classes = [OSError] + sorted({c for c in _subclasses(OSError) if c.__module__ == "builtins"}, key=str)
    made = {}
    for i in range(count):
        cls, code = rng.choice(classes), rng.choice(sorted(errnos.errorcode))
        names = rng.choice([(), ("/d/f{}".format(i),), ("/d/f{}".format(i), "/d/g{}".format(i)),
                            (b"/bytes/f",), (None, "/only/second")])
        args = (code, "strerror {}".format(i)) + ((names[0], None, names[1]) if len(names) == 2 else names)
        made["{} {} {}".format(cls.__name__, code, len(names))] = (lambda cls=cls, args=args: cls(*args))
    made["OSError message only"] = lambda: OSError("disk on fire")
    made["PermissionError ENOSPC-free"] = lambda: PermissionError(13, "Permission denied", "/etc/x")
    made["ENOSPC"] = lambda: OSError(28, "No space left on device", "/full/disk/a.zip")
    return made


def _subclasses(cls):
    for sub in cls.__subclasses__():
        yield sub
        yield from _subclasses(sub)


def _unicode_errors(seed, count=12):
    import random

    rng = random.Random(seed)
    made = {}
    for i in range(count):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
        start = rng.randrange(len(data))
        end = rng.randrange(start + 1, len(data) + 1)
        encoding = rng.choice(["utf-8", "ascii", "utf-16"])
        made["decode {}".format(i)] = (lambda e=encoding, d=data, s=start, n=end: UnicodeDecodeError(
            e, d, s, n, "invalid start byte"))
        text = "".join(chr(rng.randrange(32, 0x3000)) for _ in range(len(data)))
        made["encode {}".format(i)] = (lambda e=encoding, t=text, s=start, n=end: UnicodeEncodeError(
            e, t, s, n, "ordinal not in range"))
        made["translate {}".format(i)] = (lambda t=text, s=start, n=end: UnicodeTranslateError(
            t, s, n, "no mapping"))
    return made


def _http_errors():
    return {
        "http with a body": lambda: urllib.error.HTTPError(
            "http://127.0.0.1:1/m/a.zip", 404, "Not Found", {"Content-Type": "application/json"},
            io.BytesIO(b'{"errors": [{"status": 404}]}')),
        "http without a body": lambda: urllib.error.HTTPError("http://127.0.0.1:1/b.zip", 500, "Oops", {}, None),
        "http 403": lambda: urllib.error.HTTPError("http://h/x", 403, "Forbidden", None, io.BytesIO(b"no")),
    }


EVERY_KIND = dict(ORIGINALS, **_os_errors(0), **_unicode_errors(1), **_http_errors())

# what the combined error changes by design: its text and its `args` are the coded error's
OWN = {"args", "__str__", "__repr__", "__reduce__", "__reduce_ex__", "__init__", "__new__"}


def _answer(value, depth=0):
    """A comparable account of `value`: plain values as they are, other objects by their class
    and (shallowly) their fields."""
    if value is None or isinstance(value, (bool, int, float, str, bytes)):
        return value
    if isinstance(value, (tuple, list)):
        return [_answer(v, depth + 1) for v in value]
    if isinstance(value, dict):
        return {k: _answer(v, depth + 1) for k, v in value.items()}
    fields = getattr(value, "__dict__", None)
    if depth < 2 and isinstance(fields, dict):
        return type(value).__name__, {k: _answer(v, depth + 1) for k, v in fields.items() if not k.startswith("_")}
    return type(value).__name__


def _answers(exception, names):
    """What each public attribute of `exception` answers, in order: its value, or for a method
    the result of calling it with no arguments (or the class of the error it raises); then
    whether it works as a context."""
    out = []
    for name in names:
        try:
            value = getattr(exception, name)
            if callable(value) and not isinstance(value, type):
                value = value()
            out.append((name, _answer(value)))
        except Exception as exc:  # noqa: BLE001 - the same refusal on both sides
            out.append((name, "raised " + type(exc).__name__))
    try:
        with exception:
            pass
        out.append(("with", "ok"))
    except Exception as exc:  # noqa: BLE001
        out.append(("with", "raised " + type(exc).__name__))
    return out


def _pickled(exception):
    try:
        return pickle.loads(pickle.dumps(exception))
    except Exception:  # noqa: BLE001 - it does not pickle
        return None


@pytest.mark.parametrize("name", sorted(EVERY_KIND))
def test_the_combined_error_answers_as_its_original(name):
    # every public attribute and method of the original answers the same on the combined error
    # (the C-level fields of an OSError or UnicodeError, an HTTP error's body, closing and URL),
    # and it pickles where the original did, the same answers after
    make = EVERY_KIND[name]
    original, twin = make(), make()
    made = also_of_kind(Coded("Download of `m` failed: x", "x"), twin)
    # a copy made and dropped takes nothing from it (an HTTP error's body stays open)
    copied = copy.copy(made)
    assert type(copied) is type(made) and str(copied) == str(made)
    del copied
    gc.collect()
    assert isinstance(made, type(original)) and str(made) == "Download of `m` failed: x" and made.detail == "x"
    # closing last: what the error's body reads is compared first
    # (with what a file-like error hands on to its body, which dir() does not list)
    names = {n for n in dir(original) if not n.startswith("_") and n not in OWN}
    names |= {n for n in ("read", "readline", "readlines", "readable", "closed") if hasattr(original, n)}
    names = sorted(names, key=lambda n: (n == "close", n))
    assert _answers(made, names) == _answers(original, names)
    again, rebuilt = _pickled(make()), _pickled(also_of_kind(Coded("Download of `m` failed: x", "x"), make()))
    if again is not None:
        assert rebuilt is not None and type(rebuilt) is type(made) and str(rebuilt) == str(made) and rebuilt.detail == "x"
        assert _answers(rebuilt, names) == _answers(again, names)

"""The channel logger: one channel per name, the three call shapes, the levels below debug,
and call logging that never writes argument values."""

import logging

import pytest

from quilta_ts_libs.deps.belcar_core import toolkit
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog


@pytest.fixture
def records(caplog):
    caplog.set_level(1, logger="quilta_ts_libs.belcar")
    return lambda: [(r.name, r.levelno, r.getMessage()) for r in caplog.records]


def test_channels_by_name():
    assert toolkit.chanlog is chanlog
    chan = chanlog.use_channel("TLKIT")
    assert chan is chanlog.use_channel("TLKIT") and chan.name == "TLKIT"
    assert chanlog.use_channel("OTHER") is not chan


@pytest.mark.parametrize("method, args, level, text", [
    ("info", ("Loading {} as a raw text file",), logging.INFO, "Loading {} as a raw text file"),
    ("info", ("100% done",), logging.INFO, "100% done"),
    ("debug2", ("Loading object index %d", 3), chanlog.DEBUG2, "Loading object index 3"),
    ("debug3", ("%s and %s", "a", "b"), chanlog.DEBUG3, "a and b"),
    ("error", ("<COR12345678E>", "exception raised: ValueError('50%')"), logging.ERROR,
     "<COR12345678E> exception raised: ValueError('50%')"),
    ("warning", ("<COR12345678W>", "n=%d", 4), logging.WARNING, "<COR12345678W> n=4"),
    ("debug1", (42,), chanlog.DEBUG1, "42"),
    ("debug", ("just <COR12345678E>",), logging.DEBUG, "just <COR12345678E>"),
])
def test_call_shapes(records, method, args, level, text):
    getattr(chanlog.use_channel("SHAPES"), method)(*args)
    assert records() == [("quilta_ts_libs.belcar.SHAPES", level, text)]


def test_levels_below_debug_are_filtered_by_logging(caplog):
    caplog.set_level(logging.DEBUG, logger="quilta_ts_libs.belcar")
    chan = chanlog.use_channel("FILTER")
    chan.debug2("hidden %d", 1)
    chan.debug("shown")
    assert [r.getMessage() for r in caplog.records] == ["shown"]


def test_a_bad_placeholder_never_raises(records):
    chanlog.use_channel("BAD").error("%d items", "not a number")
    chanlog.use_channel("BAD").info("%s and %s", 1)
    assert [text for _, _, text in records()] == ["%d items 'not a number'", "%s and %s 1"]


def test_logged_function_passes_through_and_writes_no_argument_values(records):
    chan = chanlog.use_channel("CALLS")

    @chanlog.logged_function(chan.debug2)
    def login(user, password):
        if password == "wrong":
            raise PermissionError(user)
        return user.upper()

    assert login("ann", password="s3cret-pass") == "ANN"
    with pytest.raises(PermissionError):
        login("bob", "wrong")
    lines = records()
    assert len(lines) == 4 and all(level == chanlog.DEBUG2 for _, level, _ in lines)
    assert not any(secret in text for _, _, text in lines
                   for secret in ("ann", "s3cret-pass", "bob", "wrong", "ANN"))
    assert login.__name__ == "login"

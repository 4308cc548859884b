"""Host facts with their memo, and the call cache with its maximum age."""

import datetime
import logging
import os

import pytest

from quilta_ts_libs.deps.vorn.utils import call_memo, host_info
from quilta_ts_libs.deps.vorn.utils.call_memo import CallMemo


def fresh_facts():
    # the module's facts are memoised for the process; wrap the plain functions anew
    return {name: host_info.memoize(getattr(host_info, name).__wrapped__)
            for name in ("is_windows", "get_username")}


@pytest.mark.parametrize(
    "env, expected",
    [
        ({"USER": "ann", "USERNAME": "bob"}, "ann"),
        ({"USERNAME": "bob", "NB_USER": "cy"}, "bob"),
        ({"NB_USER": "cy"}, "cy"),
        ({"USER": "", "USERNAME": "bob"}, ""),
        ({}, "UNKNOWN_USER"),
    ],
)
def test_username_order(monkeypatch, env, expected):
    for name in ("USER", "USERNAME", "NB_USER"):
        monkeypatch.delenv(name, raising=False)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    facts = fresh_facts()
    assert facts["get_username"]() == expected
    monkeypatch.setenv("USER", "changed")
    assert facts["get_username"]() == expected


@pytest.mark.parametrize("user, allowed", [("ann", True), ("../x", False), ("a/b", False),
                                            ("..", False)])
def test_user_tempdir_stays_in_the_temporary_directory(monkeypatch, tmp_path, user, allowed):
    monkeypatch.setattr(host_info, "get_username", lambda: user)
    monkeypatch.setattr(host_info, "gettempdir", lambda: str(tmp_path))
    compute = host_info.get_user_tempdir.__wrapped__
    if allowed:
        assert compute() == str(tmp_path / user) and not (tmp_path / user).exists()
    else:
        with pytest.raises(ValueError, match="not a single path component"):
            compute()


def test_platform_and_memo(monkeypatch):
    monkeypatch.setattr(host_info.sys, "platform", "win32")
    assert host_info.is_windows.__wrapped__() is True
    monkeypatch.setattr(host_info.sys, "platform", "linux")
    assert host_info.is_windows.__wrapped__() is False
    assert host_info.is_windows.__doc__ == "Return true if process is running under win32 or win64"
    calls = []

    def work(*args):
        """doc"""
        calls.append(args)
        if len(calls) == 1 and args == ("fail",):
            raise RuntimeError("first")
        return None

    wrapped = host_info.memoize(work)
    assert wrapped.__name__ == "work" and wrapped.__doc__ == "doc" and wrapped.__wrapped__ is work
    with pytest.raises(RuntimeError):
        wrapped("fail")
    assert wrapped("fail") is None and wrapped("fail") is None
    wrapped(1, 2), wrapped(1, 2), wrapped(2, 1)
    assert calls == [("fail",), ("fail",), (1, 2), (2, 1)]
    with pytest.raises(TypeError):
        wrapped(x=1)
    with pytest.raises(TypeError):
        wrapped([1])
    assert len(calls) == 4


class Clock:
    def __init__(self):
        self.now = datetime.datetime(2024, 1, 1, 12, 0, 0)

    def __call__(self):
        return self.now


@pytest.fixture
def clock(monkeypatch):
    fake = Clock()
    monkeypatch.setattr(call_memo, "_now", fake)
    return fake


def counting():
    calls = []

    def function(*args, **kwargs):
        calls.append((args, kwargs))
        return [len(calls)]

    return function, calls


def test_keys_of_calls(clock):
    function, calls = counting()
    cached = CallMemo().cache_vararg_kwarg(function)
    first = cached(1, a=1, b=2)
    assert cached(1, a=1, b=2) is first and len(calls) == 1
    cached(1, b=2, a=1)  # keyword order makes another key
    cached(a=1)  # by keyword, not by position
    cached(a=1.0)
    cached(a=True)
    assert len(calls) == 5
    assert cached(1.0) is cached(True) is cached(1)
    assert len(calls) == 6
    with pytest.raises(TypeError):
        cached(a={1, 2})
    with pytest.raises(TypeError):
        cached([1])
    assert len(calls) == 6


def test_reset_keyword(clock, caplog):
    function, calls = counting()
    cached = CallMemo().cache_vararg_kwarg(function)
    caplog.set_level(logging.INFO, logger=call_memo.__name__)
    first = cached(1, filename="m.pkl")
    assert cached(1, filename="m.pkl", __call_memo_reset=False) is first
    again = cached(1, filename="m.pkl", __call_memo_reset=True)
    assert again is not first and cached(1, filename="m.pkl") is again
    cached(2)
    cached(2, __call_memo_reset=1)
    cached(3, __call_memo_reset=True)  # nothing stored yet: no message
    assert [r.getMessage() for r in caplog.records] == [
        "Cache reset for model: m.pkl", "Cache reset."
    ]
    assert all("__call_memo_reset" not in kwargs for _, kwargs in calls)


def test_maximum_age(clock, caplog):
    caplog.set_level(logging.INFO, logger=call_memo.__name__)
    memo = CallMemo(maxage=datetime.timedelta(minutes=10))
    first_fn, first_calls = counting()
    second_fn, second_calls = counting()
    first, second = memo.cache_vararg_kwarg(first_fn), memo.cache_vararg_kwarg(second_fn)
    first(1), second(1)
    clock.now += datetime.timedelta(minutes=10)
    first(1), second(1)  # exactly the maximum age: kept
    assert len(first_calls) == len(second_calls) == 1
    clock.now += datetime.timedelta(seconds=1)
    first(1)  # clears the first memo only and restarts the shared period
    assert len(first_calls) == 2 and caplog.messages == [
        "max age exceeded, clearing all cached entries"
    ]
    clock.now += datetime.timedelta(minutes=9)
    second(1)
    assert len(second_calls) == 1
    memo.set_maxage(datetime.timedelta(minutes=1))
    second(1)
    assert len(second_calls) == 2
    assert CallMemo.__init__.__defaults__[0] == datetime.timedelta(hours=1)
    assert CallMemo.__init__.__defaults__[0] is CallMemo().__dict__["_maxage"]

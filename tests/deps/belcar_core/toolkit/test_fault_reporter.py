"""Coded error reporting: the registry, the per-object log cap, and the value, type and path
checks with their exact messages."""

import pytest

from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_core.toolkit.errors.fault_reporter import FaultReporter

CODE = "<COR12345678E>"
CAP = "reached MAX_EXCEPTION_LOG_MESSAGES of `4`, will no log exception `{}`"


class RecordingChannel:
    def __init__(self, name="TEST"):
        self.name = name
        self.lines = []

    def error(self, *args):
        self.lines.append(args)


@pytest.fixture
def rec():
    channel = RecordingChannel()
    return channel, FaultReporter(channel)


def test_get_keeps_one_reporter_per_channel_name():
    first = fault_reporter.get(chanlog.use_channel("DATSTRM"))
    assert fault_reporter.get(chanlog.use_channel("DATSTRM")) is first
    assert fault_reporter.get(RecordingChannel("DATSTRM")) is first
    assert first.log_chan is chanlog.use_channel("DATSTRM")
    assert fault_reporter.get(chanlog.use_channel("TLKIT")) is not first
    assert fault_reporter._fault_reporters["DATSTRM"] is first


def test_log_cap_follows_the_exception_object(rec):
    channel, reporter = rec
    exc = ValueError("x")
    for _ in range(6):
        with pytest.raises(ValueError) as info:
            reporter(CODE, exc)
        assert info.value is exc
    line = "exception raised: ValueError('x')"
    assert channel.lines == [(CODE, line)] * 4 + [(CODE, CAP.format("ValueError('x')"))]
    # A new object with the same class and text starts its own count.
    channel.lines.clear()
    with pytest.raises(ValueError):
        reporter.log_raise(CODE, ValueError("x"))
    assert channel.lines == [(CODE, line)]


def test_log_cap_of_objects_that_take_no_attributes(rec):
    channel, reporter = rec
    for _ in range(6):
        with pytest.raises(KeyError):
            reporter(CODE, KeyError)  # a class is raised as a new object; the count stays on it
    assert [text for _, text in channel.lines] == (
        ["exception raised: <class 'KeyError'>"] * 4 + [CAP.format("<class 'KeyError'>")])
    with pytest.raises(TypeError):
        reporter(CODE, "not an exception")


def test_root_exception_is_logged_and_becomes_the_cause(rec):
    channel, reporter = rec
    root = OSError("disk")
    with pytest.raises(RuntimeError) as info:
        reporter.log_raise(log_code=CODE, exception=RuntimeError("load"), root_exception=root)
    assert info.value.__cause__ is root
    assert channel.lines == [(CODE, "exception raised: RuntimeError('load')"),
                             (CODE, "exception raised: OSError('disk')")]


@pytest.mark.parametrize("msg, args, text", [
    ("n is {}", (5,), "value check failed: n is 5"),
    ("{1} before {0}", ("a", "b"), "value check failed: b before a"),
    ("", (), "value check failed: "),
])
def test_value_check_message(rec, msg, args, text):
    channel, reporter = rec
    assert reporter.value_check(CODE, True, msg, *args) is None
    assert channel.lines == []
    with pytest.raises(ValueError) as info:
        reporter.value_check(CODE, False, msg, *args)
    assert str(info.value) == text
    assert channel.lines == [(CODE, f"exception raised: {info.value!r}")]


def test_value_check_formats_only_on_failure(rec):
    _, reporter = rec
    reporter.value_check(CODE, True, "{} {}")  # would not format
    with pytest.raises(IndexError):
        reporter.value_check(CODE, False, "{} {}", 1)


VAR = "type check failed: variable `{}` has type `{}` not in `{}`"
ELEM = "type check failed: element of `{}` has type `{}` not in `{}`"


@pytest.mark.parametrize("call, exc, text", [
    (lambda r: r.type_check(CODE, int), RuntimeError, "invalid type check: no variables specified"),
    (lambda r: r.type_check(CODE, foo=1), RuntimeError, "invalid type check: no types specified"),
    (lambda r: r.type_check(CODE), RuntimeError, "invalid type check: no types specified"),
    (lambda r: r.type_check(CODE, int, foo="s"), TypeError, VAR.format("foo", "str", "('int',)")),
    (lambda r: r.type_check(CODE, str, int, foo=None), TypeError, VAR.format("foo", "NoneType", "('str', 'int')")),
    (lambda r: r.type_check(CODE, int, allow_none=True, foo=1.5), TypeError,
     VAR.format("foo", "float", "('int', 'NoneType')")),
    (lambda r: r.type_check(CODE, int, a=1, b="x"), TypeError, VAR.format("b", "str", "('int',)")),
    (lambda r: r.type_check_all(CODE, int, foo=[4, 5, "s"]), TypeError, ELEM.format("foo", "str", "('int',)")),
    (lambda r: r.type_check_all(CODE, int, foo="123"), TypeError, VAR.format("foo", "str", "('Iterable',)")),
    (lambda r: r.type_check_all(CODE, int, foo=(i for i in [1])), TypeError,
     VAR.format("foo", "generator", "('Iterable',)")),
    (lambda r: r.type_check_all(CODE, int, allow_none=True, foo=3), TypeError,
     VAR.format("foo", "int", "('Iterable', 'NoneType')")),
    (lambda r: r.type_check_all(CODE, int, allow_none=True, a=[1], b=[None]), TypeError,
     ELEM.format("b", "NoneType", "('int',)")),
])
def test_type_checks_fail_with_exact_messages(rec, call, exc, text):
    channel, reporter = rec
    with pytest.raises(exc) as info:
        call(reporter)
    assert str(info.value) == text
    assert channel.lines == [(CODE, f"exception raised: {info.value!r}")]


def test_type_checks_that_pass(rec):
    channel, reporter = rec
    reporter.type_check(CODE, int, allow_none=True, foo=None, bar=True)  # bool is an int
    reporter.type_check_all(CODE, int, foo=[1, 2, 3], bar={4: "a"}, baz=None, allow_none=True)
    reporter.type_check_all(CODE, int, feed=LazyFeed.from_iterable([1, 2]))
    assert channel.lines == []


def test_path_checks(rec, tmp_path):
    channel, reporter = rec
    file = tmp_path / "f.txt"
    file.write_text("x")
    (tmp_path / "link").symlink_to(file)
    (tmp_path / "dangling").symlink_to(tmp_path / "gone")
    reporter.file_check(CODE)
    reporter.dir_check(CODE)
    reporter.file_check(CODE, str(file), str(tmp_path / "link"))
    reporter.dir_check(CODE, str(tmp_path))
    cases = [
        (reporter.file_check, tmp_path / "missing", FileNotFoundError, "File path `{}` does not exist"),
        (reporter.file_check, tmp_path / "dangling", FileNotFoundError, "File path `{}` does not exist"),
        (reporter.file_check, tmp_path, FileNotFoundError, "Path `{}` is not a file"),
        (reporter.dir_check, tmp_path / "missing", FileNotFoundError, "Directory path `{}` does not exist"),
        (reporter.dir_check, file, NotADirectoryError, "Path `{}` is not a directory"),
    ]
    for check, path, exc, text in cases:
        good = file if check == reporter.file_check else tmp_path  # passes, then the bad one
        with pytest.raises(exc) as info:
            check(CODE, str(good), str(path))
        assert type(info.value) is exc and str(info.value) == text.format(path)
    assert len(channel.lines) == len(cases)


def test_checks_off_silences_checks_but_not_log_raise(rec, checks_off):
    channel, reporter = rec
    reporter.value_check(CODE, False, "{}")
    reporter.type_check(CODE)
    reporter.type_check_all(CODE, int, foo="s")
    reporter.file_check(CODE, "/no/such/file")
    reporter.dir_check(CODE, "/no/such/dir")
    assert channel.lines == []
    with pytest.raises(ValueError):
        reporter.log_raise(CODE, ValueError("always"))
    assert len(channel.lines) == 1


def test_real_channel_writes_the_code_with_the_line(coded_lines):
    reporter = fault_reporter.get(chanlog.use_channel("DATSTRM"))
    with pytest.raises(ValueError):
        reporter("<COR59884427E>", ValueError("100% wrong {}"))
    assert coded_lines() == [("<COR59884427E>", "exception raised: ValueError('100% wrong {}')")]

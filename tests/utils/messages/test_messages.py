"""Message catalogue, message lookup and formatting, locale choice and the library logger."""

import ast
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import quilta_ts_libs
from quilta_ts_libs.utils.messages import messages
from quilta_ts_libs.utils.messages.locale_choice import LocaleChoice
from quilta_ts_libs.utils.messages.messages import (
    Messages,
    get_message_dict,
    replace_args_in_message,
)

# Number of positional arguments each code receives from its callers, after None and bare
# Exception arguments are left out. For the codes raised inside this package the call sites
# are read from the source below and must agree with this table.
ARITY = {
    "QUILTATSLIBS0001E": 1, "QUILTATSLIBS0002E": 1, "QUILTATSLIBS0003E": 1,
    "QUILTATSLIBS0004E": 0, "QUILTATSLIBS0005E": 1, "QUILTATSLIBS0006E": 2,
    "QUILTATSLIBS0007E": 0, "QUILTATSLIBS0008E": 0, "QUILTATSLIBS0009E": 0,
    "QUILTATSLIBS0010E": 0, "QUILTATSLIBS0011E": 1, "QUILTATSLIBS0012E": 0,
    "QUILTATSLIBS0013E": 0, "QUILTATSLIBS0014E": 0, "QUILTATSLIBS0015E": 0,
    "QUILTATSLIBS0016E": 0, "QUILTATSLIBS0017E": 0, "QUILTATSLIBS0018E": 2,
    "QUILTATSLIBS0019E": 0, "QUILTATSLIBS0020E": 0, "QUILTATSLIBS0024E": 0,
    "QUILTATSLIBS0025E": 0, "QUILTATSLIBS0027E": 0, "QUILTATSLIBS0028E": 0,
    "QUILTATSLIBS0029E": 3, "QUILTATSLIBS0030E": 1, "QUILTATSLIBS0031E": 1,
    "QUILTATSLIBS0032E": 0, "QUILTATSLIBS0033E": 1, "QUILTATSLIBS0034E": 1,
    "QUILTATSLIBS0035E": 0, "QUILTATSLIBS0036E": 1, "QUILTATSLIBS0037E": 0,
    "QUILTATSLIBS0038E": 0, "QUILTATSLIBS0039E": 0, "QUILTATSLIBS0040E": 0,
    "QUILTATSLIBS0041E": 0, "QUILTATSLIBS0042E": 0, "QUILTATSLIBS0043E": 0,
    "QUILTATSLIBS0044E": 0, "QUILTATSLIBS0045E": 0, "QUILTATSLIBS0046E": 1,
    "QUILTATSLIBS0047E": 2, "QUILTATSLIBS0048E": 2, "QUILTATSLIBS0049E": 0,
    "QUILTATSLIBS0050E": 0, "QUILTATSLIBS0051E": 0, "QUILTATSLIBS0052E": 0,
    "QUILTATSLIBS0053E": 0, "QUILTATSLIBS0054E": 1, "QUILTATSLIBS0055E": 1,
    "QUILTATSLIBS0056E": 0, "QUILTATSLIBS0057E": 0, "QUILTATSLIBS0058E": 0,
    "QUILTATSLIBS0059E": 0, "QUILTATSLIBS0060E": 3, "QUILTATSLIBS0061E": 0,
    "QUILTATSLIBS0062E": 0, "QUILTATSLIBS0063E": 0, "QUILTATSLIBS0064E": 0,
    "QUILTATSLIBS0066E": 0, "QUILTATSLIBS0067E": 0, "QUILTATSLIBS0068E": 2,
    "QUILTATSLIBS0069E": 0, "QUILTATSLIBS0070E": 2, "QUILTATSLIBS0071E": 2,
    "QUILTATSLIBS0072E": 2, "QUILTATSLIBS0073E": 3, "QUILTATSLIBS0074E": 2,
    "QUILTATSLIBS0075E": 0, "QUILTATSLIBS0076E": 2, "QUILTATSLIBS0077E": 1,
    "QUILTATSLIBS0081E": 2, "QUILTATSLIBS0082E": 2, "QUILTATSLIBS0084E": 1,
    "QUILTATSLIBS0086E": 0, "QUILTATSLIBS0087E": 0, "QUILTATSLIBS0090E": 0,
    "QUILTATSLIBS0091E": 1, "QUILTATSLIBS0092E": 2, "QUILTATSLIBS0093E": 2,
    "QUILTATSLIBS0094E": 0, "QUILTATSLIBS0095E": 1, "QUILTATSLIBS0096E": 1,
    "QUILTATSLIBS0097E": 2, "QUILTATSLIBS0098E": 2, "QUILTATSLIBS0101E": 3,
    "QUILTATSLIBS0102E": 2, "QUILTATSLIBS0103E": 2, "QUILTATSLIBS0106E": 0, "QUILTATSLIBS0112E": 4, "QUILTATSLIBS0113E": 4,
    "QUILTATSLIBS0001W": 0, "QUILTATSLIBS0002W": 0, "QUILTATSLIBS0003W": 0,
    "QUILTATSLIBS0004W": 1, "QUILTATSLIBS0005W": 1, "QUILTATSLIBS0006W": 0,
    "QUILTATSLIBS0007W": 0, "QUILTATSLIBS0008W": 2, "QUILTATSLIBS0010W": 0,
    "QUILTATSLIBS0011W": 0, "QUILTATSLIBS0012W": 3, "QUILTATSLIBS0013W": 2,
    "QUILTATSLIBS0014W": 2, "QUILTATSLIBS0015W": 3,
    "QUILTATS0029E": 1, "QUILTATS0072E": 0,
}

# Call-site arguments that are None by design and therefore never reach the text: the
# positions (among the message arguments) that the text is not asked to show.
ABSENT_BY_DESIGN = {
    # "one third" only for an exact fraction limit; the limit in use is a float
    "QUILTATSLIBS0006W": {0},
}

# Helpers that take positional arguments of their own before the message arguments.
LEADING_ARGS = {"_warn": 1}  # the caller's warning list

CODE_PATTERN = re.compile(r"QUILTATS(LIBS)?\d{4}[EW]")


def _ranges(*spans):
    return [n for a, b in spans for n in range(a, b + 1)]


EXPECTED_CODES = (
    {
        f"QUILTATSLIBS{n:04d}E"
        for n in _ranges((1, 20), (24, 25), (27, 64), (66, 77), (81, 82), (84, 84),
                         (86, 87), (90, 98), (101, 103), (106, 106), (112, 113))
    }
    | {f"QUILTATSLIBS{n:04d}W" for n in _ranges((1, 8), (10, 15))}
    | {"QUILTATS0029E", "QUILTATS0072E"}
)

CATALOGUE_PATH = os.path.join(os.path.dirname(messages.__file__), "messages_en.json")
PLACEHOLDER = re.compile(r"\{(\d+)\}")


def _catalogue():
    with open(CATALOGUE_PATH) as handle:
        return json.load(handle)


def test_catalogue_holds_each_code_in_use_once():
    entries = _catalogue()
    codes = [entry["code"] for entry in entries]
    assert len(codes) == len(set(codes)) == 108
    assert set(codes) == EXPECTED_CODES == set(ARITY)
    assert messages.MESSAGE_DICT == {entry["code"]: entry["message"] for entry in entries}
    for text in messages.MESSAGE_DICT.values():
        # printf-style conversions would be applied to texts without "{0}"
        assert "%" not in text


@pytest.mark.parametrize("code", sorted(ARITY))
def test_each_code_formats_with_its_callers_arguments(code):
    text = messages.MESSAGE_DICT[code]
    assert text.startswith(code + ": ") and len(text) > len(code) + 10
    arity = ARITY[code]
    # the text uses exactly the placeholders {0} .. {arity-1}
    assert {int(n) for n in PLACEHOLDER.findall(text)} == set(range(arity))

    args = tuple(f"<arg{i}>" for i in range(arity))
    result = Messages.get_message(*args, message_id=code)
    assert result.startswith(code + ": ")
    assert not PLACEHOLDER.search(result)
    for arg in args:
        assert arg in result
    if arity == 0:
        assert result == text


def _call_sites():
    """Every call in the package source that names a message code as a constant: the code,
    the number of message arguments the call passes, and where it is."""
    package = pathlib.Path(quilta_ts_libs.__file__).parent
    sites = []
    for path in sorted(package.rglob("*.py")):
        for node in ast.walk(ast.parse(path.read_text(), str(path))):
            if not isinstance(node, ast.Call):
                continue
            where = f"{path.relative_to(package)}:{node.lineno}"
            for i, arg in enumerate(node.args):
                if isinstance(arg, ast.Constant) and CODE_PATTERN.fullmatch(str(arg.value)):
                    sites.append((arg.value, node.args[i + 1:], where))
            for keyword in node.keywords:
                value = keyword.value
                if isinstance(value, ast.Constant) and CODE_PATTERN.fullmatch(str(value.value)):
                    skip = LEADING_ARGS.get(ast.unparse(node.func), 0)
                    sites.append((value.value, node.args[skip:], where))
    return sites


CALL_SITES = _call_sites()


def test_call_site_scan_finds_the_raising_code():
    codes = {code for code, _, _ in CALL_SITES}
    assert {"QUILTATSLIBS0068E", "QUILTATSLIBS0073E", "QUILTATSLIBS0103E",
            "QUILTATSLIBS0006W", "QUILTATSLIBS0001E"} <= codes
    assert codes <= set(ARITY)


@pytest.mark.parametrize("code, args, where", CALL_SITES, ids=[w for _, _, w in CALL_SITES])
def test_each_call_site_argument_is_shown(code, args, where):
    assert not any(isinstance(a, (ast.Starred, ast.keyword)) for a in args), where
    absent = ABSENT_BY_DESIGN.get(code, set())
    assert all(i < len(args) for i in absent)
    # the text has a place for every argument that can reach it
    assert len(args) - len(absent) == ARITY[code], where
    markers = [None if i in absent else f"<arg{i}>" for i in range(len(args))]
    result = Messages.get_message(*markers, message_id=code)
    assert result.startswith(code + ": ") and not PLACEHOLDER.search(result), where
    for marker in markers:
        if marker is not None:
            assert marker in result, (where, result)


@pytest.fixture
def catalogue(monkeypatch):
    """Replace the loaded catalogue by a small one for the lookup and formatting cases."""
    texts = {
        "T0": "value {0}",
        "T01": "{0} and {1}",
        "PF": "value %s",
        "PLAIN": "no fields",
        "EMPTY": "",
    }
    monkeypatch.setattr(messages, "MESSAGE_DICT", texts)
    return texts


def test_lookup_and_argument_filling(catalogue):
    get = Messages.get_message
    assert get(message_id="UNKNOWN") is None
    assert get(1, None, message_id="UNKNOWN") is None
    assert get(message_id="T0") == "value {0}"  # no arguments: text as stored
    assert get("x", message_id="T0") == "value x"
    assert get(None, "x", message_id="T0") == "value x"
    assert get(Exception("dropped"), 7, message_id="T0") == "value 7"
    assert get(ValueError("kept"), 7, message_id="T01") == "kept and 7"
    assert get(None, 1, None, 2, message_id="T01") == "1 and 2"
    assert get("x", "surplus", message_id="T0") == "value x"
    assert get(3, message_id="PF") == "value 3"  # printf-style without "{0}"
    assert get(message_id="PLAIN") == "no fields"
    assert get(None, message_id="PLAIN") == "no fields"  # nothing left: no conversion needed
    assert get(1, 2, message_id="EMPTY") == ""


@pytest.mark.parametrize(
    "code, args, error",
    [
        ("T0", (None,), IndexError),  # {0} with every argument left out
        ("T01", ("only one",), IndexError),
        ("PLAIN", ("x",), TypeError),  # neither "{0}" nor a conversion
        ("PF", (1, 2), TypeError),
        ("PF", (None,), TypeError),
    ],
)
def test_arguments_that_do_not_fit_raise(catalogue, code, args, error):
    with pytest.raises(error):
        Messages.get_message(*args, message_id=code)


def test_message_id_is_required():
    with pytest.raises(TypeError):
        Messages.get_message("x")


def test_replace_args_in_message_directly():
    assert replace_args_in_message("{0}") == "{0}"
    assert replace_args_in_message("a {{0}} {0}", 5) == "a {0} 5"
    assert replace_args_in_message("100%% of %d", 3) == "100% of 3"


def _write(folder, locale, content):
    (folder / f"messages_{locale}.json").write_text(content)


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.setattr(messages, "_CATALOGUE_DIR", str(tmp_path))
    return tmp_path


def _entries(*pairs):
    return json.dumps([{"code": code, "message": text} for code, text in pairs])


def test_load_keeps_later_duplicate_and_ignores_extra_members(folder):
    content = json.dumps([
        {"code": "A", "message": "first", "note": "ignored"},
        {"code": "B", "message": "b"},
        {"code": "A", "message": "second"},
    ])
    _write(folder, "en", content)
    assert get_message_dict("en") == {"A": "second", "B": "b"}


@pytest.mark.parametrize("content", ["[]", "{}", '""'])
def test_empty_catalogue_gives_empty_dictionary(folder, content):
    _write(folder, "en", content)
    assert get_message_dict("en") == {}


def test_missing_or_malformed_locale_falls_back_to_en(folder):
    _write(folder, "en", _entries(("A", "english")))
    assert get_message_dict("xx") == {"A": "english"}
    _write(folder, "xx", "[{not json")
    assert get_message_dict("xx") == {"A": "english"}
    _write(folder, "xx", _entries(("A", "other")))
    assert get_message_dict("xx") == {"A": "other"}


@pytest.mark.parametrize("locale", ["en", "xx"])
def test_missing_en_catalogue_raises_load_error(folder, monkeypatch, locale):
    opened = []

    def counting_open(path, *args, **kwargs):
        opened.append(os.path.basename(path))
        return open(path, *args, **kwargs)

    monkeypatch.setattr(messages, "open", counting_open, raising=False)
    expected = (
        f"An error occurred while trying to load the message json file for the {locale} "
        "locale. Please ensure that the json file exists and is placed in the appropriate folder"
    )
    with pytest.raises(Exception, match=re.escape(expected) + "$"):
        get_message_dict(locale)
    assert opened == [f"messages_{locale}.json", "messages_en.json"]


def test_broken_element_in_asked_locale_escapes_but_in_fallback_gives_load_error(folder):
    _write(folder, "en", json.dumps([{"code": "A"}]))
    with pytest.raises(KeyError):
        get_message_dict("en")
    with pytest.raises(Exception, match="message json file for the xx locale"):
        get_message_dict("xx")
    _write(folder, "en", json.dumps(["not an object"]))
    with pytest.raises(TypeError):
        get_message_dict("en")


def test_locale_choice():
    assert LocaleChoice.get_language() == "en"
    assert LocaleChoice().get_language() == "en"
    with pytest.raises(TypeError):
        LocaleChoice.get_language("de")


_SRC_DIR = os.path.dirname(os.path.dirname(os.path.abspath(quilta_ts_libs.__file__)))

_LOG_SCRIPT_FRESH = """
import logging
from quilta_ts_libs.utils.logs import tslogger
assert tslogger is logging.getLogger("quilta-ts-libs")
assert tslogger.level == logging.DEBUG
assert logging.getLogger().level == logging.WARNING
tslogger.debug("first record")
"""

_LOG_SCRIPT_CONFIGURED = """
import logging, sys
logging.basicConfig(stream=sys.stderr, format="OWN %(levelname)s %(message)s")
from quilta_ts_libs.utils.logs import tslogger
assert len(logging.getLogger().handlers) == 1
tslogger.debug("first record")
"""


def _run(script):
    env = dict(os.environ, PYTHONPATH=_SRC_DIR)
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True
    )
    return done.stdout, done.stderr


def test_debug_record_reaches_stderr_in_library_format():
    stdout, stderr = _run(_LOG_SCRIPT_FRESH)
    assert stdout == ""
    pattern = (
        r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - quilta-ts-libs - DEBUG - first record\n"
    )
    assert re.fullmatch(pattern, stderr), stderr


def test_existing_root_output_is_kept():
    _, stderr = _run(_LOG_SCRIPT_CONFIGURED)
    assert stderr == "OWN DEBUG first record\n"

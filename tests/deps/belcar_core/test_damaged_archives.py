"""A damaged saved-module archive fails with an error that names it and what is wrong with it,
in every form a load takes (an archive path, its bytes, a BytesIO; a directory where the damage
lies in a file of it), and never names the temporary folder it was unpacked into."""

import io
import os
import re
import zipfile

import numpy as np
import pytest

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_ts.blocks import transformers as BT

PICKLE = "artifacts/model.pkl"


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """(directory of a saved scaler block, {member: bytes} of its archive)."""
    folder = tmp_path_factory.mktemp("saved") / "m"
    block = BT.TSMinMaxScaler(feature_columns=[0, 1], target_columns=[0])
    block.fit(np.random.default_rng(0).normal(size=(30, 2)))
    block.save(str(folder))
    members = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                members[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    assert set(members) == {"config.yml", PICKLE}
    return folder, members


def zipped(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return buf.getvalue()


def flipped(data, rng):
    """`data` with one byte inverted inside the compressed data of a member."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        info = archive.infolist()[rng.integers(len(archive.infolist()))]
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    out = bytearray(data)
    out[start + rng.integers(max(info.compress_size - 1, 1))] ^= 0xFF
    return bytes(out)


def forms(tmp_path, data):
    """The forms a load takes for the archive bytes `data`."""
    path = tmp_path / "model.zip"
    path.write_bytes(data)
    return {"path": (str(path), "`{}`".format(path)), "bytes": (data, "given in memory"),
            "BytesIO": (io.BytesIO(data), "given in memory")}


def assert_names_no_gone_path(message):
    for token in re.findall(r"(?<![\w.])/[^\s`'\"()]+", message):
        assert os.path.exists(token.rstrip(".,:;")), (token, message)


def test_a_sound_archive_loads_in_every_form(saved, tmp_path):
    _, members = saved
    for value, _ in forms(tmp_path, zipped(members)).values():
        assert isinstance(belcar_core.load(value), BT.TSMinMaxScaler)


def test_archives_cut_short_are_said_to_be(saved, tmp_path):
    _, members = saved
    data = zipped(members)
    rng = np.random.default_rng(1)
    for cut in rng.integers(4, len(data) - 1, size=6):
        for form, (value, label) in forms(tmp_path, data[:cut]).items():
            kind = FileNotFoundError if form == "path" else TypeError
            with pytest.raises(kind) as info:
                belcar_core.load(value)
            message = str(info.value)
            assert label in message and "cut short" in message and "zip archive" in message, message
            if form != "path":
                assert "{} ({} bytes)".format(form, cut) in message and "type check" not in message


def test_flipped_bytes_name_the_archive_and_the_member(saved, tmp_path):
    _, members = saved
    data = zipped(members)
    rng = np.random.default_rng(2)
    for _ in range(8):
        damaged = flipped(data, rng)
        for value, label in forms(tmp_path, damaged).values():
            with pytest.raises(zipfile.BadZipFile) as info:
                belcar_core.load(value)
            message = str(info.value)
            assert label in message and "is damaged" in message, message
            assert re.search(r"member `({}|config.yml)`".format(re.escape(PICKLE)), message), message


@pytest.mark.parametrize("text, fault", [
    (b"quilta_ts_libs_version: 0.1.0\nblock_id: [1, 2\n  model_binary: {", "is not valid YAML"),
    (b"created: '2020-01-01 10:", "is not valid YAML"),
    (b"\x00\xff\xfe\x01 not text", "is not UTF-8 text"),
    (b"- block_id\n- model_binary\n", "holds no mapping"),
])
def test_a_broken_config_names_the_archive(saved, tmp_path, text, fault):
    _, members = saved
    for value, label in forms(tmp_path, zipped(dict(members, **{"config.yml": text}))).values():
        with pytest.raises(ValueError) as info:
            belcar_core.load(value)
        message = str(info.value)
        assert label in message and "config.yml" in message and fault in message, message
        assert_names_no_gone_path(message)


def test_a_garbage_pickle_names_the_archive_and_the_file(saved, tmp_path):
    folder, members = saved
    real = members[PICKLE]
    rng = np.random.default_rng(3)
    garbage = [b"", b"garbage, not a pickle"] + [real[:cut] for cut in rng.integers(1, len(real) - 1, size=4)]
    for data in garbage:
        for value, label in forms(tmp_path, zipped(dict(members, **{PICKLE: data}))).values():
            with pytest.raises(ValueError) as info:
                belcar_core.load(value)
            message = str(info.value)
            assert label in message and "`{}` cannot be read back".format(PICKLE) in message, message
            assert_names_no_gone_path(message)
    # the same damage in a saved directory names the directory and the file
    (folder / PICKLE).write_bytes(real[: len(real) // 2])
    try:
        with pytest.raises(ValueError) as info:
            belcar_core.load(str(folder))
        assert "`{}`".format(folder) in str(info.value) and PICKLE in str(info.value)
    finally:
        (folder / PICKLE).write_bytes(real)


def _broken_members(members, rng):
    """(label, members of an archive with one broken file) over generated damage."""
    real = members[PICKLE]
    cases = [("garbage pickle", dict(members, **{PICKLE: b"garbage, not a pickle"})),
             ("empty pickle", dict(members, **{PICKLE: b""}))]
    cases += [("cut pickle", dict(members, **{PICKLE: real[:cut]})) for cut in rng.integers(1, len(real) - 1, 4)]
    cases += [("broken yaml", dict(members, **{"config.yml": text})) for text in (
        b"quilta_ts_libs_version: 0.1.0\nblock_id: [1, 2\n  model_binary: {", b"created: '2020-01-01 10:",
        b"a: b: c", b"\t- tab")]
    cases.append(("not UTF-8", dict(members, **{"config.yml": b"\x00\xff\xfe\x01 not text"})))
    return cases


def test_a_broken_file_is_caught_as_its_reader_s_error(saved, tmp_path):
    # code that catches the reader's error around a load (yaml.YAMLError, pickle.UnpicklingError)
    # still catches it: the coded error is of the reader's class too, the reader's error its cause
    import pickle

    import yaml

    _, members = saved
    seen = set()
    for label, broken in _broken_members(members, np.random.default_rng(4)):
        for value, shown in forms(tmp_path, zipped(broken)).values():
            with pytest.raises(ValueError) as info:
                belcar_core.load(value)
            raised, cause = info.value, info.value.__cause__
            assert cause is not None
            assert isinstance(raised, type(cause)), (label, type(raised).__mro__, type(cause))
            assert shown in str(raised) and type(cause).__name__ in str(raised)
            seen.add(type(cause).__name__)
            if label == "broken yaml":
                assert isinstance(raised, yaml.YAMLError)
            if label == "garbage pickle":
                assert isinstance(raised, pickle.UnpicklingError)
            # the reader's fields, those its class keeps outside the instance's dictionary too
            # (a UnicodeDecodeError's encoding, object, positions, reason), as on the reader's error
            for field in ("encoding", "object", "start", "end", "reason", "problem", "problem_mark", "context",
                          "msg", "doc", "pos", "lineno", "colno"):
                if hasattr(cause, field):
                    assert repr(getattr(raised, field)) == repr(getattr(cause, field)), (label, field)
            # the same error again after a pickle (a worker process hands it on)
            again = pickle.loads(pickle.dumps(raised))
            assert type(again) is type(raised) and str(again) == str(raised) and again.detail == raised.detail
            if isinstance(cause, UnicodeError):
                assert (again.encoding, again.object, again.start, again.end, again.reason) == (
                    cause.encoding, cause.object, cause.start, cause.end, cause.reason)
    assert {"UnpicklingError", "EOFError", "UnicodeDecodeError", "ScannerError", "ParserError"} <= seen, seen

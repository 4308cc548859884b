"""File and directory sources: text lines, CSV records, incremental JSON arrays, the pick by
extension, and directories of files; every pass reopens the source."""

import decimal
import json
import os
import tracemalloc

import pytest

from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed


class Sub(LazyFeed):
    pass


def items(stream):
    return [x for x in stream]


def write(path, data):
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return str(path)


@pytest.mark.parametrize("data, expected", [
    (b"a\r\nb\rc\n\nlast", ["a", "b", "c", "", "last"]),
    (b"trail  \t\nx", ["trail  \t", "x"]),
    (b"", []),
    ("\ufeffbom\n".encode("utf-8"), ["\ufeffbom"]),
])
def test_from_txt_lines(tmp_path, data, expected):
    stream = Sub.from_txt(write(tmp_path / "f.txt", data))
    assert type(stream) is Sub
    assert items(stream) == expected and items(stream) == expected


@pytest.mark.parametrize("data, args, kwargs, expected", [
    ("h1,h2\na,b\n\n\"x,y\",\"q\"\"\"\n", (), {"skip": 1}, [["a", "b"], [], ["x,y", 'q"']]),
    ("a,b\r\n\"multi\r\nline\",c\n", (), {}, [["a", "b"], ["multi\nline", "c"]]),
    ("a;b\n", (), {"delimiter": ";"}, [["a", "b"]]),
    ("a\nb\n", (), {"skip": 5}, []),
    ("a\nb\n", (), {"skip": -1}, [["a"], ["b"]]),
    ("a\tb\n", ("excel-tab",), {}, [["a", "b"]]),
    ("a, b\n", (), {"skipinitialspace": True}, [["a", "b"]]),
])
def test_from_csv_records(tmp_path, data, args, kwargs, expected):
    stream = LazyFeed.from_csv(write(tmp_path / "f.csv", data), *args, **kwargs)
    assert items(stream) == expected and items(stream) == expected


def test_from_csv_hands_a_positional_number_to_the_reader(tmp_path):
    stream = LazyFeed.from_csv(write(tmp_path / "f.csv", "h\nx\n"), 1)
    assert stream.generator_args == (1,)
    assert items(stream) == [["h"], ["x"]]  # 1 went to the reader as its dialect; nothing dropped


def test_from_csv_checks_the_path_even_with_checks_off(tmp_path, coded_lines, checks_off):
    for path in (tmp_path, tmp_path / "missing.csv"):
        with pytest.raises(FileNotFoundError) as info:
            LazyFeed.from_csv(str(path))
        assert str(info.value) == f"csv filename `{path}` does not exist or is not a regular file."
    assert [code for code, _ in coded_lines()] == ["<COR82308234E>"] * 2


def test_from_json_array_parses_elements_exactly_and_logs_their_indices(tmp_path, caplog):
    caplog.set_level(1, logger="quilta_ts_libs.belcar.DATSTRM")
    path = write(tmp_path / "a.json", '[{"k": [1, 2]}, 0.1, [true, null], "s", 12, 1e400]')
    expected = [{"k": [1, 2]}, decimal.Decimal("0.1"), [True, None], "s", 12, decimal.Decimal("1e400")]
    got = items(LazyFeed.from_json_array(path))
    assert got == expected and type(got[1]) is decimal.Decimal and type(got[4]) is int
    indices = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Loading object")]
    assert indices == [f"Loading object index {i}" for i in range(6)]
    assert f"Loading JSON array file: {path}" in caplog.messages


@pytest.mark.parametrize("data, expected", [
    ('{"other": [1]}', []),
    ('{"item": {"x": 1}}', [{"x": 1}]),
    ('5', []),
    ('[]', []),
])
def test_from_json_array_other_top_levels(tmp_path, data, expected):
    assert items(LazyFeed.from_json_array(write(tmp_path / "a.json", data))) == expected


@pytest.mark.parametrize("data, before", [('[{"a": 1}, {"b"', [{"a": 1}]), ("", []), ("[1, }", [1])])
def test_from_json_array_broken_documents(tmp_path, coded_lines, data, before):
    path = write(tmp_path / "a.json", data)
    stream = LazyFeed.from_json_array(path)
    for _ in range(2):
        got = []
        with pytest.raises(ValueError) as info:
            for x in stream:
                got.append(x)
        assert got == before and str(info.value) == f"Invalid JSON object in `{path}`"
    assert [code for code, _ in coded_lines()] == ["<COR85596551E>"] * 2


def test_from_json_array_streams_in_bounded_memory(tmp_path):
    path = tmp_path / "big.json"
    row = {"id": 123456, "text": "x" * 200, "values": list(range(20))}
    with open(path, "w") as f:
        f.write("[" + ",".join(json.dumps(row) for _ in range(12000)) + "]")
    size = os.path.getsize(path)  # a few MB
    tracemalloc.start()
    try:
        count = 0
        for element in LazyFeed.from_json_array(str(path)):
            count += 1
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert count == 12000 and peak < size / 8


@pytest.mark.parametrize("name, kind", [
    ("d.JSON", "json"), ("d.Csv", "csv"), ("d.jsonl", "txt"), ("d.json.gz", "txt"),
    ("noext", "txt"), (".json", "txt"),
])
def test_from_file_picks_by_extension(tmp_path, caplog, name, kind):
    caplog.set_level(1, logger="quilta_ts_libs.belcar.DATSTRM")
    path = write(tmp_path / name, '["h,x"]\n')
    stream = Sub.from_file(path)
    assert type(stream) is LazyFeed
    assert items(stream) == {"json": ["h,x"], "csv": [['["h', 'x"]']], "txt": ['["h,x"]']}[kind]
    text = {"json": f"Detected .json extension, loading {path} as a json file",
            "csv": f"Detected .csv extension, loading {path} as a csv file",
            "txt": f"Loading {path} as a raw text file"}[kind]
    assert text in caplog.messages


def test_from_file_wants_a_string(tmp_path, coded_lines):
    for value in (None, tmp_path / "x.txt"):
        with pytest.raises(TypeError):
            LazyFeed.from_file(value)
    assert coded_lines() == []


def test_file_sources_check_at_the_call_and_reopen_at_every_pass(tmp_path, coded_lines):
    for method, code in ((LazyFeed.from_txt, "<COR79693043E>"), (LazyFeed.from_json_array, "<COR39609575E>")):
        with pytest.raises(FileNotFoundError, match="does not exist"):
            method(str(tmp_path / "missing"))
        assert coded_lines()[-1][0] == code
    path = tmp_path / "f.txt"
    write(path, "one\n")
    stream = LazyFeed.from_txt(str(path))
    assert items(stream) == ["one"]
    write(path, "one\ntwo\n")
    assert items(stream) == ["one", "two"]
    os.remove(path)
    n = len(coded_lines())
    with pytest.raises(FileNotFoundError):
        items(stream)
    assert len(coded_lines()) == n


def test_an_abandoned_pass_closes_its_file(tmp_path):
    stream = LazyFeed.from_txt(write(tmp_path / "f.txt", "a\nb\n"))
    it = iter(stream)
    next(it)
    frame_file = it.gi_frame.f_locals["f"]
    it.close()
    assert frame_file.closed


def make_collection(root):
    (root / "a.txt").write_text("text of a")
    (root / "b.TXT").write_text("upper")
    (root / ".hidden.txt").write_text("hidden")
    (root / "sub").mkdir()
    (root / "sub" / "c.txt").write_text("nested")
    return str(root)


def test_txt_collection_takes_matching_files_directly_inside(tmp_path):
    stream = Sub.from_txt_collection(make_collection(tmp_path))
    assert type(stream) is Sub and items(stream) == ["text of a"]
    assert len(stream) == 1
    (tmp_path / "0.txt").write_text("new")
    assert items(stream) == ["new", "text of a"] and len(stream) == 1  # sorted, count kept


def test_collection_names_are_literal_and_the_order_is_sorted(tmp_path):
    root = tmp_path / "data[1]"
    root.mkdir()
    (tmp_path / "data1").mkdir()
    (tmp_path / "data1" / "wrong.txt").write_text("wrong")
    for name in ("c", "a", "b"):
        (root / f"{name}.txt").write_text(name)
    assert items(LazyFeed.from_txt_collection(str(root))) == ["a", "b", "c"]


@pytest.mark.parametrize("extension, names", [(".txt", ["x..txt"]), ("", ["y."])])
def test_collection_extension_is_taken_as_written(tmp_path, extension, names):
    for name in ("x..txt", "y.", "z.txt"):
        (tmp_path / name).write_text(name)
    assert items(LazyFeed.from_txt_collection(str(tmp_path), extension)) == names


def test_json_collection_and_loader_failures(tmp_path):
    (tmp_path / "a.json").write_text('{"a": 1}')
    (tmp_path / "b.json").write_text("[1, 2]")
    (tmp_path / "more.json").mkdir()
    stream = Sub.from_json_collection(str(tmp_path))
    got = []
    with pytest.raises(IsADirectoryError):
        for x in stream:
            got.append(x)
    assert type(stream) is Sub and got == [{"a": 1}, [1, 2]]
    assert items(Sub._from_collection(str(tmp_path), "json", os.path.basename)) == ["a.json", "b.json", "more.json"]


def test_collection_path_checks(tmp_path, coded_lines):
    file = tmp_path / "f.txt"
    file.write_text("x")
    with pytest.raises(FileNotFoundError, match="^Could not find text collection directory `.*missing`$"):
        LazyFeed.from_json_collection(str(tmp_path / "missing"))
    with pytest.raises(NotADirectoryError, match="^Text collection path `.*f.txt` is not a directory$"):
        LazyFeed.from_txt_collection(str(file))
    assert [code for code, _ in coded_lines()] == ["<COR82306771E>", "<COR82306849E>"]
    empty = tmp_path / "empty"
    empty.mkdir()
    assert len(LazyFeed.from_txt_collection(str(empty))) == 0

"""Benchmark corpora: directory trees of text and HTML files, JSON-lines files, the pick by
path, and the throughput rates."""

import json

import pytest

from quilta_ts_libs.deps.belcar_core.toolkit import throughput_rates as rates
from quilta_ts_libs.deps.belcar_core.toolkit.performance import text_bench_corpus
from quilta_ts_libs.deps.belcar_core.toolkit.performance.bench_corpus import bench_corpus_iter
from quilta_ts_libs.deps.belcar_core.toolkit.performance.json_bench_corpus import JsonDataIterator
from quilta_ts_libs.deps.belcar_core.toolkit.performance.text_bench_corpus import TextDirIterator


def test_text_corpus_walks_the_tree_top_down(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"alpha\r\nbeta\rgamma")
    (tmp_path / "b.html").write_bytes(b"<p>caf\xc3\xa9 \xff</p>")
    (tmp_path / "c.md").write_text("skip")
    (tmp_path / "UP.TXT").write_text("skip")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "d.txt").write_text("")
    (tmp_path / "link").symlink_to(tmp_path / "sub")
    corpus = bench_corpus_iter(str(tmp_path))
    assert isinstance(corpus, TextDirIterator) and len(corpus) == 3
    texts = list(corpus)
    assert sorted(texts[:2]) == ["<p>café </p>", "alpha\nbeta\ngamma"] and texts[2] == ""
    assert len(corpus) == 3 and list(corpus) == []


def test_text_corpus_extensions_are_read_at_construction(tmp_path, monkeypatch):
    (tmp_path / "a.txt").write_text("a")
    (tmp_path / "b.md").write_text("b")
    monkeypatch.setattr(text_bench_corpus, "TEST_FILE_EXTENSIONS", [".md"])
    assert list(TextDirIterator(str(tmp_path))) == ["b"]
    assert len(TextDirIterator(str(tmp_path / "a.txt"))) == 0


def test_json_lines_corpus(tmp_path):
    path = tmp_path / "corpus.json"
    lines = [{"label": "x", "text": "first"}, {"label": "y"}, {"text": 5}]
    path.write_text("\n".join(json.dumps(line) for line in lines) + "\n")
    corpus = bench_corpus_iter(str(path))
    assert isinstance(corpus, JsonDataIterator) and len(corpus) == 3
    assert list(corpus) == ["first", None, 5] and list(corpus) == []
    path.write_text(json.dumps(lines[0]) + "\n\n")
    corpus = JsonDataIterator(str(path))
    assert next(corpus) == "first"
    with pytest.raises(ValueError):
        next(corpus)


def test_bench_corpus_iter_refuses_other_paths(tmp_path):
    with pytest.raises(ValueError, match="^Incorrect test directory. Must be either a directory or a .json file"):
        bench_corpus_iter(str(tmp_path / "x.JSON"))
    with pytest.raises(FileNotFoundError):
        bench_corpus_iter(str(tmp_path / "missing.json"))


def test_rates():
    assert rates.kilo_chars_per_second(1500, 4, 2) == 3.0
    assert rates.kilo_chars_per_second_text("é" * 1500, 4, 2) == 3.0
    assert rates.iterations_per_second(7, 2) == 3.5
    for call in (lambda: rates.kilo_chars_per_second(1, 1, 0), lambda: rates.iterations_per_second(1, 0)):
        with pytest.raises(ZeroDivisionError):
            call()
    with pytest.raises(TypeError):
        rates.kilo_chars_per_second_text(None, 1, 1)

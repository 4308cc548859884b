"""HTML and grid tables: the worked examples, ragged and empty cells, checks in their order."""

import pytest

from quilta_ts_libs.deps.vorn.utils import table_printer
from quilta_ts_libs.deps.vorn.utils.table_printer import tabulate

TH, TD = '<th style="text-align: right;">', '<td style="text-align: right;">'

GRID_CASES = [
    # headers, data, grid lines
    pytest.param(["a", "b"], [[1, 2], [3, 4]],
                 ["+--------+--------+", "|a|b|+========+========+",
                  "|1|2|+---------+---------+", "|3|4|+---------+---------+"], id="worked"),
    pytest.param(["k"], [[1], [2, 3, 4]],
                 ["+--------+", "|k|+========+", "|1|+---------+", "|2|3|4|+---------+"],
                 id="ragged"),
    pytest.param(["a", "b", "c"], [["a", "", "b"]],
                 ["+--------+--------+--------+", "|a|b|c|+========+========+========+",
                  "|a||b|+---------+---------+---------+"], id="empty-middle-cell"),
    pytest.param(["a", "b"], [["", ""]],
                 ["+--------+--------+", "|a|b|+========+========+", "||+---------+---------+"],
                 id="two-empty-cells"),
    pytest.param(["h"], [["x||y"]], ["+--------+", "|h|+========+", "|x|y|+---------+"],
                 id="doubled-bar-in-cell"),
    pytest.param([], [[]], ["+", "+", "+"], id="no-headers"),
]


@pytest.mark.parametrize("headers, data, lines", GRID_CASES)
def test_grid(headers, data, lines):
    assert tabulate(data, headers, "grid") == "".join(line + "\n" for line in lines)


def test_html_worked_example_and_defaults():
    expected = ("<table><thead><tr>" + TH + "a</th>" + TH + "b</th></tr></thead><tbody>"
                "<tr>" + TD + "1</td>" + TD + "2</td></tr>"
                "<tr>" + TD + "3</td>" + TD + "4</td></tr></tbody></table>")
    assert tabulate([[1, 2], [3, 4]], ["a", "b"]) == expected
    assert tabulate([[1, 2], [3, 4]], headers=["a", "b"], tablefmt="html",
                    stralign="anything") == expected
    assert tabulate([[]], []) == "<table><thead><tr></tr></thead><tbody><tr></tr></tbody></table>"


def test_html_writes_user_text_as_text_not_markup():
    out = tabulate([["<script>alert(1)</script>", "a & b"]], ['x"<y', "z"])
    assert "<script>" not in out
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in out and "a &amp; b" in out
    assert TH + "x&quot;&lt;y</th>" in out


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(data=[[1]]), TypeError, "tabulate() missing 1 required positional argument: 'headers'"),
    (dict(data=[[1, 2]], headers=["a"]), ValueError,
     "Length of 'headers' is 1 whereas length of 'data' (1st row) is 2."),
    # The length check comes before the format check.
    (dict(data=[[1, 2]], headers=["a"], tablefmt="csv"), ValueError, "Length of 'headers'"),
    (dict(data=[[1]], headers=["a"], tablefmt="HTML"), Exception,
     "HTML format is currently not supported"),
    (dict(data=[[1]], headers=["a"], tablefmt="Grid"), Exception,
     "Grid format is currently not supported"),
    (dict(data=[], headers=["a"]), IndexError, ""),
])
def test_checks_in_order(kwargs, error, text):
    with pytest.raises(error) as info:
        tabulate(**kwargs)
    assert text in str(info.value)


def test_renderer_reads_the_module_map_on_every_call(monkeypatch):
    slots = dict(table_printer.MAPPING_DICT["html"], rowstart="<tr class='r'>")
    monkeypatch.setitem(table_printer.MAPPING_DICT, "html", slots)
    assert tabulate([[1]], ["a"]).count("<tr class='r'>") == 2
    assert list(table_printer.MAPPING_DICT) == ["html", "grid"]

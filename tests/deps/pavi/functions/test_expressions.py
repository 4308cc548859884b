import math
import operator
import statistics

import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.functions import expressions as X

BIG = 2**62


@pytest.mark.parametrize(
    "build, python",
    [
        (X.add, operator.add),
        (X.sub, operator.sub),
        (X.mul, operator.mul),
        (X.div, operator.truediv),
    ],
)
@pytest.mark.parametrize("a, b", [(7, 2), (7, -2.5), (True, 3), (-4.0, 0.5), (BIG, 3)])
def test_arithmetic_follows_python(build, python, a, b):
    got = build(X.id(), b).evaluate(a)
    want = python(a, b)
    if isinstance(want, int) and not -(2**63) <= want < 2**63:
        want = float(want)  # beyond int64 the engine goes over to doubles
    assert got == pytest.approx(want) and type(got) is type(want)


def test_division_by_zero_is_ieee():
    assert X.div(X.id(), 0).evaluate(1) == math.inf
    assert math.isnan(X.div(X.id(), 0).evaluate(0))


@pytest.mark.parametrize(
    "build, python",
    [(X.lt, operator.lt), (X.lte, operator.le), (X.gt, operator.gt), (X.gte, operator.ge), (X.eq, operator.eq)],
)
@pytest.mark.parametrize("a, b", [(1, 2), (2, 2), (3.5, 2), (True, 1), (-1, -1.0)])
def test_comparisons_follow_python(build, python, a, b):
    assert build(X.id(), b).evaluate(a) is python(a, b)


@pytest.mark.parametrize(
    "value, divisor, expected", [(9, 3, True), (10, 3, False), (7.5, 2.5, True), (5, 0, False), (-9, -1, True)]
)
def test_divisible_by(value, divisor, expected):
    assert X.divisible_by(X.id(), divisor).evaluate(value) is expected


@pytest.mark.parametrize(
    "build, reference",
    [
        (X.abs, abs), (X.exp, math.exp), (X.log, math.log), (X.log10, math.log10), (X.sqrt, math.sqrt),
        (X.sin, math.sin), (X.cos, math.cos), (X.tan, math.tan), (X.asin, math.asin), (X.acos, math.acos),
        (X.atan, math.atan), (X.sinh, math.sinh), (X.cosh, math.cosh), (X.tanh, math.tanh),
    ],
)
def test_math_functions(build, reference):
    assert build(X.id()).evaluate(0.5) == pytest.approx(reference(0.5), rel=1e-15)


@pytest.mark.parametrize(
    "build, reference",
    [
        (X.min, min), (X.max, max), (X.count, len), (X.sum, sum), (X.avg, statistics.fmean),
        (X.stdev, statistics.pstdev), (X.var, statistics.pvariance),
    ],
)
def test_aggregates_over_a_list(build, reference):
    values = [3.0, 1.0, 4.0, 1.5, 9.0]
    assert build(X.id()).evaluate(values) == pytest.approx(reference(values))
    assert build(X.id(1)).evaluate([0, values]) == pytest.approx(reference(values))


def test_aggregates_of_nothing():
    assert X.count(X.id()).evaluate([]) == 0 and X.sum(X.id()).evaluate([]) == 0
    assert math.isnan(X.avg(X.id()).evaluate([])) and math.isnan(X.stdev(X.id()).evaluate([]))


def test_logic_and_null():
    positive = X.gt(X.id(), 0)
    small = X.lt(X.id(), 10)
    assert X.logical_and(positive, small).evaluate(5) is True
    assert X.logical_or(positive, small).evaluate(20) is True
    assert X.logical_not(positive).evaluate(5) is False
    assert positive.evaluate(None) is False  # null is false in comparisons
    assert X.add(X.id(), 1).evaluate(None) is None


@pytest.mark.parametrize(
    "build, value, expected",
    [
        (lambda: X.contains(X.id(), "ell"), "hello", True),
        (lambda: X.starts_with(X.id(), "he"), "hello", True),
        (lambda: X.ends_with(X.id(), "lo"), "help", False),
        (lambda: X.matches(X.id(), "h.*o"), "hello", True),
        (lambda: X.matches(X.id(), "ell"), "hello", False),  # a full match
        (lambda: X.concat([X.id(), "-", X.id()]), "ab", "ab-ab"),
        (lambda: X.concat([]), "ab", ""),
        (lambda: X.eq(X.id(), "ab"), "ab", True),
        (lambda: X.if_then_else(X.gt(X.id(), 0), "pos", "neg"), -1, "neg"),
        (lambda: X.add(X.id(-1), 1), None, None),
    ],
)
def test_string_and_conditional_expressions(build, value, expected):
    assert build().evaluate(value) == expected


def test_indexing_and_attributes():
    assert X.add(X.id(-1), 0).evaluate([1, 2, 3]) == 3
    assert X.add(X.id("a"), 1).evaluate({"a": 2}) == 3
    with pytest.raises(KeyError):
        X.add(X.id("b"), 1).evaluate({"a": 2})
    with pytest.raises(IndexError):
        X.add(X.id(5), 1).evaluate([1])


def test_match_case_takes_the_first_true_case():
    e = X.match_case([X.if_then(X.gt(X.id(), 5), "big"), X.if_then(X.gt(X.id(), 1), "mid")], "small")
    assert [e.evaluate(v) for v in (9, 3, 0)] == ["big", "mid", "small"]
    overlapping = X.match_case([X.if_then(X.gt(X.id(), 1), "first"), X.if_then(X.gt(X.id(), 1), "second")], "none")
    assert overlapping.evaluate(2) == "first"


def test_with_attr_replaces_on_a_copy():
    record = {"a": 1, "b": 2}
    assert X.with_attr("b", X.add(X.id("a"), 10)).evaluate(record) == {"a": 1, "b": 11}
    assert X.with_attr("c", "x").evaluate(record) == {"a": 1, "b": 2, "c": "x"}
    assert record == {"a": 1, "b": 2}


@pytest.mark.parametrize(
    "build",
    [
        lambda: X.logical_not(True),
        lambda: X.logical_and(X.gt(X.id(), 1), 3),
        lambda: X.lt(X.id(), "5"),
        lambda: X.contains(X.id(), 5),
        lambda: X.match_case([1], 2),
        lambda: X.sqrt(X.concat(["a"])),
        lambda: pavi._get_context().packages.time_series.transforms.utils.python.NumberExpressions.add("5", X.id()),
    ],
)
def test_raw_host_values_and_mismatched_types_are_refused(build):
    with pytest.raises(TypeError):
        build()


@pytest.mark.parametrize("a, b", [("a", 1), (1, "a")])
def test_number_string_comparison_raises_at_evaluation(a, b):
    with pytest.raises(TypeError):
        X.lt(X.id(0), X.id(1)).evaluate([a, b])


def test_equals_never_raises():
    assert X.eq(X.id(0), X.id(1)).evaluate(["1", 1]) is False


def test_invalid_pattern_is_a_value_error():
    with pytest.raises(ValueError, match="matches"):
        X.matches(X.id(), "(a")


@pytest.mark.timeout(20)
def test_matching_is_linear_time():
    text = "a" * 100_000 + "!"
    assert X.matches(X.id(), "(a+)+$").evaluate(text) is False
    # A pattern computed per value is compiled on demand.
    assert X.matches(X.id(0), X.id(1)).evaluate([text, "(a+)+!"]) is True


def test_text_form():
    assert str(X.gt(X.id(), 3.0)) == "gt(id(), 3.0)"
    assert str(X.add(X.id("x"), 1)) == "add(id('x'), 1)"


def test_wrappers():
    assert X.id() == (None, None) and X.id(3) == (None, 3)
    assert X._wrap_object_expression((1, 2)) == (1, 2)
    assert X._wrap_double_expression("5") == "5"
    assert X._wrap_string_expression(5) == 5
    with pytest.raises(IndexError):
        X._wrap_object_expression(())
    assert X._wrap_object_expression((None, True)).evaluate([7, 8]) == 8
    assert X._wrap_record_expression((None, 0)).evaluate({0: "z"}) == "z"

"""
main entry point for all time-series expressions (fast lambdas)
"""

from quilta_ts_libs.deps.pavi import _get_context


def id(key=None):  # noqa: A001
    return (None, key)


def logical_not(exp):
    m = getattr(_get_context().packages.time_series.transforms.utils.python.BooleanExpressions, "not_")
    return m(exp)


def logical_and(left_exp, right_exp):
    m = getattr(_get_context().packages.time_series.transforms.utils.python.BooleanExpressions, "and_")
    return m(left_exp, right_exp)


def logical_or(left_exp, right_exp):
    m = getattr(_get_context().packages.time_series.transforms.utils.python.BooleanExpressions, "or_")
    return m(left_exp, right_exp)


def lt(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.lessThan
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def lte(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.lessThanOrEqual
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def gt(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.greaterThan
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def gte(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.greaterThanOrEqual
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def divisible_by(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.divisibleBy
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def contains(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.contains
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def starts_with(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.startsWith
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def ends_with(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.endsWith
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def matches(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.matches
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def eq(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.equals
    return m(_wrap_object_expression(left_exp), _wrap_object_expression(right_exp))


def add(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.add
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def sub(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.subtract
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def div(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.divide
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def mul(left_exp, right_exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.multiply
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def abs(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.abs
    return m(_wrap_double_expression(exp))


def exp(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.exp
    return m(_wrap_double_expression(exp))


def log(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.log
    return m(_wrap_double_expression(exp))


def log10(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.log10
    return m(_wrap_double_expression(exp))


def sqrt(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sqrt
    return m(_wrap_double_expression(exp))


def sin(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sin
    return m(_wrap_double_expression(exp))


def cos(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.cos
    return m(_wrap_double_expression(exp))


def tan(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.tan
    return m(_wrap_double_expression(exp))


def asin(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.asin
    return m(_wrap_double_expression(exp))


def acos(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.acos
    return m(_wrap_double_expression(exp))


def atan(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.atan
    return m(_wrap_double_expression(exp))


def sinh(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sinh
    return m(_wrap_double_expression(exp))


def cosh(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.cosh
    return m(_wrap_double_expression(exp))


def tanh(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.tanh
    return m(_wrap_double_expression(exp))


def min(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.min
    return m(_wrap_object_expression(exp))


def max(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.max
    return m(_wrap_object_expression(exp))


def count(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.count
    return m(_wrap_object_expression(exp))


def sum(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sum
    return m(_wrap_object_expression(exp))


def avg(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.avg
    return m(_wrap_object_expression(exp))


def stdev(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.standardDeviation
    return m(_wrap_object_expression(exp))


def var(exp):
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.variance
    return m(_wrap_object_expression(exp))


def concat(exp_list):
    m = _get_context().packages.time_series.transforms.utils.python.StringExpressions.concat
    convert = _get_context().java_bridge.convert_to_java_list
    wrapped = [_wrap_string_expression(e) for e in exp_list]
    return m(convert(wrapped))


def if_then_else(if_exp, then_exp, else_exp):
    m = _get_context().packages.time_series.transforms.utils.python.Expressions.ifThenElse
    return m(if_exp, _wrap_object_expression(then_exp), _wrap_object_expression(else_exp))


def if_then(if_exp, then_exp):
    m = _get_context().packages.time_series.transforms.utils.python.Expressions.ifThen
    return m(if_exp, _wrap_object_expression(then_exp))


def match_case(if_then_exp_list, otherwise_exp):
    m = _get_context().packages.time_series.transforms.utils.python.Expressions.matchCase
    convert = _get_context().java_bridge.convert_to_java_list
    cases = convert(if_then_exp_list)
    return m(cases, _wrap_object_expression(otherwise_exp))


def with_attr(attr_name, exp):
    m = _get_context().packages.time_series.transforms.utils.python.RecordExpressions.withAttribute
    return m(attr_name, _wrap_record_expression(exp))


def _wrap_object_expression(exp, tsc=None):
    """An engine expression for `exp`; built through `tsc` when given (a live series passes its
    own context), else through the package's current context."""
    import numbers

    python = (tsc if tsc is not None else _get_context()).packages.time_series.transforms.utils.python
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return python.Expressions.id()
        if isinstance(key, int):
            return python.Expressions.idIndex(key)
        return python.Expressions.idAttr(key)
    if isinstance(exp, numbers.Number):
        return python.NumberExpressions.constant(exp)
    if isinstance(exp, str):
        return python.StringExpressions.constant(exp)
    return exp


def _wrap_record_expression(exp):
    import numbers

    python = _get_context().packages.time_series.transforms.utils.python
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return python.RecordExpressions.id()
        return python.Expressions.idAttr(key)
    if isinstance(exp, numbers.Number):
        return python.NumberExpressions.constant(exp)
    if isinstance(exp, str):
        return python.StringExpressions.constant(exp)
    return exp


def _wrap_double_expression(exp):
    import numbers

    python = _get_context().packages.time_series.transforms.utils.python
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return python.NumberExpressions.id()
        if isinstance(key, int):
            return python.NumberExpressions.idIndex(key)
        return python.NumberExpressions.idAttr(key)
    if isinstance(exp, numbers.Number):
        return python.NumberExpressions.constant(exp)
    return exp


def _wrap_string_expression(exp):
    python = _get_context().packages.time_series.transforms.utils.python
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return python.StringExpressions.id()
        if isinstance(key, int):
            return python.StringExpressions.idIndex(key)
        return python.StringExpressions.idAttr(key)
    if isinstance(exp, str):
        return python.StringExpressions.constant(exp)
    return exp

"""Expressions: functions of one observation value that the engine evaluates without calling
back into Python (``series.map(gt(id(), 3.0))``, ``series.filter(...)``).

Every function here builds an engine expression; nothing is evaluated until a series applies
it (or ``expression.evaluate(value)`` is called). An operand is another expression, ``id()``
or ``id(key)`` (the value, an item or an attribute of it), a number or, where a string is
expected, a string (both become constants). Operand kinds are checked when the expression is
built: a number expression where a boolean or a string is expected raises ``TypeError``.
A missing (None) operand value gives None for arithmetic, mathematical functions and
``concat``, and False for comparisons and string tests. Integer arithmetic stays integral
until it would overflow; ``div`` is true division.
"""

from quilta_ts_libs.deps.pavi._engine.context import _get_context


def id(key=None):  # noqa: A001
    """The value itself (`key` None), its item at position `key` (an int; negative counts
    from the end) or its attribute `key` (another key of a record).

    Parameters
    ----------
    key : int, str or None
        Position in a list, tuple, array or string, or attribute name of a record (dict).

    Returns
    -------
    tuple
        A placeholder that every function of this module turns into the engine leaf of the
        kind it expects.

    Notes
    -----
    Evaluating an item or attribute that is absent raises ``IndexError`` or ``KeyError``; an
    attribute of a value that is not a record, ``TypeError``.
    """
    return (None, key)


def logical_not(exp):
    """True where the boolean expression `exp` is not true."""
    m = getattr(_get_context().packages.time_series.transforms.utils.python.BooleanExpressions, "not_")
    return m(exp)


def logical_and(left_exp, right_exp):
    """True where both boolean expressions are true."""
    m = getattr(_get_context().packages.time_series.transforms.utils.python.BooleanExpressions, "and_")
    return m(left_exp, right_exp)


def logical_or(left_exp, right_exp):
    """True where at least one of the boolean expressions is true."""
    m = getattr(_get_context().packages.time_series.transforms.utils.python.BooleanExpressions, "or_")
    return m(left_exp, right_exp)


def lt(left_exp, right_exp):
    """``left < right``; False when an operand is None or NaN."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.lessThan
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def lte(left_exp, right_exp):
    """``left <= right``; False when an operand is None or NaN."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.lessThanOrEqual
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def gt(left_exp, right_exp):
    """``left > right``; False when an operand is None or NaN."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.greaterThan
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def gte(left_exp, right_exp):
    """``left >= right``; False when an operand is None or NaN."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.greaterThanOrEqual
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def divisible_by(left_exp, right_exp):
    """True where `left` is a multiple of `right` (False for a divisor of 0)."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.divisibleBy
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def contains(left_exp, right_exp):
    """True where the string `left` contains the string `right`."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.contains
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def starts_with(left_exp, right_exp):
    """True where the string `left` starts with the string `right`."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.startsWith
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def ends_with(left_exp, right_exp):
    """True where the string `left` ends with the string `right`."""
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.endsWith
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def matches(left_exp, right_exp):
    """True where the whole string `left` matches the regular expression `right`.

    Matching uses RE2 syntax, in time linear in the string's length.

    Parameters
    ----------
    left_exp : str or expression
        The string tested.
    right_exp : str or expression
        The pattern; a constant pattern is compiled here.

    Raises
    ------
    ValueError
        For a constant pattern that is not a valid regular expression (a computed pattern
        raises when it is evaluated).
    """
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.matches
    return m(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def eq(left_exp, right_exp):
    """True where the operands are equal (numbers by value, so ``1 == 1.0``; any kind of value).

    """
    m = _get_context().packages.time_series.transforms.utils.python.BooleanExpressions.equals
    return m(_wrap_object_expression(left_exp), _wrap_object_expression(right_exp))


def add(left_exp, right_exp):
    """``left + right``."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.add
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def sub(left_exp, right_exp):
    """``left - right``."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.subtract
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def div(left_exp, right_exp):
    """``left / right`` (true division; IEEE results for a divisor of 0)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.divide
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def mul(left_exp, right_exp):
    """``left * right``."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.multiply
    return m(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def abs(exp):
    """Absolute value of the number expression `exp` (integers stay integral)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.abs
    return m(_wrap_double_expression(exp))


def exp(exp):
    """Exponential of the number expression `exp`."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.exp
    return m(_wrap_double_expression(exp))


def log(exp):
    """Natural logarithm of the number expression `exp` (NaN below 0, -inf at 0)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.log
    return m(_wrap_double_expression(exp))


def log10(exp):
    """Base-10 logarithm of the number expression `exp` (NaN below 0, -inf at 0)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.log10
    return m(_wrap_double_expression(exp))


def sqrt(exp):
    """Square root of the number expression `exp` (NaN below 0)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sqrt
    return m(_wrap_double_expression(exp))


def sin(exp):
    """Sine of the number expression `exp` (radians)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sin
    return m(_wrap_double_expression(exp))


def cos(exp):
    """Cosine of the number expression `exp` (radians)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.cos
    return m(_wrap_double_expression(exp))


def tan(exp):
    """Tangent of the number expression `exp` (radians)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.tan
    return m(_wrap_double_expression(exp))


def asin(exp):
    """Arcsine of the number expression `exp`, in radians (NaN outside [-1, 1])."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.asin
    return m(_wrap_double_expression(exp))


def acos(exp):
    """Arccosine of the number expression `exp`, in radians (NaN outside [-1, 1])."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.acos
    return m(_wrap_double_expression(exp))


def atan(exp):
    """Arctangent of the number expression `exp`, in radians."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.atan
    return m(_wrap_double_expression(exp))


def sinh(exp):
    """Hyperbolic sine of the number expression `exp`."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sinh
    return m(_wrap_double_expression(exp))


def cosh(exp):
    """Hyperbolic cosine of the number expression `exp`."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.cosh
    return m(_wrap_double_expression(exp))


def tanh(exp):
    """Hyperbolic tangent of the number expression `exp`."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.tanh
    return m(_wrap_double_expression(exp))


def min(exp):
    """Smallest number of the list, tuple or array `exp` (None items skipped; NaN when empty or
    when an item is NaN).
    """
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.min
    return m(_wrap_object_expression(exp))


def max(exp):
    """Largest number of the list, tuple or array `exp` (None items skipped; NaN when empty or when
    an item is NaN).
    """
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.max
    return m(_wrap_object_expression(exp))


def count(exp):
    """Number of items of the list, tuple or array `exp`, None items not counted."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.count
    return m(_wrap_object_expression(exp))


def sum(exp):
    """Sum of the list, tuple or array `exp` (None items skipped; 0.0 when empty)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.sum
    return m(_wrap_object_expression(exp))


def avg(exp):
    """Mean of the list, tuple or array `exp` (None items skipped; NaN when empty)."""
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.avg
    return m(_wrap_object_expression(exp))


def stdev(exp):
    """Population standard deviation of the list, tuple or array `exp` (None items skipped; NaN
    when empty).
    """
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.standardDeviation
    return m(_wrap_object_expression(exp))


def var(exp):
    """Population variance of the list, tuple or array `exp` (None items skipped; NaN when empty).

    """
    m = _get_context().packages.time_series.transforms.utils.python.NumberExpressions.variance
    return m(_wrap_object_expression(exp))


def concat(exp_list):
    """The string expressions (or strings) of the list `exp_list` joined in order; None when one
    of them is None."""
    m = _get_context().packages.time_series.transforms.utils.python.StringExpressions.concat
    convert = _get_context().java_bridge.convert_to_java_list
    wrapped = [_wrap_string_expression(e) for e in exp_list]
    return m(convert(wrapped))


def if_then_else(if_exp, then_exp, else_exp):
    """`then_exp` where the boolean expression `if_exp` is true, else `else_exp`.

    Only the boolean true selects `then_exp`; None or any other value selects `else_exp`.
    """
    m = _get_context().packages.time_series.transforms.utils.python.Expressions.ifThenElse
    return m(if_exp, _wrap_object_expression(then_exp), _wrap_object_expression(else_exp))


def if_then(if_exp, then_exp):
    """`then_exp` where the boolean expression `if_exp` is true, else None; also a case of
    `match_case`."""
    m = _get_context().packages.time_series.transforms.utils.python.Expressions.ifThen
    return m(if_exp, _wrap_object_expression(then_exp))


def match_case(if_then_exp_list, otherwise_exp):
    """The value of the first case whose condition holds, else `otherwise_exp`.

    Parameters
    ----------
    if_then_exp_list : list
        Cases, each made by `if_then`, tried in order.
    otherwise_exp : expression, number or str
        Value when no case holds.

    Raises
    ------
    TypeError
        When a case is not made by `if_then`.
    """
    m = _get_context().packages.time_series.transforms.utils.python.Expressions.matchCase
    convert = _get_context().java_bridge.convert_to_java_list
    cases = convert(if_then_exp_list)
    return m(cases, _wrap_object_expression(otherwise_exp))


def with_attr(attr_name, exp):
    """A copy of the record (dict) value with the attribute `attr_name` set to the value of
    `exp` (added when absent); evaluating it on a value that is not a record raises
    ``TypeError``."""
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

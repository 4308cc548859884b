"""Element-wise stream operations: map, filter, flatten, zip, chain and `+`."""

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed


class Sub(LazyFeed):
    pass


def feed(items):
    return LazyFeed.from_iterable(items)


def items(stream):
    return [x for x in stream]


def test_operations_read_nothing_until_iterated_and_rerun_every_pass():
    calls = []

    def source():
        calls.append(1)
        return iter([1, 2, 3])

    base = LazyFeed(source)
    derived = [base.map(lambda x: x), base.filter(), base.map(lambda x: [x]).flatten(),
               base.zip(base), base.chain([4]), base + [4]]
    iterators = [iter(d) for d in derived]
    assert calls == []  # starting an iteration only prepares it
    for d in derived:
        assert items(d) == items(d)
    assert len(calls) == 2 * 7  # zip starts both of its inputs
    del iterators


def test_map_passes_the_item_first_then_the_extra_arguments():
    seen = []

    def func(item, a, *, k):
        seen.append((item, a, k))
        return 2 * item

    stream = Sub.from_iterable([1, 2, 3]).map(func, "a", k="k")
    assert type(stream) is Sub
    assert items(stream) == [2, 4, 6] and items(stream) == [2, 4, 6]
    assert seen[:3] == [(1, "a", "k"), (2, "a", "k"), (3, "a", "k")]


def test_map_with_a_value_that_is_not_callable():
    assert items(feed([]).map(5)) == []
    with pytest.raises(TypeError):
        items(feed([1]).map(5))


@pytest.mark.parametrize("func, args, expected", [
    (None, (), [1, "a", 2]),
    (lambda x: x % 2 == 0, (), [2, 4]),
    (lambda x, m: x % m == 0, (3,), [3]),
])
def test_filter_keeps_the_items(func, args, expected):
    source = [0, 1, None, "", "a", 2] if func is None else [1, 2, 3, 4, 5]
    stream = Sub.from_iterable(source)
    result = stream.filter() if func is None else stream.filter(func, *args)
    assert type(result) is Sub and items(result) == expected


def test_filter_refuses_a_value_that_is_not_callable(coded_lines):
    with pytest.raises(ValueError, match="^value check failed: filter function is not callable$"):
        feed([1]).filter(None)
    assert [code for code, _ in coded_lines()] == ["<COR59884427E>"]


def test_filter_unchecked_fails_at_the_first_item(checks_off):
    stream = feed([1]).filter(None)
    with pytest.raises(TypeError):
        items(stream)


def test_flatten_removes_one_level_and_iterates_inner_streams_when_reached():
    assert items(feed([[1, 2], [], [3, [4]]]).flatten()) == [1, 2, 3, [4]]
    assert items(feed(["ab", "c"]).flatten()) == ["a", "b", "c"]
    calls = []

    def inner():
        calls.append(1)
        return iter([7])

    stream = Sub.from_iterable([LazyFeed(inner), LazyFeed(inner)]).flatten()
    assert type(stream) is LazyFeed
    it = iter(stream)
    assert next(it) == 7 and calls == [1]
    assert list(it) == [7] and calls == [1, 1]
    with pytest.raises(TypeError):
        items(feed([1]).flatten())


def test_zip_pairs_in_argument_order():
    a, b, c = Sub.from_iterable([1, 2, 3]), feed("xyz"), feed([True, False, None])
    assert type(a.zip(b)) is LazyFeed
    assert items(a.zip(b)) == items(LazyFeed.zip(a, b)) == [(1, "x"), (2, "y"), (3, "z")]
    assert items(a.zip(b, c))[2] == (3, "z", None)
    assert items(a.zip()) == [(1,), (2,), (3,)]
    assert items(LazyFeed.zip()) == []


def test_zip_of_different_lengths_fails_during_iteration(coded_lines):
    stream = feed([1, 2, 3]).zip(feed([1, 2]))  # the call itself does not fail
    out = []
    with pytest.raises(ValueError, match="^Failed to zip data streams with different lengths.$"):
        for pair in stream:
            out.append(pair)
    assert out == [(1, 1), (2, 2)]
    assert [code for code, _ in coded_lines()] == ["<COR83794589E>"]


def test_zip_refuses_what_is_not_a_stream(coded_lines):
    with pytest.raises(TypeError, match="element of `args` has type `list`"):
        feed([1]).zip([1])
    assert [code for code, _ in coded_lines()] == ["<COR19533030E>"]


def test_zip_compares_items_by_identity_only():
    class EqualToAll:
        def __eq__(self, other):
            return True

    arrays = [np.arange(3), np.zeros(2)]
    odd = EqualToAll()
    result = items(feed(arrays).zip(feed([odd, odd])))
    assert len(result) == 2 and result[0][1] is odd and result[1][0] is arrays[1]


def test_chain_and_add():
    s = Sub.from_iterable([1, 2])
    assert type(s + feed([3])) is LazyFeed
    assert items(s + [3, 4]) == [1, 2, 3, 4]
    assert items(s.chain([3], feed([]))) == items(LazyFeed.chain(s, [3])) == [1, 2, 3]
    assert items(LazyFeed.chain()) == []
    extra = [5]
    stream = s.chain(extra)
    extra.append(6)
    assert items(stream) == [1, 2, 5, 6]
    out = []
    with pytest.raises(TypeError):
        for x in s.chain(7):
            out.append(x)
    assert out == [1, 2]


def test_an_exception_at_the_third_item_reaches_the_consumer_after_two():
    def func(x):
        if x == 3:
            raise KeyError(x)
        return x

    stream = feed([1, 2, 3, 4]).map(func)
    out = []
    with pytest.raises(KeyError):
        for x in stream:
            out.append(x)
    assert out == [1, 2] and next(iter(stream)) == 1

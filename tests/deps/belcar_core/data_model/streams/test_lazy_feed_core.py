"""LazyFeed core: construction, re-iteration, length and truth, subscripts, eager, peek, pipe."""

import pytest

from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed


class Sub(LazyFeed):
    pass


class Counting:
    """A generator function that records every call."""

    def __init__(self, items):
        self.items = items
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, dict(kwargs)))
        kwargs["added"] = True  # must not leak into the next iteration
        return (x for x in self.items)


def test_every_iteration_calls_the_function_again_with_the_stored_arguments():
    func = Counting([1, 2, 3])
    stream = LazyFeed(func, "pos", key="kw")
    assert func.calls == []
    assert [x for x in stream] == [1, 2, 3] and [x for x in stream] == [1, 2, 3]
    assert func.calls == [(("pos",), {"key": "kw"})] * 2
    # Two open iterations are independent.
    a, b = iter(stream), iter(stream)
    assert (next(a), next(a), next(b)) == (1, 2, 1)


@pytest.mark.parametrize("data, passes", [
    ([3, 1, 2], [[3, 1, 2], [3, 1, 2]]),
    ("ab", [["a", "b"], ["a", "b"]]),
    ((x for x in [1, 2]), [[1, 2], []]),  # a one-shot generator is shared by every pass
])
def test_from_iterable(data, passes):
    stream = LazyFeed.from_iterable(data)
    assert [[x for x in stream] for _ in passes] == passes


def test_from_iterable_sees_the_container_as_it_is_at_each_pass():
    data = [1]
    stream = LazyFeed.from_iterable(data)
    assert len(stream) == 1
    data.append(2)
    assert list(stream) == [1, 2] and len(stream) == 1  # the count is kept


@pytest.mark.parametrize("call, exc, code, text", [
    (lambda: LazyFeed.from_iterable(None), TypeError, "<COR88684982E>",
     "type check failed: variable `data` has type `NoneType` not in `('Iterable',)`"),
    (lambda: LazyFeed.from_iterable(5), TypeError, "<COR88684982E>",
     "type check failed: variable `data` has type `int` not in `('Iterable',)`"),
    (lambda: LazyFeed([1, 2]), TypeError, "<COR83886275E>", "Data stream `generator_func` is not callable."),
    (lambda: list(LazyFeed(lambda: 7)), RuntimeError, "<COR35849950E>", "`generator_func` did not return an iterable"),
    (lambda: LazyFeed.from_iterable([]).peek(), IndexError, "<COR48484123E>", "Cannot peek empty stream"),
])
def test_coded_failures(coded_lines, call, exc, code, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == text
    assert coded_lines() == [(code, f"exception raised: {info.value!r}")]


def test_a_failing_function_raises_only_when_iterated_and_leaves_the_stream_usable():
    state = {"fail": True}

    def func():
        if state["fail"]:
            raise OSError("source down")
        return iter([1])

    stream = LazyFeed(func)
    with pytest.raises(OSError):
        len(stream)
    assert stream._length is None
    state["fail"] = False
    assert list(stream) == [1] and len(stream) == 1


def test_from_iterable_unchecked_fails_unlogged_at_first_pass(coded_lines, checks_off):
    stream = LazyFeed.from_iterable(5)
    with pytest.raises(TypeError):
        list(stream)
    assert coded_lines() == []


def test_length_is_counted_once_and_truth_reads_one_item():
    func = Counting([])
    empty = LazyFeed(func)
    assert not empty and len(empty) == 0 and len(empty) == 0 and not empty
    assert len(func.calls) == 2  # the truth test, then one count

    pulled = []

    def endless():
        n = 0
        while True:
            pulled.append(n)
            yield n
            n += 1

    assert LazyFeed(endless)  # must not try to read everything
    assert pulled == [0]


def test_eager_reads_once_and_keeps_the_class():
    func = Counting([1, 2])
    stream = Sub(func)
    result = stream.eager()
    assert type(result) is Sub and list(result) == [1, 2] and list(result) == [1, 2]
    assert len(func.calls) == 1 and len(result) == 2 and len(stream) == 2
    assert len(func.calls) == 1


def test_subscript_applies_to_every_item():
    stream = Sub.from_iterable([(1, 2, 3), (4, 5, 6)])
    assert type(stream[0]) is Sub
    assert list(stream[0]) == [1, 4] and list(stream[1:3]) == [(2, 3), (5, 6)]
    dicts = LazyFeed.from_iterable([{"a": 1}, {"b": 2}])["a"]
    it = iter(dicts)
    assert next(it) == 1
    with pytest.raises(KeyError):
        next(it)
    ints = LazyFeed.from_iterable([1, 2])[0]  # made without error ...
    with pytest.raises(TypeError):
        list(ints)  # ... fails when iterated


def test_peek_does_not_consume():
    func = Counting(["a", "b"])
    stream = LazyFeed(func)
    assert stream.peek() == "a" and [x for x in stream] == ["a", "b"]
    assert len(func.calls) == 2


def test_pipe_calls_the_module_stream():
    class Doubler:
        def stream(self, feed):
            return LazyFeed(lambda: (2 * x for x in feed))

    stream = LazyFeed.from_iterable([1, 2])
    assert list(stream | Doubler() | Doubler()) == [4, 8]
    with pytest.raises(AttributeError):
        stream | object()


def test_a_container_returned_by_the_function_is_iterated():
    stream = LazyFeed(lambda: [1, 2])
    assert list(stream) == [1, 2] and len(stream) == 2

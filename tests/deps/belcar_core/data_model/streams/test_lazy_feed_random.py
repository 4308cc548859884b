"""Seeded shuffling through a bounded buffer and the complementary train/test split."""

import random

import pytest

from quilta_ts_libs.deps.belcar_core.data_model.streams import lazy_feed
from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed


class Sub(LazyFeed):
    pass


def items(stream):
    return [x for x in stream]


class Pulled:
    """A source that records how many items each pass has handed out."""

    def __init__(self, n):
        self.n, self.pulled = n, 0

    def __call__(self):
        self.pulled = 0
        for i in range(self.n):
            self.pulled += 1
            yield i


@pytest.mark.parametrize("n, buffer_size", [(100, 10), (5, 10), (10, 10), (11, 10), (7, 1)])
def test_shuffle_is_a_repeatable_bounded_permutation(n, buffer_size):
    source = Pulled(n)
    stream = Sub(source).shuffle(buffer_size, seed=42)
    assert type(stream) is Sub
    it = iter(stream)
    first = next(it)
    assert source.pulled == min(n, buffer_size + 1)  # no more than the buffer is read ahead
    order = [first] + list(it)
    assert sorted(order) == list(range(n))
    assert first < buffer_size
    assert items(stream) == order
    assert items(LazyFeed(Pulled(n)).shuffle(buffer_size, seed=42)) == order
    if buffer_size == 1:
        assert order == list(range(n))


@pytest.mark.parametrize("n, buffer_size, draws", [(100, 10, 90 + 9), (5, 10, 4), (1, 3, 0)])
def test_shuffle_makes_one_draw_per_displaced_item_and_per_buffer_position(monkeypatch, n, buffer_size, draws):
    counted = []

    class Counting(random.Random):
        def randint(self, a, b):
            counted.append(b)
            return super().randint(a, b)

    monkeypatch.setattr(lazy_feed.random, "Random", Counting)
    items(LazyFeed.from_iterable(range(n)).shuffle(buffer_size, seed=1))
    assert len(counted) == draws
    assert counted[: n - buffer_size] == [buffer_size - 1] * max(0, n - buffer_size)


def test_a_stored_length_is_trusted_and_gives_the_same_order_when_the_stream_fits():
    data = list(range(5))
    fresh = LazyFeed.from_iterable(data)
    counted = LazyFeed.from_iterable(data)
    assert len(counted) == 5
    assert items(fresh.shuffle(10, seed=3)) == items(counted.shuffle(10, seed=3))
    data.extend(range(5, 20))
    grown = items(counted.shuffle(10, seed=3))
    assert sorted(grown) == list(range(10))


def test_shuffle_leaves_the_process_generator_alone_and_nested_seeds_count():
    stream = LazyFeed.from_iterable(range(50))
    random.seed(7)
    expected_next = random.random()
    random.seed(7)
    items(stream.shuffle(5, seed=1))
    items(stream.shuffle(5))
    assert random.random() == expected_next
    inner = stream.shuffle(5, seed=1)
    outer = [items(inner.shuffle(8, seed=s)) for s in range(4)]
    assert len({tuple(o) for o in outer}) > 1  # the outer seed changes the order
    assert items(inner.shuffle(8, seed=2)) == outer[2]


def test_default_seeds_are_drawn_once_per_call():
    stream = LazyFeed.from_iterable(range(200))
    shuffled = [stream.shuffle(20) for _ in range(5)]
    orders = [items(s) for s in shuffled]
    assert all(items(s) == o for s, o in zip(shuffled, orders))
    assert len({tuple(o) for o in orders}) > 1


@pytest.mark.parametrize("value, exc, code", [
    (0, ValueError, "<COR78471251E>"), (-1, ValueError, "<COR78471251E>"),
    (2.5, TypeError, "<COR06395206E>"), ("3", TypeError, "<COR06395206E>"),
])
def test_shuffle_checks_the_buffer_size(coded_lines, value, exc, code):
    with pytest.raises(exc) as info:
        LazyFeed.from_iterable([1]).shuffle(value)
    if exc is ValueError:
        assert str(info.value) == "value check failed: Buffer size must be an int > 0"
    assert [c for c, _ in coded_lines()] == [code]


@pytest.mark.parametrize("test_split", [0.25, 0.0, 1.0, 0.6])
def test_split_is_complementary_ordered_and_repeatable(test_split):
    source = Sub.from_iterable(range(4000))
    train, test = source.train_test_split(test_split, seed=5)
    assert type(train) is Sub and type(test) is Sub
    a, b = items(train), items(test)
    assert a == items(train) and b == items(test)
    assert sorted(a + b) == list(range(4000)) and a == sorted(a) and b == sorted(b)
    assert (a, b) == tuple(items(s) for s in source.train_test_split(test_split=test_split, seed=5))
    if test_split == 1.0:
        assert a == []
    elif test_split == 0.0:
        assert b == []
    else:
        assert abs(len(b) / 4000 - test_split) < 0.05


def test_split_default_seed_serves_both_streams():
    train, test = LazyFeed.from_iterable(range(300)).train_test_split()
    assert sorted(items(train) + items(test)) == list(range(300))


@pytest.mark.parametrize("bad", [1.5, -0.1])
def test_split_refuses_a_share_outside_the_unit_interval(coded_lines, bad):
    with pytest.raises(AssertionError) as info:
        LazyFeed.from_iterable([1]).train_test_split(bad)
    assert str(info.value) == "" and coded_lines() == []

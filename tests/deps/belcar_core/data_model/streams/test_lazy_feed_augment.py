"""Stream augmentation: passes, element augmentation, None handling, checks and resets."""

import random

import pytest

from quilta_ts_libs.deps.belcar_core.augmentors import AugmentorBase
from quilta_ts_libs.deps.belcar_core.data_model.streams.lazy_feed import LazyFeed


class AddTen(AugmentorBase):
    def __init__(self, none_for=(), produces_none=False):
        self.none_for, self.produces_none, self.resets = none_for, produces_none, 0

    def augment(self, value):
        return None if value is None or value in self.none_for else value + 10

    def reset(self):
        self.resets += 1


class Noisy(AugmentorBase):
    def __init__(self):
        self.reset()

    def augment(self, value):
        return value + self.rng.random()

    def reset(self):
        self.rng = random.Random(0)


def feed(items):
    return LazyFeed.from_iterable(items)


def items(stream):
    return [x for x in stream]


def test_passes_follow_the_source():
    aug = AddTen()
    stream = type("Sub", (LazyFeed,), {}).from_iterable([1, 2, 3]).augment(aug, 2)
    assert type(stream) is LazyFeed
    assert items(stream) == [1, 2, 3, 11, 12, 13, 11, 12, 13]
    assert aug.resets == 1


def test_element_augmentation_rebuilds_tuples():
    stream = feed([("a", 1), ["b", 2]]).augment(AddTen(), 1, augment_index=1, post_augment_func=lambda v: v * 2)
    assert items(stream) == [("a", 2), ("b", 4), ("a", 22), ("b", 24)]


@pytest.mark.parametrize("source, produces_none, expected", [
    ([1, 2, 3], True, [1, 2, 3, 11, 13]),
    ([1, None, 3], True, [1, 3, 11, 13]),
])
def test_none_results_drop_items_when_expected(source, produces_none, expected):
    aug = AddTen(none_for=(2,), produces_none=produces_none)
    assert items(feed(source).augment(aug, 1)) == expected


@pytest.mark.parametrize("source, yielded", [([1, 2, 3], [1, 2, 3, 11]), ([1, None], [1])])
def test_unexpected_none_fails_at_that_item(coded_lines, source, yielded):
    aug = AddTen(none_for=(2,))
    got = []
    with pytest.raises(ValueError, match=r"^Augmentor produced \[None\] unexpectedly$"):
        for x in feed(source).augment(aug, 1):
            got.append(x)
    assert got == yielded and aug.resets == 0
    assert [c for c, _ in coded_lines()] == ["<COR34377515E>"]


@pytest.mark.parametrize("kwargs, source, exc, code", [
    ({"aug_cycles": 1.5}, [1], TypeError, "<COR45851623E>"),
    ({"augmentor": object()}, [1], TypeError, "<COR80001982E>"),
    ({"enforce_determinism": 1}, [1], TypeError, "<COR87701982E>"),
    ({"aug_cycles": 0}, [1], ValueError, "<COR56795914E>"),
    ({"aug_cycles": -1, "post_augment_func": 5}, [1], ValueError, "<COR56795914E>"),
    ({"post_augment_func": 5}, [1], TypeError, "<COR32996115E>"),
    ({}, [], IndexError, "<COR48484123E>"),
    ({"augment_index": 0}, [1], ValueError, "<COR31116115E>"),
    ({}, [(1, 2)], ValueError, "<COR31316445E>"),
])
def test_checks_at_the_call(coded_lines, kwargs, source, exc, code):
    args = {"augmentor": AddTen(), "aug_cycles": 1, **kwargs}
    with pytest.raises(exc):
        feed(source).augment(args.pop("augmentor"), args.pop("aug_cycles"), **args)
    assert [c for c, _ in coded_lines()] == [code]


@pytest.mark.parametrize("source, index, before", [([(1, 2)], 2, []), ([(1,), ()], 0, [(1,)])])
def test_index_out_of_bounds_fails_at_the_item(coded_lines, source, index, before):
    stream = feed(source).augment(AddTen(), 1, augment_index=index)
    for _ in range(2):
        got = []
        with pytest.raises(IndexError, match="^augment_index is out of bounds of obj in stream$"):
            for x in stream:
                got.append(x)
        assert got == before
    assert {c for c, _ in coded_lines()} == {"<COR31352545E>"}


def test_reset_makes_iterations_repeat():
    aug = Noisy()
    stream = feed([0.0, 1.0]).augment(aug, 2)
    first = items(stream)
    assert items(stream) == first and first[:2] == [0.0, 1.0] and first[2] != first[4]
    loose = feed([0.0, 1.0]).augment(Noisy(), 2, enforce_determinism=False)
    assert items(loose) != items(loose)


def test_reset_only_after_complete_iterations():
    aug = AddTen()
    stream = feed([1, 2]).augment(aug, 1, enforce_determinism=True)
    it = iter(stream)
    next(it)
    it.close()
    assert aug.resets == 0
    assert len(stream) == 4 and aug.resets == 1

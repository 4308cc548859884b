"""`LazyFeed`: the lazy, re-iterable stream in which blocks and workflows pass data.

A stream holds a generator function and its arguments, never the items: every iteration calls
the function again, so a stream can be iterated any number of times, items are produced only
when they are reached, and data larger than memory flows through one item at a time. Sources
(`from_iterable`, `from_txt`, `from_csv`, `from_json_array`, `from_file`, the directory
sources) and operations (`map`, `filter`, `flatten`, `zip`, `chain`, `shuffle`,
`train_test_split`, `augment`) build new streams without reading anything; only `eager`,
`peek`, the length (and so the truth test) and `augment` read when they are called.
"""

import csv
import glob
import itertools
import os
import random
from collections.abc import Iterable

import ijson

from quilta_ts_libs.deps.belcar_core.augmentors import AugmentorBase
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog, fileio
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter

log = chanlog.use_channel("DATSTRM")
error = fault_reporter.get(log)

# Default seeds of `shuffle` and `train_test_split` come from this private generator, and every
# iteration of a shuffled or split stream draws from a generator of its own, so streams neither
# disturb nor depend on the process-wide `random` state.
_seed_source = random.Random()
_MAX_DEFAULT_SEED = 10000


def _identity(data_item):
    return data_item


def _close(iterator):
    close = getattr(iterator, "close", None)
    if close is not None:
        close()


class LazyFeed:
    """A lazy, re-iterable stream of data items built on a generator function.

    `generator_func(*generator_args, **generator_kwargs)` is called at the start of every
    iteration and must return a new iterator over the same items each time.
    """

    def __init__(self, generator_func, *args, **kwargs):
        if not callable(generator_func):
            error.log_raise("<COR83886275E>", TypeError("Data stream `generator_func` is not callable."))
        self.generator_func = generator_func
        self.generator_args = args
        self.generator_kwargs = kwargs
        self._length = None

    # ----------------------------------------------------------------------------- sources

    @classmethod
    def from_iterable(cls, data):
        """A stream over `data`; every iteration takes a new iterator from it."""
        error.type_check("<COR88684982E>", Iterable, data=data)

        def generator_func():
            return iter(data)

        return cls(generator_func)

    @classmethod
    def from_json_array(cls, filename):
        """One item per element of the JSON array in `filename`, parsed incrementally; numbers
        with a fraction or an exponent come as `decimal.Decimal`."""
        error.file_check("<COR39609575E>", filename)

        def generator_func():
            with open(filename, "rb") as f:
                log.debug2("Loading JSON array file: {}".format(filename))
                try:
                    for index, item in enumerate(ijson.items(f, "item")):
                        log.debug2("Loading object index %d", index)
                        yield item
                except ijson.JSONError:
                    error("<COR85596551E>", ValueError("Invalid JSON object in `{}`".format(filename)))

        return cls(generator_func)

    @classmethod
    def from_csv(cls, filename, *args, skip=0, **kwargs):
        """One item per CSV record of `filename` (a list of field strings) after dropping `skip`
        physical lines; further arguments go to `csv.reader` on every pass."""
        if not os.path.isfile(filename):
            error("<COR82308234E>", FileNotFoundError(
                "csv filename `{}` does not exist or is not a regular file.".format(filename)))

        def generator_func(*reader_args, **reader_kwargs):
            with open(filename, "r", encoding="utf-8") as f:
                for _ in range(skip):
                    if not f.readline():
                        return
                yield from csv.reader(f, *reader_args, **reader_kwargs)

        return cls(generator_func, *args, **kwargs)

    @classmethod
    def from_txt(cls, filename):
        """One item per line of the UTF-8 text file `filename`, without its line end."""
        error.file_check("<COR79693043E>", filename)

        def generator_func():
            with open(filename, "r", encoding="utf-8") as f:
                for line in f:
                    yield line.rstrip("\n\r")

        return cls(generator_func)

    @classmethod
    def from_file(cls, filename):
        """`from_json_array`, `from_csv` or `from_txt` of `LazyFeed`, by the file's extension."""
        if not isinstance(filename, str):
            raise TypeError("filename must be a string, not {}".format(type(filename).__name__))
        extension = os.path.splitext(filename)[1].lower()
        if extension == ".json":
            log.debug2("Detected .json extension, loading {} as a json file".format(filename))
            return LazyFeed.from_json_array(filename)
        if extension == ".csv":
            log.debug2("Detected .csv extension, loading {} as a csv file".format(filename))
            return LazyFeed.from_csv(filename)
        log.debug2("Loading {} as a raw text file".format(filename))
        return LazyFeed.from_txt(filename)

    @classmethod
    def _from_collection(cls, dirname, extension, file_opener):
        """One item per file of `dirname` named `*.<extension>`, loaded by `file_opener`. The
        directory is listed anew at every iteration, in sorted order; its name is taken
        literally, never as a wildcard pattern."""
        if not os.path.exists(dirname):
            error("<COR82306771E>", FileNotFoundError(
                "Could not find text collection directory `{}`".format(dirname)))
        if not os.path.isdir(dirname):
            error("<COR82306849E>", NotADirectoryError(
                "Text collection path `{}` is not a directory".format(dirname)))

        def generator_func():
            pattern = os.path.join(glob.escape(dirname), "*." + extension)
            for path in sorted(glob.glob(pattern)):
                yield file_opener(path)

        return cls(generator_func)

    @classmethod
    def from_txt_collection(cls, dirname, extension="txt"):
        """One item per text file of `dirname`: the file's whole text."""
        return cls._from_collection(dirname, extension, fileio.load_txt)

    @classmethod
    def from_json_collection(cls, dirname, extension="json"):
        """One item per JSON file of `dirname`: the value the file holds."""
        return cls._from_collection(dirname, extension, fileio.load_json)

    # -------------------------------------------------------------------------- operations

    def train_test_split(self, test_split=0.25, seed=None):
        """Two complementary streams (train, test): each item goes to the test stream when its
        draw in [0, 1) is at most `test_split`. One seed serves both and every iteration."""
        if not 0.0 <= test_split <= 1.0:
            raise AssertionError()
        if seed is None:
            seed = _seed_source.randint(0, _MAX_DEFAULT_SEED)
        source = self

        def train_func():
            rng = random.Random(seed)
            for item in source:
                if rng.random() > test_split:
                    yield item

        def test_func():
            rng = random.Random(seed)
            for item in source:
                if rng.random() <= test_split:
                    yield item

        cls = type(self)
        return cls(train_func), cls(test_func)

    def chain(*args):
        """The items of every argument in turn (on a stream, the stream comes first)."""

        def generator_func():
            for iterable in args:
                yield from iterable

        return LazyFeed(generator_func)

    def filter(self, func=_identity, *args, **kwargs):
        """The items for which `func(item, *args, **kwargs)` is true."""
        error.value_check("<COR59884427E>", callable(func), "filter function is not callable")
        source = self

        def generator_func():
            if not args and not kwargs:
                for item in source:
                    if func(item):
                        yield item
                return
            for item in source:
                # `**` hands every call a dictionary of its own.
                if func(item, *args, **kwargs):
                    yield item

        return type(self)(generator_func)

    def shuffle(self, buffer_size, seed=None):
        """The items in a seeded random order, through a buffer of at most `buffer_size` items:
        a full shuffle when the stream fits the buffer, a partial one otherwise."""
        error.type_check("<COR06395206E>", int, buffer_size=buffer_size)
        error.value_check("<COR78471251E>", buffer_size > 0, "Buffer size must be an int > 0")
        if seed is None:
            seed = _seed_source.randint(0, _MAX_DEFAULT_SEED)
        source = self

        def generator_func():
            rng = random.Random(seed)
            buffer = []
            known = source._length
            if known is not None and known <= buffer_size:
                iterator = iter(source)
                try:
                    for item in iterator:
                        buffer.append(item)
                        if len(buffer) >= buffer_size:
                            break
                finally:
                    _close(iterator)
            else:
                for item in source:
                    if len(buffer) < buffer_size:
                        buffer.append(item)
                        continue
                    position = rng.randint(0, buffer_size - 1)
                    out, buffer[position] = buffer[position], item
                    yield out
            for i in range(len(buffer) - 1, 0, -1):
                j = rng.randint(0, i)
                buffer[i], buffer[j] = buffer[j], buffer[i]
            yield from buffer

        return type(self)(generator_func)

    def eager(self):
        """A stream of the same class over an in-memory list of this stream's items, read now
        in one pass."""
        items = list(iter(self))
        self._length = len(items)
        result = type(self).from_iterable(items)
        result._length = len(items)
        return result

    def map(self, func, *args, **kwargs):
        """The results of `func(item, *args, **kwargs)`."""
        source = self

        def generator_func():
            if not args and not kwargs:
                yield from map(func, source)
                return
            for item in source:
                # `**` hands every call a dictionary of its own.
                yield func(item, *args, **kwargs)

        return type(self)(generator_func)

    def flatten(self):
        """The elements of every item, one level unnested."""
        source = self

        def generator_func():
            for item in source:
                yield from item

        return LazyFeed(generator_func)

    def zip(*args):
        """Tuples of one item of every stream per position; streams of different lengths fail
        at the first position where one has ended and another has not."""
        error.type_check_all("<COR19533030E>", LazyFeed, args=args)

        def generator_func():
            if not args:
                return
            end = object()  # a private marker: no data item can be it
            # zip_longest asks an ended input no further and stops when all have ended.
            for row in itertools.zip_longest(*args, fillvalue=end):
                for value in row:
                    if value is end:
                        error.log_raise("<COR83794589E>", ValueError(
                            "Failed to zip data streams with different lengths."))
                yield row

        return LazyFeed(generator_func)

    def peek(self):
        """The first item of a new iteration; the stream is not consumed."""
        iterator = iter(self)
        try:
            for item in iterator:
                return item
        finally:
            _close(iterator)
        error.log_raise("<COR48484123E>", IndexError("Cannot peek empty stream"))

    def augment(self, augmentor, aug_cycles, *, post_augment_func=None, augment_index=None,
                enforce_determinism=True):
        """The items as they are, then `aug_cycles` passes with every item (or its element at
        `augment_index`) run through `augmentor`; `augmentor.reset()` after every complete
        iteration when `enforce_determinism`."""
        error.type_check("<COR45851623E>", int, aug_cycles=aug_cycles)
        error.type_check("<COR80001982E>", AugmentorBase, augmentor=augmentor)
        error.type_check("<COR87701982E>", bool, enforce_determinism=enforce_determinism)
        error.value_check("<COR56795914E>", aug_cycles > 0, "Augmentation cycles must be an int > 0")
        if post_augment_func is not None and not callable(post_augment_func):
            error.log_raise("<COR32996115E>", TypeError("Post augmentation operation is not callable"))
        contains_iterables = isinstance(self.peek(), (list, tuple))
        if augment_index is not None and not contains_iterables:
            error.log_raise("<COR31116115E>", ValueError(
                "augment_index cannot be used unless stream contains lists/tuples"))
        if augment_index is None and contains_iterables:
            error.log_raise("<COR31316445E>", ValueError(
                "augment_index must be given to augment a stream of lists/tuples"))
        source = self

        def generator_func():
            for cycle in range(aug_cycles + 1):
                for item in source:
                    if contains_iterables and len(item) <= augment_index:
                        error.log_raise("<COR31352545E>", IndexError(
                            "augment_index is out of bounds of obj in stream"))
                    value = item if augment_index is None else item[augment_index]
                    if cycle > 0:
                        value = augmentor.augment(value)
                    if value is None:
                        if augmentor.produces_none:
                            continue
                        error.log_raise("<COR34377515E>", ValueError("Augmentor produced [None] unexpectedly"))
                    if post_augment_func is not None:
                        value = post_augment_func(value)
                    if augment_index is None:
                        yield value
                    else:
                        yield tuple(value if position == augment_index else element
                                    for position, element in enumerate(item))
            if enforce_determinism:
                augmentor.reset()

        return LazyFeed(generator_func)

    # ------------------------------------------------------------------------ host protocol

    def __add__(self, other):
        return self.chain(other)

    def __getitem__(self, idx):
        """The stream of `item[idx]` for every item (the subscript applies to each item)."""
        source = self

        def generator_func():
            for item in source:
                yield item[idx]

        return type(self)(generator_func)

    def __iter__(self):
        result = self.generator_func(*self.generator_args, **dict(self.generator_kwargs))
        if not isinstance(result, Iterable):
            error.log_raise("<COR35849950E>", RuntimeError("`generator_func` did not return an iterable"))
        # Generator functions return iterators; a container (a list, a tuple) is iterated.
        return iter(result)

    def __len__(self):
        if self._length is None:
            count = 0
            for _ in self:
                count += 1
            self._length = count
        return self._length

    def __bool__(self):
        # True when there is a first item: reads at most one item, not the whole stream.
        if self._length is not None:
            return self._length > 0
        iterator = iter(self)
        try:
            for _ in iterator:
                return True
            return False
        finally:
            _close(iterator)

    def __or__(self, module):
        return module.stream(self)

"""Alert encoder: Pellar alert records (parsed JSON) to integer feature codes, one per segment.

``alertEncoder.fit`` learns capped lookup dictionaries per alert field, ``encode`` turns a list
of alerts into a code array, their ids and a segment description in one of four feature
versions, and ``save``/``load`` keep the dictionaries in a JSON file.

Two deliberate departures from a literal reading of the field rules keep fitted and loaded
encoders in agreement and the codes meaningful:

- JSON stores every dictionary key as text, so a number, true, false or null key comes back
  from a saved file as its JSON text; ``encode_via_dict`` therefore also looks such a value
  up under its JSON text.
- A "service" given as one text is taken whole; a list of services contributes its first
  element.

The legacy pickle form of the dictionary file is read by a restricted unpickler that admits
builtin containers and scalars only.

The text tokenizer follows NLTK's default ``word_tokenize``, whose sentence model (the
"punkt_tab" data) no package carries: sentences are split by NLTK's untrained
``PunktSentenceTokenizer`` and words by ``NLTKWordTokenizer``. Tokens equal the default's except
around abbreviations that only the trained English model knows. NLTK is imported at the first
tokenization (the ``causal`` extra).
"""

import json
import unicodedata
from collections import Counter

import numpy as np

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.stream_shaping import InputAdapterRawToEncoded


class _LazyWordTokenizer:
    """Binds NLTK's word tokenization at its first call."""

    def __init__(self):
        self._split = None

    def _bind(self):
        try:
            from nltk.tokenize import NLTKWordTokenizer
            from nltk.tokenize.punkt import PunktSentenceTokenizer
        except ImportError as exc:
            raise ImportError("alert text tokenization needs NLTK: install the extra 'quilta_ts_libs[causal]'") from exc
        sentences = PunktSentenceTokenizer()
        words = NLTKWordTokenizer()

        def split(text):
            return [token for sentence in sentences.tokenize(text) for token in words.tokenize(sentence)]

        return split

    def __call__(self, text):
        if self._split is None:
            self._split = self._bind()
        return self._split(text)


word_tokenize = _LazyWordTokenizer()

SERVICE_KEY = "service"
RESOURCE_KEY = "resource"
EVENT_KEY = "event"
TEXT_KEY = "text"
TEXTFIELD_TAKE_NCHARS = 30
RESOURCEFIELD_TAKE_NCHARS = 3
REGION_KEY = "region"
DATACENTER_KEY = "datacenter"
SEVERITY_KEY = "severity"
TIMEDELTA_KEY = "timedelta"

def _has_digit(token):
    # Unicode numeric types Decimal and Digit: characters with a digit value.
    return any(unicodedata.digit(ch, None) is not None for ch in token)


def _service_value(value):
    return value if isinstance(value, str) else value[0]


def _resource_parts(resource):
    """The five resource values of the dictionary positions 0..4 (None where a part is missing)."""
    parts = resource.split(".")
    n = RESOURCEFIELD_TAKE_NCHARS
    out = [parts[0][:n], None, None, None, None]
    if len(parts) >= 2:
        out[1], out[2] = parts[1], parts[1][:n]
    if len(parts) >= 3:
        out[3], out[4] = parts[2], parts[2][:n]
    return out


def _text_prefix(text, tokenize):
    return " ".join(tokenize(text))[:TEXTFIELD_TAKE_NCHARS]


def _keyed_block(alert, master_dict, keys, fmt, vec, descr, generate_descr):
    for key in keys:
        if key == TIMEDELTA_KEY and TIMEDELTA_KEY not in master_dict:
            continue
        d = master_dict[key]
        if key not in alert:
            raise RuntimeError("ERROR: the key '" + key + "' (needed for format " + fmt + ") not found in the alert object")
        assert len(d) > 0
        value = alert[key]
        if key == SERVICE_KEY:
            value = _service_value(value)
        vec.append(alertEncoder.encode_via_dict(value, d))
        if generate_descr:
            descr.append(("discrete", len(d) + 1))


def _resource_block(alert, master_dict, vec, descr, generate_descr, n_segments=5):
    resource_dicts = master_dict[RESOURCE_KEY]
    assert len(resource_dicts) == 5 and RESOURCE_KEY in alert
    values = _resource_parts(alert[RESOURCE_KEY])
    for position in range(n_segments):
        d = resource_dicts[position]
        value = values[position]
        vec.append(len(d) if value is None else alertEncoder.encode_via_dict(value, d))
        if generate_descr:
            descr.append(("discrete", len(d) + 1))


def _text_segment(alert, master_dict, tokenize, vec, descr, generate_descr):
    d = master_dict[TEXT_KEY]
    assert len(d) > 0 and TEXT_KEY in alert
    vec.append(alertEncoder.encode_via_dict(_text_prefix(alert[TEXT_KEY], tokenize), d))
    if generate_descr:
        descr.append(("discrete", len(d) + 1))


class alertEncoder(InputAdapterRawToEncoded):  # noqa: N801  (the public name)
    """Extracts multi-one-hot features from json formatted Pellar features. Multiple feature versions supported."""

    def __init__(self, feature_version="v4", verbose=True, encoder_dicts=None, *argv, **kwargs):
        super().__init__(*argv, **kwargs)
        self.version_to_func_map = {
            "v4": self.encode_one_pellar_alert_v4,
            "v3": self.encode_one_pellar_alert_v3,
            "v2": self.encode_one_pellar_alert_v2,
            "v1": self.encode_one_pellar_alert_v1,
        }
        if feature_version not in self.version_to_func_map:
            raise ValueError(
                "ERROR: requested feature version " + str(feature_version)
                + " is not supported (supported versions: " + ",".join(self.version_to_func_map) + ")"
            )
        self.feature_version = feature_version
        self.verbose = verbose
        self.verbose_prefix = type(self).__name__
        self.encoder_dicts = encoder_dicts

    def fit(self, alerts):
        """Learns the dictionary set of the encoder's version from ``alerts``; returns it."""
        self.encoder_dicts = self.generate_lookup_dicts(
            alerts=alerts, encoder_version=self.feature_version, verbose=self.verbose
        )
        return self.encoder_dicts

    def encode(self, alerts, id_field="id"):
        """(codes [nalerts, segments], ids, segment description) of a non-empty alert list."""
        return self.generate_static_features(alerts, id_field=id_field)

    def get_encoder_params(self):
        return self.encoder_dicts

    def _unsupported(self, f):
        return ValueError(self.verbose_prefix + " (ERROR): unsupported handle type " + str(type(f)))

    def load(self, f):
        """Reads a dictionary set: JSON from a handle or a name ending in "json", else the
        legacy pickle form (builtin containers and scalars only)."""
        if hasattr(f, "read"):
            self.encoder_dicts = json.load(f)
        elif isinstance(f, str):
            if f.endswith("json"):
                with open(f) as handle:
                    self.encoder_dicts = json.load(handle)
            else:
                with open(f, "rb") as handle:
                    self.encoder_dicts = _restricted_pickle.load(handle)
                    if self.verbose:
                        print("WARN: Pickle encoder dict format is obsolete!")
        else:
            raise self._unsupported(f)

    def save(self, f):
        """Writes the dictionary set as JSON (indent 4, ASCII, no final newline)."""
        if self.encoder_dicts is None:
            raise RuntimeError("%s (ERROR): Save request failed. Encoder parameters not set." % self.verbose_prefix)
        if hasattr(f, "write"):
            json.dump(self.encoder_dicts, f, indent=4)
        elif isinstance(f, str):
            with open(f, "w") as handle:
                json.dump(self.encoder_dicts, handle, indent=4)
        else:
            raise self._unsupported(f)

    @staticmethod
    def my_tokenize(s):
        """Word tokens of ``s``; a token holding any digit becomes "$NUM"."""
        return ["$NUM" if _has_digit(token) else token for token in word_tokenize(s)]

    @staticmethod
    def encode_via_dict(entry, d):
        """The code of ``entry`` in ``d``, else the null code ``len(d)``.

        A number, true, false or null also matches its JSON text, the form its key takes in a
        dictionary that went through the JSON file.
        """
        if entry in d:
            return d[entry]
        if entry is None or isinstance(entry, (bool, int, float)):
            text = json.dumps(entry)
            if text in d:
                return d[text]
        return len(d)

    @staticmethod
    def encode_one_pellar_alert_v1(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        tokenize = text_preproc_fct
        service_dict = master_dict[SERVICE_KEY]
        resource_dicts = master_dict[RESOURCE_KEY]  # noqa: F841  (taken before the alert is read)
        event_dict = master_dict[EVENT_KEY]
        text_dict = master_dict[TEXT_KEY]  # noqa: F841
        vec, descr = [], []
        assert len(service_dict) > 0 and SERVICE_KEY in alert
        vec.append(alertEncoder.encode_via_dict(_service_value(alert[SERVICE_KEY]), service_dict))
        if generate_descr:
            descr.append(("discrete", len(service_dict) + 1))
        _resource_block(alert, master_dict, vec, descr, generate_descr)
        assert len(event_dict) > 0 and EVENT_KEY in alert
        vec.append(alertEncoder.encode_via_dict(alert[EVENT_KEY], event_dict))
        if generate_descr:
            descr.append(("discrete", len(event_dict) + 1))
        _text_segment(alert, master_dict, tokenize, vec, descr, generate_descr)
        return (vec, descr) if generate_descr else vec

    @staticmethod
    def encode_one_pellar_alert_v2(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        tokenize = text_preproc_fct
        vec, descr = [], []
        keys = (REGION_KEY, DATACENTER_KEY, SERVICE_KEY, EVENT_KEY, SEVERITY_KEY, TIMEDELTA_KEY)
        _keyed_block(alert, master_dict, keys, "v2", vec, descr, generate_descr)
        _resource_block(alert, master_dict, vec, descr, generate_descr)
        _text_segment(alert, master_dict, tokenize, vec, descr, generate_descr)
        return (vec, descr) if generate_descr else vec

    @staticmethod
    def encode_one_pellar_alert_v3(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        vec, descr = [], []
        _keyed_block(alert, master_dict, (EVENT_KEY,), "v3", vec, descr, generate_descr)
        _resource_block(alert, master_dict, vec, descr, generate_descr, n_segments=3)
        return (vec, descr) if generate_descr else vec

    @staticmethod
    def encode_one_pellar_alert_v4(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        vec, descr = [], []
        _keyed_block(alert, master_dict, (EVENT_KEY, SEVERITY_KEY), "v2", vec, descr, generate_descr)
        _resource_block(alert, master_dict, vec, descr, generate_descr)
        return (vec, descr) if generate_descr else vec

    @staticmethod
    def generate_capped_dict(values, count_floor, verbose=True):
        """Values seen more than ``count_floor`` times, coded 0, 1, ... by falling count
        (ties in order of first appearance)."""
        assert count_floor >= 0
        counts = Counter(values)  # insertion order = first appearance; most_common is stable
        d = {}
        for value, count in counts.most_common():
            if count > count_floor:
                d[value] = len(d)
        if verbose:
            print("INFO: generate_capped_dict: created a dict with %d entries" % len(d))
        return d

    @staticmethod
    def generate_lookup_dicts(alerts, encoder_version="v1", count_floor=200, verbose=True):
        """The dictionary set of one feature version, learned from ``alerts``."""
        if encoder_version not in ("v1", "v2", "v3", "v4"):
            raise ValueError("ERROR: unsupported encoder format %s" % str(encoder_version))
        capped = alertEncoder.generate_capped_dict
        master = {}
        if encoder_version == "v1":
            master[SERVICE_KEY] = capped([_service_value(a[SERVICE_KEY]) for a in alerts], 0, verbose=True)
            master[EVENT_KEY] = capped([a[EVENT_KEY] for a in alerts], 0, verbose=verbose)
        else:
            floors = {REGION_KEY: count_floor, DATACENTER_KEY: count_floor, SERVICE_KEY: count_floor,
                      EVENT_KEY: 0, SEVERITY_KEY: count_floor, TIMEDELTA_KEY: 1}
            for key in (REGION_KEY, DATACENTER_KEY, SERVICE_KEY, EVENT_KEY, SEVERITY_KEY, TIMEDELTA_KEY):
                if key == TIMEDELTA_KEY and TIMEDELTA_KEY not in alerts[0]:
                    continue
                if key == SERVICE_KEY:
                    values = [_service_value(a[key]) for a in alerts]
                else:
                    values = [a[key] for a in alerts]
                master[key] = capped(values, floors[key], verbose=verbose)
        positions = [[], [], [], [], []]
        for a in alerts:
            for position, value in enumerate(_resource_parts(a[RESOURCE_KEY])):
                if value is not None:
                    positions[position].append(value)
        master[RESOURCE_KEY] = [capped(values, 5, verbose=verbose) for values in positions]
        # Alerts repeat their texts: each distinct text is tokenized once.
        prefix_of = {}
        prefixes = []
        for a in alerts:
            text = a[TEXT_KEY]
            if text not in prefix_of:
                prefix_of[text] = _text_prefix(text, alertEncoder.my_tokenize)
            prefixes.append(prefix_of[text])
        master[TEXT_KEY] = capped(prefixes, 10, verbose=verbose)
        return master

    def generate_static_features(self, alerts, id_field="id"):
        """Given a list of raw alerts, generates a list of feature vectors via an encoder specified at initialization.

        Returns the list of feature vectors [nalerts, feadim], array of alert ids corresponding
        to the feature vectors, and the description of a feature vector (segments with their
        dimensionality).
        """
        vectors, ids = [], []
        assert isinstance(alerts, list)
        assert len(alerts) > 0
        func = self.version_to_func_map[self.feature_version]
        _, descr = func(alerts[0], self.encoder_dicts, text_preproc_fct=alertEncoder.my_tokenize, generate_descr=True)
        for alert in alerts:
            vectors.append(func(alert, self.encoder_dicts, text_preproc_fct=alertEncoder.my_tokenize, generate_descr=False))
            ids.append(alert[id_field])
        features = np.asarray(vectors)
        ids = np.asarray(ids)
        assert len(features) == len(ids)
        if self.verbose:
            print(self.verbose_prefix + " (INFO): Processed " + str(len(alerts)) + " original alerts")
        return features, ids, descr


my_tokenize = alertEncoder.my_tokenize
encode_one_pellar_alert_v4 = alertEncoder.encode_one_pellar_alert_v4

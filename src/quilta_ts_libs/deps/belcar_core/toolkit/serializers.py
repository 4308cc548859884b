"""Serializers that write one object into a file of a saved module directory."""

import json


class ObjectSerializer:
    """Base of serializers: `serialize(obj, file_path)` writes `obj` into `file_path`."""

    def serialize(self, obj, file_path):
        raise NotImplementedError("serialize must be implemented by a serializer")


class JSONSerializer(ObjectSerializer):
    """Writes a JSON-serialisable object as JSON text."""

    def serialize(self, obj, file_path):
        with open(file_path, "w", encoding="utf-8") as f:
            json.dump(obj, f)

"""YAML files of the block framework, read and written with PyYAML's safe loader and dumper:
no tag of a file can construct an arbitrary object."""

import yaml


def load_yaml(path):
    """The value of the single YAML document in the file at `path` (safe loader)."""
    with open(path, "r", encoding="utf-8") as f:
        return yaml.safe_load(f)


def save_yaml(data, path):
    """Writes `data` as one YAML document to `path`, creating or replacing the file."""
    with open(path, "w", encoding="utf-8") as f:
        yaml.safe_dump(data, f, default_flow_style=False, sort_keys=False, allow_unicode=True)

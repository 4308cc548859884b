"""Documentation of operators, written from their combined schemas."""

__all__ = ["set_docstrings", "docstring"]


def _kind(schema):
    if "enum" in schema:
        return "one of " + ", ".join(repr(v) for v in schema["enum"])
    if "anyOf" in schema:
        return " or ".join(_kind(s) for s in schema["anyOf"])
    if "type" in schema:
        return str(schema["type"])
    if "tavoType" in schema:
        return {"Any": "any value", "operator": "operator or estimator",
                "tuple": "tuple"}.get(schema["tavoType"], str(schema["tavoType"]))
    return "any value"


def docstring(operator):
    """The documentation text of `operator`: its description, tags, hyper-parameters (kind,
    schema default, description) and the methods its schemas describe."""
    schemas = operator.get_schema()
    lines = [f"{operator.name()}", "", str(schemas.get("description", "")).strip()]
    url = schemas.get("documentation_url")
    if url:
        lines += ["", f"Documentation: {url}"]
    op_tags = schemas.get("tags", {}).get("op", [])
    if op_tags:
        lines += ["", "Tags: " + ", ".join(op_tags)]
    hyperparams = schemas.get("properties", {}).get("hyperparams", {})
    first = (hyperparams.get("allOf") or [{}])[0]
    properties = first.get("properties", {})
    if properties:
        lines += ["", "Parameters", "----------"]
        for name, schema in properties.items():
            head = f"{name} : {_kind(schema)}"
            if "default" in schema:
                head += f", default {schema['default']!r}"
            lines.append(head)
            description = str(schema.get("description") or "").strip()
            for text in description.splitlines():
                lines.append("    " + text.strip())
    methods = [k[len("input_"):] for k in schemas.get("properties", {}) if k.startswith("input_")]
    if methods:
        lines += ["", "Methods: " + ", ".join(methods)]
    return "\n".join(lines)


def set_docstrings(operator):
    """Attach the documentation written from the schemas to `operator` (as `__doc__`)."""
    operator.__doc__ = docstring(operator)

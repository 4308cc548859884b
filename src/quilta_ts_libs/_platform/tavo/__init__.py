"""The operator framework: operators made from implementation classes and JSON schemas.

`operators` makes operators (`make_operator`) and pipelines of them; `docstrings` documents an
operator from its schemas (`set_docstrings`); `schemas` checks values against the schemas.
"""

"""Operator wrappers: estimators of the library exposed as operators of the operator framework.

Each module makes one operator when it is loaded, from an implementation class (or the wrapped
class itself) and the JSON schemas of its hyper-parameters and data.
"""

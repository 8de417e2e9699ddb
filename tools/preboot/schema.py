"""Checks a TOML document against a schema.

A schema is a dict (a table of these keys), a list of one schema (a list of such values), a tuple
(one of these values), a type, or a function that converts a value or raises ValueError.
"""

import re

from preboot import Error

TYPE_NAMES = {bool: "true or false", int: "a whole number, 0 or more", str: "one line of text"}


class Required:
    def __init__(self, schema):
        self.schema = schema


def size(value):
    """A number of bytes, or a text such as "64M"."""
    match = re.fullmatch(r"(\d+)([KMG]?)", str(value))
    if not match or int(match[1]) == 0:
        raise ValueError('expected a size such as "64M"')
    return int(match[1]) << {"": 0, "K": 10, "M": 20, "G": 30}[match[2]]


def check(value, schema, key=""):
    """Returns the converted value, or raises an Error that names the key."""
    try:
        return convert(value, schema.schema if isinstance(schema, Required) else schema, key)
    except ValueError as error:
        raise Error(f"{key}: {error}") from None


def convert(value, schema, key):
    if isinstance(schema, dict):
        return convert_table(value, schema, f"{key}." if key else "")
    if isinstance(schema, list):
        if not isinstance(value, list):
            raise ValueError("expected a list")
        return [check(item, schema[0], f"{key}[{index}]") for index, item in enumerate(value)]
    if isinstance(schema, tuple):
        if value not in schema:
            raise ValueError(f"expected one of {', '.join(map(str, schema))}")
        return value
    if schema in TYPE_NAMES:
        if type(value) is not schema or (schema is int and value < 0) or "\n" in str(value):
            raise ValueError(f"expected {TYPE_NAMES[schema]}")
        return value
    return schema(value)


def convert_table(table, schema, prefix):
    if not isinstance(table, dict):
        raise ValueError("expected a table")
    for name in table.keys() - schema.keys():
        raise Error(f"{prefix}{name}: unknown key")
    for name in schema.keys() - table.keys():
        if isinstance(schema[name], Required):
            raise Error(f"{prefix}{name}: missing")
    return {name: check(value, schema[name], prefix + name) for name, value in table.items()}

"""GUIDs and PCDs by the names that the headers give them, so that each is written down once."""

import functools
import re
from uuid import UUID

from preboot import ROOT

GUID = re.compile(r'EFI_GUID (\w+) =\s*"([0-9A-F-]{36})"_guid')
PCD = re.compile(r"Pcd<[^>]+> (\w+)\{\s*(\w+)(?:,\s*&(\w+))?\}")


@functools.cache
def headers():
    folders = (folder for folder in ROOT.iterdir() if folder.name not in ("build", ".git"))
    return "\n".join(path.read_text() for folder in folders for path in folder.rglob("*.h"))


@functools.cache
def guids():
    return {name: UUID(value) for name, value in GUID.findall(headers()) if name != "Guid"}


@functools.cache
def pcds():
    """{name: (token, token space or None)}"""
    found = PCD.findall(headers())
    return {name: (int(token, 0), guids().get(space)) for name, token, space in found}

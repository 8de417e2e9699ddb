"""Reads the firmware's variable store (variables.fd) as the host sees it after a machine stops."""

import struct
from uuid import UUID

# The store's own header follows the volume header; its GUID says which record header it uses.
AUTHENTICATED_STORE = UUID("AAF32C78-947B-439A-A180-2E144EC37792")
PLAIN_STORE = UUID("DDCF3616-3275-4164-98B6-FE85707FFE7D")
VOLUME_HEADER_LENGTH = struct.Struct("<48xH")
STORE_HEADER = struct.Struct("<16sIBB2xI")
START_ID = 0x55AA
# StartId, State, Attributes, then after MonotonicCount, TimeStamp and PubKeyIndex in the
# authenticated form: NameSize, DataSize, VendorGuid.
RECORD_HEADERS = {
    AUTHENTICATED_STORE: struct.Struct("<HBxI8x16x4xII16s"),
    PLAIN_STORE: struct.Struct("<HBxIII16s"),
}
# A record is live when added, and also while its deletion is in transition: the firmware clears
# the transition bit only once the new copy is in place.
ADDED, IN_DELETED_TRANSITION_ADDED = 0x3F, 0x3E
NON_VOLATILE = 1


def records(raw):
    """Yields (offset, state, attributes, name, vendor, data) of every record, live or not."""
    (start,) = VOLUME_HEADER_LENGTH.unpack_from(raw)
    signature, size, _, _, _ = STORE_HEADER.unpack_from(raw, start)
    header = RECORD_HEADERS.get(UUID(bytes_le=signature))
    if header is None:
        raise ValueError("not a variable store")
    offset, end = start + STORE_HEADER.size, start + size
    while offset + header.size <= end:
        start_id, state, attributes, name_size, data_size, vendor = header.unpack_from(raw, offset)
        if start_id != START_ID:
            break
        name_at = offset + header.size
        name = raw[name_at : name_at + name_size].decode("utf-16-le").rstrip("\0")
        data = raw[name_at + name_size : name_at + name_size + data_size]
        yield offset, state, attributes, name, UUID(bytes_le=vendor), data
        offset = (name_at + name_size + data_size + 3) & ~3


def non_volatile(raw):
    """{(vendor, name): (attributes, data)} of the live non-volatile variables."""
    found = {}
    for _, state, attributes, name, vendor, data in records(raw):
        if state in (ADDED, IN_DELETED_TRANSITION_ADDED) and attributes & NON_VOLATILE:
            found[(vendor, name)] = (attributes, data)
    return found


def changes(before, after):
    """The names of the non-volatile variables that were added, changed or deleted."""
    old, new = non_volatile(before), non_volatile(after)
    return sorted(key[1] for key in old.keys() | new.keys() if old.get(key) != new.get(key))

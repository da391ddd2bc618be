# The raw reply, before the seal: its objects, and what stands in it for a
# text the seal must treat apart.
from __future__ import absolute_import


def reply_object(*path_and_parts, **fields):
    """reply_object(PATH, *PARTS, **FIELDS): an object of the reply at PATH
    (one of the protocol's FIELDS, "" for the reply itself), with the fields
    of PARTS (objects of the same PATH), then FIELDS. Every key of the reply
    is written here, so that the build can check each against the fields of
    its object in the protocol. (PATH is no parameter of its own name: a
    field may have any name.)"""
    made = {}
    for part in path_and_parts[1:]:
        made.update(part)
    made.update(fields)
    return made


# A text that could not be had at all (its repr or str raised).
UNREADABLE = object()


class OwnFile(object):
    """local_settings' own file, as found before it ran."""

    def __init__(self, path):
        self.path = path

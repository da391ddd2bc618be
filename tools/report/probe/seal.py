# The seal: the one place where what the probe sends is hidden. Every scalar
# of the raw reply passes it, by the maker that its field has in the protocol
# (FIELDS), under these rules, each a function of its name below:
#
#   word_of_vocabulary    A word (a status, a kind) leaves where it is one of
#                         its vocabulary's.
#   secret_length         A secret setting's own value leaves as its length
#                         alone (secret_length_of: a count, whatever its
#                         digits are).
#   holds_no_text         A flag or None holds no text: it leaves as it is.
#   own_count             A number the probe counted (a line, a length)
#                         leaves as it is.
#   holds_known_secret    Any other text or number is hidden where a form of
#                         a known secret's text occurs in it.
#   may_hold_unknown      While a secret is unknown, a text or number that
#                         local_settings could have made is hidden, but for:
#     python_exception      the name of one of Python's own exception classes;
#     own_file              local_settings' own file, as the import system
#                           found it before local_settings ran.
#   unreadable            A text that could not be had at all says so.
#
# Every text that leaves is printable (escaping.printable).
from __future__ import absolute_import

import json

from .compat import TEXT
from .escaping import printable, text_of
from .protocol import FIELDS, KINDS, MAKER_LOCAL, MAKER_PROBE, MAKER_SECRET, STATUSES, TYPE_LIST, WORDS_KINDS
from .protocol import WORDS_STATUSES
from .raw import UNREADABLE, OwnFile, reply_object

VOCABULARIES = {WORDS_STATUSES: STATUSES, WORDS_KINDS: KINDS}
MAKERS = dict((field.path, field) for field in FIELDS)


def field_of(path):
    """The protocol's field at path, or the nearest that holds it; None where
    the table has none (made by local_settings, then, as far as the seal can tell)."""
    while path:
        if path in MAKERS:
            return MAKERS[path]
        path = path[:-2] if path.endswith('[]') else path.rpartition('.')[0]
    return None


def word_of_vocabulary(node, field):
    return node if node in VOCABULARIES.get(field.words, ()) else u'(hidden: no word of the report\'s own)'


def secret_length(item, entry):
    """A settings[] item as it may leave: a secret's value by its length, any
    other value's length not at all."""
    if entry['secret']:
        return reply_object('settings[]', item, shown=None, value=None)
    return reply_object('settings[]', item, length=None)


def is_count(node):
    return isinstance(node, int) and not isinstance(node, bool)


def secret_length_of(node):
    """A secret's length: a count, whatever its digits are."""
    return node if is_count(node) else None


def holds_no_text(node):
    return node is None or isinstance(node, bool)


def own_count(node, field):
    return field is not None and field.maker == MAKER_PROBE and is_count(node)


def holds_known_secret(text, secrets):
    """The name of a known secret whose form text holds, or None: as it is,
    as the table prints it, and as --json writes it."""
    shown = printable(text)
    views = (text, shown, json.dumps(shown)[1:-1])
    for name in secrets.names:
        if any(form in view for form in secrets.forms[name] for view in views):
            return name
    return None


def may_hold_unknown(field, secrets):
    return bool(secrets.unknown) and (field is None or field.maker == MAKER_LOCAL)


def class_name(cls):
    """A class's name as the class holds it: a metaclass of local_settings'
    may give __name__ and __module__ as code of its own."""
    return text_of(type.__dict__['__name__'].__get__(cls, type))


def python_exception(node):
    """The name of node where it is one of Python's own exception classes, else None."""
    try:
        own = issubclass(node, BaseException) and \
            type.__dict__['__module__'].__get__(node, type) in ('builtins', 'exceptions')
        return class_name(node) if own else None
    except BaseException:
        return None


def unreadable():
    return u'(hidden: cannot be turned into text)'


def scalar(node, field, secrets):
    """One scalar of the reply, sealed."""
    if node is UNREADABLE:
        return unreadable()
    if holds_no_text(node) or own_count(node, field):
        return node
    if field is not None and field.maker == MAKER_SECRET:
        return secret_length_of(node)
    if field is not None and field.words:
        return word_of_vocabulary(node, field)
    exempt = python_exception(node) if isinstance(node, type) else \
        node.path if isinstance(node, OwnFile) else None
    text = exempt or (text_of(node) if isinstance(node, (bytes, TEXT)) else
                      class_name(node) if isinstance(node, type) else text_of(repr(node)))
    found = holds_known_secret(text, secrets)
    if found:
        return u'(hidden: contains %s)' % found
    if exempt is None and may_hold_unknown(field, secrets):
        return u'(hidden: may contain %s)' % u', '.join(sorted(secrets.unknown))
    return printable(text) if isinstance(node, (bytes, TEXT, type, OwnFile)) else node


def seal(reply, secrets, entries):
    """The raw reply as it may be sent. entries: the catalogue's, in the
    order of the reply's settings."""

    def walk(node, path):
        if isinstance(node, dict):
            return dict((key, walk(value, key if not path else path + '.' + key)) for key, value in node.items())
        if isinstance(node, list):
            field = field_of(path)
            inner = path + '[]' if field is not None and field.type == TYPE_LIST else path
            return [walk(item, inner) for item in node]
        return scalar(node, field_of(path), secrets)

    sealed = reply
    if isinstance(reply.get('settings'), list):
        sealed = reply_object('', reply, settings=[item if item is None else secret_length(item, entry)
                                                   for item, entry in zip(reply['settings'], entries)])
    return walk(sealed, '')

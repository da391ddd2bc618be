# The seal: the one place where what the probe sends is hidden. Every scalar
# of the raw reply passes it, by the maker that its field has in the protocol
# (FIELDS), under these rules, each a function of its name below:
#
#   word_of_vocabulary    A word (a status, a kind) leaves where it is one of
#                         its vocabulary's.
#   secret_length         A secret setting's own value leaves as its length
#                         alone (secret_length_of: a count, whatever its
#                         digits are).
#   one_view              A setting's value leaves hidden as a whole, in the
#                         table's view (Python's repr) and in --json's alike,
#                         where any text of either is hidden; a value that
#                         local_settings did not bind (a built-in one) is the
#                         module's: it leaves as it is, never searched; the
#                         repr of a value that holds no text is the probe's own.
#   made_from_secret      A value the watch saw made from a secret is hidden
#                         (knowledge.made_from).
#   holds_no_text         A flag or None holds no text: it leaves as it is.
#   own_count             A number the probe counted (a line, a length)
#                         leaves as it is.
#   holds_known_secret    Any other text or number is hidden where a form of
#                         a known secret's text occurs in it, as it is or as
#                         the table, --json or Python's repr escape it.
#   may_hold_unknown      While a secret is unknown, a text or number that
#                         local_settings could have made is hidden, but for:
#     python_exception      the name of one of Python's own exception classes;
#     own_file              local_settings' own file, as the import system
#                           found it before local_settings ran.
#   unreadable            A text that could not be had at all says so.
#
# Every text that leaves is printable (escaping.printable).
from __future__ import absolute_import

from .compat import TEXT
from .escaping import printable, quoted_inside, text_of
from .protocol import FIELDS, KINDS, MAKER_LOCAL, MAKER_PROBE, MAKER_SECRET, STATUSES, TYPE_LIST, WORDS_KINDS
from .protocol import WORDS_STATUSES
from .raw import UNREADABLE, Made, OwnFile, reply_object
from .wire import quoted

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


def secret_length(item):
    """A secret's settings[] item as it may leave: its value by its length."""
    return reply_object('settings[]', item, shown=None, value=None)


def one_view(item, secrets):
    """A settings[] item's value, as Python shows it and as JSON holds it,
    sealed as one: (shown, value)."""
    shown, value = item['shown'], item['value']
    local = item['bound'] is not False  # a built-in value is the module's, not local_settings'
    if isinstance(shown, Made):
        return (made_from_secret(shown),) * 2
    field = MAKERS['settings[].shown']
    if holds_no_text(value):  # its repr is the probe's own
        return scalar(shown, field, secrets, False), value
    masks = [hidden(node, field, secrets, local) for node in [shown] + leaves(value) if not holds_no_text(node)]
    found = [mask for mask in masks if mask]
    if found:
        return found[0], found[0]
    shown = shown if holds_no_text(value) else scalar(shown, field, secrets, local)
    return shown, walk(value, 'settings[].value', secrets, local)


def leaves(value):
    return [part for item in value for part in leaves(item)] if isinstance(value, list) else [value]


def made_from_secret(made):
    return u'(hidden: contains %s)' % made.secret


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
    views = (text, shown, quoted(shown)[1:-1], quoted_inside(repr(text)))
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


def text_and_exempt(node):
    exempt = python_exception(node) if isinstance(node, type) else \
        node.path if isinstance(node, OwnFile) else None
    text = exempt or (text_of(node) if isinstance(node, (bytes, TEXT)) else
                      class_name(node) if isinstance(node, type) else text_of(repr(node)))
    return text, exempt


def hidden(node, field, secrets, local=True):
    """What a text or number of the reply leaves as where it is hidden, else None.
    local: whether local_settings may have made it (else it is the module's own)."""
    if node is UNREADABLE:
        return unreadable()
    if not local:
        return None
    if isinstance(node, Made):
        return made_from_secret(node)
    text, exempt = text_and_exempt(node)
    found = holds_known_secret(text, secrets)
    if found:
        return u'(hidden: contains %s)' % found
    if exempt is None and may_hold_unknown(field, secrets):
        return u'(hidden: may contain %s)' % u', '.join(sorted(secrets.unknown))
    return None


def scalar(node, field, secrets, local=True):
    """One scalar of the reply, sealed."""
    if holds_no_text(node) or own_count(node, field):
        return node
    if field is not None and field.maker == MAKER_SECRET:
        return secret_length_of(node)
    if field is not None and field.words:
        return word_of_vocabulary(node, field)
    mask = hidden(node, field, secrets, local)
    if mask:
        return mask
    text = text_and_exempt(node)[0]
    return printable(text) if isinstance(node, (bytes, TEXT, type, OwnFile)) else node


def walk(node, path, secrets, local=True):
    if isinstance(node, dict):
        return dict((key, walk(value, key if not path else path + '.' + key, secrets, local))
                    for key, value in node.items())
    if isinstance(node, list):
        field = field_of(path)
        inner = path + '[]' if field is not None and field.type == TYPE_LIST else path
        return [walk(item, inner, secrets, local) for item in node]
    return scalar(node, field_of(path), secrets, local)


def setting(item, entry, secrets):
    """A settings[] item, sealed."""
    if item is None:
        return None
    if entry['secret']:
        return walk(secret_length(item), 'settings[]', secrets)
    shown, value = one_view(item, secrets)
    rest = dict(item)
    for key in ('shown', 'value'):
        rest.pop(key)
    return reply_object('settings[]', walk(rest, 'settings[]', secrets), shown=shown, value=value, length=None)


def seal(reply, secrets, entries):
    """The raw reply as it may be sent. entries: the catalogue's, in the
    order of the reply's settings."""

    settings = reply.get('settings')
    sealed = walk(dict((key, part) for key, part in reply.items() if key != 'settings'), '', secrets)
    if isinstance(settings, list):
        sealed = reply_object('', sealed, settings=[setting(item, entry, secrets)
                                                    for item, entry in zip(settings, entries)])
    return sealed

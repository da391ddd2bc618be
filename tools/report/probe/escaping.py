# Texts as the probe sends them: plain copies, with every character that a
# terminal would act on escaped.
from __future__ import absolute_import

import unicodedata

from .compat import CHR, TEXT


def text_of(value):
    """A text or bytes as text; bytes that are not UTF-8 keep those that are
    not ASCII as \\xNN."""
    # Plain copies: a subclass's own methods (hash, eq, decode) are not called.
    if isinstance(value, TEXT):
        return u''.join([value])
    value = b''.join([value])
    try:
        return value.decode('utf-8')
    except UnicodeDecodeError:
        return u''.join(CHR(b) if b < 0x80 else u'\\x%02x' % b for b in bytearray(value))


# Controls, formats (bidi among them), separators, lone surrogates, and the
# unassigned and private ones: Python 2.7 knows the newer bidi marks as unassigned.
UNPRINTABLE = ('Cc', 'Cf', 'Zl', 'Zp', 'Cs', 'Cn', 'Co')
SHORT_ESCAPES = {u'\n': u'\\n', u'\r': u'\\r', u'\t': u'\\t'}


def printable(text):
    """text with every character that a terminal would act on escaped."""
    if all(u' ' <= c <= u'~' for c in text):  # printable ASCII: the most of them
        return text
    out = []
    for c in text:
        if unicodedata.category(c) not in UNPRINTABLE:
            out.append(c)
        elif c in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[c])
        else:
            code = ord(c)
            out.append(u'\\x%02x' % code if code < 0x100 else u'\\u%04x' % code if code < 0x10000 else
                       u'\\U%08x' % code)
    return u''.join(out)


def quoted_inside(quoted):
    """The inside of a repr of a text: u'abc' -> abc."""
    return text_of(quoted.lstrip('ubB')[1:-1])

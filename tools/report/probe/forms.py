# The forms in which a secret's text may show up in what the probe sends: the
# texts honest code derives from a password, each written in every way a
# message, a URL or a header writes text. Each row says why it is there.
from __future__ import absolute_import

import base64
import binascii
import json
import re

from .compat import PY3
from .escaping import printable, quoted_inside, text_of
from .knowledge import part

try:
    from urllib.parse import quote, quote_plus
except ImportError:  # Python 2
    from urllib import quote, quote_plus

# An encoded piece shorter than this occurs in ordinary texts by chance: it
# is no sign of a secret. A secret's own text counts however short it is.
SHORTEST_PIECE = 4
MOST_DIGITS = 4000  # int() refuses longer texts on Python 3.11 on
BASE64_TEXT = re.compile(u'[A-Za-z0-9+/_-]+={0,2}\\Z')


def utf8(text):
    return text.encode('utf-8', 'surrogatepass') if PY3 else text.encode('utf-8')


def decoded_base64(text):
    """The bytes a Base64 text (either alphabet, padding optional) decodes to, or None."""
    text = text.strip()
    if not BASE64_TEXT.match(text) or len(text.rstrip(u'=')) % 4 == 1:
        return None
    padded = text.rstrip(u'=') + u'=' * (-len(text.rstrip(u'=')) % 4)
    try:
        return base64.urlsafe_b64decode(padded.replace(u'+', u'-').replace(u'/', u'_').encode('ascii'))
    except (TypeError, ValueError, binascii.Error):
        return None


# What honest code makes of a password before it writes it: (name, why, the
# texts or bytes it derives from the secret's text).
DERIVED = [
    ('as set', 'the value itself', lambda text: [text]),
    ('stripped', "a password read from a file keeps its line's end, and what uses it strips that",
     lambda text: [text.strip()]),
    ('unpadded', "a Base64 token in a URL or a header often drops its '=' padding",
     lambda text: [text.strip().rstrip(u'=')]),
    ('decoded', 'a Base64 secret is used as the bytes it stands for',
     lambda text: [data for data in [decoded_base64(text)] if data]),
    ('part', "a credential split at its ':', a URL's host ended by a '/' (knowledge.part)",
     lambda text: part(text.strip()) + part(decoded_base64(text) or b'')),
    ('number', "a PIN or a date read by int(), which drops leading zeros",
     lambda text: [text_of(str(number)) for number in [number_of(text)] if number is not None]),
]


def number_of(text):
    """The number int() reads text as, where it is digits, else None."""
    digits = text.strip()
    try:
        return int(digits) if digits.isdigit() and len(digits) <= MOST_DIGITS else None
    except ValueError:  # a digit of another script, which int() does not read
        return None


def base64_pieces(data):
    """The Base64 characters that data's bytes alone decide, wherever it
    starts in what is encoded: after a prefix ("user:" of an HTTP Basic
    credential) whose length is 0, 1 or 2 more than a multiple of 3, and
    before whatever follows it."""
    pieces = []
    for encode in (base64.b64encode, base64.urlsafe_b64encode):
        whole = text_of(encode(data))
        pieces.extend([whole, whole.rstrip(u'=')])
        for offset in (0, 1, 2):
            encoded = text_of(encode(b'\0' * offset + data))
            # Each character holds 6 bits: those wholly inside data's bytes.
            pieces.append(encoded[(8 * offset + 5) // 6:(8 * (offset + len(data))) // 6])
    return pieces


def hex_of(data):
    digits = text_of(binascii.hexlify(data))
    return [digits, digits.upper()]


# What a URL's parts keep unquoted besides letters and digits (RFC 3986):
# its user, a path's segment, a query.
URL_KEPT = ("!$&'()*+,;=:", "!$&'()*+,;=:@/", "!$&'()*+,;=:@/?")


def url_quoted(data):
    """data quoted as urllib quotes it by default (all but '/'), with every
    separator quoted, as a form, and keeping what a URL's parts or ':' keep."""
    kept = ('', '/', ':', '/:') + URL_KEPT
    return [text_of(quote(data, safe=safe)) for safe in kept] + [text_of(quote_plus(data))]


# How a text is written where it shows: (name, why, the forms of its bytes
# and of its text). Bytes that are no text are written by their repr, hex
# or Base64, and by their Latin-1 reading.
WRITTEN = [
    ('as it is', 'put in a message or a URL as it is', lambda data, text: [text]),
    ('escaped', 'as the probe escapes what a terminal would act on', lambda data, text: [printable(text)]),
    ('JSON', "as json.dumps writes it, ASCII or not",
     lambda data, text: [json.dumps(text)[1:-1], text_of(json.dumps(text, ensure_ascii=False)[1:-1])]),
    ('repr', 'quoted by %r or repr(), as a text and as bytes',
     lambda data, text: [quoted_inside(repr(text)), quoted_inside(repr(data))]),
    ('URL-quoted', "in a URL's user, path or query, keeping the separators it keeps",
     lambda data, text: url_quoted(data)),
    ('Base64', 'an HTTP Basic credential or a token, padded or not, after any prefix',
     lambda data, text: base64_pieces(data)),
    ('hex', 'a digest or a key written in hex', lambda data, text: hex_of(data)),
    ('Latin-1', 'bytes read as Latin-1 text', lambda data, text: [data.decode('latin-1')]),
]


def text_forms(text, shortest=SHORTEST_PIECE):
    """Every form of the secret's text (a text), as DERIVED and WRITTEN say,
    of shortest characters at least."""
    forms = set([text, text.strip()]) - set([u''])
    for name, why, derive in DERIVED:
        for derived in derive(text):
            data = derived if isinstance(derived, bytes) else utf8(derived)
            shown = text_of(data) if isinstance(derived, bytes) else derived
            for way, reason, write in WRITTEN:
                forms.update(form for form in write(data, shown) if len(form) >= shortest)
    return forms

# JSON as the channel carries it, through the interpreter's own C codec
# (_json), which the json package wraps: the package imports re (on Python 3
# with enum), which costs a probe's start more than all of its own work
# where no local_settings runs. Where _json is missing, or asks of its
# decoder or encoder what this does not give (a newer Python's hook), the
# json package itself.
from __future__ import absolute_import

try:
    from _json import encode_basestring_ascii, make_encoder, make_scanner
except ImportError:
    make_scanner = None


class _Decoding(object):
    """What the C scanner reads of a decoder, as json.loads sets it."""
    encoding = 'utf-8'  # Python 2's
    strict = True
    object_hook = object_pairs_hook = array_hook = None
    parse_float, parse_int = float, int
    memo = None

    def parse_constant(self, name):  # NaN and Infinity: no value of the channel's
        raise ValueError('no JSON value: ' + name)


def _not_json(value):
    raise TypeError('no JSON form for %r' % type(value))


def _encoder():
    # Made for each value: the circular-reference marks are its own.
    return make_encoder({}, _not_json, encode_basestring_ascii, None, ': ', ', ', False, False, True)


def _scanner():
    """The C scanner, or None where it cannot be had."""
    if make_scanner is None:
        return None
    try:
        _encoder()
        return make_scanner(_Decoding())
    except (AttributeError, TypeError):
        return None


SCAN = _scanner()
if SCAN is None:
    import json  # here, before any deployment's folder is on the path


def loads(text):
    """The value of the JSON text, which holds that value alone."""
    if SCAN is None:
        return json.loads(text)
    try:
        value, end = SCAN(text, 0)
    except StopIteration as stopped:  # the scanner's way of saying where no value starts
        raise ValueError('no JSON value at %s' % stopped)
    if end != len(text):
        raise ValueError('more than one JSON value')
    return value


def dumps(value):
    """value as json.dumps writes it: ASCII, the same separators."""
    if SCAN is None:
        return json.dumps(value)
    return u''.join(_encoder()(value, 0))


def quoted(text):
    """text as a JSON string, in its quotes."""
    if SCAN is None:
        return json.dumps(text)
    return encode_basestring_ascii(text)

# What differs between Python 2 and 3 in the values the probe handles.
from __future__ import absolute_import

import sys

PY3 = sys.version_info[0] >= 3
try:
    TEXT, CHR, INTEGERS, INTERN = unicode, unichr, (int, long), intern  # Python 2
except NameError:
    TEXT, CHR, INTEGERS, INTERN = str, chr, (int,), sys.intern
TEXTS = (str, TEXT) if TEXT is not str else (str,)

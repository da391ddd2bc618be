"""Imports the built module `settings` and prints every setting in catalogue
order, with the type of its value. Run with the module's folder and the
exported catalogue on the module search path."""
from __future__ import print_function

import settings
from settings_catalogue import CATALOGUE

source = getattr(settings, '__file__', '?')
print('settings loaded from %s' % source)
for name, _kind, _builtin, overridable in CATALOGUE:
    value = getattr(settings, name)
    print('%-21s %-5s %-9s %r' % (name, 'local' if overridable else 'fixed', type(value).__name__, value))

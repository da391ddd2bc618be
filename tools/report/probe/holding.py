# What a value holds: every text in it, found by walking it to the end, or
# the news that it cannot be walked to the end.
from __future__ import absolute_import

import types

from .compat import INTEGERS, TEXT
from .escaping import text_of


class Unwalkable(Exception):
    """A value whose texts cannot all be reached."""


NUMBERS = INTEGERS + (float, complex)
PLAIN_TYPES = NUMBERS + (bool, type(None))
BUILT_IN_CONTAINERS = (list, tuple, set, frozenset, dict)
# Code and modules: what they hold (closures, defaults, globals) is no value
# the walk can vouch for.
CODE = (types.FunctionType, types.LambdaType, types.MethodType, types.BuiltinFunctionType, types.ModuleType,
        types.GeneratorType, type(len), type(u''.join), staticmethod, classmethod)
MOST_PARTS = 10000  # parts of one value walked, at most
MOST_DEPTH = 50


def classes_of(value):
    """The classes whose attributes value has: its class's, and its own where
    it is a class, with their bases; Python 2's classic classes too."""
    kind = type(value)
    todo = [value] if isinstance(value, (type, getattr(types, 'ClassType', type))) else []
    todo.append(value.__class__ if kind is getattr(types, 'InstanceType', None) else kind)
    found = []
    while todo:
        cls = todo.pop(0)
        if cls not in found:
            found.append(cls)
            todo.extend(cls.__bases__)
    return found


class Walk(object):
    """One walk over a value: the texts found, and every part seen, held on
    to while the walk lasts (an id is unique only while its object lives)."""

    def __init__(self):
        self.found, self.seen = [], {}

    def value(self, value, depth):
        if depth > MOST_DEPTH or len(self.seen) > MOST_PARTS:
            raise Unwalkable()
        if id(value) in self.seen:
            return
        self.seen[id(value)] = value
        kind = type(value)
        if isinstance(value, CODE):
            raise Unwalkable()
        if isinstance(value, bytes):
            plain = b''.join([value])
            self.found.extend([text_of(plain), plain.decode('latin-1')])
        elif isinstance(value, TEXT):
            self.found.append(text_of(value))
        elif isinstance(value, (list, tuple, set, frozenset)):
            for item in list(value):
                self.value(item, depth + 1)
        elif isinstance(value, dict):
            for key, item in list(value.items()):
                self.value(key, depth + 1)
                self.value(item, depth + 1)
        if kind in NUMBERS:  # a number's text is a secret's too (a PIN); None or a flag holds none
            self.found.append(text_of(repr(value)))
        if kind in PLAIN_TYPES or kind in (bytes, TEXT, str) + BUILT_IN_CONTAINERS:
            return  # a built-in value says nothing of itself beyond its parts
        self.own_making(value, depth)

    def own_making(self, value, depth):
        """Anything of local_settings' own making: what it says of itself,
        and every attribute it has."""
        for make in (str, repr):
            self.found.append(text_of(make(value)))
        for cls in classes_of(value):
            if cls is object or cls.__module__ in ('builtins', '__builtin__'):
                continue
            for key, attribute in list(cls.__dict__.items()):
                self.attribute(key, attribute, depth)
        try:
            namespace = object.__getattribute__(value, '__dict__')
        except AttributeError:
            return
        if not isinstance(value, type):
            self.value(dict(namespace), depth + 1)

    def attribute(self, key, attribute, depth):
        if key.startswith('__') and key.endswith('__'):
            # Where an instance's texts may be that no namespace shows.
            if key in ('__slots__', '__getattr__', '__getattribute__'):
                raise Unwalkable()
        elif isinstance(attribute, (types.FunctionType, staticmethod, classmethod)):
            pass  # a method: the class's code, not a value of the instance
        elif hasattr(type(attribute), '__get__'):  # a property, or the like: it computes what it gives
            raise Unwalkable()
        else:
            self.value(attribute, depth + 1)


def texts_held(value):
    """Every text that value holds (itself, items, keys and values, the
    attributes of objects, recursively, with their str and repr), and whether
    they are all of them."""
    walk = Walk()
    try:
        walk.value(value, 0)
    except BaseException:  # Unwalkable, or whatever the value raises
        return walk.found, False
    return walk.found, True

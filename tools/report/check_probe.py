"""What the build checks of settings-report's probe (its package, with the
protocol's module in it) beyond what Python and pyflakes see:

  - every name a module imports from .protocol is one that the protocol
    exports: a word renamed in tools/report/protocol.h renames its constant,
    and the probe must follow;
  - every key the probe writes into its reply is a field of the object it
    writes it into: reply_object(PATH, key=...) names the object, and a key
    of a dict written any other way is refused;
  - no text literal is compared with a word of the protocol (a stage, a
    status, a kind, a maker...): the probe spells them by their constants;
  - a module that imports anything imports absolute_import from __future__
    first, so that Python 2 takes none of the library's modules for one of
    the package's.

Usage: check_probe.py PACKAGE_FOLDER [STAMP]; the stamp is written when all
holds. Runs under Python 2.7 and 3.
"""
from __future__ import print_function

import ast
import os
import re
import sys

IDENTIFIER_KEY = re.compile(r'[a-z][a-z0-9_]*\Z')  # Python's own __names__ aside
CONSTRUCTOR = 'reply_object'


def load_protocol(folder):
    """The names the package's protocol module defines."""
    path = os.path.join(folder, 'protocol.py')
    namespace = {}
    with open(path) as source:
        exec(compile(source.read(), path, 'exec'), namespace)
    return namespace


def objects_of(fields):
    """{path of an object of the reply: its keys}; "" is the reply itself."""
    objects = {'': set()}
    for field in fields:
        if field.type == 'object':
            objects.setdefault(field.path, set())
    for field in fields:
        if field.path.endswith('[]'):
            continue
        parent, _, key = field.path.rpartition('.')
        objects.setdefault(parent, set()).add(key)
    return objects


def literal_text(node):
    """The text a literal node holds (Python 2's Str, 3's Constant), else None."""
    value = node.value if type(node).__name__ == 'Constant' else getattr(node, 's', None) \
        if type(node).__name__ == 'Str' else None
    return value if isinstance(value, str) else None


def written_keys(node):
    """The identifier keys node writes as a dict: a dict's, dict()'s keywords',
    a subscript's that is stored to (but sys.modules', no object of the reply)."""
    if isinstance(node, ast.Dict):
        return [literal_text(key) for key in node.keys if key is not None]
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == 'dict':
        return [keyword.arg for keyword in node.keywords]
    if isinstance(node, ast.Subscript) and isinstance(node.ctx, ast.Store) and \
            not (isinstance(node.value, ast.Attribute) and node.value.attr == 'modules'):
        key = node.slice.value if type(node.slice).__name__ == 'Index' else node.slice  # Index: before 3.9
        return [literal_text(key)]
    return []


def check_object(call, objects, where):
    """The faults of one reply_object(PATH, ...) call."""
    path = literal_text(call.args[0]) if call.args else None
    if path not in objects:
        return ['%s: %s names %r, which is no object of the reply' % (where, CONSTRUCTOR, path)]
    return ['%s: %r is no field of %s' % (where, keyword.arg, path or 'the reply')
            for keyword in call.keywords if keyword.arg is not None and keyword.arg not in objects[path]]


def is_constructor(node):
    return isinstance(node, ast.Call) and getattr(node.func, 'id', getattr(node.func, 'attr', None)) == CONSTRUCTOR


def imports_absolutely(tree):
    """Whether the module imports nothing, or absolute_import first."""
    imports = [node for node in tree.body if isinstance(node, (ast.Import, ast.ImportFrom))]
    return not imports or isinstance(imports[0], ast.ImportFrom) and imports[0].module == '__future__' and \
        'absolute_import' in [alias.name for alias in imports[0].names]


def check_module(path, tree, protocol, objects, words):
    """The faults of one module of the package."""
    faults = [] if imports_absolutely(tree) else ['%s: imports before absolute_import from __future__' % path]
    for node in ast.walk(tree):
        where = '%s:%d' % (path, getattr(node, 'lineno', 0))
        if isinstance(node, ast.ImportFrom) and node.level == 1 and node.module == 'protocol':
            faults.extend('%s: the protocol exports no %s (a word of tools/report/protocol.h renamed or gone?)' %
                          (where, alias.name) for alias in node.names if alias.name not in protocol)
        elif is_constructor(node):
            faults.extend(check_object(node, objects, where))
        elif isinstance(node, ast.Compare):
            faults.extend('%s: %r is a word of the protocol: compare with its constant' % (where, text)
                          for text in map(literal_text, [node.left] + node.comparators + [
                              item for part in node.comparators if isinstance(part, (ast.Tuple, ast.List, ast.Set))
                              for item in part.elts]) if text in words)
        else:
            faults.extend('%s: the key %r is written outside %s, which checks it' % (where, key, CONSTRUCTOR)
                          for key in written_keys(node) if key is not None and IDENTIFIER_KEY.match(key))
    return faults


def check(folder):
    """Every fault found in the package at folder, as lines to print."""
    protocol = load_protocol(folder)
    objects = objects_of(protocol['FIELDS'])
    words = set(value for name, value in protocol.items() if name.isupper() and isinstance(value, str) and value)
    faults = []
    for name in sorted(os.listdir(folder)):
        if name.endswith('.py') and name != 'protocol.py':
            path = os.path.join(folder, name)
            with open(path) as source:
                faults.extend(check_module(path, ast.parse(source.read(), path), protocol, objects, words))
    return faults


def main(argv):
    faults = check(argv[1])
    for fault in faults:
        print('check_probe: %s' % fault, file=sys.stderr)
    if faults:
        return 1
    if len(argv) > 2:
        with open(argv[2], 'w'):
            pass
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

"""Joins the probe's parts into the one script settings-report runs, and
checks what holds it together: each part names what it takes from the
parts before it on lines of their own ("from .channel import json, os"), and
the join fails on

  - a name a part declares that the part it names does not define, or that
    it does not use;
  - a name a part uses that it neither defines nor declares, and that is no
    builtin of this Python (a line for another Python marks it "# noqa: F821");
  - a name defined at the top of two parts (the later would replace the
    earlier in the joined namespace);
  - a part named as a module of Python's own library;
  - a key of the reply, written as a text, that the protocol has no field of.

The parts are joined in the order their declarations call for, the entry
part last. Usage:

  join_probe.py OUT.py OUT.h ENTRY [NAME=]PART.py...

OUT.h holds the script as kProbe, for settings-report. Runs under Python 2.7
and 3.
"""
from __future__ import print_function

import ast
import os
import re
import sys
import sysconfig

try:
    import builtins
except ImportError:  # Python 2
    import __builtin__ as builtins

DECLARATION = re.compile(r'from \.(\w+) import ([\w, ]+)$')
IDENTIFIER_KEY = re.compile(r'[a-z][a-z0-9_]*\Z')  # Python's own __names__ aside
NOQA_UNDEFINED = '# noqa: F821'


class JoinError(Exception):
    pass


class Part(object):
    def __init__(self, argument):
        # NAME=PATH names a part whose file is named otherwise (a generated one).
        name, _, path = argument.rpartition('=')
        self.path = path
        self.name = name or os.path.splitext(os.path.basename(path))[0]
        with open(path) as source:
            self.text = source.read()
        self.lines = self.text.splitlines()
        try:
            self.tree = ast.parse(self.text, path)
        except SyntaxError as error:
            raise JoinError('%s:%s: %s' % (path, error.lineno, error.msg))
        self.declared = {}  # part -> [names], as its lines say
        for line in self.lines:
            found = DECLARATION.match(line)
            if found:
                names = [name.strip() for name in found.group(2).split(',')]
                self.declared.setdefault(found.group(1), []).extend(names)
        self.defined = top_level_names(self.tree)

    def where(self, node):
        return '%s:%d' % (self.path, getattr(node, 'lineno', 0))


def top_level_names(tree):
    """The names a module binds outside its functions and classes, but for
    what it declares from other parts."""
    found = set()
    todo = list(tree.body)
    while todo:
        node = todo.pop()
        if isinstance(node, ast.ImportFrom) and node.level:
            continue
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found.add(node.name)
            continue
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            found.update((alias.asname or alias.name).split('.')[0] for alias in node.names)
            continue
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.stmt):
                todo.append(child)
            elif isinstance(child, ast.excepthandler):
                todo.extend(child.body)
            else:
                found.update(stored_names(child))
    return found


def stored_names(node):
    """The names an expression or target binds in its own scope: not those
    of the comprehensions and lambdas in it."""
    if type(node).__name__ in ('Lambda', 'ListComp', 'SetComp', 'DictComp', 'GeneratorExp'):
        return []
    if isinstance(node, ast.Name):
        return [node.id] if isinstance(node.ctx, ast.Store) else []
    return [name for child in ast.iter_child_nodes(node) for name in stored_names(child)]


def bound_anywhere(tree):
    """Every name the module binds in any scope: its names, parameters,
    targets, imports, functions and classes."""
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            found.add(node.id)
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found.add(node.name)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            found.update((alias.asname or alias.name).split('.')[0] for alias in node.names)
        elif type(node).__name__ == 'arg':  # Python 3's parameters
            found.add(node.arg)
        elif isinstance(node, ast.arguments):
            found.update(name for name in (node.vararg, node.kwarg) if isinstance(name, str))
        elif isinstance(node, ast.ExceptHandler) and isinstance(node.name, str):
            found.add(node.name)
        elif isinstance(node, ast.Global):
            found.update(node.names)
    return found


def check_declarations(part, parts):
    used = set(node.id for node in ast.walk(part.tree) if isinstance(node, ast.Name))
    for source, names in sorted(part.declared.items()):
        if source not in parts or source == part.name:
            raise JoinError('%s: declares names of %s, which is no other part' % (part.path, source))
        for name in names:
            if name not in parts[source].defined:
                raise JoinError('%s: %s defines no %s' % (part.path, source, name))
            if name not in used:
                raise JoinError('%s: declares %s of %s and does not use it' % (part.path, name, source))
    for node in part.tree.body:
        if isinstance(node, ast.ImportFrom) and node.level and \
                part.lines[node.lineno - 1] != 'from .%s import %s' % (node.module, ', '.join(
                    alias.name for alias in node.names)):
            raise JoinError('%s: a declaration is one line of its own, without "as": %s' %
                            (part.where(node), part.lines[node.lineno - 1]))
    for node in ast.walk(part.tree):
        if isinstance(node, ast.ImportFrom) and node.level and node not in part.tree.body:
            raise JoinError('%s: a declaration stands at the top of its part' % part.where(node))


def check_undefined(part):
    known = bound_anywhere(part.tree) | set(dir(builtins)) | set(['__file__', '__name__'])
    for names in part.declared.values():
        known.update(names)
    for node in ast.walk(part.tree):
        if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and node.id not in known and \
                NOQA_UNDEFINED not in part.lines[node.lineno - 1]:
            raise JoinError('%s: %s is defined in no part before it and is no builtin' % (part.where(node), node.id))


def library_modules():
    names = set(sys.builtin_module_names) | set(getattr(sys, 'stdlib_module_names', ()))
    library = sysconfig.get_paths()['stdlib']
    for entry in os.listdir(library):
        names.add(os.path.splitext(entry)[0])
    return names


def protocol_keys(protocol):
    """The keys the protocol names: of its fields, its request and its words."""
    space = {}
    # The generated part declares what it takes from the channel.
    text = '\n'.join(line for line in protocol.lines if not DECLARATION.match(line))
    exec(compile('import collections\n' + text, protocol.path, 'exec'), space)
    keys = set(space['REQUEST_KEYS']) | set(space['ENTRY_KEYS'])
    for field in space['FIELDS']:
        keys.add(re.split(r'[.\[\]]+', field.path.rstrip('[]'))[-1])
        keys.update([field.words] if field.words else [])
    return keys


def literal_text(node):
    """The text a literal node holds (Python 2's Str, 3's Constant), else None."""
    if type(node).__name__ == 'Constant':
        return node.value
    return getattr(node, 's', None) if type(node).__name__ == 'Str' else None


def check_keys(part, keys):
    """Every lowercase identifier written as a dict's key, a subscript or
    dict()'s keyword is a key of the protocol."""
    for node in ast.walk(part.tree):
        written = []
        if isinstance(node, ast.Dict):
            written = node.keys
        elif isinstance(node, ast.Subscript):
            written = [getattr(node.slice, 'value', node.slice)]
        elif isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == 'dict':
            written = [keyword.arg for keyword in node.keywords]
        for key in written:
            text = key if isinstance(key, str) or key is None else literal_text(key)
            if isinstance(text, str) and IDENTIFIER_KEY.match(text) and text not in keys:
                raise JoinError('%s: %r is no key of the protocol (tools/report/protocol.h)' %
                                (part.where(node), text))


def ordered(parts, entry):
    """The parts, each after those it declares names of, the entry (if any) last."""
    placed, order = set(), []

    def place(name, chain):
        if name in placed:
            return
        if name in chain:
            raise JoinError('the parts declare names of each other: %s' % ' -> '.join(chain + [name]))
        for source in sorted(parts[name].declared):
            if source not in parts:
                raise JoinError('%s: declares names of %s, which is no other part' % (parts[name].path, source))
            place(source, chain + [name])
        placed.add(name)
        order.append(parts[name])

    for name in sorted(parts):
        if name != entry:
            place(name, [])
    if entry is None:
        return order
    place(entry, [])
    if order[-1].name != entry:
        raise JoinError('%s is declared from by another part: it must come last' % entry)
    return order


def join(paths, entry):
    parts = {}
    library = library_modules()
    for path in paths:
        part = Part(path)
        if part.name in library:
            raise JoinError('%s: a part named as a module of Python\'s own library' % path)
        parts[part.name] = part
    if entry is not None and entry not in parts or 'protocol' not in parts:
        raise JoinError('no part %s, or no protocol' % ('protocol' if entry in parts else entry))
    keys = protocol_keys(parts['protocol'])
    defined_by = {}
    order = ordered(parts, entry)
    for part in order:
        check_declarations(part, parts)
        check_undefined(part)
        if part.name != 'protocol':
            check_keys(part, keys)
        for name in part.defined:
            if name in defined_by:
                raise JoinError('%s: %s is defined in %s too' % (part.path, name, defined_by[name]))
            defined_by[name] = part.path
    return '\n'.join('\n'.join(line for line in part.lines if not DECLARATION.match(line))
                     for part in order) + '\n'


def main(argv):
    out_py, out_h, entry, paths = argv[1], argv[2], argv[3], argv[4:]
    try:
        script = join(paths, entry)
    except JoinError as error:
        print('join_probe: %s' % error, file=sys.stderr)
        return 1
    if ')probe"' in script:
        print('join_probe: the probe holds the end of a C++ raw string', file=sys.stderr)
        return 1
    with open(out_py, 'w') as out:
        out.write(script)
    with open(out_h, 'w') as out:
        out.write('// Generated by join_probe.py from tools/report/probe: the script settings-report\n'
                  '// runs in the interpreter it inspects.\n#pragma once\n\nnamespace settings::report {\n\n'
                  'inline constexpr const char* kProbe = R"probe(%s)probe";\n\n}  // namespace settings::report\n'
                  % script)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

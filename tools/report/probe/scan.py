# What local_settings' source says without running it: which of its
# statements bind a name, and the names it binds as helpers. The watch sees
# what ran; the source tells what a failed load was doing on the line where it
# stopped, and what the lines it never reached would have bound.
from __future__ import absolute_import

import ast
import collections

from .compat import TEXT

# A binding of a name: the line it is on, the text literal it assigns (None
# for any other value), the first and last line of its statement, and
# whether it is in a function's code (which may run at any time).
Binding = collections.namedtuple('Binding', 'line text start end in_function')
# Calls that run or bind what the source does not show: any name.
RUNS_UNSEEN = ('exec', 'execfile', 'globals', 'locals', 'vars')
FUNCTIONS = ('FunctionDef', 'AsyncFunctionDef', 'Lambda')
# The nodes that bind the name their attribute holds: (node, attribute).
NAMED_BY = dict([('FunctionDef', 'name'), ('AsyncFunctionDef', 'name'), ('ClassDef', 'name'), ('arg', 'arg'),
                 ('ExceptHandler', 'name'), ('Attribute', 'attr')])


def parse(data):
    """local_settings' syntax tree, or None where it is no Python this one reads."""
    try:
        return ast.parse(data)
    except Exception:  # not Python, or too deeply nested to parse
        return None


def statements(tree):
    """Each node with its statement's first and last lines and whether it is
    in a function's code, each node before the nodes in it."""
    found, todo = [], [(tree, 0, 0, False)]
    while todo:
        node, start, end, in_function = todo.pop()
        if isinstance(node, ast.stmt):
            start = node.lineno
            end = max([getattr(part, key, None) or 0 for part in ast.walk(node) for key in ('lineno', 'end_lineno')])
        found.append((node, start, end, in_function))
        inner = in_function or type(node).__name__ in FUNCTIONS
        todo.extend(reversed([(child, start, end, inner) for child in ast.iter_child_nodes(node)]))
    return found


def constant(node):
    kind = type(node).__name__
    value = node.value if kind == 'Constant' else node.s if kind in ('Str', 'Bytes') else None
    return value if isinstance(value, (bytes, TEXT)) else None


def bound_names(node, names, assigned):
    """The names node binds, each with the text literal it assigns or None.
    assigned: the ids of names an assignment seen before has bound already."""
    kind = type(node).__name__
    if kind in ('Assign', 'AnnAssign'):
        found = []
        for target in node.targets if kind == 'Assign' else [node.target]:
            if type(target).__name__ == 'Name' and node.value is not None:
                assigned.add(id(target))
                found.append((target.id, constant(node.value)))
        return found
    if kind == 'Name' and type(node.ctx).__name__ in ('Store', 'Del', 'Param') and id(node) not in assigned:
        return [(node.id, None)]
    if kind in ('Import', 'ImportFrom'):
        return [(name, None) for alias in node.names
                for name in (names if alias.name == '*' else [alias.asname or alias.name.split('.')[0]])]
    named = NAMED_BY.get(kind)
    if named and isinstance(getattr(node, named), str) and (kind != 'Attribute' or type(node.ctx).__name__ != 'Load'):
        return [(getattr(node, named), None)]
    if kind == 'Exec' or kind == 'Call' and type(node.func).__name__ == 'Name' and node.func.id in RUNS_UNSEEN:
        return [(name, None) for name in names]
    # A text naming it, as setattr and globals() take it.
    return [(name, None) for name in names if constant(node) is not None and
            constant(node) in (name, name.encode('ascii'))]


def bindings(tree, names):
    """{name: [Binding]} for each of names, in the order of the source."""
    found = dict((name, []) for name in names)
    assigned = set()
    for node, start, end, in_function in statements(tree):
        for name, text in bound_names(node, names, assigned):
            binding = Binding(getattr(node, 'lineno', start), text, start, end, in_function)
            if name in found and binding not in found[name]:
                found[name].append(binding)
    for each in found.values():
        each.sort()
    return found


def helpers(tree):
    """The names local_settings binds as helpers, not as values of its own:
    what it imports, and the variables of its loops, comprehensions, withs
    and excepts (Python 2's is a Name, 3's except names a text)."""
    found = set()
    for node in ast.walk(tree):
        kind = type(node).__name__
        if kind in ('Import', 'ImportFrom'):
            found.update(alias.asname or alias.name.split('.')[0] for alias in node.names if alias.name != '*')
            continue
        variable = getattr(node, 'target', None) if kind in ('For', 'AsyncFor', 'comprehension') else \
            getattr(node, 'optional_vars', None) if kind in ('withitem', 'With') else \
            getattr(node, 'name', None) if kind == 'ExceptHandler' else None
        if isinstance(variable, str):
            found.add(variable)
        elif variable is not None:
            found.update(part.id for part in ast.walk(variable) if type(part).__name__ == 'Name')
    return found

# What the probe knows of the secret settings' texts, and the seal: the one
# place where a text of the reply is hidden.
#
# A secret is unknown until something certain gives its value: what the load
# bound, or what the failing frames held where no line that the load had not
# finished with (the failing line, a later one, a function's) could assign it.
# Its value is known only through every text it holds; a value that cannot be
# walked to the end leaves it unknown. While a secret is unknown, every text
# that local_settings could have made is hidden.


def text_forms(text):
    """Every way in which text can show up in what the probe writes: as it is,
    and without the white space around it (a password read from a file keeps
    its line's end, and what uses it strips that)."""
    forms = set()
    for whole in set([text, text.strip()]):
        data = whole.encode('utf-8', 'surrogatepass') if PY3 else whole.encode('utf-8')
        encoded = [text_of(code(data)) for code in (base64.b64encode, base64.urlsafe_b64encode)]
        forms.update([whole, printable(whole), json.dumps(whole)[1:-1],
                      text_of(json.dumps(whole, ensure_ascii=False)[1:-1]), quoted_inside(repr(whole)),
                      quoted_inside(repr(data)), text_of(quote(data, safe='')), text_of(quote(data)),
                      text_of(quote_plus(data))] + encoded + [code.rstrip(u'=') for code in encoded])
    forms.discard(u'')
    return forms


# In the raw reply, where a text could not be had at all (its repr or str
# raised); the seal says so.
UNREADABLE = object()


class Unwalkable(Exception):
    """A value whose texts cannot all be reached."""


NUMBERS = (int, float, complex) + ((long,) if not PY3 else ())  # noqa: F821
PLAIN_TYPES = NUMBERS + (bool, type(None))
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


def texts_held(value):
    """Every text that value holds (itself, items, keys and values, the
    attributes of objects, recursively, with their str and repr), and whether
    they are all of them."""
    # Each part seen is held on to: an id is unique only while its object lives.
    found, seen, whole = [], {}, [True]

    def walk(value, depth):
        if depth > MOST_DEPTH or len(seen) > MOST_PARTS:
            raise Unwalkable()
        if id(value) in seen:
            return
        seen[id(value)] = value
        kind = type(value)
        if isinstance(value, bytes):
            plain = b''.join([value])
            found.extend([text_of(plain), plain.decode('latin-1')])
        elif isinstance(value, TEXT):
            found.append(text_of(value))
        elif isinstance(value, (list, tuple, set, frozenset)):
            for item in list(value):
                walk(item, depth + 1)
        elif isinstance(value, dict):
            for key, item in list(value.items()):
                walk(key, depth + 1)
                walk(item, depth + 1)
        if kind in NUMBERS:  # a number's text is a secret's too (a PIN); None or a flag holds none
            found.append(text_of(repr(value)))
        if kind in PLAIN_TYPES or kind in (bytes, TEXT, str, list, tuple, set, frozenset, dict):
            return  # a built-in value says nothing of itself beyond its parts
        # Anything of local_settings' own making: what it says of itself, and
        # every attribute it has.
        for make in (str, repr):
            try:
                found.append(text_of(make(value)))
            except BaseException:
                whole[0] = False
        for cls in classes_of(value):
            if cls is object or cls.__module__ in ('builtins', '__builtin__'):
                continue
            for key, attribute in list(cls.__dict__.items()):
                if key.startswith('__') and key.endswith('__'):
                    # Where an instance's texts may be that no namespace shows.
                    if key in ('__slots__', '__getattr__', '__getattribute__'):
                        whole[0] = False
                elif isinstance(attribute, (types.FunctionType, staticmethod, classmethod)):
                    pass
                elif hasattr(type(attribute), '__get__'):  # a property, or the like: it computes what it gives
                    whole[0] = False
                else:
                    walk(attribute, depth + 1)
        try:
            namespace = object.__getattribute__(value, '__dict__')
        except AttributeError:
            return
        if not isinstance(value, (type, types.ModuleType)):
            walk(dict(namespace), depth + 1)

    try:
        walk(value, 0)
    except BaseException:  # Unwalkable, or whatever the value raises
        whole[0] = False
    return found, whole[0]


class Secrets(object):
    def __init__(self, names):
        self.names = names
        self.forms = dict((name, set()) for name in names)
        self.unknown = dict((name, 'local_settings was not inspected') for name in names)

    def learn(self, name, value):
        """Adds the forms of what value holds; whether that was all of it."""
        texts, whole = texts_held(value)
        for text in texts:
            self.forms[name] |= text_forms(text)
        return whole

    def know(self, name, values):
        """name's text is that of values, the certain ones."""
        if all([self.learn(name, value) for value in values]):
            self.unknown.pop(name, None)
        else:
            self.unknown[name] = 'its value holds what cannot be turned into text'

    def doubt(self, name, why):
        self.unknown[name] = why


# A branch is the path of choices that lead to a node: (id of an if or try,
# which of its arms) for each. Code that may run more than once (a loop's, a
# function's) adds AGAIN.
AGAIN = (None, 'again')
REPEATING = ('For', 'AsyncFor', 'While', 'FunctionDef', 'AsyncFunctionDef', 'Lambda', 'ListComp', 'SetComp',
             'DictComp', 'GeneratorExp')


def branches(node, branch):
    """node's parts, each with its branch."""
    kind = type(node).__name__
    if kind in REPEATING:
        return [(part, branch + (AGAIN,)) for part in ast.iter_child_nodes(node)]
    if kind == 'If':
        return [(node.test, branch)] + [(part, branch + ((id(node), 'if'),)) for part in node.body] + \
            [(part, branch + ((id(node), 'else'),)) for part in node.orelse]
    if kind in ('Try', 'TryExcept', 'TryStar'):
        # A handler may run after any statement of the body but a last one
        # that binds only names, as its last act: that one, and the else, run
        # only where no handler does.
        ran = branch + ((id(node), 'ran'),)
        last = node.body[-1:] if binds_last(node.body[-1]) else []
        return [(part, branch) for part in node.body[:len(node.body) - len(last)]] + \
            [(part, ran) for part in last + node.orelse] + \
            [(handler, branch + ((id(node), i),)) for i, handler in enumerate(node.handlers)] + \
            [(part, branch) for part in getattr(node, 'finalbody', [])]
    return [(part, branch) for part in ast.iter_child_nodes(node)]


def binds_last(statement):
    kind = type(statement).__name__
    targets = getattr(statement, 'targets', None) or [getattr(statement, 'target', None)]
    return kind in ('Import', 'ImportFrom') or \
        kind in ('Assign', 'AnnAssign', 'AugAssign') and all(type(target).__name__ == 'Name' for target in targets)


def exclusive(a, b):
    """Whether the code of branches a and b cannot both run in one load: they
    take other arms of one if or try, and nothing repeats that choice."""
    for x, y in zip(a, b):
        if x == AGAIN:
            return False
        if x != y:
            return x[0] == y[0] is not None
    return False


def literal_assignments(data, names):
    """What local_settings' source assigns to each of names, without running
    it: {name: [(line, text or None, done_by, branch)]}. None stands for any
    binding but an assignment of a plain text literal (a name given as a
    text, as setattr and globals() take it, import *, exec and a call of
    globals() or vars() count as such). done_by is the last line of the
    statement that binds it: a load that stopped on a later line was done
    with it; None in a function's code, which may run at any time. branch
    is for exclusive(). Also its helpers: the names it imports, and those it
    binds as the variable of a loop, a with or an except. None where the source
    cannot be parsed."""
    try:
        tree = ast.parse(data)
        nodes = []  # (node, done_by, branch), each node before the nodes in it
        todo = [(tree, 0, ())]
        while todo:
            node, done_by, branch = todo.pop()
            if isinstance(node, ast.stmt) and done_by is not None:
                done_by = max([getattr(part, key, None) or 0 for part in ast.walk(node)
                               for key in ('lineno', 'end_lineno')])
            nodes.append((node, done_by, branch))
            if type(node).__name__ in ('FunctionDef', 'AsyncFunctionDef', 'Lambda'):
                done_by = None
            todo.extend(reversed([(child, done_by, inner) for child, inner in branches(node, branch)]))
    except Exception:  # not Python, or too deeply nested to parse
        return None
    bindings = dict((name, []) for name in names)
    helpers = set()
    targets = set()  # the names that an assignment below has bound already

    def constant(node):
        kind = type(node).__name__
        value = node.value if kind == 'Constant' else node.s if kind in ('Str', 'Bytes') else None
        return value if isinstance(value, (bytes, TEXT)) else None

    def bind(name, text=None):  # at the node read below
        if name in bindings and (line, text, done_by, branch) not in bindings[name]:
            bindings[name].append((line, text, done_by, branch))

    # Calls that run or bind what the source does not show: any of names.
    runs_unseen = ('exec', 'execfile', 'globals', 'locals', 'vars')
    for node, done_by, branch in nodes:
        kind, line = type(node).__name__, getattr(node, 'lineno', 0)
        if kind in ('For', 'AsyncFor', 'comprehension', 'With', 'withitem', 'ExceptHandler'):
            # A loop's, a with's or an except's variable: Python 2's is a Name, 3's except names a text.
            variable = getattr(node, 'target', None) or getattr(node, 'optional_vars', None) or \
                getattr(node, 'name', None)
            if isinstance(variable, str):
                helpers.add(variable)
            elif variable is not None:
                helpers.update(part.id for part in ast.walk(variable) if type(part).__name__ == 'Name')
        if kind in ('Assign', 'AnnAssign'):
            for target in node.targets if kind == 'Assign' else [node.target]:
                if type(target).__name__ == 'Name' and node.value is not None:
                    targets.add(id(target))
                    bind(target.id, constant(node.value))
        elif kind == 'Name' and type(node.ctx).__name__ in ('Store', 'Del', 'Param') and id(node) not in targets:
            bind(node.id)
        elif kind in ('Import', 'ImportFrom'):
            for alias in node.names:
                if alias.name == '*':
                    for name in names:
                        bind(name)
                else:
                    helpers.add(alias.asname or alias.name.split('.')[0])
                    bind(alias.asname or alias.name.split('.')[0])
        elif kind in ('FunctionDef', 'AsyncFunctionDef', 'ClassDef'):
            bind(node.name)
        elif kind == 'arg':
            bind(node.arg)
        elif kind == 'ExceptHandler' and isinstance(node.name, str):
            bind(node.name)
        elif kind == 'Attribute' and type(node.ctx).__name__ != 'Load':
            bind(node.attr)
        elif kind == 'Exec' or kind == 'Call' and type(node.func).__name__ == 'Name' and node.func.id in runs_unseen:
            for name in names:
                bind(name)
        elif constant(node) is not None:
            for name in names:
                if constant(node) in (name, name.encode('ascii')):
                    bind(name)
    for found in bindings.values():
        found.sort(key=lambda binding: binding[0])
    return bindings, helpers


def settle(secrets, values, scanned, mentioned, failed_at):
    """Decides which secrets are known. values: {name: [value]}, what the load
    bound or the failing frames held. scanned: literal_assignments' result.
    mentioned: the names that local_settings' source holds at all.
    failed_at: None after a complete load, else the line of local_settings
    where its load stopped (0 where none of its lines can be named)."""
    for name in secrets.names:
        secrets.know(name, values.get(name, []))
        if scanned is None:
            if name in mentioned:
                secrets.doubt(name, 'local_settings cannot be parsed, so what it assigns to it cannot be read')
            continue
        found = scanned[0][name]  # import * and exec bind it without naming it
        for at, text, done_by, branch in found:
            if text is not None:
                secrets.learn(name, text)
        if failed_at is not None:
            # A binding that the load may not have been done with when it stopped.
            undone = [at for at, text, done_by, branch in found if done_by is None or done_by >= failed_at]
            if undone:
                secrets.doubt(name, 'line %d of local_settings assigns it, and the load may not have been done '
                                    'with that line when it stopped at line %d' % (undone[0], failed_at)
                              if failed_at else
                              'local_settings failed where the report cannot tell which of its lines ran')
        else:
            # A value known only by running that a later binding may replace:
            # what was made from it is not known by the last one.
            replaced = [at for i, (at, text, done_by, branch) in enumerate(found) if text is None and
                        any(not exclusive(branch, later[3]) for later in found[i + 1:])]
            if replaced:
                at = replaced[0]
                secrets.doubt(name, 'line %d of local_settings assigns it a value known only by running it, and a '
                                    'later line assigns it again' % at)


def join(path, key):
    return key if not path else path + '.' + key


def seal(reply, fields, secrets):
    """The reply as it may be sent: each text printable, and hidden where a
    form of a secret's text occurs in it or, while a secret is unknown, where
    local_settings could have made it. fields holds [path, local, word] for
    each field: whether local_settings can make its texts, and whether they
    are words of the report's own vocabulary, sent as they are. A path that
    no field names counts as local_settings' own."""
    made_by_local = dict((path, local) for path, local, word in fields)
    words = set(path for path, local, word in fields if word)

    def local(path):
        while path:
            if path in made_by_local:
                return made_by_local[path]
            path = path[:-2] if path.endswith('[]') else path.rpartition('.')[0]
        return True

    def hidden(text, path):
        shown = printable(text)
        # As it is, as the table prints it, and as --json writes it.
        views = (text, shown, json.dumps(shown)[1:-1])
        for name in secrets.names:
            if any(form in view for form in secrets.forms[name] for view in views):
                return u'(hidden: contains %s)' % name
        if secrets.unknown and local(path):
            return u'(hidden: may contain %s)' % u', '.join(sorted(secrets.unknown))
        return shown

    def walk(node, path):
        if node is UNREADABLE:
            return u'(hidden: cannot be turned into text)'
        if isinstance(node, dict):
            return dict((key, walk(value, join(path, key))) for key, value in node.items())
        if isinstance(node, list):
            return [walk(item, path + '[]') for item in node]
        if isinstance(node, (bytes, TEXT)):
            return node if path in words else hidden(text_of(node), path)
        return node

    return walk(reply, '')

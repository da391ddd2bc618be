# What was loaded: each setting's facts, local_settings' state and why it
# failed, all raw. The seal makes the reply fit to send.

# The names of the kinds of value, as settings-report sends them, in this order.
Kinds = collections.namedtuple('Kinds', 'boolean integer text text_list record_type supplied')
MISSING = object()
NOT_PLAIN = (types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType, type,
             getattr(types, 'ClassType', type))


def lookup(scope, name):
    """scope's attribute name, or MISSING, whatever looking it up raises."""
    try:
        return getattr(scope, name, MISSING)
    except BaseException:
        return MISSING


def kind_of(value, kinds):
    # By its type: isinstance would ask the value itself for its __class__,
    # and a proxy says it is what it stands for.
    kind = type(value)
    if issubclass(kind, bool):
        return kinds.boolean
    if issubclass(kind, int) or kind.__name__ == 'long':
        return kinds.integer
    # On Python 2 a unicode text is as much a text as a str.
    if issubclass(kind, TEXTS):
        return kinds.text
    if issubclass(kind, list) and all(issubclass(type(item), TEXTS) for item in value):
        return kinds.text_list
    if issubclass(kind, type):
        return kinds.record_type
    return kinds.supplied


def plain_of(value, kind, kinds):
    """The value as JSON holds it, or None where JSON has no form for it."""
    if kind == kinds.text:
        return text_of(value)
    if kind == kinds.text_list:
        return [text_of(item) for item in value]
    if kind == kinds.boolean:
        return value
    if kind == kinds.integer:
        # A plain copy: Python 2's json writes a subclass of int by its own str.
        number = int.__int__(value) if issubclass(type(value), int) else value
        return number if -2 ** 63 <= number < 2 ** 63 else None
    return None


def own_class(value):
    try:
        return isinstance(value, type) and getattr(value, '__module__', None) == 'settings'
    except BaseException:
        return False


def describe(value, entry, kinds):
    """One setting's value: its kind, its type's name, its text as shown and
    as JSON holds it (a secret's only by its length), and whether it is the
    built-in value and of the entry's form."""
    kind = kind_of(value, kinds)
    plain = plain_of(value, kind, kinds)
    facts = {'kind': kind, 'type': text_of(type(value).__name__), 'shown': None, 'value': None,
             'text_length': len(plain) if entry['secret'] and kind == kinds.text else None,
             'form': None if entry['form'] is None else
             kind == kinds.text and re.match(u'(?:%s)\\Z' % entry['form'], plain) is not None}
    if entry['kind'] == kinds.record_type:
        facts['builtin'] = own_class(value)
    else:
        facts['builtin'] = kind == entry['kind'] and plain == entry['builtin']
    if entry['secret']:
        return facts
    try:
        shown = repr(value)
        if not isinstance(shown, TEXTS):
            raise TypeError()
    except BaseException:
        facts['shown'] = facts['value'] = UNREADABLE
        return facts
    facts['shown'] = text_of(shown)
    facts['value'] = facts['shown'] if plain is None else plain
    return facts


def same_value(a, b):
    """Whether a and b are one value: the same object, or equal plain texts,
    numbers or lists of texts, as a module __getattr__ makes anew each time."""
    if a is b:
        return True
    try:
        kinds = Kinds(*range(6))
        kind = kind_of(a, kinds)
        return kind in (kinds.boolean, kinds.integer, kinds.text, kinds.text_list) and kind == kind_of(b, kinds) and \
            plain_of(a, kind, kinds) == plain_of(b, kind, kinds)
    except BaseException:
        return False


def taken(settings, local, name):
    """Whether local_settings defines name, and whether the load took it."""
    value = lookup(local, name) if local is not None else MISSING
    if value is MISSING:
        return False, False
    bound = lookup(settings, name)
    if bound is value:
        return True, True
    # A module-level __getattr__ supplies names that its namespace lacks.
    namespace = lookup(local, '__dict__')
    supplied = isinstance(namespace, dict) and name not in namespace and callable(namespace.get('__getattr__'))
    return True, supplied and same_value(bound, value)


def other_names(local, names, helpers):
    """The public names local_settings defines besides the catalogue's, each
    with whether it is plainly a value (not a module, function or class, nor
    one of its helpers: what it imports, a loop's or a with's variable)."""
    try:
        keys = dir(local)
    except BaseException:
        try:
            keys = list(lookup(local, '__dict__') or ())
        except BaseException:
            keys = []
    found = []
    for name in keys:
        if not isinstance(name, TEXTS):
            continue
        value = lookup(local, name)
        # A subclass of str may lie about what it equals: only its plain copy is compared.
        name = text_of(name)
        if name.startswith(u'_') or name in names:
            continue
        found.append({'name': name, 'plain': name not in helpers and not isinstance(value, NOT_PLAIN)})
    return found


def find_local_settings():
    """The file local_settings loads from, whatever sys.modules holds, or None."""
    try:
        if PY3:
            spec = importlib.machinery.PathFinder.find_spec('local_settings', sys.path)
            return spec.origin if spec is not None and spec.has_location else None
        handle, path, description = imp.find_module('local_settings')
        if handle is not None:
            handle.close()
        return os.path.join(path, '__init__.py') if description[2] == imp.PKG_DIRECTORY else path
    except BaseException:
        return None


def source_of(path):
    """The source of a module's file: Python 2 names the bytecode that it
    loaded (local_settings.pyc, which the tool's own runs leave) where the
    source beside it was compiled into it."""
    try:
        return path[:-1] if path[-4:] in ('.pyc', '.pyo') and os.path.isfile(path[:-1]) else path
    except BaseException:
        return path


def find_module(folder):
    """The settings extension module's file in folder, or None."""
    try:
        if PY3:
            spec = importlib.machinery.PathFinder.find_spec('settings', [folder])
            origin = spec.origin if spec is not None and spec.has_location else None
        else:
            handle, origin, description = imp.find_module('settings', [folder])
            if handle is not None:
                handle.close()
            origin = origin if description[2] == imp.C_EXTENSION else None
        return origin if origin and not origin.endswith('.py') else None
    except BaseException:
        return None


def elf_cut_short(path):
    """Whether path is an ELF file that ends before what its headers say it
    holds (mapping it would crash the interpreter)."""
    with open(path, 'rb') as module:
        data = module.read()
    if data[:4] != b'\x7fELF' or len(data) < 64:
        return False  # not ELF at all: the system's loader says so clearly
    wide, order = data[4:5] == b'\x02', '<' if data[5:6] == b'\x01' else '>'
    header = order + ('16xHHIQQQIHHHHHH' if wide else '16xHHIIIIIHHHHHH')
    fields = struct.unpack_from(header, data)
    (phoff, shoff), (phentsize, phnum, shentsize, shnum) = fields[4:6], fields[8:12]
    if max(phoff + phentsize * phnum, shoff + shentsize * shnum) > len(data):
        return True
    for at in range(phoff, phoff + phentsize * phnum, phentsize):
        if wide:
            offset, size = struct.unpack_from(order + '8xQ16xQ', data, at)
        else:
            offset, size = struct.unpack_from(order + '4xI8xI', data, at)
        if offset + size > len(data):
            return True
    return False


def same_file(a, b):
    try:
        return os.path.realpath(a) == os.path.realpath(b)
    except BaseException:
        return False


def failure_of(error, tb, path):
    """Where a failure of local_settings (at path) happened: its type, its
    error, local_settings' innermost line as (file, line), the chain of every
    (file, line) from local_settings' first frame on, and the line of its
    module body that was running (0 where there is none)."""
    frames = []
    while tb is not None:
        frames.append((tb.tb_frame.f_code.co_filename, tb.tb_lineno, tb.tb_frame.f_code.co_name))
        tb = tb.tb_next
    if isinstance(error, SyntaxError) and error.filename:
        frames.append((error.filename, error.lineno, None))
    own = [i for i, frame in enumerate(frames) if path is not None and same_file(frame[0], path)]
    chain = frames[own[0]:] if own else frames
    at = frames[own[-1]] if own else chain[-1] if chain else (None, None, None)
    body = [frames[i][1] for i in own if frames[i][2] == '<module>']
    return type(error), error, at[:2], [frame[:2] for frame in chain], body[0] if body else 0


def held_when_failed(error, tb, names):
    """What each of names was bound to in the frames that the failure went
    through, its chained failures' included."""
    found = {}
    seen = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        while tb is not None:
            for scope in (tb.tb_frame.f_globals, tb.tb_frame.f_locals):
                for name in names:
                    if name in scope:
                        found.setdefault(name, []).append(scope[name])
            tb = tb.tb_next
        error = getattr(error, '__context__', None) or getattr(error, '__cause__', None)
        tb = getattr(error, '__traceback__', None)
    return found


KEPT = []


def import_again():
    if PY3:
        return __import__('local_settings')
    # Python 2 empties a module's namespace when the module goes, as a failed
    # import's does at once: hold on to it, so that the failing frames keep
    # what they had bound. The import loads into the module it finds there.
    handle, path, description = imp.find_module('local_settings')
    try:
        KEPT.append(imp.new_module('local_settings'))
        sys.modules['local_settings'] = KEPT[-1]
        return imp.load_module('local_settings', handle, path, description)
    finally:
        if handle is not None:
            handle.close()


def error_text(error):
    try:
        return text_of(str(error))
    except BaseException:
        try:
            return text_of(TEXT(error))
        except BaseException:
            return UNREADABLE


def builtin_name(kind):
    """The name of one of Python's own exception classes, else None."""
    try:
        return text_of(kind.__name__) if kind.__module__ in ('builtins', 'exceptions') else None
    except BaseException:
        return None


def error_facts(kind, error, at, chain, path):
    return {'type': text_of(kind.__name__), 'builtin_type': builtin_name(kind), 'message': error_text(error),
            'file': at[0], 'at_local_settings': at[0] is not None and path is not None and same_file(at[0], path),
            'line': at[1] if isinstance(at[1], int) else None,
            'chain': [{'file': file, 'line': line if isinstance(line, int) else None} for file, line in chain]}

# Runs inside the interpreter that settings-report inspects (Python 2.7 or 3),
# loads the settings as the tool does and replies with what it found. Every
# text that came from the deployment leaves here printable, and masked where
# it may hold a secret setting's text: settings-report never receives one.
#
# The request comes on fd 3: one JSON line (the catalogue's facts and the
# names of the kinds), then the folders the module may come from and the
# deployment's folders, each ended by a NUL byte. settings-report keeps fd 3 open for as long as it
# lives; a watcher ends this whole process group once it closes. The reply
# goes to fd 4 as lines: "stage WHAT" as the work proceeds, then "reply JSON".
# Judging what was found is settings-report's work, not this.
import os

# Before anything else: no descriptor that settings-report's caller left open
# may reach local_settings, which could write a secret's text to it.
REQUEST_FD, REPLY_FD = 3, 4
os.closerange(REPLY_FD + 1, max(os.sysconf('SC_OPEN_MAX'), 1 << 16))

import sys  # noqa: E402

# The probe's own modules come from the interpreter's library, never from the
# current folder (-c puts it first) nor from the deployment's folders, which
# go on the path only after these imports.
sys.path[:] = [entry for entry in sys.path if entry not in ('', '.')]

import warnings  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter('ignore')
    import ast
    import base64
    import collections
    import json
    import re
    import signal
    import tokenize
    import types
    import unicodedata
    try:
        from urllib.parse import quote, quote_plus
        import importlib.machinery
    except ImportError:
        from urllib import quote, quote_plus
        import imp

PY3 = sys.version_info[0] >= 3
TEXT = str if PY3 else unicode  # noqa: F821
CHR = chr if PY3 else unichr  # noqa: F821
PID = os.getpid()
# The names of the kinds of value, as settings-report sends them, in this order.
Kinds = collections.namedtuple('Kinds', 'boolean integer text text_list record_type supplied')


# ---- The channel to settings-report.

def send(line):
    # A process that local_settings forked runs on in this code too: it must
    # not speak for the probe.
    if os.getpid() != PID:
        os._exit(0)
    data = (line + '\n').encode('ascii')
    while data:
        data = data[os.write(REPLY_FD, data):]


def read_request():
    """The request, the folders the module may come from (with the Python
    version each is for, or '' for any) and the deployment's folders."""
    data = b''
    while b'\n' not in data:
        chunk = os.read(REQUEST_FD, 65536)
        if not chunk:
            os._exit(1)
        data += chunk
    head, paths = data.split(b'\n', 1)
    request = json.loads(head.decode('utf-8'))
    count = len(request['modules']) + request['folders']
    while paths.count(b'\0') < count:
        chunk = os.read(REQUEST_FD, 65536)
        if not chunk:
            os._exit(1)
        paths += chunk
    paths = paths.split(b'\0')[:count]
    if PY3:
        paths = [os.fsdecode(path) for path in paths]
    modules = len(request['modules'])
    return request, list(zip(request['modules'], paths[:modules])), paths[modules:]


def watch_report():
    """Ends this process group once settings-report is gone, however it went."""
    if os.getpgrp() != PID:
        return  # not a group of the probe's own: it is not the watcher's to end
    child = os.fork()
    if child == 0:
        # Twice, so that the watcher is no child that local_settings could wait for.
        try:
            if os.fork() == 0:
                while os.read(REQUEST_FD, 4096):
                    pass
                os.killpg(0, signal.SIGKILL)
        finally:
            os._exit(0)
    os.waitpid(child, 0)
    os.close(REQUEST_FD)


# ---- Texts.

def text_of(value):
    """A text or bytes as text; bytes that are not UTF-8 keep those that are
    not ASCII as \\xNN."""
    # Plain copies: a subclass's own methods (hash, eq, decode) are not called.
    if isinstance(value, TEXT):
        return u''.join([value])
    value = b''.join([value])
    try:
        return value.decode('utf-8')
    except UnicodeDecodeError:
        return u''.join(CHR(b) if b < 0x80 else u'\\x%02x' % b for b in bytearray(value))


PRINTABLE_ASCII = re.compile(u'[ -~]*\\Z')
# Controls, formats (bidi among them), separators, lone surrogates, and the
# unassigned and private ones: Python 2.7 knows the newer bidi marks as unassigned.
UNPRINTABLE = ('Cc', 'Cf', 'Zl', 'Zp', 'Cs', 'Cn', 'Co')
SHORT_ESCAPES = {u'\n': u'\\n', u'\r': u'\\r', u'\t': u'\\t'}


def printable(text):
    """text with every character that a terminal would act on escaped."""
    if PRINTABLE_ASCII.match(text):
        return text
    out = []
    for c in text:
        if unicodedata.category(c) not in UNPRINTABLE:
            out.append(c)
        elif c in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[c])
        else:
            code = ord(c)
            out.append(u'\\x%02x' % code if code < 0x100 else u'\\u%04x' % code if code < 0x10000 else
                       u'\\U%08x' % code)
    return u''.join(out)


def quoted_inside(quoted):
    """The inside of a repr of a text: u'abc' -> abc."""
    return text_of(quoted.lstrip('ubB')[1:-1])


def text_forms(text):
    """Every way in which text can show up in what the probe writes."""
    data = text.encode('utf-8', 'surrogatepass') if PY3 else text.encode('utf-8')
    encoded = [text_of(code(data)) for code in (base64.b64encode, base64.urlsafe_b64encode)]
    return set([text, printable(text), json.dumps(text)[1:-1], text_of(json.dumps(text, ensure_ascii=False)[1:-1]),
                quoted_inside(repr(text)), quoted_inside(repr(data)), text_of(quote(data, safe='')),
                text_of(quote(data)), text_of(quote_plus(data))] + encoded + [code.rstrip(u'=') for code in encoded])


def forms_of(value):
    """Every form in which value's text can show up that can be worked out,
    and whether they are all of them (False where some part of value cannot
    be turned into text)."""
    if isinstance(value, (list, tuple)):
        found, whole = set(), True
        for item in value:
            forms, complete = forms_of(item)
            found |= forms
            whole = whole and complete
        return found, whole
    whole = True
    if isinstance(value, bytes):
        value = b''.join([value])  # a plain copy, as text_of makes
        texts = [text_of(value), value.decode('latin-1')]
    elif isinstance(value, TEXT):
        texts = [text_of(value)]
    else:
        texts = []
        for make in (str, repr):
            try:
                texts.append(text_of(make(value)))
            except BaseException:
                whole = False
    found = set()
    for text in texts:
        found |= text_forms(text)
    if isinstance(value, bytes):
        found.add(quoted_inside(repr(value)))
    found.discard(u'')
    return found, whole


class Secrets(object):
    """What the probe knows of the secret settings' texts, and the masks it
    shows in place of any text that may hold one."""

    def __init__(self, names):
        self.names = names
        self.forms = dict((name, set()) for name in names)
        self.unknown = {}  # name: why its text is not known

    def add(self, name, value):
        try:
            forms, whole = forms_of(value)
        except BaseException:  # a value of local_settings' own making
            forms, whole = set(), False
        self.forms[name] |= forms
        if not whole:
            self.unknown.setdefault(name, 'its value cannot be turned into text')

    def mask(self, text, from_local=False):
        """The mask to show in place of text, or None where text is safe to
        show. A text from local_settings is hidden while a secret's text is
        not known."""
        shown = printable(text)
        # As it is, as the table prints it, and as --json writes it.
        views = (text, shown, json.dumps(shown)[1:-1])
        for name in self.names:
            if any(form in view for form in self.forms[name] for view in views):
                return u'(hidden: contains %s)' % name
        if from_local and self.unknown:
            return u'(hidden: may contain %s)' % u', '.join(sorted(self.unknown))
        return None

    def show(self, text, from_local=False):
        text = text_of(text)
        return self.mask(text, from_local) or printable(text)


def shown_error(error, secrets):
    try:
        message = str(error)
    except BaseException:
        try:
            message = TEXT(error)
        except BaseException:
            return u'(hidden: cannot be turned into text)'
    return secrets.show(message, from_local=True)


# ---- What local_settings' source assigns to the secret settings.

class Unknown(Exception):
    """An expression whose value the scan cannot work out."""


class Scan(object):
    """Works out the values that local_settings' source assigns to the wanted
    names without running it: literals, names bound to them before, and what
    plain text operations make of them. Each name is bound to the list of
    values it may have; where a wanted name is bound to anything else, the
    scan says so (doubts)."""

    MOST = 64  # possible values per name, and thousands of characters per value
    FUNCTIONS = {'str': str, 'base64.b64encode': base64.b64encode, 'base64.b64decode': base64.b64decode,
                 'base64.standard_b64encode': base64.standard_b64encode,
                 'base64.urlsafe_b64encode': base64.urlsafe_b64encode}
    METHODS = set('decode encode format join lower lstrip replace rstrip strip upper'.split())
    OPERATORS = {'Add': lambda a, b: a + b, 'Mod': lambda a, b: a % b, 'Mult': lambda a, b: a * b}
    CONSTANTS = {'True': True, 'False': False, 'None': None}

    def __init__(self, wanted):
        self.wanted = wanted
        self.env = {}
        self.values = dict((name, []) for name in wanted)
        self.doubts = {}

    def result(self):
        return dict((name, (self.values[name], self.doubts.get(name))) for name in self.wanted)

    def bind(self, name, values, line):
        if values is None:
            self.env.pop(name, None)
            if name in self.wanted:
                self.doubts.setdefault(name, 'line %d of local_settings assigns it a value known only by running it'
                                       % line)
        else:
            self.env[name] = values
            if name in self.wanted:
                self.values[name].extend(values)

    def bind_target(self, target, values, line):
        kind = type(target).__name__
        if kind == 'Name':
            self.bind(target.id, values, line)
        elif kind in ('Tuple', 'List'):
            size = len(target.elts)
            fits = values is not None and all(isinstance(v, (tuple, list)) and len(v) == size for v in values)
            for i, element in enumerate(target.elts):
                self.bind_target(element, [v[i] for v in values] if fits else None, line)
        elif kind == 'Starred':
            self.bind_target(target.value, None, line)

    def values_of(self, node):
        try:
            values = self.evaluate(node)
        except Exception:  # Unknown, or what running it would raise too
            return None
        return values if len(values) <= self.MOST else None

    def checked(self, value):
        if isinstance(value, (bytes, TEXT, tuple, list)) and len(value) > self.MOST * 1024:
            raise Unknown()
        if isinstance(value, int) and not isinstance(value, bool) and abs(value) > 2 ** 64:
            raise Unknown()
        return value

    def combine(self, parts, make):
        combined = [[]]
        for part in parts:
            combined = [done + [value] for done in combined for value in part]
            if len(combined) > self.MOST:
                raise Unknown()
        return [self.checked(make(values)) for values in combined]

    def dotted(self, node):
        kind = type(node).__name__
        if kind == 'Name':
            return node.id
        if kind == 'Attribute':
            return self.dotted(node.value) + '.' + node.attr
        raise Unknown()

    def evaluate(self, node):
        kind = type(node).__name__
        if kind in ('Str', 'Bytes'):
            return [node.s]
        if kind == 'Num':
            return [node.n]
        if kind in ('Constant', 'NameConstant'):
            return [node.value]
        if kind == 'Name':
            if node.id in self.env:
                return self.env[node.id]
            if node.id in self.CONSTANTS:
                return [self.CONSTANTS[node.id]]
            raise Unknown()
        if kind == 'BinOp' and type(node.op).__name__ in self.OPERATORS:
            operator = self.OPERATORS[type(node.op).__name__]
            left, right = self.evaluate(node.left), self.evaluate(node.right)
            for value in left + right:
                # No huge products: a * b only where both are small.
                if isinstance(value, int) and not isinstance(value, bool) and abs(value) > self.MOST * 1024:
                    raise Unknown()
            return self.combine([left, right], lambda v: operator(v[0], v[1]))
        if kind in ('Tuple', 'List'):
            make = tuple if kind == 'Tuple' else list
            return self.combine([self.evaluate(e) for e in node.elts], make)
        if kind == 'IfExp':
            return self.evaluate(node.body) + self.evaluate(node.orelse)
        if kind == 'JoinedStr':
            return self.combine([self.evaluate(part) for part in node.values], u''.join)
        if kind == 'FormattedValue':
            conversion = {-1: lambda v: v, 115: str, 114: repr, 97: ascii}[node.conversion]  # noqa: F821
            specs = self.evaluate(node.format_spec) if node.format_spec else [u'']
            return self.combine([self.evaluate(node.value), specs], lambda v: format(conversion(v[0]), v[1]))
        if kind == 'Call' and not getattr(node, 'starargs', None) and not getattr(node, 'kwargs', None):
            if any(type(a).__name__ == 'Starred' for a in node.args) or any(k.arg is None for k in node.keywords):
                raise Unknown()
            args = [self.evaluate(a) for a in node.args]
            names = [k.arg for k in node.keywords]
            keywords = [self.evaluate(k.value) for k in node.keywords]
            function = node.func
            if type(function).__name__ == 'Attribute' and function.attr in self.METHODS:
                try:
                    receivers = self.evaluate(function.value)
                except Unknown:
                    receivers = None
                if receivers is not None and all(isinstance(r, (bytes, TEXT)) for r in receivers):
                    attribute = function.attr
                    return self.combine([receivers] + args + keywords, lambda v: getattr(v[0], attribute)(
                        *v[1:len(args) + 1], **dict(zip(names, v[len(args) + 1:]))))
            call = self.FUNCTIONS.get(self.dotted(function))
            if call is not None:
                return self.combine(args + keywords, lambda v: call(*v[:len(args)], **dict(zip(names, v[len(args):]))))
        raise Unknown()

    def run(self, statements):
        """Walks the statements in source order."""
        for node in statements:
            self.visit(node)

    def visit(self, node):
        kind = type(node).__name__
        line = getattr(node, 'lineno', 0)
        if kind == 'Assign':
            values = self.values_of(node.value)
            for target in node.targets:
                self.bind_target(target, values, line)
            children = [node.value]
        elif kind == 'AnnAssign':
            if node.value is not None:
                self.bind_target(node.target, self.values_of(node.value), line)
            children = [node.value] if node.value is not None else []
        elif kind == 'AugAssign' and type(node.target).__name__ == 'Name':
            values = None
            if node.target.id in self.env and type(node.op).__name__ in self.OPERATORS:
                values = self.values_of(ast.BinOp(left=node.target, op=node.op, right=node.value))
            self.bind(node.target.id, values, line)
            children = [node.value]
        elif kind == 'NamedExpr':
            self.bind_target(node.target, self.values_of(node.value), line)
            children = [node.value]
        else:
            # Anything else that binds a name binds it to what only running says.
            for name in self.bound_names(node):
                self.bind(name, None, line)
            children = list(ast.iter_child_nodes(node))
        for child in children:
            self.visit(child)

    @staticmethod
    def bound_names(node):
        kind = type(node).__name__
        if kind == 'Name' and type(node.ctx).__name__ in ('Store', 'Param', 'Del'):
            return [node.id]
        if kind in ('FunctionDef', 'AsyncFunctionDef', 'ClassDef'):
            return [node.name]
        if kind == 'alias':
            return [node.asname or node.name.split('.')[0]]
        if kind == 'arg':
            return [node.arg]
        if kind in ('ExceptHandler', 'MatchAs', 'MatchStar') and isinstance(getattr(node, 'name', None), str):
            return [node.name]
        return []


def token_scan(data, wanted):
    """For a source that does not parse: the texts that each wanted name is
    assigned as string literals, joined by + or side by side. Any other use
    of the name that could bind it is a doubt."""
    try:
        if PY3:
            import io
            encoding = tokenize.detect_encoding(io.BytesIO(data).readline)[0]
            lines = io.StringIO(data.decode(encoding)).readline
        else:
            lines = iter(data.splitlines(True)).next
        tokens = [t for t in tokenize.generate_tokens(lines) if t[0] not in (tokenize.COMMENT, tokenize.NL)]
    except Exception:
        return dict((name, ([], 'local_settings cannot be read as Python source')) for name in wanted)
    values = dict((name, []) for name in wanted)
    doubts = {}
    ends = (tokenize.NEWLINE, tokenize.ENDMARKER)
    for at, (kind, name, (line, _)) in enumerate(t[:3] for t in tokens):
        if kind != tokenize.NAME or name not in wanted:
            continue
        before = tokens[at - 1] if at else (tokenize.NEWLINE, '')
        at_start = before[0] in (tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT)
        rest = []
        for token in tokens[at + 1:]:
            if token[0] in ends:
                break
            rest.append(token)
        texts = [token[1] for token in rest]
        if texts[:1] == ['='] or (at_start and texts[:1] == [':'] and '=' in texts):
            literals = rest[texts.index('=') + 1:]
            try:
                if not literals or any(t[0] != tokenize.STRING and t[1] not in ('+', '(', ')') for t in literals):
                    raise ValueError()
                parts = [ast.literal_eval(t[1]) for t in literals if t[0] == tokenize.STRING]
                values[name].append(parts[0][:0].join(parts))
            except Exception:
                doubts.setdefault(name, 'line %d of local_settings assigns it a value known only by running it'
                                  % line)
        elif before[1] in ('as', 'for', 'def', 'class', 'import', 'lambda', ',') or (
                at_start and texts[:1] not in (['.'], ['['], ['('])):
            doubts.setdefault(name, 'line %d of local_settings binds it in a way the report cannot follow' % line)
    return dict((name, (values[name], doubts.get(name))) for name in wanted)


def scan(path, names):
    """What local_settings' source at path assigns to each of names, as far as
    it can be known without running it: {name: (values, doubt)}, where doubt
    says why some assignment could not be worked out, or is None."""
    try:
        with open(path, 'rb') as source:
            data = source.read()
    except Exception:
        return dict((name, ([], 'the source of local_settings cannot be read')) for name in names)
    wanted = [name for name in names if name.encode('ascii') in data]
    if not wanted:
        return {}
    try:
        tree = ast.parse(data)
    except Exception:
        return token_scan(data, wanted)
    found = Scan(wanted)
    try:
        found.run(tree.body)
    except Exception:  # too deep for the scan
        return dict((name, ([], 'local_settings is too deeply nested to be read')) for name in wanted)
    # Named but never assigned as the scan can see: setattr, globals().update and the like.
    return dict((name, (values, doubt if values or doubt else
                        'local_settings names it but binds it in a way the report cannot follow'))
                for name, (values, doubt) in found.result().items())


# ---- The loaded settings.

def kind_of(value, kinds):
    if isinstance(value, bool):
        return kinds.boolean
    if isinstance(value, int) or type(value).__name__ == 'long':
        return kinds.integer
    if isinstance(value, str):
        return kinds.text
    if isinstance(value, list) and all(isinstance(item, str) for item in value):
        return kinds.text_list
    if isinstance(value, type):
        return kinds.record_type
    return kinds.supplied


def plain_of(value, kind, kinds):
    """The value as JSON holds it, before masking, or None where JSON has no
    form for it."""
    if kind == kinds.text:
        return text_of(value)
    if kind == kinds.text_list:
        return [text_of(item) for item in value]
    if kind == kinds.boolean or (kind == kinds.integer and -2 ** 63 <= value < 2 ** 63):
        return value
    return None


def own_class(value):
    try:
        return isinstance(value, type) and getattr(value, '__module__', None) == 'settings'
    except BaseException:
        return False


def describe(value, entry, kinds, secrets, from_local):
    """What settings-report is told of one setting's value."""
    kind = kind_of(value, kinds)
    facts = {'kind': kind, 'type': secrets.show(type(value).__name__, from_local)}
    plain = plain_of(value, kind, kinds)
    if entry['kind'] == kinds.record_type:
        facts['builtin'] = own_class(value)
    else:
        facts['builtin'] = kind == entry['kind'] and plain == entry['builtin']
    if entry['form'] is not None:
        facts['form'] = kind == kinds.text and re.match(u'(?:%s)\\Z' % entry['form'], plain) is not None
    if entry['secret']:
        facts['shown'] = facts['value'] = (u'(set, not text)' if kind != kinds.text else u'(empty)' if not plain else
                                           u'(set, 1 character)' if len(plain) == 1 else
                                           u'(set, %d characters)' % len(plain))
        return facts
    try:
        shown = repr(value)
        if not isinstance(shown, (str, TEXT)):
            raise TypeError()
    except BaseException:
        facts['shown'] = facts['value'] = u'(hidden: cannot be turned into text)'
        return facts
    texts = [text_of(shown)] + (plain if kind == kinds.text_list else [plain] if kind == kinds.text else [])
    mask = None
    for text in texts:
        mask = mask or secrets.mask(text, from_local)
    if mask:
        facts['shown'] = facts['value'] = mask
    else:
        facts['shown'] = printable(text_of(shown))
        facts['value'] = (printable(plain) if kind == kinds.text else [printable(item) for item in plain]
                          if kind == kinds.text_list else facts['shown'] if plain is None else plain)
    return facts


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


MISSING = object()


def lookup(scope, name):
    """scope's attribute name, or MISSING, whatever looking it up raises."""
    try:
        return getattr(scope, name, MISSING)
    except BaseException:
        return MISSING


def failure_point(error, tb):
    if isinstance(error, SyntaxError) and error.filename:
        return error.filename, error.lineno
    last = None
    while tb is not None:
        last, tb = tb, tb.tb_next
    if last is None:
        return None, None
    return last.tb_frame.f_code.co_filename, last.tb_lineno


def bound_when_failed(error, tb, names):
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


NOT_PLAIN = (types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType, type,
             getattr(types, 'ClassType', type))


def defined_names(local, settings, names, secrets):
    """Each public name local_settings defines: whether it is a plain value
    (not a module, function or class) and whether settings bound it."""
    try:
        keys = dir(local)
    except BaseException:
        try:
            keys = list(lookup(local, '__dict__') or ())
        except BaseException:
            keys = []
    defined = []
    for name in keys:
        if not isinstance(name, (str, TEXT)):
            continue
        value = lookup(local, name)
        # A subclass of str may lie about what it equals: only its plain copy is compared.
        name = ''.join([name])
        if name.startswith('_'):
            continue
        known = name in names
        defined.append({'name': name if known else secrets.show(name, True),
                        'plain': known or not isinstance(value, NOT_PLAIN),
                        'bound': known and value is not MISSING and lookup(settings, name) is value})
    return defined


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


def retry(secrets):
    """Imports local_settings once more, to learn why it failed when settings
    imported it. Adds what it had bound, or what the failing frames had, to
    the secrets' values. Returns the failure as (type, error, (file, line)),
    or None where it loads now, and the names of the secrets found in the
    failing frames."""
    try:
        retried = import_again()
    except BaseException:
        kind, error, tb = sys.exc_info()
        found = bound_when_failed(error, tb, secrets.names)
        for name, values in found.items():
            for value in values:
                secrets.add(name, value)
        return (kind, error, failure_point(error, tb)), set(found)
    for name in secrets.names:
        value = lookup(retried, name)
        if value is not MISSING:
            secrets.add(name, value)
    return None, set()


def local_state(status, path, local, failure, settings, names, secrets):
    """What settings-report is told of local_settings."""
    # local_settings can name its own file, its failure's file and its types.
    state = {'status': status, 'path': secrets.show(path, True) if path is not None else None, 'defined': [],
             'error': None}
    if failure is not None:
        kind, error, (filename, line) = failure
        state['error'] = {'type': secrets.show(kind.__name__, True), 'message': shown_error(error, secrets),
                          'file': secrets.show(filename, True) if filename else None,
                          'line': line if isinstance(line, int) else None}
    elif status == 'failed':
        state['error'] = {'type': u'unknown', 'message': u'it failed while settings loaded it',
                          'file': state['path'], 'line': None}
    if status == 'loaded':
        state['defined'] = defined_names(local, settings, names, secrets)
        # Not isinstance: that asks the object itself for its __class__.
        if not issubclass(type(local), types.ModuleType):
            state['replaced_by'] = secrets.show(type(local).__name__, True)
    return state


def main():
    request, modules, folders = read_request()
    watch_report()
    kinds, entries = Kinds(*request['kinds']), request['settings']
    names = [entry['name'] for entry in entries]
    secrets = Secrets([entry['name'] for entry in entries if entry['secret']])
    reply = {'python': '%d.%d.%d' % sys.version_info[:3]}
    own = '%d.%d' % sys.version_info[:2]
    module_dir = [folder for version, folder in modules if version in ('', own)]
    if not module_dir:
        reply['module_error'] = {'type': u'ImportError', 'message': u'no settings module was built for Python ' + own}
        return reply
    # As the tool's folder would: the module's folder, then the deployment's.
    sys.path[:] = module_dir[:1] + [folder for folder in folders if folder != module_dir[0]] + sys.path
    filters = list(warnings.filters)

    send('stage load')
    try:
        settings = __import__('settings')
    except BaseException:
        error = sys.exc_info()[1]
        reply['module_error'] = {'type': printable(text_of(type(error).__name__)),
                                 'message': shown_error(error, secrets)}
        return reply
    local = sys.modules.get('local_settings')
    path = lookup(local, '__file__') if local is not None else None
    path = path if isinstance(path, (str, TEXT)) else find_local_settings()
    status = 'loaded' if local is not None else 'failed' if path is not None else 'absent'
    for name in secrets.names:
        for scope in (settings, local):
            value = lookup(scope, name)
            if value is not MISSING:
                secrets.add(name, value)
    failure, seen = None, set()
    if status == 'failed':
        send('stage retry')
        warnings.filters[:] = filters  # as settings imported it
        failure, seen = retry(secrets)

    send('stage inspect')
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        if path is not None:
            for name, (values, doubt) in scan(path, secrets.names).items():
                for value in values:
                    secrets.add(name, value)
                # Only what ran before the failure can be in its message.
                if doubt and failure is not None and name not in seen:
                    secrets.unknown.setdefault(name, doubt)
        state = local_state(status, path, local, failure, settings, names, secrets)
        bound = set(item['name'] for item in state['defined'] if item['bound'])
        module_file = lookup(settings, '__file__')
        reply['module'] = secrets.show(module_file, True) if isinstance(module_file, (str, TEXT)) else None
        reply['settings'] = dict((entry['name'], describe(getattr(settings, entry['name']), entry, kinds, secrets,
                                                          entry['name'] in bound))
                                 for entry in entries if lookup(settings, entry['name']) is not MISSING)
        reply['local_settings'] = state
        reply['unknown_secrets'] = secrets.unknown
    return reply


try:
    reply = main()
    send('stage reply')
    send('reply ' + json.dumps(reply))
    os._exit(0)
finally:
    # Neither the probe's own failure nor an exit handler of local_settings
    # may hold the report up.
    os._exit(1)

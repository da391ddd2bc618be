# Watching local_settings run. local_settings' code is its module body and
# every function or text of code that runs with its namespace as globals (its
# functions, exec in it); each of its lines is a step. The watch records, as
# the code runs:
#
#   - every value that each secret name holds in its namespace (looked at by
#     every step that names one, binds one or reaches the namespace unseen),
#     so that a rebinding, a fallback or a += leaves each value it went
#     through on record;
#   - every value that a step made from a secret (knowledge.made_from says
#     which, applied in Watch.follow alone): what the step bound, put into
#     what it names or into the environment, raised, returned, or called a
#     function with; kept while anything but the watch holds it.
#
# The watch looks only at steps that can read or bind what it follows: a
# secret's name, a name or attribute that carries a value made from one, or
# a way to the namespace unseen; what each code object and line names is
# read from its bytecode once, by dis's tables of this interpreter. It watches every thread, those started through _thread too,
# in one of two ways: a sys.monitoring tool where there is one (3.12 on), or
# a trace function (sys.settrace) that hides itself, so that sys.gettrace()
# gives what local_settings set and that trace function runs beside it.
from __future__ import absolute_import

import dis
import os
import sys
import threading
import types

try:
    import _thread as low_threads
except ImportError:  # Python 2
    import thread as low_threads

from .compat import INTEGERS, TEXT
from .knowledge import made_from

NOT_BOUND = object()
# The probe's own code, by the file name its code holds (that of the
# package's folder when it was compiled): no tracer of local_settings' sees it run.
PROBE_FOLDER = os.path.join(os.path.dirname(sys._getframe().f_code.co_filename), '')
# What may bind names that the line does not name: import *, exec, and a
# call handed the namespace, by one of the names that reach it.
UNSEEN = ('IMPORT_STAR', 'EXEC_STMT')
REACH_NAMESPACE = ('globals', 'locals', 'vars', 'exec', 'eval', 'execfile', 'setattr', 'modules', '__dict__')
# The names by which a line reaches the process's environment, whose texts
# are made anew at each read: what a step puts there is known by its text.
ENVIRON = ('environ', 'putenv')


def name_operations():
    """{opcode: (reads, binds, of an attribute)} of each opcode of this
    interpreter whose argument is a name (dis.hasname, haslocal, hasfree),
    by what its name says it does with it: a load reads it, a store or a
    clear binds it, a delete does both; an attribute's or a method's name is
    an attribute's; an import's names a module, a cell's making binds
    nothing. One whose name says none of these is taken to read and bind
    its name: a release's new opcode is over-watched, never missed."""
    found = {}
    for op in set(dis.hasname) | set(dis.haslocal) | set(dis.hasfree):
        words = set(dis.opname[op].split('_'))
        reads, binds = bool(words & set(['LOAD', 'DELETE'])), bool(words & set(['STORE', 'DELETE', 'CLEAR']))
        known = reads or binds or bool(words & set(['IMPORT', 'MAKE']))
        found[op] = (reads or not known, binds or not known, bool(words & set(['ATTR', 'METHOD'])))
    return found


NAME_OPERATIONS = name_operations()
NEW_LOCALS = 0x2  # a code flag: it runs in a namespace of its own (a function's), not one it is given
# How deep into what a step names the watch looks for what it made: a
# container's item, an object's attribute, and theirs.
FOLLOWED_DEPTH = 2
# What holds no parts a step may put something into.
NO_PARTS = (type(None), bool, float, complex, bytes, TEXT) + INTEGERS
PLAIN_KINDS = frozenset(NO_PARTS)
# What many hold and a step names rather than fills: looked into only where it names it.
SHARED = (type, types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType)


def unheld():
    """sys.getrefcount of an object that nothing holds but one name (the
    list forget_unheld makes) and the call's own argument, less one for each
    record that holds it: asked as forget_unheld asks it."""
    entries = [(object(), None)]
    return sys.getrefcount(entries[0][0]) - len(entries)


UNHELD = unheld()
MADE_LEAST = 4096


class Line(object):
    """What one line of code names: the names it reads and binds, the
    attributes it reads, whether it may bind others unseen and whether it
    reaches the environment."""
    __slots__ = ('reads', 'stores', 'named', 'attributes', 'unseen', 'environ', 'quiet', 'loud', 'secret', 'others')

    def __init__(self):
        self.reads, self.stores, self.attributes, self.unseen, self.environ = set(), set(), set(), False, False
        self.named = frozenset()  # what it reads and binds
        self.quiet = None  # the watch's growth where it names nothing it follows
        self.loud = False  # whether it names what the watch follows: once it does, it always will
        self.secret = None  # whether it names a secret's name
        self.others = None  # the names it names that stand for no secret


class Code(object):
    """What one code object names, line by line and as a whole, and the
    constants it holds (those of the code it holds too), read from its
    bytecode once."""
    __slots__ = ('code', 'lines', 'names', 'unseen', 'constants', 'watched', 'binding', 'passed', 'flow', 'closed')

    def __init__(self, code):
        self.code = code  # held, so that its id stands for it
        self.lines = lines_of(code)
        self.names = set()
        for line in self.lines.values():
            self.names |= line.reads | line.stores | line.attributes
        self.unseen = any(line.unseen for line in self.lines.values())
        self.constants = constants_of(code)
        self.watched = None  # (the watch's growth, whether it names a watched one)
        self.binding = None  # (the watch's growth, what its watched lines bind)
        self.passed = set()  # the lines it need not see again, until the watch grows
        self.flow = None  # flow_of(code), once asked (flowing)
        self.closed = {}  # line -> whether no line that may run after it must be seen, until the watch grows


def flowing(code):
    """flow_of code's code object, read once."""
    if code.flow is None:
        code.flow = flow_of(code.code)
    return code.flow


def constants_of(code):
    """{id: constant} of code's constants, with the items of those that are
    tuples or frozensets and the constants of the code they hold."""
    found, todo = {}, list(code.co_consts)
    while todo:
        constant = todo.pop()
        if id(constant) in found:
            continue
        found[id(constant)] = constant
        if isinstance(constant, (tuple, frozenset)):
            todo.extend(constant)
        elif hasattr(constant, 'co_consts'):
            todo.extend(constant.co_consts)
    return found


JUMPS = frozenset(dis.hasjrel) | frozenset(dis.hasjabs)


def instructions(code):
    """(offset, line, opcode, argument's name or None, a jump's target or
    None) of each instruction."""
    if hasattr(dis, 'get_instructions'):
        line = code.co_firstlineno
        for each in dis.get_instructions(code):
            number = getattr(each, 'line_number', None) if sys.version_info >= (3, 13) else each.starts_line
            line = number if number is not None else line
            yield each.offset, line, each.opcode, each.argval, each.argval if each.opcode in JUMPS else None
        return
    names, frees = code.co_names, code.co_cellvars + code.co_freevars
    starts, data, at, extended, line = dict(dis.findlinestarts(code)), bytearray(code.co_code), 0, 0, 0
    while at < len(data):
        line, op, argument, target, start = starts.get(at, line), data[at], None, None, at
        if op >= dis.HAVE_ARGUMENT:
            argument, at = data[at + 1] + data[at + 2] * 256 + extended, at + 3
            extended = argument * 65536 if op == dis.EXTENDED_ARG else 0
            target = at + argument if op in dis.hasjrel else argument if op in dis.hasjabs else None
            argument = names[argument] if op in dis.hasname else code.co_varnames[argument] if op in dis.haslocal \
                else frees[argument] if op in dis.hasfree else None
        else:
            at += 1
        yield start, line, op, argument, target


def flow_of(code):
    """({line: the offsets of its instructions}, {offset: its line and the
    offsets that may come next}, the offsets an exception may lead to from
    anywhere, whether code handles exceptions) of code's own instructions,
    for the interpreters a trace function watches (2.7 to 3.11). What may
    come next is over-counted, never missed: the next instruction always,
    and a jump's target."""
    found = [(offset, line, op, target) for offset, line, op, _, target in instructions(code)]
    lines, following, handlers = {}, {}, set()
    for index, (offset, line, op, target) in enumerate(found):
        lines.setdefault(line, []).append(offset)
        following[offset] = (line, [next_[0] for next_ in found[index + 1:index + 2]] +
                             ([target] if target is not None else []))
        if dis.opname[op].startswith('SETUP_') and dis.opname[op] != 'SETUP_LOOP' and target is not None:
            handlers.add(target)  # a try, a finally or a with: its handler
    for entry in getattr(dis.Bytecode(code), 'exception_entries', ()) if hasattr(dis, 'Bytecode') else ():
        handlers.add(entry.target)  # 3.11's table of handlers
    return lines, following, sorted(handlers), bool(handlers)


def reach_of(flow, number):
    """The lines that may run after line number, in its frame: those its
    instructions lead to, and every handler's."""
    lines, following, handlers, _ = flow
    todo, seen, reached_lines = list(lines.get(number, ())) + list(handlers), set(), set()
    while todo:
        offset = todo.pop()
        if offset in seen or offset not in following:
            continue
        seen.add(offset)
        line, after = following[offset]
        reached_lines.add(line)
        todo.extend(after)
    return reached_lines


def lines_of(code):
    """{line: Line} of code's own instructions."""
    found = {}
    for _, line, op, argument, _ in instructions(code):
        each = found.setdefault(line, Line())
        named = [part for part in (argument if isinstance(argument, tuple) else (argument,)) if isinstance(part, str)]
        reads, binds, attribute = NAME_OPERATIONS.get(op, (False, False, False))
        if attribute:
            each.attributes.update(named if reads or binds else ())
        else:
            each.reads.update(named if reads else ())
            each.stores.update(named if binds else ())
        each.unseen = each.unseen or dis.opname[op] in UNSEEN or any(part in REACH_NAMESPACE for part in named)
        each.environ = each.environ or any(part in ENVIRON for part in named)
    for each in found.values():
        each.named = frozenset(each.reads | each.stores)
    return found


def parts_of(value, depth):
    """(attribute's name or None, part) of each item of a built-in
    container (each key too), or of each attribute in an object's own
    namespace, where value is depth deep in what a step named."""
    kind = type(value)
    if kind in PLAIN_KINDS or issubclass(kind, NO_PARTS) or (depth and issubclass(kind, SHARED)):
        return []
    # The built-in types' own ways in, not a subclass's.
    if issubclass(kind, dict):
        return [(None, part) for item in dict.items(value) for part in item]
    for container in (list, tuple, set, frozenset):
        if issubclass(kind, container):
            return [(None, item) for item in container.__iter__(value)]
    if not getattr(kind, '__dictoffset__', 0):  # its objects have no namespace of their own
        return []
    try:
        namespace = object.__getattribute__(value, '__dict__')
    except BaseException:
        return []
    return list(dict.items(namespace if type(namespace) is dict else dict(namespace)))


def scopes_of(frame):
    """Where frame's names are looked up, as it looks them up (a function's
    locals are made into a dict at each read of f_locals: read once a step)."""
    return (frame.f_globals,) if frame.f_code.co_name == '<module>' else (frame.f_locals, frame.f_globals)


def value_of(scopes, name):
    if len(scopes) == 1:
        return scopes[0].get(name, NOT_BOUND)
    for scope in scopes:
        if name in scope:
            return scope[name]
    return NOT_BOUND


def reached(values):
    """{id: object} of values and their parts, FOLLOWED_DEPTH deep: what a
    step that names them finds there."""
    found, todo = {}, [(value, 0) for value in values]
    while todo:
        value, depth = todo.pop()
        if value is NOT_BOUND or id(value) in found:
            continue
        found[id(value)] = value
        if depth < FOLLOWED_DEPTH and type(value) not in PLAIN_KINDS:
            todo.extend((part, depth + 1) for key, part in parts_of(value, depth))
    return found


class Step(object):
    """The step a frame of local_settings' code is on: its line, and whether
    it read a name holding a secret or a value made from one, and what it
    could reach when it started."""
    __slots__ = ('line', 'read_secret', 'read_any', 'secrets', 'before', 'existed', 'environ', 'caught', 'passing')

    def __init__(self):
        self.line, self.read_secret, self.secrets, self.before = None, None, None, None
        self.read_any = None  # the secret any of its steps read, or a call of one of them
        self.existed, self.environ = {}, None  # what was there when the step started
        self.caught = False  # whether the next step may bind an exception made from a secret
        self.passing = None  # the way's quick tracer while the frame is on lines passed by, once made


class SecretNames(dict):
    """name -> the secret name stands for: its own, or that of the secret it
    is a near miss of; or None. A name is paired once, when first asked."""

    def __init__(self, paired, names):
        dict.__init__(self, ((name, name) for name in names))
        self.paired = paired

    def __missing__(self, name):
        self[name] = secret = self.paired(name)
        return secret


class Watch(object):
    def __init__(self, names, same_file, path, paired=None):
        self.names = names
        self.path = path  # local_settings' file, as found before it ran, or None
        self.same_file = same_file
        self.paired = paired or (lambda name: None)  # the secret another name stands for (a near miss), or None
        self.secret_names = SecretNames(self.paired, names)  # name -> its secret's, or None
        self.secret_of = self.secret_names.__getitem__
        self.held = dict((name, []) for name in names)  # each value once, in the order seen
        self.made = {}  # id -> (value, the secret's name) of each value made from a secret, while it is held
        self.made_limit = MADE_LEAST  # how many made values are kept before those let go of are forgotten
        self.carrying = set(names)  # names that held a secret or a value made from one
        self.attributes = {}  # attribute's name -> the secret of a value made from it that one held
        self.holding = {}  # id -> (value, the secret's name) of each value a secret's name held
        self.holders = {}  # id -> (value, the secret's name) of each that a step put a value made from it into
        self.constants = {}  # id -> constant, of the code of local_settings' seen
        self.made_texts = []  # (text, the secret's name) of each made where no object can be followed
        self.namespaces = []  # of each load of local_settings
        self.files = {}  # code file name -> whether it is local_settings' own
        # id of a code object -> its Code, which holds it: a code object's
        # hash is made from its fields (its constants' tuple among them) at
        # every lookup, its id at none.
        self.codes = {}
        self.steps = {}  # frame -> Step, of each frame of local_settings' code that the watch follows
        self.reading = set()  # the frames whose step, now, read a secret or a value made from one
        self.off = None  # why the watch could not see all that ran, if it could not
        self.way = Monitored(self) if Monitored.usable() else Traced(self)
        self.headroom = Headroom()

    def __enter__(self):
        self.headroom.put_on()
        self.way.put_on()
        return self

    def __exit__(self, *failure):
        self.way.take_off()
        self.headroom.take_off()
        self.look()
        return False

    # ---- What runs.

    def is_own(self, frame):
        """Whether frame runs code of local_settings' own (its module body
        starts a namespace of it)."""
        namespace = frame.f_globals
        if any(namespace is known for known in self.namespaces):
            return True
        if self.path is None or frame.f_code.co_name != '<module>':
            return False
        name = frame.f_code.co_filename
        if name not in self.files:
            self.files[name] = self.same_file(name, self.path)
        if self.files[name]:
            self.namespaces.append(namespace)
        return self.files[name]

    def code(self, code):
        known = self.codes.get(id(code))
        if known is None:
            known = self.codes[id(code)] = Code(code)
            self.constants.update(known.constants)
        return known

    def enter(self, frame, every):
        """A frame of local_settings' code starts (or resumes): its Step
        where the watch must follow its lines (every: whatever it names),
        else None. A frame called from a step that read a secret is handed
        what that step made of it: its arguments, as made_from says."""
        handed = self.handed(frame)
        if not (every or handed or self.names_watched(self.code(frame.f_code))):
            return None
        step = self.steps[frame] = Step()
        return step

    def handed(self, frame):
        """Follows what a frame called from a step that read a secret is
        handed (its arguments, as made_from says); that secret, or None."""
        caller = self.steps.get(frame.f_back)
        handed = caller is not None and caller.line is not None and caller.read_secret
        if handed:
            growth = self.growth()
            for name, value in list(frame.f_locals.items()):
                self.follow(value, handed, caller.existed)
                if self.carries(value):
                    self.carry(name)
            if self.growth() != growth:
                self.way.carrying_grew()
        return handed

    def growth(self):
        """How far what the watch follows has grown (names and attributes
        that carry a secret): what it decided of a line or code holds until it grows."""
        return len(self.carrying) + len(self.attributes)

    def carry(self, name):
        """name now carries a secret or a value made from one."""
        if name not in self.carrying:
            self.carrying.add(name)
            self.forget_passed()

    def carry_attribute(self, name, secret):
        """An attribute called name now holds a value made from secret."""
        if name not in self.attributes:
            self.attributes[name] = secret
            self.forget_passed()

    def forget_passed(self):
        """The watch grew: the lines and code it passed by may now read what
        it follows. What it passed by is forgotten at once, so that the
        way's quick paths, which look only at that, need no other check."""
        for code in self.codes.values():
            code.passed.clear()
            code.closed.clear()
        self.way.forget_passed()

    def follows(self, names, attributes):
        return bool(names & self.carrying) or any(name in self.attributes for name in attributes)

    def names_watched(self, code):
        """Whether code can read or bind a secret, a value made from one, or
        a name it cannot see; decided again only once the watch grows."""
        growth = self.growth()
        if code.watched is None or code.watched[0] != growth:
            named = code.unseen or self.follows(code.names, code.names) or \
                any(self.secret_of(name) for name in code.names)
            code.watched = (growth, named)
        return code.watched[1]

    def leave(self, frame, value, error=None):
        """frame returns value, or yields it, or raises error (value None).
        Its call was part of its caller's step: a secret it read, that step
        read too."""
        if error is not None:
            self.raised(frame, error)
        step = self.steps.pop(frame, None)
        if step is None:
            return
        self.reading.discard(frame)
        if step.line is not None:
            self.finish(frame, step)
        if step.read_secret:
            self.follow(value, step.read_secret, step.existed)
        caller = self.steps.get(frame.f_back)
        if caller is not None and step.read_any:
            if caller.line is None:  # a line that names nothing the watch follows called it
                self.start(frame.f_back, caller, self.code(frame.f_back.f_code).lines.get(frame.f_back.f_lineno),
                           True)
                self.way.step_started(frame.f_back, caller)
            caller.read_secret = caller.read_secret or step.read_any
            caller.read_any = caller.read_any or step.read_any
            self.mark(frame.f_back, caller)

    def raised(self, frame, error):
        """error reaches frame (raised there, or in what its step called): an
        exception its step made is followed, and the step after it, which
        may bind it (an except clause), is watched."""
        step = self.steps.get(frame)
        if step is None:
            return
        if step.line is not None and step.read_secret:
            self.follow(error, step.read_secret, step.existed)
        step.caught = step.caught or id(error) in self.made

    def at_line(self, frame, step, number):
        """frame reaches line number: the step before it ends and its own
        starts. Whether the line is one the watch need not see again (until
        the watch grows)."""
        if step.line is not None:
            self.finish(frame, step)
        code = self.code(frame.f_code)
        line = code.lines.get(number)
        if line is None:
            return False
        self.start(frame, step, line)
        passed = step.line is None and not (line.stores & self.bound_by_watched(code))
        if passed:
            code.passed.add(number)
        return passed

    def closed(self, code, number):
        """Whether every line that may run after line number, in a frame of
        code, is one the watch would pass by (until it grows): the frame's
        lines need not be seen at all."""
        closed = code.closed.get(number)
        if closed is None:
            bound = self.bound_by_watched(code)
            closed = code.closed[number] = all(
                line is not None and self.quiet(line) and not (line.stores & bound)
                for line in (code.lines.get(each) for each in reach_of(flowing(code), number)))
        return closed

    def bound_by_watched(self, code):
        """The names that code's watched lines bind: a line that binds one
        of them must be seen, since the watched line's step is read when
        the next line seen starts."""
        growth = self.growth()
        if code.binding is None or code.binding[0] != growth:
            bound = set()
            for line in code.lines.values():
                if not self.quiet(line):
                    bound |= line.stores
            code.binding = (growth, bound)
        return code.binding[1]

    def quiet(self, line):
        """Whether line can neither read nor bind what the watch follows."""
        if line.loud:
            return False
        growth = self.growth()
        if line.quiet == growth:
            return True
        named = line.named
        if line.secret is None:
            line.others = tuple(name for name in named if self.secret_of(name) is None)
            line.secret = len(line.others) < len(named)
        if line.unseen or line.secret or self.follows(named, line.attributes):
            line.loud = True
            return False
        line.quiet = growth
        return True

    def start(self, frame, step, line, called=False):
        """frame's step on line starts: what it reads, and what it can
        reach. called: the step has called what read a secret, though the
        line names nothing the watch follows."""
        step.read_secret = None
        if line is None or (self.quiet(line) and not (step.caught or called)):
            step.line = None
            self.reading.discard(frame)
            return
        carried = not line.unseen or line.secret or self.follows(line.named, line.attributes)
        namespace = frame.f_globals
        step.line, step.caught = line, False
        if line.secret or line.unseen:
            self.look()  # what code the watch does not see bound to a secret's name is on record
        step.secrets = [namespace.get(name, NOT_BOUND) for name in self.names]
        # What a call may bind unseen is told from the namespace as it was.
        step.before = dict(namespace) if line.unseen else None
        scopes = scopes_of(frame)
        step.existed = reached([value_of(scopes, name) for name in line.named])
        step.environ = dict(os.environ) if line.environ else None
        for name in line.reads if carried else ():
            secret = self.secret_of(name)
            if secret is None and name not in self.carrying:
                continue
            value = value_of(scopes, name)
            read = value is not NOT_BOUND and (secret or self.carries(value))
            if read:
                step.read_secret = read
                break
        else:
            step.read_secret = next((self.attributes[name] for name in line.attributes if name in self.attributes),
                                    None)
        step.read_any = step.read_any or step.read_secret
        self.mark(frame, step)

    def mark(self, frame, step):
        """Keeps self.reading: whether frame's step, now, read a secret."""
        if step.line is not None and step.read_secret:
            if frame not in self.reading:
                self.reading.add(frame)
                self.way.reading_started()
        else:
            self.reading.discard(frame)

    def carries(self, value):
        """The secret value is made from, is a value of, or holds a value made
        from where a step put it; or None."""
        made = self.made.get(id(value)) or self.holding.get(id(value)) or self.holders.get(id(value))
        return made[1] if made is not None and made[0] is value else None

    def finish(self, frame, step):
        """The end of frame's step: what it made from a secret, where it put
        it (made_from says what it made), and the names that now carry one."""
        line, step.line = step.line, None
        self.reading.discard(frame)
        if line is None:
            return
        namespace = frame.f_globals
        bound_secret = [name for name, before in zip(self.names, step.secrets)
                        if namespace.get(name, NOT_BOUND) is not before]
        if bound_secret:
            self.look()
        # A helper handed the namespace that binds a secret's name binds the others from it.
        secret = step.read_secret or (bound_secret[0] if bound_secret else None)
        growth = self.growth()
        scopes = scopes_of(frame)
        changed = self.changed(frame, scopes, line, step.before)
        others = line.others
        if secret:
            for name, value in changed:
                if self.secret_of(name) is None:  # it may be bound unseen, though the line names it not
                    self.follow(value, secret, step.existed)
            for name in others:
                value = value_of(scopes, name)
                if value is NOT_BOUND or type(value) in PLAIN_KINDS:
                    continue  # nothing can be put into it
                if self.follow(value, secret, step.existed):
                    self.keep_made(value, secret, self.holders)  # it holds what the step made
                    self.carry(name)
            if step.environ is not None:
                self.environ_changed(step.environ, secret)
        for name, value in changed:
            carried = self.secret_of(name) is None and self.carries(value)
            if carried:
                self.carry(name)
                if not frame.f_code.co_flags & NEW_LOCALS and frame.f_locals is not namespace:
                    self.carry_attribute(name, carried)  # a class body's: an attribute
        if self.growth() != growth:
            self.way.carrying_grew()

    def follow(self, value, secret, existed):
        """Follows what a step that read secret made, from value: value
        itself, and its parts two deep (items, attributes), where
        made_from says the step made them. An attribute that holds one
        carries the secret. Whether value's parts hold any value made from a
        secret, made by this step or an earlier one (a function handed one
        may put it into what its caller never names)."""
        if type(value) in PLAIN_KINDS:  # no parts: what most steps bind
            made = made_from(value, secret, existed, self.constants, self.made)
            if made:
                self.keep_made(value, made)
            return bool(made)
        seen, todo, found = set(), [(None, value, 0)], False
        while todo:
            key, value, depth = todo.pop()
            if value is NOT_BOUND or id(value) in seen:
                continue
            seen.add(id(value))
            made = made_from(value, secret, existed, self.constants, self.made)
            if made:
                self.keep_made(value, made)
                found = True
                if key is not None:
                    self.carry_attribute(key, made)
            elif depth and self.carries(value):
                found = True
            if depth < FOLLOWED_DEPTH:
                todo.extend((key, part, depth + 1) for key, part in parts_of(value, depth))
        return found

    def keep_made(self, value, secret, record=None):
        """Records value as made from secret (or, in self.holders, as holding
        what was)."""
        (self.made if record is None else record)[id(value)] = (value, secret)
        if len(self.made) + len(self.holders) > self.made_limit:
            self.forget_unheld()

    def forget_unheld(self):
        """Forgets each value made from a secret, or holding one, that nothing
        but the watch's records holds: what local_settings let go of can be
        no setting's value, and a loop that makes one a pass would otherwise
        keep every one alive."""
        made, holders = self.made, self.holders
        for key in list(made) + list(holders):
            entries = [record[key] for record in (made, holders) if key in record]
            if entries and sys.getrefcount(entries[0][0]) <= UNHELD + len(entries):
                made.pop(key, None)
                holders.pop(key, None)
        self.made_limit = max(MADE_LEAST, 2 * (len(made) + len(holders)))

    def environ_changed(self, before, secret):
        """The texts a step that read secret put into the environment: a
        read makes each anew, so that they are known by their text."""
        for key, value in list(os.environ.items()):
            if before.get(key) is not value and before.get(key) != value:
                self.made_texts.append((value, secret))

    def changed(self, frame, scopes, line, before):
        """(name, value) of each name the step bound: those it names, and,
        where it may bind others unseen, every name of its namespace that
        differs from before."""
        found = [(name, value_of(scopes, name)) for name in line.stores]
        if before is not None:
            found.extend((name, value) for name, value in list(frame.f_globals.items())
                         if before.get(name, NOT_BOUND) is not value and name not in line.stores)
        return [(name, value) for name, value in found if value is not NOT_BOUND]

    def look(self):
        for namespace in self.namespaces:
            for name in self.names:
                value, held = namespace.get(name, NOT_BOUND), self.held[name]
                if value is NOT_BOUND or (held and held[-1] is value):
                    continue  # what it held when last looked at
                if not any(value is seen for seen in held):
                    self.held[name].append(value)
                    self.holding[id(value)] = (value, name)

    def failed(self):
        self.off = 'the probe\'s watch failed'


class Headroom(object):
    """The recursion limit while local_settings runs, raised by the depth the
    probe runs it at and what a callback of the watch takes, so that it has
    no less room than under the tool; sys.getrecursionlimit and
    sys.setrecursionlimit answer and act as under the tool."""
    CALLBACK_DEPTH = 30

    def __init__(self):
        self.extra, self.saved = 0, None

    def put_on(self):
        frame, depth = sys._getframe(), 0
        while frame is not None:
            frame, depth = frame.f_back, depth + 1
        self.extra = depth + self.CALLBACK_DEPTH
        self.saved = (sys.getrecursionlimit, sys.setrecursionlimit)
        sys.setrecursionlimit(sys.getrecursionlimit() + self.extra)
        sys.getrecursionlimit, sys.setrecursionlimit = self.seen_limit, self.guarded_setrecursionlimit

    def take_off(self):
        limit = self.seen_limit()
        sys.getrecursionlimit, sys.setrecursionlimit = self.saved
        sys.setrecursionlimit(limit)

    def seen_limit(self):
        return self.saved[0]() - self.extra

    def guarded_setrecursionlimit(self, limit):
        # What is no number is refused as the interpreter refuses it.
        return self.saved[1](limit + self.extra if type(limit) in INTEGERS and limit > 0 else limit)


class Traced(object):
    """The watch as a trace function (sys.settrace): a frame of
    local_settings' code is traced line by line only where its code can
    read what the watch follows, or is handed it; once more names carry a
    secret, the frames running that may now read one are traced from then
    on. It hides itself: sys.gettrace() and threading.gettrace() give what
    local_settings set, for its thread and for new threads, and that trace
    function runs beside the watch, in its thread, seeing no frame of the
    probe's."""

    def __init__(self, watch):
        self.watch = watch
        self.own = {}  # thread's id -> what local_settings set with sys.settrace there
        self.for_threads = None  # what it set with threading.settrace
        self.saved = None
        self.passed = {}  # id -> code object, of those whose calls need no following, until the watch grows
        self.dark = {}  # frame -> its Step, of the frames whose lines are not traced (closed)
        self.on_call = self.call_tracer()

    def put_on(self):
        self.saved = (sys.settrace, sys.gettrace, threading.settrace, getattr(threading, 'gettrace', None),
                      low_threads.start_new_thread)
        sys.settrace, sys.gettrace, threading.settrace = self.guarded_settrace, self.seen_trace, self.threads_settrace
        if self.saved[3] is not None:
            threading.gettrace = self.threads_gettrace
        low_threads.start_new_thread = self.start_watched
        self.saved[2](self.on_call)
        self.saved[0](self.on_call)

    def take_off(self):
        if self.saved[1]() != self.on_call and self.watch.off is None:
            self.watch.off = 'something replaced the probe\'s watch of the code that ran (sys.settrace)'
        self.saved[0](None)
        self.saved[2](None)
        sys.settrace, sys.gettrace, threading.settrace = self.saved[:3]
        if self.saved[3] is not None:
            threading.gettrace = self.saved[3]
        low_threads.start_new_thread = self.saved[4]

    def guarded_settrace(self, function):
        """sys.settrace while the watch lasts: local_settings' trace function
        runs beside the watch, which stays. threading starts each new
        thread's watch through it, with what local_settings set for new threads."""
        own = self.for_threads if function == self.on_call else function
        if own is None:
            self.own.pop(low_threads.get_ident(), None)
        else:
            self.own[low_threads.get_ident()] = own
        self.saved[0](self.on_call)

    def seen_trace(self):
        return self.own.get(low_threads.get_ident())

    def threads_settrace(self, function):
        """threading.settrace while the watch lasts: new threads run
        watched, and with function beside the watch."""
        self.for_threads = function

    def threads_gettrace(self):
        return self.for_threads

    def own_trace(self, frame):
        """What local_settings set with sys.settrace in this thread, where
        frame is none of the probe's, else None."""
        own = self.own.get(low_threads.get_ident()) if self.own else None
        return own if own is not None and not frame.f_code.co_filename.startswith(PROBE_FOLDER) else None

    def dropped(self):
        """local_settings' trace function failed: its thread's is gone, as
        Python drops one that raises."""
        self.own.pop(low_threads.get_ident(), None)

    def start_watched(self, function, args=(), kwargs=None):
        """_thread.start_new_thread while the watch lasts: the thread runs watched."""
        def watched(*args, **kwargs):
            self.saved[0](self.on_call)
            return function(*args, **kwargs)
        return self.saved[4](watched, args, kwargs or {})

    def call_tracer(self):
        """The trace function of every thread: each call anywhere calls it."""
        own, passed, reading, called = self.own, self.passed, self.watch.reading, self.called

        def on_call(frame, event, argument):
            # Code the watch need not follow (until it grows), where no step that read a secret called it.
            passed_by = id(frame.f_code) in passed and frame.f_back not in reading
            if passed_by and not own:
                return None  # all that such a call costs
            return called(frame, event, argument, passed_by)
        return on_call

    def called(self, frame, event, argument, passed_by):
        own = self.own_trace(frame) if self.own else None
        try:
            own = own and own(frame, event, argument)
        except BaseException:
            own = self.dropped()
        watch = self.watch
        try:
            code = frame.f_code
            if passed_by:
                return own and self.beside(own)
            if not watch.is_own(frame) or watch.enter(frame, False) is None:
                if code.co_name != '<module>' and frame.f_back not in watch.reading:
                    self.passed[id(code)] = code
                return own and self.beside(own)
            return self.beside(own) if own else self.on_line
        except BaseException:
            watch.failed()
            return None

    def beside(self, own):
        """A frame's tracer that runs local_settings' own beside the watch's."""
        steps = self.watch.steps

        def both(frame, event, argument):
            if frame in steps:
                self.on_line(frame, event, argument)
            try:
                inner = own(frame, event, argument)
            except BaseException:
                self.dropped()
                return self.on_line if frame in steps else None
            return self.beside(inner) if inner else self.on_line if frame in steps else None
        return both

    def on_line(self, frame, event, argument):
        watch = self.watch
        try:
            step = watch.steps.get(frame)
            if step is None:
                return None
            if frame in self.dark:
                self.light(frame)  # an exception or its end, with its lines off: they are seen again
            if event == 'line':
                number = frame.f_lineno
                if watch.at_line(frame, step, number):
                    code = watch.code(frame.f_code)
                    if not self.own and self.may_darken(frame, step, code) and watch.closed(code, number):
                        return self.darken(frame, step)
                    step.passing = step.passing or self.passing(step, code.passed)
                    return step.passing
            elif event == 'return':
                watch.leave(frame, argument)
            elif event == 'exception':
                watch.raised(frame, argument[1])
        except BaseException:
            watch.failed()
        return self.on_line

    def passing(self, step, passed):
        """The tracer of a frame on a line the watch has passed by (one of
        passed, its code's): while the frame goes from one such line to
        another, a line costs no more than this. What ends it otherwise: an
        exception (its event), the watch's growth (passed is emptied), or a
        callee that starts the frame's step (step_started)."""
        on_line = self.on_line

        def passing(frame, event, argument):
            if event == 'line' and frame.f_lineno in passed:
                return passing
            return on_line(frame, event, argument)
        return passing

    def step_started(self, frame, step):
        """Something frame called started its step (a callee that read a
        secret): the step must be seen to its end, past the quick tracer."""
        if frame in self.dark:
            self.light(frame)
        elif step.passing is not None and frame.f_trace is step.passing:
            frame.f_trace = self.on_line

    # A frame on a line after which no line it may run must be seen (Watch.closed)
    # gets no line events at all, until the watch grows or something it called
    # starts its step. From 3.7 its lines are switched off (f_trace_lines), and its
    # exceptions and its end are still seen; before, its trace function goes,
    # which takes those with it: only where neither can matter (a module body,
    # which handles no exception and has read no secret).
    LINES_SWITCH = sys.version_info >= (3, 7)

    def may_darken(self, frame, step, code):
        if self.LINES_SWITCH:
            return True
        return frame.f_code.co_name == '<module>' and not step.read_any and not flowing(code)[3]

    def darken(self, frame, step):
        """Switches frame's lines off: what its tracer returns."""
        self.dark[frame] = step
        if self.LINES_SWITCH:
            frame.f_trace_lines = False
            return self.on_line
        frame.f_trace = None
        return None

    def light(self, frame):
        self.dark.pop(frame, None)
        if self.LINES_SWITCH:
            frame.f_trace_lines = True
        else:
            frame.f_trace = self.on_line

    def forget_passed(self):
        self.passed.clear()
        for frame in list(self.dark):
            self.light(frame)

    def reading_started(self):
        pass

    def carrying_grew(self):
        """Traces the running frames of local_settings' code, in every
        thread, that the watch did not follow and that may now read a name
        that carries a secret."""
        watch = self.watch
        for frame in sys._current_frames().values():
            while frame is not None:
                if frame not in watch.steps and watch.is_own(frame) and watch.enter(frame, False) is not None:
                    frame.f_trace = frame.f_trace or self.on_line
                frame = frame.f_back


class Monitored(object):
    """The watch as a tool of sys.monitoring (3.12 on): every thread's calls
    are seen, and the lines of local_settings' code; a line that can neither
    read nor bind what the watch follows is switched off where it is, until
    more names carry a secret. sys.settrace stays local_settings' own. It
    hides itself: sys.monitoring.get_tool() does not name it, and it moves to
    another tool's id where local_settings takes its own (where none is free,
    the watch is off)."""

    NAME = 'settings-report'
    # The ids that sys.monitoring names no use for first, where a deployment's tool is least likely.
    TOOLS = (4, 3, 5, 2, 1, 0)

    @staticmethod
    def usable():
        monitoring = getattr(sys, 'monitoring', None)
        return monitoring is not None and any(monitoring.get_tool(tool) is None for tool in range(6))

    def __init__(self, watch):
        self.watch = watch
        self.monitoring = sys.monitoring
        self.tool = None  # its id, while it has one
        self.saved = None
        self.coded = {}  # id -> code object, of those given their local events
        self.local = 0  # those events
        self.starts_off = False  # whether a call's start was switched off since events were last restarted

    def events(self):
        """{event: its callback}: those seen everywhere, and those of local_settings' code."""
        events = self.monitoring.events
        return ({events.PY_START: self.on_start, events.PY_UNWIND: self.on_unwind,
                 events.EXCEPTION_HANDLED: self.on_handled},
                {events.PY_RESUME: self.on_start, events.LINE: self.on_line, events.PY_RETURN: self.on_return,
                 events.PY_YIELD: self.on_return})

    def put_on(self):
        monitoring = self.monitoring
        self.saved = (monitoring.get_tool, monitoring.use_tool_id)
        self.take(next(tool for tool in self.TOOLS if monitoring.get_tool(tool) is None))
        monitoring.get_tool, monitoring.use_tool_id = self.seen_tool, self.guarded_use

    def take(self, tool):
        monitoring = self.monitoring
        self.saved[1](tool, self.NAME)
        self.tool = tool
        everywhere, local = self.events()
        for event, callback in list(everywhere.items()) + list(local.items()):
            monitoring.register_callback(tool, event, callback)
        monitoring.set_events(tool, sum(everywhere))
        self.local = sum(local)
        for code in self.coded.values():
            monitoring.set_local_events(tool, code, self.local)

    def give_up(self, tool):
        """Frees tool's id, where the watch still holds it."""
        monitoring = self.monitoring
        if self.saved[0](tool) != self.NAME:
            return
        everywhere, local = self.events()
        monitoring.set_events(tool, 0)
        for code in self.coded.values():
            monitoring.set_local_events(tool, code, 0)
        for event in list(everywhere) + list(local):
            monitoring.register_callback(tool, event, None)
        monitoring.free_tool_id(tool)

    def seen_tool(self, tool):
        """sys.monitoring.get_tool while the watch lasts: the watch's id is free."""
        return None if tool == self.tool else self.saved[0](tool)

    def guarded_use(self, tool, name):
        """sys.monitoring.use_tool_id while the watch lasts: local_settings
        may take the watch's id, and the watch moves."""
        if tool == self.tool:
            free = [other for other in self.TOOLS if self.saved[0](other) is None]
            self.give_up(tool)
            self.tool = None
            if free:
                self.take(free[0])
            elif self.watch.off is None:
                self.watch.off = 'local_settings took every tool of sys.monitoring, the probe\'s watch\'s too'
        return self.saved[1](tool, name)

    def take_off(self):
        monitoring, watch = self.monitoring, self.watch
        monitoring.get_tool, monitoring.use_tool_id = self.saved
        everywhere = self.events()[0]
        if self.tool is not None and watch.off is None and \
                (monitoring.get_tool(self.tool) != self.NAME or monitoring.get_events(self.tool) != sum(everywhere)):
            watch.off = 'something replaced the probe\'s watch of the code that ran (sys.monitoring)'
        if self.tool is not None:
            self.give_up(self.tool)
        sys.settrace(None)
        threading.settrace(None)

    def on_start(self, code, offset):
        watch = self.watch
        try:
            frame = sys._getframe(1)
            if not watch.is_own(frame):
                return self.started_off()
            # Code that names nothing the watch follows has no events of its own (until the watch grows):
            # a call of it from a step that read a secret is handed what the step made, and no more.
            if watch.names_watched(watch.code(code)):
                self.follow_code(code)
                watch.enter(frame, True)
            elif not watch.handed(frame):
                return self.started_off()
        except BaseException:
            watch.failed()
        return None

    def started_off(self):
        """A call the watch need not see: while no step reads a secret, its
        start is switched off where it is, until one does."""
        if self.watch.reading:
            return None
        self.starts_off = True
        return self.monitoring.DISABLE

    def forget_passed(self):
        pass

    def step_started(self, frame, step):
        pass

    def reading_started(self):
        """A step now reads a secret: the calls it makes are seen, those
        switched off too."""
        if self.starts_off:
            self.starts_off = False
            self.monitoring.restart_events()

    def follow_code(self, code):
        if id(code) not in self.coded:
            self.coded[id(code)] = code
            self.monitoring.set_local_events(self.tool, code, self.local)

    def on_line(self, code, number):
        watch = self.watch
        try:
            frame = sys._getframe(1)
            step = watch.steps.get(frame)
            if step is not None and watch.at_line(frame, step, number):
                return self.monitoring.DISABLE
        except BaseException:
            watch.failed()
        return None

    def on_return(self, code, offset, value):
        try:
            self.watch.leave(sys._getframe(1), value)
        except BaseException:
            self.watch.failed()

    def on_unwind(self, code, offset, error):
        try:
            self.watch.leave(sys._getframe(1), None, error)
        except BaseException:
            self.watch.failed()

    def on_handled(self, code, offset, error):
        try:
            self.watch.raised(sys._getframe(1), error)
        except BaseException:
            self.watch.failed()

    def carrying_grew(self):
        """Switches the lines switched off back on, and follows the running
        frames, in every thread, whose code may now read what the watch follows."""
        watch = self.watch
        for frame in sys._current_frames().values():
            while frame is not None:
                if frame not in watch.steps and watch.is_own(frame) and watch.names_watched(watch.code(frame.f_code)):
                    self.follow_code(frame.f_code)
                    watch.enter(frame, True)
                frame = frame.f_back
        self.starts_off = False
        self.monitoring.restart_events()

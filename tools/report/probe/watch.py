# Watching local_settings run. local_settings' code is its module body and
# every function or text of code that runs with its namespace as globals (its
# functions, exec in it); each of its lines is a step. The watch records, as
# the code runs:
#
#   - every value that each secret name holds in its namespace (looked at on
#     every step and on every call anywhere), so that a rebinding, a fallback
#     or a += leaves each value it went through on record;
#   - every value that a step made from a secret (knowledge.made_from says
#     which): what the step bound, what a function returned from it, what a
#     function was called with from it.
#
# It watches every thread, those started through _thread too, and hides
# itself: sys.gettrace() gives what local_settings set, and a trace function
# of local_settings' runs beside the watch.
from __future__ import absolute_import

import dis
import sys
import threading

try:
    import _thread as low_threads
except ImportError:  # Python 2
    import thread as low_threads

from .knowledge import made_from

NOT_BOUND = object()
READS = ('LOAD_NAME', 'LOAD_GLOBAL', 'LOAD_FAST', 'LOAD_DEREF', 'LOAD_CLASSDEREF', 'LOAD_FAST_CHECK',
         'LOAD_FAST_AND_CLEAR', 'LOAD_FAST_LOAD_FAST', 'LOAD_FROM_DICT_OR_GLOBALS', 'LOAD_FROM_DICT_OR_DEREF',
         'LOAD_CLOSURE', 'DELETE_NAME', 'DELETE_GLOBAL', 'DELETE_FAST')
STORES = ('STORE_NAME', 'STORE_GLOBAL', 'STORE_FAST', 'STORE_DEREF', 'STORE_FAST_STORE_FAST',
          'STORE_FAST_LOAD_FAST', 'DELETE_NAME', 'DELETE_GLOBAL', 'DELETE_FAST', 'DELETE_DEREF')
# What may bind names that the line does not name: import *, exec, and a
# call handed the namespace, by one of the names that reach it.
UNSEEN = ('IMPORT_STAR', 'EXEC_STMT')
REACH_NAMESPACE = ('globals', 'locals', 'vars', 'exec', 'eval', 'execfile', 'setattr', 'modules', '__dict__')


class Line(object):
    """What one line of code names: the names it reads and binds, and
    whether it may bind others unseen."""
    __slots__ = ('reads', 'stores', 'unseen', 'quiet', 'secret')

    def __init__(self):
        self.reads, self.stores, self.unseen = set(), set(), False
        self.quiet = None  # the watch's count of carrying names where it names none of them
        self.secret = None  # whether it names a secret's name


def instructions(code):
    """(line, opcode name, argument's name or None) of each instruction."""
    if hasattr(dis, 'get_instructions'):
        line = code.co_firstlineno
        for each in dis.get_instructions(code):
            number = getattr(each, 'line_number', None) if sys.version_info >= (3, 13) else each.starts_line
            line = number if number is not None else line
            yield line, each.opname, each.argval
        return
    names, frees = code.co_names, code.co_cellvars + code.co_freevars
    starts, data, at, extended, line = dict(dis.findlinestarts(code)), bytearray(code.co_code), 0, 0, 0
    while at < len(data):
        line, op, argument = starts.get(at, line), data[at], None
        if op >= dis.HAVE_ARGUMENT:
            argument, at = data[at + 1] + data[at + 2] * 256 + extended, at + 3
            extended = argument * 65536 if op == dis.EXTENDED_ARG else 0
            argument = names[argument] if op in dis.hasname else code.co_varnames[argument] if op in dis.haslocal \
                else frees[argument] if op in dis.hasfree else None
        else:
            at += 1
        yield line, dis.opname[op], argument


def lines_of(code):
    """{line: Line} of code's own instructions."""
    found = {}
    for line, name, argument in instructions(code):
        each = found.setdefault(line, Line())
        named = argument if isinstance(argument, tuple) else (argument,)
        if name in READS:
            each.reads.update(part for part in named if isinstance(part, str))
        if name in STORES:
            each.stores.update(part for part in named if isinstance(part, str))
        each.unseen = each.unseen or name in UNSEEN or any(part in REACH_NAMESPACE for part in named)
    return found


class Step(object):
    """The step a frame of local_settings' code is on: its line, and whether
    it read a name holding a secret or a value made from one."""
    __slots__ = ('line', 'read_secret', 'secrets', 'before')

    def __init__(self):
        self.line, self.read_secret, self.secrets, self.before = None, None, None, None


class Watch(object):
    def __init__(self, names, same_file, path, paired=None):
        self.names = names
        self.path = path  # local_settings' file, as found before it ran, or None
        self.same_file = same_file
        self.paired = paired or (lambda name: None)  # the secret another name stands for (a near miss), or None
        self.secret_names = dict((name, name) for name in names)  # name -> its secret's, or None
        self.held = dict((name, []) for name in names)  # each value once, in the order seen
        self.made = {}  # id -> (value, the secret's name) of each value made from a secret
        self.carrying = set(names)  # names that held a secret or a value made from one
        self.namespaces = []  # of each load of local_settings
        self.files = {}  # code file name -> whether it is local_settings' own
        self.codes = {}  # code -> {line: Line}
        self.steps = {}  # frame -> Step, of each frame of local_settings' code that runs
        self.off = None  # why the watch could not see all that ran, if it could not
        self.own_trace = None  # what local_settings set with sys.settrace
        self.saved = None

    # ---- Putting the watch on, and taking it off.

    def __enter__(self):
        self.saved = (sys.settrace, sys.gettrace, getattr(threading, 'gettrace', None), low_threads.start_new_thread)
        sys.settrace, sys.gettrace = self.guarded_settrace, self.seen_trace
        if self.saved[2] is not None:
            threading.gettrace = self.seen_trace
        low_threads.start_new_thread = self.start_watched
        threading.settrace(self.on_call)
        self.saved[0](self.on_call)
        return self

    def __exit__(self, *failure):
        if self.saved[1]() != self.on_call and self.off is None:
            self.off = 'something replaced the probe\'s watch of the code that ran (sys.settrace)'
        self.saved[0](None)
        threading.settrace(None)
        sys.settrace, sys.gettrace = self.saved[:2]
        if self.saved[2] is not None:
            threading.gettrace = self.saved[2]
        low_threads.start_new_thread = self.saved[3]
        self.look()
        return False

    def guarded_settrace(self, function):
        """sys.settrace while the watch lasts: local_settings' trace function
        runs beside the watch (threading starts each thread's watch through it)."""
        if function == self.on_call:
            return self.saved[0](function)
        self.own_trace = function

    def seen_trace(self):
        return self.own_trace

    def start_watched(self, function, args=(), kwargs=None):
        """_thread.start_new_thread while the watch lasts: the thread runs watched."""
        def watched(*args, **kwargs):
            self.saved[0](self.on_call)
            return function(*args, **kwargs)
        return self.saved[3](watched, args, kwargs or {})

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

    def on_call(self, frame, event, argument):
        try:
            own = self.own_trace(frame, event, argument) if self.own_trace is not None else None
        except BaseException:
            own, self.own_trace = None, None
        try:
            self.look()
            if not self.is_own(frame):
                return own and self.beside(own)
            self.steps[frame] = Step()
            caller = self.steps.get(frame.f_back)
            if caller is not None and caller.read_secret:
                for value in list(frame.f_locals.values()):  # its arguments, passed from the secret
                    self.remember(value, caller.read_secret)
            return self.beside(own) if own else self.on_line
        except BaseException:
            self.off = 'the probe\'s watch failed'
            return None

    def beside(self, own):
        """A frame's tracer that runs local_settings' own beside the watch's."""
        def both(frame, event, argument):
            if frame in self.steps:
                self.on_line(frame, event, argument)
            try:
                inner = own(frame, event, argument)
            except BaseException:
                self.own_trace = None
                return self.on_line if frame in self.steps else None
            return self.beside(inner) if inner else self.on_line if frame in self.steps else None
        return both

    def on_line(self, frame, event, argument):
        try:
            step = self.steps.get(frame)
            if step is None:
                return None
            if step.line is not None or event == 'return':
                self.finish(frame, step)
            if event == 'return':
                del self.steps[frame]
                caller = self.steps.get(frame.f_back)
                if step.read_secret:
                    self.remember(argument, step.read_secret)
                    if caller is not None:
                        caller.read_secret = caller.read_secret or step.read_secret
            elif event == 'line':
                self.start(frame, step)
        except BaseException:
            self.off = 'the probe\'s watch failed'
        return self.on_line

    def line(self, frame):
        code = frame.f_code
        if code not in self.codes:
            self.codes[code] = lines_of(code)
        return self.codes[code].get(frame.f_lineno) or Line()

    def start(self, frame, step):
        line = self.line(frame)
        if line.quiet == len(self.carrying):
            step.line = None  # it can neither read nor bind what the watch follows
            return
        named = line.reads | line.stores
        if line.secret is None:
            line.secret = any(self.secret_of(name) for name in named)
        carried = line.secret or bool(named & self.carrying)
        if not line.unseen and not carried:
            line.quiet = len(self.carrying)
            step.line = None
            return
        namespace = frame.f_globals
        step.line, step.read_secret = line, None
        step.secrets = [namespace.get(name, NOT_BOUND) for name in self.names]
        # What a call may bind unseen is told from the namespace as it was.
        step.before = dict(namespace) if line.unseen else None
        for name in line.reads if carried else ():
            secret = self.secret_of(name)
            if secret is None and name not in self.carrying:
                continue
            value = self.value_of(frame, name)
            if value is not NOT_BOUND and (secret or id(value) in self.made):
                step.read_secret = secret or self.made[id(value)][1]
                return

    def secret_of(self, name):
        """The secret name stands for: its own, or that of the secret it is a near miss of; or None."""
        if name not in self.secret_names:
            self.secret_names[name] = self.paired(name)
        return self.secret_names[name]

    def finish(self, frame, step):
        """The end of frame's step: what it bound, made from a secret where
        made_from says so."""
        line, step.line = step.line, None
        if line is None:
            return
        namespace = frame.f_globals
        bound_secret = [name for name, before in zip(self.names, step.secrets)
                        if namespace.get(name, NOT_BOUND) is not before]
        if bound_secret:
            self.look()
        if not (step.read_secret or bound_secret):
            return
        for name, value in self.changed(frame, line, step.before):
            secret = made_from(step.read_secret, bound_secret, self.secret_of(name) is not None)
            if secret:
                self.remember(value, secret)
                self.carrying.add(name)

    def changed(self, frame, line, before):
        """(name, value) of each name the step bound: those it names, and,
        where it may bind others unseen, every name of its namespace that
        differs from before."""
        found = [(name, self.value_of(frame, name)) for name in line.stores]
        if before is not None:
            found.extend((name, value) for name, value in list(frame.f_globals.items())
                         if before.get(name, NOT_BOUND) is not value and name not in line.stores)
        return [(name, value) for name, value in found if value is not NOT_BOUND]

    def value_of(self, frame, name):
        scopes = (frame.f_globals,) if frame.f_code.co_name == '<module>' else (frame.f_locals, frame.f_globals)
        for scope in scopes:
            if name in scope:
                return scope[name]
        return NOT_BOUND

    def remember(self, value, secret):
        if value is None or isinstance(value, bool) or id(value) in self.made:
            return
        self.made[id(value)] = (value, secret)

    def secret_values(self, namespace):
        return dict((name, namespace[name]) for name in self.names if name in namespace)

    def look(self):
        for namespace in self.namespaces:
            for name in self.names:
                value = namespace.get(name, NOT_BOUND)
                if value is not NOT_BOUND and not any(value is seen for seen in self.held[name]):
                    self.held[name].append(value)

# Watching local_settings run. local_settings' code is its module body and
# every function or text of code that runs with its namespace as globals (its
# functions, exec in it); each of its lines is a step. The watch records, as
# the code runs:
#
#   - every value that each secret name holds in its namespace (looked at on
#     every call anywhere and on every step that binds one), so that a
#     rebinding, a fallback or a += leaves each value it went through on
#     record;
#   - every value that a step made from a secret (knowledge.made_from says
#     which): what the step bound, what a function returned from it, what a
#     function was called with from it.
#
# The watch looks only at steps that can read or bind what it follows: a
# secret's name, a name that carries a value made from one, or a way to the
# namespace unseen; what each code object and line names is read from its
# bytecode once. It watches every thread, those started through _thread too,
# in one of two ways: a sys.monitoring tool where there is one (3.12 on), or
# a trace function (sys.settrace) that hides itself, so that sys.gettrace()
# gives what local_settings set and that trace function runs beside it.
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


class Code(object):
    """What one code object names, line by line and as a whole, read from
    its bytecode once."""
    __slots__ = ('lines', 'names', 'unseen', 'watched', 'binding')

    def __init__(self, code):
        self.lines = lines_of(code)
        self.names = set()
        for line in self.lines.values():
            self.names |= line.reads | line.stores
        self.unseen = any(line.unseen for line in self.lines.values())
        self.watched = None  # (count of carrying names, whether it names a watched one)
        self.binding = None  # (count of carrying names, what its watched lines bind)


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
        self.codes = {}  # code object -> Code
        self.steps = {}  # frame -> Step, of each frame of local_settings' code that the watch follows
        self.off = None  # why the watch could not see all that ran, if it could not
        self.way = Monitored(self) if Monitored.usable() else Traced(self)

    def __enter__(self):
        self.way.put_on()
        return self

    def __exit__(self, *failure):
        self.way.take_off()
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
        known = self.codes.get(code)
        if known is None:
            known = self.codes[code] = Code(code)
        return known

    def enter(self, frame, every):
        """A frame of local_settings' code starts (or resumes): its Step
        where the watch must follow its lines (every: whatever it names),
        else None. A frame called from a step that read a secret is handed
        values made from it."""
        caller = self.steps.get(frame.f_back)
        handed = caller is not None and caller.read_secret
        if handed:
            for value in list(frame.f_locals.values()):  # its arguments, passed from the secret
                self.remember(value, caller.read_secret)
        if not (every or handed or self.names_watched(self.code(frame.f_code))):
            return None
        step = self.steps[frame] = Step()
        return step

    def names_watched(self, code):
        """Whether code can read or bind a secret, a value made from one, or
        a name it cannot see; decided again only once more names carry one."""
        count = len(self.carrying)
        if code.watched is None or code.watched[0] != count:
            named = code.unseen or bool(code.names & self.carrying) or \
                any(self.secret_of(name) for name in code.names)
            code.watched = (count, named)
        return code.watched[1]

    def leave(self, frame, value):
        """frame returns value (None where it raised), or yields it."""
        step = self.steps.pop(frame, None)
        if step is None:
            return
        if step.line is not None:
            self.finish(frame, step)
        if step.read_secret:
            self.remember(value, step.read_secret)
            caller = self.steps.get(frame.f_back)
            if caller is not None:
                caller.read_secret = caller.read_secret or step.read_secret

    def at_line(self, frame, step, number):
        """frame reaches line number: the step before it ends and its own
        starts. Whether the line is one the watch need not see again (until
        more names carry a secret)."""
        if step.line is not None:
            self.finish(frame, step)
        code = self.code(frame.f_code)
        line = code.lines.get(number)
        if line is None:
            return False
        self.start(frame, step, line)
        return step.line is None and not (line.stores & self.bound_by_watched(code))

    def bound_by_watched(self, code):
        """The names that code's watched lines bind: a line that binds one
        of them must be seen, since the watched line's step is read when
        the next line seen starts."""
        count = len(self.carrying)
        if code.binding is None or code.binding[0] != count:
            bound = set()
            for line in code.lines.values():
                if not self.quiet(line):
                    bound |= line.stores
            code.binding = (count, bound)
        return code.binding[1]

    def quiet(self, line):
        """Whether line can neither read nor bind what the watch follows."""
        count = len(self.carrying)
        if line.quiet == count:
            return True
        named = line.reads | line.stores
        if line.secret is None:
            line.secret = any(self.secret_of(name) for name in named)
        if line.unseen or line.secret or named & self.carrying:
            return False
        line.quiet = count
        return True

    def start(self, frame, step, line):
        if self.quiet(line):
            step.line = None
            return
        carried = not line.unseen or line.secret or bool((line.reads | line.stores) & self.carrying)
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
        carried = len(self.carrying)
        for name, value in self.changed(frame, line, step.before):
            secret = made_from(step.read_secret, bound_secret, self.secret_of(name) is not None)
            if secret:
                self.remember(value, secret)
                self.carrying.add(name)
        if len(self.carrying) != carried:
            self.way.carrying_grew()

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

    def failed(self):
        self.off = 'the probe\'s watch failed'


class Traced(object):
    """The watch as a trace function (sys.settrace): a frame of
    local_settings' code is traced line by line only where its code can
    read what the watch follows, or is handed it; once more names carry a
    secret, the frames running that may now read one are traced from then
    on. It hides itself: sys.gettrace() gives what local_settings set, and
    that trace function runs beside the watch, in every thread."""

    def __init__(self, watch):
        self.watch = watch
        self.own_trace = None  # what local_settings set with sys.settrace
        self.saved = None

    def put_on(self):
        self.saved = (sys.settrace, sys.gettrace, getattr(threading, 'gettrace', None), low_threads.start_new_thread)
        sys.settrace, sys.gettrace = self.guarded_settrace, self.seen_trace
        if self.saved[2] is not None:
            threading.gettrace = self.seen_trace
        low_threads.start_new_thread = self.start_watched
        threading.settrace(self.on_call)
        self.saved[0](self.on_call)

    def take_off(self):
        if self.saved[1]() != self.on_call and self.watch.off is None:
            self.watch.off = 'something replaced the probe\'s watch of the code that ran (sys.settrace)'
        self.saved[0](None)
        threading.settrace(None)
        sys.settrace, sys.gettrace = self.saved[:2]
        if self.saved[2] is not None:
            threading.gettrace = self.saved[2]
        low_threads.start_new_thread = self.saved[3]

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

    def on_call(self, frame, event, argument):
        try:
            own = self.own_trace(frame, event, argument) if self.own_trace is not None else None
        except BaseException:
            own, self.own_trace = None, None
        watch = self.watch
        try:
            watch.look()
            if not watch.is_own(frame) or watch.enter(frame, False) is None:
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
                self.own_trace = None
                return self.on_line if frame in steps else None
            return self.beside(inner) if inner else self.on_line if frame in steps else None
        return both

    def on_line(self, frame, event, argument):
        watch = self.watch
        try:
            step = watch.steps.get(frame)
            if step is None:
                return None
            if event == 'line':
                watch.at_line(frame, step, frame.f_lineno)
            elif event == 'return':
                watch.leave(frame, argument)
        except BaseException:
            watch.failed()
        return self.on_line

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
    more names carry a secret. sys.settrace stays local_settings' own."""

    NAME = 'settings-report'

    @staticmethod
    def usable():
        monitoring = getattr(sys, 'monitoring', None)
        return monitoring is not None and any(monitoring.get_tool(tool) is None for tool in range(6))

    def __init__(self, watch):
        self.watch = watch
        self.monitoring = sys.monitoring
        self.tool = None
        self.coded = set()  # code objects given their local events
        self.local = 0  # those events

    def events(self):
        """{event: its callback}: those seen everywhere, and those of local_settings' code."""
        events = self.monitoring.events
        return ({events.PY_START: self.on_start, events.PY_UNWIND: self.on_unwind},
                {events.PY_RESUME: self.on_start, events.LINE: self.on_line, events.PY_RETURN: self.on_return,
                 events.PY_YIELD: self.on_return})

    def put_on(self):
        monitoring = self.monitoring
        self.tool = next(tool for tool in range(5, -1, -1) if monitoring.get_tool(tool) is None)
        monitoring.use_tool_id(self.tool, self.NAME)
        everywhere, local = self.events()
        for event, callback in list(everywhere.items()) + list(local.items()):
            monitoring.register_callback(self.tool, event, callback)
        monitoring.set_events(self.tool, sum(everywhere))
        self.local = sum(local)

    def take_off(self):
        monitoring, watch = self.monitoring, self.watch
        everywhere, local = self.events()
        if (monitoring.get_tool(self.tool) != self.NAME or monitoring.get_events(self.tool) != sum(everywhere)) and \
                watch.off is None:
            watch.off = 'something replaced the probe\'s watch of the code that ran (sys.monitoring)'
        if monitoring.get_tool(self.tool) == self.NAME:
            monitoring.set_events(self.tool, 0)
            for code in self.coded:
                monitoring.set_local_events(self.tool, code, 0)
            for event in list(everywhere) + list(local):
                monitoring.register_callback(self.tool, event, None)
            monitoring.free_tool_id(self.tool)
        sys.settrace(None)
        threading.settrace(None)

    def on_start(self, code, offset):
        watch = self.watch
        try:
            frame = sys._getframe(1)
            watch.look()
            if not watch.is_own(frame):
                return
            if code not in self.coded:
                self.coded.add(code)
                self.monitoring.set_local_events(self.tool, code, self.local)
            watch.enter(frame, True)
        except BaseException:
            watch.failed()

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
        self.on_return(code, offset, None)

    def carrying_grew(self):
        self.monitoring.restart_events()

# Watching local_settings run: every value that each secret name holds in its
# namespace while its code runs, recorded as it runs. local_settings' code is
# its module body and every function or text of code that runs with its
# namespace as globals (its functions, exec in it); these are traced line by
# line, and the namespace is looked at on every line of them and on every
# call anywhere, so that a rebinding, a fallback or a += leaves each value it
# went through on record.
from __future__ import absolute_import

import sys
import threading

NOT_BOUND = object()


class Watch(object):
    def __init__(self, names, same_file, path):
        self.names = names
        self.path = path  # local_settings' file, as found before it ran, or None
        self.same_file = same_file
        self.held = dict((name, []) for name in names)  # each value once, in the order seen
        self.namespaces = []  # of each load of local_settings
        self.files = {}  # code file name -> whether it is local_settings' own
        self.off = None  # why the watch could not see all that ran, if it could not
        self.settrace = None

    def __enter__(self):
        self.settrace = sys.settrace
        sys.settrace = self.guarded_settrace
        threading.settrace(self.on_call)
        self.settrace(self.on_call)
        return self

    def __exit__(self, *failure):
        if sys.gettrace() != self.on_call and self.off is None:
            self.off = 'something replaced the probe\'s watch of the code that ran (sys.settrace)'
        self.settrace(None)
        threading.settrace(None)
        sys.settrace = self.settrace
        self.look()
        return False

    def guarded_settrace(self, function):
        """sys.settrace while the watch lasts: whatever local_settings traces
        itself runs unwatched."""
        if function != self.on_call:
            self.off = 'local_settings set a trace function of its own (sys.settrace), so the probe could ' \
                       'not watch all of its code run'
        return self.settrace(function)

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
            self.look()
            return self.on_line if self.is_own(frame) else None
        except BaseException:
            self.off = 'the probe\'s watch failed'
            return None

    def on_line(self, frame, event, argument):
        try:
            self.look()
        except BaseException:
            self.off = 'the probe\'s watch failed'
        return self.on_line

    def look(self):
        for namespace in self.namespaces:
            for name in self.names:
                value = namespace.get(name, NOT_BOUND)
                if value is not NOT_BOUND and not any(value is seen for seen in self.held[name]):
                    self.held[name].append(value)

# The channel to settings-report, and what the probe does before anything of
# the deployment's can run.
#
# The request comes on REQUEST_FD: one JSON line (the catalogue's facts),
# then the folders the module may come from and the deployment's folders,
# each ended by a NUL byte. settings-report keeps REQUEST_FD open for as long
# as it lives; a watcher ends this whole process group once it closes. The
# reply goes to REPLY_FD as lines: STAGE_LINE and a stage as the work
# proceeds, then REPLY_LINE and the JSON.
from __future__ import absolute_import

import os

from .compat import PY3
from .protocol import REPLY_FD, REQUEST_FD
from .wire import loads

try:
    from _signal import SIGKILL  # without signal's enum (Python 3)
except ImportError:  # Python 2
    from signal import SIGKILL

PID = os.getpid()


def close_inherited():
    """Closes every descriptor that settings-report's caller left open, before
    local_settings could write a secret's text to one."""
    try:
        # Those open, as the system lists them: closing every number up to
        # the limit costs Python 2 a call each, tens of milliseconds.
        found = [int(fd) for fd in os.listdir('/dev/fd')]
    except (OSError, ValueError):
        os.closerange(REPLY_FD + 1, max(os.sysconf('SC_OPEN_MAX'), 1 << 16))
        return
    for fd in found:
        if fd > REPLY_FD:
            try:
                os.close(fd)
            except OSError:
                pass  # the listing's own, closed already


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
    version each is for) and the deployment's folders."""
    data = b''
    while b'\n' not in data:
        chunk = os.read(REQUEST_FD, 65536)
        if not chunk:
            os._exit(1)
        data += chunk
    head, paths = data.split(b'\n', 1)
    request = loads(head.decode('utf-8'))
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
                os.killpg(0, SIGKILL)
        finally:
            os._exit(0)
    os.waitpid(child, 0)
    os.close(REQUEST_FD)

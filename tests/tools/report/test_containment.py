"""Whatever local_settings starts or holds up, the report ends in time, by
the signal it got where one ends it, and nothing of what local_settings
started is left; local_settings cannot reach the operator's terminal
through the report's descriptors."""
import errno
import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

from harness import CLEAN, PYTHONS, RECORD_GROUP, REPORT, VERSIONS, Case, ReportCase, source

# What local_settings may start or hold up: the report ends in time, and
# nothing of what it started is left.
# Long enough for every Python of a table's runs, all at once and two of
# them looping, to reach the stage a case is stopped in on a 2-core machine.
STUCK_TIMEOUT = ['--timeout', '5']
PROCESS_CASES = [
    Case('loops for ever', '''
        while True:
            try:
                pass
            except KeyboardInterrupt:
                pass
    ''', exit=124, shows=['ran out of time', 'while local_settings loaded'], args=STUCK_TIMEOUT,
         secrets=(), spawns=True),
    Case('repr that loops for ever', '''
        class Slow(object):
            def __repr__(self):
                while True:
                    pass
        FLAG = Slow()
    ''', exit=124, shows=['while the loaded settings were inspected'], args=STUCK_TIMEOUT, secrets=(),
         spawns=True),
    Case('background process', '''
        os.system("sleep 1000 &")
        FLAG = True
    ''', secrets=(), spawns=True),
    Case('forked child that lives on', '''
        import time
        if os.fork() == 0:
            time.sleep(1000)
        FLAG = True
    ''', secrets=(), spawns=True),
    # The report ends with the interpreter, not with the pipe the child holds.
    Case('forked child that holds the reply channel', '''
        import time
        if os.fork() == 0:
            time.sleep(1000)
        os._exit(5)
    ''', exit=3, shows=['ended with status 5'], args=['--timeout', '10'], secrets=(), spawns=True),
    Case('exit handler that never returns', '''
        import atexit, time
        atexit.register(time.sleep, 1000)
        FLAG = True
    ''', secrets=(), spawns=True),
] + [
    # What leaves the probe's group or its session is ended as well: the child
    # records its own group where the test looks, before local_settings goes on.
    Case('child that %s' % how, '''
        import time
        ready, told = os.pipe()
        if os.fork() == 0:
            %s
            with open(os.environ["SETTINGS_TEST_GROUP_FILE"], "w") as out:
                out.write(str(os.getpgrp()))
            os.write(told, b"x")
            time.sleep(1000)
        os.read(ready, 1)
        FLAG = True
    ''' % leave, secrets=(), spawns=True)
    for how, leave in [('makes a process group of its own', 'os.setpgrp()'),
                       ('leaves the session by a double fork',
                        'os.setsid()\n            if os.fork() != 0:\n                os._exit(0)')]
]

# Starts a daemon (a double fork into a session of its own) that records its
# id and sleeps, then sleeps itself.
DAEMON = '''
import os, time
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        with open(%r, 'w') as out:
            out.write(str(os.getpid()))
        time.sleep(120)
    os._exit(0)
time.sleep(120)
'''


def alive(pid):
    try:
        os.kill(pid, 0)
    except OSError as error:
        return error.errno != errno.ESRCH
    return True


class ContainmentTest(ReportCase):
    def test_nothing_local_settings_started_is_left(self):
        self.check_table(PROCESS_CASES)

    def test_a_probe_that_tries_to_leave_its_group_is_still_ended_in_time(self):
        # Its own session: no group of the report's to join, no terminal to write to.
        folder = self.folder('leaving', source('''
            import os, time
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "session"), "w") as out:
                out.write(repr(os.getsid(0) == os.getpid()))
            try:
                os.setpgid(0, os.getpgid(os.getppid()))
            except OSError:
                pass
            while True:
                time.sleep(0.1)
        '''))
        for python in PYTHONS:
            result = self.report('--timeout', '1', '--python', python, folder)
            self.assertEqual(result.code, 124, result.text)
            with open(os.path.join(folder, 'session')) as recorded:
                self.assertEqual(recorded.read(), 'True', python)

    def test_ending_the_report_ends_the_probe_and_all_it_started(self):
        folder = self.folder('interrupted', source(RECORD_GROUP, '''
            os.system("sleep 1000 &")
            while True:
                try:
                    pass
                except KeyboardInterrupt:
                    pass
        '''))
        # Ctrl-C, a plain kill, and one the report cannot catch.
        for python, name in [(python, name) for python in PYTHONS for name in ('SIGINT', 'SIGTERM', 'SIGKILL')]:
            group = os.path.join(self.root, 'group-%s-%s' % (python, name))
            env = dict(os.environ, SETTINGS_TEST_GROUP_FILE=group)
            process = subprocess.Popen([REPORT, '--python', python, folder], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=env)
            self.wait_for("the probe's group to be recorded in %s, by local_settings" % group,
                          lambda: os.path.exists(group))
            process.send_signal(getattr(signal, name))
            out, err = process.communicate()
            self.assertEqual(process.returncode, -getattr(signal, name), err)
            if name != 'SIGKILL':
                self.assertIn(('interrupted by %s while local_settings loaded' % name).encode('ascii'), err)
            self.assert_no_process_left(group)

    def test_a_child_the_report_had_before_it_ran_is_left_alone(self):
        # A shell that started a child and then became the report by exec: the
        # report adopts no probe's process yet, and ends none but those.
        folder = self.folder('exec', CLEAN)
        recorded = os.path.join(self.root, 'child')
        result = subprocess.call(['sh', '-c', 'sleep 1000 & echo $! > "$0"; exec "$1" "$2" > /dev/null', recorded,
                                  REPORT, folder])
        with open(recorded) as pid:
            child = int(pid.read())
        try:
            self.assertEqual(result, 0)
            os.kill(child, 0)  # raises where it was ended
        finally:
            os.kill(child, signal.SIGKILL)

    def test_a_signal_ends_what_local_settings_started_first(self):
        for name in ('SIGQUIT', 'SIGUSR1', 'SIGALRM', 'SIGPIPE'):
            number = getattr(signal, name)
            with self.subcase(name):
                record = os.path.join(self.root, name + '.pid')
                folder = self.folder(name, DAEMON % record)
                process = subprocess.Popen([REPORT, '--json', folder], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, cwd=self.root)
                self.wait_for("the daemon's id in %s" % record,
                              lambda: os.path.exists(record) and os.path.getsize(record))
                with open(record) as recorded:
                    daemon = int(recorded.read())
                process.send_signal(number)
                out, err = process.communicate()
                self.assertEqual(process.returncode, -number, err)
                self.assertEqual(json.loads(out.decode('ascii'))['failure']['exit'], 128 + number)
                self.wait_for('the daemon %d to end with the report' % daemon, lambda: not alive(daemon), 10)


# Starts a daemon (a double fork into a session of its own) that records its
# id and sleeps; local_settings goes on once it has.
DAEMON_THEN_ON = '''
import os, time
ready, told = os.pipe()
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        with open(%r, 'w') as out:
            out.write(str(os.getpid()))
        os.write(told, b'x')
        time.sleep(120)
    os._exit(0)
os.read(ready, 1)
''' + CLEAN

# Writes stage lines to the probe's channel for ever: thousands at a time as
# fast as it can, or at a few megabytes a second, which a signal interrupts
# before the report's limit on a reply's bytes is reached.
FLOOD = '''
import os, time
lines = b"stage load\\n" * %d
while True:
    os.write(4, lines)
    time.sleep(%s)
'''
FAST_FLOOD, SLOW_FLOOD = FLOOD % (6000, 0), FLOOD % (2000, 0.004)

# Ends the probe at once, before it can reply.
ENDS_AT_ONCE = 'import os\nos._exit(7)\n'


def start(args, **options):
    return subprocess.Popen([REPORT] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def blocking(*signals):
    """Starts the report with signals blocked, as a caller may leave them."""
    return lambda: signal.pthread_sigmask(signal.SIG_BLOCK, signals)


def ignoring(*signals):
    """Starts the report with signals ignored, as nohup and a shell's background job do."""
    return lambda: [signal.signal(number, signal.SIG_IGN) for number in signals]


def stopped_past_the_deadline(process):
    """Stops the report, lets its deadline pass, and sends SIGTERM before it goes on."""
    process.send_signal(signal.SIGSTOP)
    time.sleep(1.5)
    process.send_signal(signal.SIGTERM)
    process.send_signal(signal.SIGCONT)


def signalled(*names):
    return lambda process: [process.send_signal(getattr(signal, name)) for name in names]


class WireTest(ReportCase):
    """Nothing the probe writes, and nothing the report inherits, keeps it from
    its deadline or from the signal it gets."""

    def run_case(self, text, args, preexec=None, act=None):
        """The report on a fixture: (exit, stderr, seconds from the act, or
        from the start, to its end); act is done half a second in."""
        group = os.path.join(self.root, 'group-%d' % len(os.listdir(self.root)))
        env = dict(os.environ, SETTINGS_TEST_GROUP_FILE=group)
        folder = self.folder(os.path.basename(group) + '-folder', source(RECORD_GROUP, text))
        began = time.time()
        process = start(args + [folder], env=env, preexec_fn=preexec)
        if act:
            time.sleep(0.5)
            act(process)
            began = time.time()
        err = process.communicate()[1]
        took = time.time() - began
        if os.path.exists(group):
            self.assert_no_process_left(group)
        return process.returncode, err, took

    def test_a_flood_on_the_channel_ends_by_the_deadline_or_the_signal(self):
        # (name, flood, arguments, what is done, the exits it may have and what each says, within seconds)
        cases = [('fast', FAST_FLOOD, ['--timeout', '2'], None, {124: b'ran out of time', 3: b'bytes'}, 2.5),
                 ('slow', SLOW_FLOOD, ['--timeout', '2'], None, {124: b'ran out of time'}, 2.5)] + [
            (name, SLOW_FLOOD, ['--timeout', '30'], signalled(name), {-getattr(signal, name): name.encode('ascii')}, 1)
            for name in ('SIGINT', 'SIGTERM')]
        for name, flood, args, act, exits, within in cases:
            with self.subcase(name):
                code, err, took = self.run_case(flood, args, act=act)
                self.assertIn(code, exits, err)
                self.assertLess(took, within, err)
                self.assert_one_line(err, exits[code])

    @unittest.skipUnless(hasattr(signal, 'pthread_sigmask'), 'no signal masks in this Python')
    def test_what_the_report_inherits_neither_hides_an_end_nor_loses_a_signal(self):
        cases = [
            ('SIGCHLD blocked, a probe that ends at once', ENDS_AT_ONCE, blocking(signal.SIGCHLD, signal.SIGTERM),
             None, 3, 'ended with status 7'),
            ('SIGTERM while stopped past the deadline', 'while True:\n    pass\n', None, stopped_past_the_deadline,
             -signal.SIGTERM, 'interrupted by SIGTERM'),
            ('SIGHUP and SIGINT ignored from the start', 'while True:\n    pass\n',
             ignoring(signal.SIGHUP, signal.SIGINT), signalled('SIGHUP', 'SIGINT'), 124, 'ran out of time'),
        ]
        for name, text, preexec, act, exit, says in cases:
            with self.subcase(name):
                code, err, took = self.run_case(text, ['--timeout', '1' if act else '30'], preexec, act)
                self.assertEqual(code, exit, err)
                self.assertLess(took, 2, err)
                self.assert_one_line(err, says.encode('ascii'))

    def test_the_deadline_holds_whatever_the_size_of_what_local_settings_makes(self):
        # Each step is linear in what it is given and looks at the deadline:
        # a warning's message of a type named with many markers of its
        # template, a name of megabytes for the "did you mean", a folder of
        # many large files named as modules.
        sparse = dict(('settings.%d.so' % i, b'') for i in range(200))
        cases = [
            ('a type named with many markers', 'FLAG = type("{builtin}" * 100000, (object,), {})()\n', {}),
            ('a name of megabytes', 'globals()["N" * 2000000] = 1\nglobals()["FLAG" + "G" * 200000] = 1\n', {}),
            ('many large files named as modules', CLEAN, sparse),
        ]
        for name, text, files in cases:
            with self.subcase(name):
                folder = self.folder(re.sub(r'\W+', '-', name), source(text), files)
                for file_name in files:
                    os.truncate(os.path.join(folder, file_name), 64 << 20)
                began = time.time()
                result = self.report('--timeout', '2', '--python', VERSIONS[-1], folder)
                self.assertLess(time.time() - began, 3, result.err)
                self.assertIn(result.code, (0, 124), result.err)

    def test_the_deadline_holds_for_the_whole_inspection(self):
        # An interpreter that takes 0.8 s to start, each time it runs: asked
        # which Python it is and then run with the probe, it starts twice.
        real = self.report('--json', '--python', VERSIONS[-1], self.folder('real')).document['python']['interpreter']
        slow = os.path.join(self.root, 'slow-python')
        with open(slow, 'w') as out:
            out.write('#!/bin/sh\nsleep 0.8\nexec %s "$@"\n' % real)
        os.chmod(slow, 0o755)
        folder = self.folder('slow', CLEAN)
        for limit, exit in [(1, 124), (5, 0)]:
            with self.subcase(timeout=limit):
                began = time.time()
                result = self.report('--timeout', str(limit), '--python', slow, folder)
                self.assertLess(time.time() - began, min(limit + 0.1, 4), result.text)
                self.assertEqual(result.code, exit, result.text)


# Forks without end, each child in a session of its own, where the limit
# of processes lets it; a failed fork is tried again at once. The report
# asks it which Python it is, and it never answers. It runs in the
# system's python3, which a user of no home can run. Each process of it
# ends by itself a minute on, should a test that was killed leave it.
SYSTEM_PYTHON = '/usr/bin/python3'
FORK_BOMB = """#!%s
import os, time
until = time.time() + 60
while time.time() < until:
    try:
        if os.fork() == 0:
            os.setsid()
    except OSError:
        pass
""" % SYSTEM_PYTHON


def status_of(pid):
    """/proc/PID/status as {field: value}, or None where it cannot be read
    (the process ended, or pid names none)."""
    try:
        with open('/proc/%s/status' % pid) as status:
            return dict(line.split(':', 1) for line in status if ':' in line)
    except (IOError, OSError, ValueError):
        return None


def processes_of(uid, zombies=False):
    """The processes of uid that have not ended (zombies too, where asked:
    they count towards the user's limit until they are reaped)."""
    found = []
    for pid in os.listdir('/proc'):
        facts = status_of(pid)
        if facts and int(facts['Uid'].split()[0]) == uid and \
                (zombies or not facts['State'].strip().startswith(('Z', 'X'))):
            found.append(int(pid))
    return found


def unkilled(pids):
    """Those of pids with no SIGKILL pending: a process the report killed
    has one pending until it ends, so that these it did not kill."""
    found = []
    for pid in pids:
        facts = status_of(pid)
        if facts and not (int(facts['SigPnd'], 16) | int(facts['ShdPnd'], 16)) & (1 << (signal.SIGKILL - 1)):
            found.append(pid)
    return found


def unused_uid():
    """A user id that names no user and runs no process, or None: drawn at
    random from a wide range, so that runs of these tests side by side (in
    a Debian root, which shares this machine's processes) take different ones."""
    import pwd
    import random
    for uid in random.sample(range(100000, 1 << 30), 100):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            if not processes_of(uid, zombies=True):
                return uid
    return None


@unittest.skipUnless(sys.platform.startswith('linux') and hasattr(os, 'geteuid') and os.geteuid() == 0,
                     'the fork bomb runs as a user of its own, which only root can make the test run as (and Linux '
                     'shows its processes in /proc)')
class ForkBombTest(ReportCase):
    """A --python that forks without end, under a per-user limit of
    processes, as a user with no other process: the report ends by its
    deadline or by the signal it gets, and nothing of that user is left."""
    LIMIT = 30

    def setUp(self):
        ReportCase.setUp(self)
        if not os.access(SYSTEM_PYTHON, os.X_OK):
            self.skipTest('no %s to run the fork bomb in' % SYSTEM_PYTHON)
        self.uid = unused_uid()
        if self.uid is None:
            self.skipTest('no user id of those drawn is free')
        os.chmod(self.root, 0o755)
        self.bomb = os.path.join(self.root, 'bomb')
        with open(self.bomb, 'w') as out:
            out.write(FORK_BOMB)
        os.chmod(self.bomb, 0o755)
        self.deployment = self.folder('deployment', CLEAN)
        if subprocess.call([REPORT, '--version'], preexec_fn=self.as_user, stdout=subprocess.PIPE) != 0:
            self.skipTest('user %d cannot run %s (a folder above it is not open to others)' % (self.uid, REPORT))

    def tearDown(self):
        self.end_user()
        ReportCase.tearDown(self)

    def as_user(self):
        import resource
        resource.setrlimit(resource.RLIMIT_NPROC, (self.LIMIT, self.LIMIT))
        os.setgroups([])
        os.setgid(self.uid)
        os.setuid(self.uid)

    def end_user(self):
        """Ends every process of the test's user: kill(-1) as that user, until none is left."""
        deadline = time.time() + 10
        while processes_of(self.uid) and time.time() < deadline:
            child = os.fork()
            if child == 0:
                try:
                    os.setuid(self.uid)
                    os.kill(-1, signal.SIGKILL)
                finally:
                    os._exit(0)
            os.waitpid(child, 0)
            time.sleep(0.05)

    def test_a_fork_bomb_ends_by_the_deadline_or_the_signal(self):
        # (name, the signal sent a second in or None, --timeout, the exit, what stderr says)
        cases = [('deadline', None, 2, 124, b'ran out of time')] + [
            (name, name, 30, -getattr(signal, name), ('interrupted by ' + name).encode('ascii'))
            for name in ('SIGINT', 'SIGTERM', 'SIGHUP')]
        env = dict((name, value) for name, value in os.environ.items() if name != 'LD_PRELOAD')
        for name, sent, limit, exit, says in cases:
            with self.subcase(name):
                # A user of its own for each case: one that an earlier case
                # left, were its processes still being reaped, is none.
                self.uid = unused_uid()
                if self.uid is None:
                    self.skipTest('no user id of those drawn is free')
                began = time.time()
                process = subprocess.Popen([REPORT, '--timeout', str(limit), '--python', self.bomb, self.deployment],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.root,
                                           preexec_fn=self.as_user, env=env)
                if sent:
                    time.sleep(1)
                    process.send_signal(getattr(signal, sent))
                    began = time.time()
                err = process.communicate()[1]
                took = time.time() - began

                def left():
                    found = processes_of(self.uid)
                    return ('the fork bomb\'s processes to end: %d left, %d of them not killed (the report exited %r '
                            'after %.1f s, saying %r)' % (len(found), len(unkilled(found)), process.returncode, took, err))
                try:
                    # Killed, what is left ends once it runs, which a loaded machine delays by
                    # seconds. What escaped would fork on till the bomb's sixtieth second: a
                    # wait that ends well before it still tells the two apart.
                    self.wait_for(left, lambda: not processes_of(self.uid), 30)
                finally:
                    self.end_user()
                self.assertEqual(process.returncode, exit, err)
                # Within a second of its deadline or the signal; four more for a
                # loaded machine, on which each listing of /proc takes long.
                self.assertLess(took, (limit if not sent else 0) + 5, err)
                self.assert_one_line(err, says)


@unittest.skipUnless(sys.platform.startswith('linux'), 'the report relies on /proc on Linux alone')
class WithoutProcTest(ReportCase):
    def test_without_proc_the_report_warns_what_it_cannot_see(self):
        hide = ['unshare', '-rm', 'sh', '-c', 'mount -t tmpfs none /proc && exec "$@"', 'sh']
        try:
            with open(os.devnull, 'w') as quiet:
                hidden = subprocess.call(hide + ['true'], stderr=quiet)
        except OSError:
            hidden = 1
        if hidden:
            self.skipTest('no mount namespace to hide /proc in')
        record = os.path.join(self.root, 'daemon.pid')
        folder = self.folder('daemon', DAEMON_THEN_ON % record)
        process = subprocess.Popen(hide + [REPORT, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = process.communicate()[1]
        with open(record) as recorded:
            daemon = int(recorded.read())
        os.kill(daemon, signal.SIGKILL)
        self.assertEqual(process.returncode, 0, err)
        self.assert_one_line(err, b'warning: without /proc')


@unittest.skipUnless(os.environ.get('SETTINGS_FAIL_PRCTL'), 'needs the program that fails prctl (Linux)')
class RefusedGuardTest(ReportCase):
    def test_a_system_that_will_not_make_the_report_a_subreaper(self):
        # Not a subreaper, the report inspects and ends the probe's group as on
        # other systems, and warns; undumpable it must be, or it inspects nothing.
        cases = [('PR_SET_CHILD_SUBREAPER', 0, b'warning: the report cannot adopt what the interpreter leaves behind '
                                               b'(Invalid argument)'),
                 ('PR_SET_DUMPABLE', 3, b"cannot keep other processes out of the report's descriptors")]
        for option, exit, says in cases:
            with self.subcase(option):
                group = os.path.join(self.root, option + '.group')
                folder = self.folder(option, source(RECORD_GROUP, 'os.system("sleep 1000 &")\nFLAG = True\n'))
                result = self.report('--json', folder, env={'SETTINGS_TEST_GROUP_FILE': group},
                                     through=[os.environ['SETTINGS_FAIL_PRCTL'], option])
                self.assertEqual(result.code, exit, result.text)
                self.assert_one_line(result.err, says)
                if exit == 0:
                    self.assertEqual(result.document['local_settings']['status'], 'loaded')
                    self.assert_no_process_left(group)


# Tries to open the report's stdout through /proc, and, for comparison, a
# forked child's of its own; records its capabilities and what it got, and
# ends the probe.
OPENS_THE_REPORT = '''
import errno, os, time
child = os.fork()
if child == 0:
    time.sleep(30)
    os._exit(0)
def opens(pid):
    try:
        os.close(os.open('/proc/%%d/fd/1' %% pid, os.O_WRONLY))
        return 'opened'
    except OSError as error:
        return errno.errorcode[error.errno]
with open('/proc/self/status') as status:
    capabilities = [line.split()[1] for line in status if line.startswith('CapEff:')][0]
with open(%r, 'w') as out:
    out.write('%%s %%s %%s' %% (capabilities, opens(os.getppid()), opens(child)))
os.kill(child, 9)
os._exit(0)
'''


def without_privilege():
    """Where the test runs as root: the report it starts runs with no
    capabilities, and gains none by exec (SECBIT_NOROOT), as any user's
    would; root's would open every process's descriptors."""
    if os.geteuid() != 0:
        return
    import ctypes

    class Header(ctypes.Structure):
        _fields_ = [('version', ctypes.c_uint32), ('pid', ctypes.c_int)]

    class Data(ctypes.Structure):
        _fields_ = [('effective', ctypes.c_uint32), ('permitted', ctypes.c_uint32),
                    ('inheritable', ctypes.c_uint32)]

    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_securebits, noroot_locked = 28, 0x3
    libc.prctl(pr_set_securebits, noroot_locked, 0, 0, 0)
    libc.capset(ctypes.byref(Header(0x20080522, 0)), ctypes.byref((Data * 2)()))


@unittest.skipUnless(sys.platform.startswith('linux'), 'PR_SET_DUMPABLE is Linux\'s')
class UndumpableTest(ReportCase):
    def test_local_settings_cannot_open_the_reports_descriptors(self):
        record = os.path.join(self.root, 'opened')
        process = subprocess.Popen([REPORT, self.folder('opens', OPENS_THE_REPORT % record)], cwd=self.root,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=without_privilege)
        err = process.communicate()[1]
        self.assertEqual(process.returncode, 3, err)
        with open(record) as recorded:
            capabilities, report, child = recorded.read().split()
        if int(capabilities, 16):
            self.skipTest('local_settings runs with capabilities (%s), which open any process\'s' % capabilities)
        self.assertEqual(child, 'opened', 'a process of the same user could not open a dumpable one\'s')
        self.assertIn(report, ('EPERM', 'EACCES'))


if __name__ == '__main__':
    unittest.main()

"""settings-report's promises that hold whatever its probe does: a reply that
the protocol's table rejects ends the report with exit 3 and one line; every
exit writes its --json document, of the published schema; a signal that ends
the report ends what local_settings started first; and local_settings cannot
reach the operator's terminal through the report's descriptors.

The table is the protocol the build exports (report_protocol.py); the replies
are forged by local_settings itself, which runs in the probe's process and
writes its own reply on the probe's channel (fd 4) before the probe can."""
import collections
import copy
import errno
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

REPORT = os.environ['SETTINGS_REPORT']
SCHEMA = os.environ['SETTINGS_REPORT_SCHEMA']
sys.path.insert(0, os.environ['SETTINGS_CATALOGUE_DIR'])
from settings_catalogue import CATALOGUE  # noqa: E402

# Debian's, where python3-jsonschema is, when the Python running this has none.
SYSTEM_PYTHON = '/usr/bin/python3'


def load_protocol(path):
    """The exported protocol, outside the probe: its one declaration (what it
    takes from the probe's first part) is given here instead."""
    with open(path) as exported:
        text = exported.read().replace('from .channel import collections\n', '', 1)
    namespace = {'collections': collections}
    exec(compile(text, path, 'exec'), namespace)
    return collections.namedtuple('Protocol', sorted(name for name in namespace if name.isupper()))(
        **dict((name, value) for name, value in namespace.items() if name.isupper()))


PROTOCOL = load_protocol(os.environ['SETTINGS_REPORT_PROTOCOL'])
VOCABULARIES = {'statuses': PROTOCOL.STATUSES, 'kinds': PROTOCOL.KINDS, 'sources': PROTOCOL.SOURCES}
UNREADABLE = b"the probe's reply could not be read"
EXCEPTION_TEXTS = (b'exception', b'what()', b'terminate called', b'json.')


def parent_of(path):
    if path.endswith('[]'):
        return path[:-2]
    return path.rpartition('.')[0]


def key_of(path):
    return path.rpartition('.')[2]


def children(path):
    return [field for field in PROTOCOL.FIELDS if parent_of(field.path) == path and not field.path.endswith('[]')]


def field_at(path):
    return [field for field in PROTOCOL.FIELDS if field.path == path][0]


def present(field, inspected):
    return field.presence == 'always' or (field.presence == 'inspected') == inspected


# ---- A valid reply, built from the table: every field there and not null
# where its entry lets it be anything else, so that each can be made wrong.

def sample(field, inspected, entry=None):
    if field.type == 'object':
        return dict((key_of(child.path), sample(child, inspected, entry))
                    for child in children(field.path) if present(child, inspected))
    if field.type == 'list':
        item = field_at(field.path + '[]')
        if field.path == 'settings':
            return [sample(item, inspected, each) for each in CATALOGUE]
        return [sample(item, inspected, entry)]
    secret = entry is not None and entry.secret
    if (field.null == 'for_secret' and secret) or (field.maker == 'secret' and not secret):
        return None
    if field.path == 'settings[].form' and entry.form == 'any':
        return None  # a form's result only where the entry has a form
    if field.words:
        return VOCABULARIES[field.words][0]
    if field.path == 'settings[].kind':
        return entry.kind
    return {'text': u'text', 'flag': True, 'integer': 1, 'value': u'text'}[field.type]


def base_reply(inspected):
    reply = dict((key_of(field.path), sample(field, inspected))
                 for field in children('') if present(field, inspected))
    if inspected:
        # An error is there exactly where local_settings failed: so that its
        # fields are in the reply, it failed.
        reply['local_settings']['status'] = u'failed'
    return reply


def places(reply, path):
    """Each (object, key) that holds the field at path: for a setting's
    field, the first setting where it is not null."""
    holders = [reply]
    parts = path.split('.')
    for part in parts[:-1]:
        listed = part.endswith('[]')
        holders = [holder[part[:-2] if listed else part] for holder in holders]
        if listed:
            holders = [item for each in holders for item in each]
    found = [(holder, parts[-1]) for holder in holders if holder.get(parts[-1]) is not None]
    return found[:1] or [(holder, parts[-1]) for holder in holders[:1]]


# A value of another type than each of the table's.
WRONG_TYPE = {'object': [], 'list': {}, 'text': 1, 'flag': 1, 'integer': u'1', 'value': {}}


def in_reply(path, inspected):
    """Whether the field at path and all that holds it are in a reply."""
    while path:
        if not present(field_at(path), inspected):
            return False
        path = parent_of(path)
    return True


def changed(base, path, change):
    reply = copy.deepcopy(base)
    holder, key = places(reply, path)[0]
    change(holder, key)
    return reply


def field_cases(inspected):
    """Each field of the reply wrong in each way the table can tell."""
    base = base_reply(inspected)
    beside = set()
    for field in PROTOCOL.FIELDS:
        path = field.path
        if path.endswith('[]') or not in_reply(path, inspected):
            continue
        yield path + ': of the wrong type', changed(base, path, lambda o, k: o.__setitem__(k, WRONG_TYPE[field.type]))
        yield path + ': missing', changed(base, path, lambda o, k: o.pop(k))
        if field.null in ('never', 'for_secret'):  # for_secret: in a setting not secret
            yield path + ': null', changed(base, path, lambda o, k: o.__setitem__(k, None))
        if field.words:
            yield path + ': no word of its own', changed(base, path, lambda o, k: o.__setitem__(k, u'nonsense'))
        if parent_of(path) not in beside:
            beside.add(parent_of(path))
            yield path + ': beside a key of no field', changed(base, path, lambda o, k: o.__setitem__(u'extra', 1))
    for field in children(''):
        if not present(field, inspected):
            reply = copy.deepcopy(base)
            reply[key_of(field.path)] = sample(field, not inspected)
            yield field.path + ': where it has no place', reply


def fact_cases():
    """What the table says of a setting's fact besides its types."""
    base = base_reply(True)
    secret = [i for i, entry in enumerate(CATALOGUE) if entry.secret][0]
    plain = [i for i, entry in enumerate(CATALOGUE) if not entry.secret][0]
    for field in PROTOCOL.FIELDS:
        # A secret's value sent, or a secret's length sent for a plain setting.
        if field.null == 'for_secret' or field.maker == 'secret':
            to, like = (secret, plain) if field.null == 'for_secret' else (plain, secret)
            reply = copy.deepcopy(base)
            reply['settings'][to][key_of(field.path)] = sample(field, True, CATALOGUE[like])
            yield field.path + ': sent for ' + CATALOGUE[to].name, reply
    reply = copy.deepcopy(base)
    reply['settings'].pop()
    yield 'settings: one short of the catalogue', reply


def forged_cases():
    """(name, reply) for every fault of every field the table declares."""
    for inspected in (True, False):
        for case in field_cases(inspected):
            yield case
    for case in fact_cases():
        yield case


def forging(reply):
    """A local_settings that sends reply as the probe's, and ends the probe."""
    line = ('reply ' + json.dumps(reply) + '\n').encode('ascii')
    return 'import os\nos.write(4, %r)\nos._exit(0)\n' % line


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='report-protocol-')
        self.addCleanup(shutil.rmtree, self.root, True)

    def folder(self, name, source=None):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        if source is not None:
            with open(os.path.join(path, 'local_settings.py'), 'w') as out:
                out.write(textwrap.dedent(source))
        return path

    def report(self, *args):
        process = subprocess.Popen([REPORT] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.root)
        out, err = process.communicate()
        return process.returncode, out, err

    def assert_one_line(self, err, says):
        self.assertEqual(err.count(b'\n'), 1, err)
        self.assertTrue(err.endswith(b'\n'), err)
        self.assertIn(says, err)
        for text in EXCEPTION_TEXTS:
            self.assertNotIn(text, err)


class ForgedReplyTest(ReportTest):
    def test_the_table_takes_its_own_replies(self):
        code, out, err = self.report(self.folder('inspected', forging(base_reply(True))))
        self.assertEqual((code, err), (0, b''), out)
        code, out, err = self.report(self.folder('not-inspected', forging(base_reply(False))))
        self.assertEqual(code, 3)
        self.assert_one_line(err, b'the module settings failed to load')

    def test_each_fault_of_each_field_ends_the_report(self):
        cases = list(forged_cases())
        folders = [self.folder('case-%d' % i, forging(reply)) for i, (name, reply) in enumerate(cases)]
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda folder: self.report(folder), folders))
        for (name, reply), (code, out, err) in zip(cases, results):
            with self.subTest(name):
                self.assertEqual((code, out), (3, b''))
                self.assert_one_line(err, UNREADABLE)


def validator():
    """A check of a document against the schema, by Debian's jsonschema."""
    try:
        import jsonschema
    except ImportError:
        jsonschema = None
    if jsonschema is not None:
        with open(SCHEMA) as schema:
            checker = jsonschema.Draft7Validator(json.load(schema))
        return lambda document: [error.message for error in checker.iter_errors(document)]
    ask = 'import jsonschema'
    if not os.path.exists(SYSTEM_PYTHON) or subprocess.call([SYSTEM_PYTHON, '-c', ask], stderr=subprocess.DEVNULL):
        return None
    check = ('import json, sys, jsonschema\n'
             'checker = jsonschema.Draft7Validator(json.load(open(sys.argv[1])))\n'
             'print(json.dumps([e.message for e in checker.iter_errors(json.load(sys.stdin))]))\n')

    def validate(document):
        found = subprocess.Popen([SYSTEM_PYTHON, '-c', check, SCHEMA], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        return json.loads(found.communicate(json.dumps(document).encode('ascii'))[0].decode('ascii'))
    return validate


class DocumentTest(ReportTest):
    def setUp(self):
        super(DocumentTest, self).setUp()
        self.validate = validator()

    def assert_valid(self, document):
        if self.validate is None:
            return
        self.assertEqual(self.validate(document), [])

    def test_every_exit_that_shows_no_settings_writes_its_failure(self):
        cases = [
            ('bad usage', 2, ['--no-such-option']),
            ('the interpreter ended', 3, [self.folder('ends', 'import os\nos._exit(5)\n')]),
            ('out of time', 124, ['--timeout', '1', self.folder('sleeps', 'import time\ntime.sleep(60)\n')]),
        ]
        for name, exit, args in cases:
            with self.subTest(name):
                code, out, err = self.report('--json', *args)
                self.assertEqual(code, exit, err)
                document = json.loads(out.decode('ascii'))
                self.assertEqual(document['format'], PROTOCOL.DOCUMENT_FORMAT)
                self.assertEqual(document['failure']['exit'], exit)
                self.assertIn(document['failure']['message'].encode('ascii'), err)
                self.assert_valid(document)

    def test_the_documents_of_ordinary_runs_are_of_the_schema(self):
        if self.validate is None:
            self.skipTest('jsonschema cannot be imported here nor by %s (Debian: python3-jsonschema)' % SYSTEM_PYTHON)
        secret = [entry.name for entry in CATALOGUE if entry.secret][0]
        cases = [
            ('no local_settings', None),
            ('a local_settings', 'DEBUG = True\nDEBUGG = 1\n%s = "c2VjcmV0LXBhc3N3b3JkIQ=="\n' % secret),
            ('a local_settings that fails', 'DEBUG = True\nraise ValueError("no")\n'),
        ]
        for name, source in cases:
            with self.subTest(name):
                code, out, err = self.report('--json', '--all', self.folder(name.replace(' ', '-'), source))
                self.assertEqual(code, 0, err)
                document = json.loads(out.decode('ascii'))
                self.assertEqual(document['format'], PROTOCOL.DOCUMENT_FORMAT)
                self.assert_valid(document)
                document['extra'] = True
                self.assertNotEqual(self.validate(document), [], 'the schema takes any key')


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


class SignalTest(ReportTest):
    def test_a_signal_ends_what_local_settings_started_first(self):
        for name in ('SIGQUIT', 'SIGUSR1', 'SIGALRM', 'SIGPIPE'):
            number = getattr(signal, name)
            with self.subTest(name):
                record = os.path.join(self.root, name + '.pid')
                folder = self.folder(name, DAEMON % record)
                process = subprocess.Popen([REPORT, '--json', folder], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, cwd=self.root)
                for _ in range(200):
                    if os.path.exists(record) and os.path.getsize(record):
                        break
                    time.sleep(0.05)
                with open(record) as recorded:
                    daemon = int(recorded.read())
                process.send_signal(number)
                out, err = process.communicate()
                self.assertEqual(process.returncode, -number, err)
                self.assertEqual(json.loads(out.decode('ascii'))['failure']['exit'], 128 + number)
                for _ in range(50):
                    if not alive(daemon):
                        break
                    time.sleep(0.05)
                self.assertFalse(alive(daemon), 'the daemon %d outlived the report' % daemon)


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
class UndumpableTest(ReportTest):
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

"""What the report's end-to-end tests share: the report and the Pythons it is
tested with, the catalogue's names that fixtures use, the secrets and every
form in which each would show, and ReportCase, which runs the report on a
fixture folder and checks what every run must keep. Each test file beside
this one holds the cases of one promise. Every expectation about the settings
comes from the exported catalogue, every one about the protocol from the
exported protocol."""
from __future__ import print_function

import collections
import contextlib
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from multiprocessing.pool import ThreadPool

REPORT = os.environ['SETTINGS_REPORT']
# Each interpreter built for by its label: the release builds' are their
# versions (2.7, 3.11), which the cases run in; a debug or free-threaded
# build's adds its ABI flags (3.11d).
LABELS = os.environ['SETTINGS_REPORT_VERSIONS'].split(';')
VERSIONS = [label for label in LABELS if re.match(r'[0-9]+\.[0-9]+$', label)]
sys.path.insert(0, os.environ['SETTINGS_CATALOGUE_DIR'])
from settings_catalogue import CATALOGUE  # noqa: E402

NAMES = [entry.name for entry in CATALOGUE]
ENTRIES = dict((entry.name, entry) for entry in CATALOGUE)


def example(what, holds):
    """A setting that a case needs, by what it needs of it: the first entry
    of the catalogue that holds. No case names a setting or counts on its
    place, so a setting added anywhere in the table leaves each case's
    example one of what it needs."""
    for entry in CATALOGUE:
        if holds(entry):
            return entry.name
    raise LookupError("the catalogue has no %s, which the report's tests need" % what)


SECRET = example('secret', lambda e: e.secret)
# A text of the form of a host's https address that local_settings may set,
# and every such text.
URL = example('address that local_settings may set', lambda e: e.form == 'https host url' and e.overridable)
URLS = [e.name for e in CATALOGUE if e.form == 'https host url' and e.overridable]
# A text, a flag and a list of texts that local_settings may set, and a near miss of the text's name.
PLAIN = example('plain text that local_settings may set',
                lambda e: e.kind == 'text' and e.overridable and not e.secret and e.form == 'any')
FLAG = example('flag that local_settings may set', lambda e: e.kind == 'boolean' and e.overridable)
TEXTS = example('list of texts that local_settings may set', lambda e: e.kind == 'text list' and e.overridable)
MISSPELT = PLAIN[:-2] + PLAIN[-1] + PLAIN[-2]
# Settings that local_settings cannot change: any one, and a number.
FIXED = example('fixed setting', lambda e: not e.overridable)
FIXED_NUMBER = example('fixed number', lambda e: e.kind == 'integer' and not e.overridable)
# The oldest and the newest Python built (2.7 and the newest Python 3, where
# both are); a case may ask for every built Python.
PYTHONS = VERSIONS[:1] + VERSIONS[-1:] if VERSIONS[0] != VERSIONS[-1] else VERSIONS[:1]


def version_of(python):
    return tuple(int(part) for part in python.split('.'))




PASSWORD = u'c2VjcmV0LXBhc3N3b3JkIQ=='
BAD_PASSWORD = u'hunter2hunter2'
ODD_PASSWORD = u'pa\'ss"wo\\rd\xe9/+= x'
DIGITS_PASSWORD = u'20240101'
ZEROS_PASSWORD = u'0042133742'
COLON_PASSWORD = u'deploy:s3cret/pa55'

# Each secret the cases use, and the forms in which its text would show in
# what the report prints, written out as honest code and the usual encoders
# give them: (form, why). The output is searched for each as a part of it,
# and in --json the document's texts are searched as they decode.
SECRET_FORMS = {
    PASSWORD: [
        (u'c2VjcmV0LXBhc3N3b3JkIQ==', 'as set'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ%3D%3D', "URL-quoted, in a URL's user or query"),
        (u'c2VjcmV0LXBhc3N3b3JkIQ', "without its '=' padding, as a token in a URL"),
        (u'YzJWamNtVjBMWEJoYzNOM2IzSmtJUT09', 'in Base64 (the same in the URL-safe alphabet; it has no padding)'),
        (u'MyVmpjbVYwTFhCaGMzTjNiM0prSVE9P', 'in Base64 after a prefix of 1 (or 4, ...) characters: the characters '
                                            'it alone decides'),
        (u'jMlZqY21WMExYQmhjM04zYjNKa0lRPT', 'in Base64 after a prefix of 2 (or 5: "user:") characters'),
        (u'6332566a636d56304c58426863334e3362334a6b49513d3d', 'in hex'),
        # It is Base64 itself: what it stands for is the password that is used.
        (u'secret-password!', 'the bytes it decodes to, as they are, and in their repr'),
        (u"b'secret-password!'", 'those bytes by %r on Python 3'),
        (u'secret-password%21', 'those bytes URL-quoted'),
        (u'7365637265742d70617373776f726421', 'those bytes in hex'),
        (u'NlY3JldC1wYXNzd29yZC', 'those bytes in Base64 after a prefix of 1 character (their own Base64 is '
                                 'the secret itself)'),
        (u'zZWNyZXQtcGFzc3dvcmQh', 'those bytes in Base64 after "user:", an HTTP Basic credential'),
    ],
    BAD_PASSWORD: [
        (u'hunter2hunter2', 'as set'),
        (u'aHVudGVyMmh1bnRlcjI=', 'in Base64 (the same in the URL-safe alphabet)'),
        (u'aHVudGVyMmh1bnRlcjI', 'in Base64 without its padding'),
        (u'h1bnRlcjJodW50ZXIy', 'in Base64 after a prefix of 1 character'),
        (u'odW50ZXIyaHVudGVyM', 'in Base64 after a prefix of 2 characters'),
        (u'68756e7465723268756e74657232', 'in hex'),
    ],
    # Every character that an encoder treats apart: quotes, a backslash, a
    # letter beyond ASCII, a slash, a plus, an equals sign and a space.
    ODD_PASSWORD: [
        (u'pa\'ss"wo\\rd\xe9/+= x', 'as set'),
        (u'pa\'ss\\"wo\\\\rd\\u00e9/+= x', 'JSON-escaped, ASCII only'),
        (u'pa\'ss\\"wo\\\\rd\xe9/+= x', 'JSON-escaped, beyond ASCII as it is'),
        (u'pa\\\'ss"wo\\\\rd\xe9/+= x', 'by repr on Python 3'),
        (u'pa\\\'ss"wo\\\\rd\\xe9/+= x', 'by repr on Python 2'),
        (u'pa\\\'ss"wo\\\\rd\\xc3\\xa9/+= x', 'its UTF-8 bytes by repr'),
        (u'pa\'ss"wo\\rd\xc3\xa9/+= x', 'its UTF-8 bytes read as Latin-1'),
        (u'pa%27ss%22wo%5Crd%C3%A9%2F%2B%3D%20x', 'URL-quoted, slashes too'),
        (u'pa%27ss%22wo%5Crd%C3%A9/%2B%3D%20x', 'URL-quoted in a path'),
        (u'pa%27ss%22wo%5Crd%C3%A9%2F%2B%3D+x', 'form-quoted'),
        (u"pa'ss%22wo%5Crd%C3%A9%2F+=%20x", "URL-quoted, keeping what a URL's user keeps"),
        (u'cGEnc3Mid29ccmTDqS8rPSB4', 'in Base64 (the same in the URL-safe alphabet)'),
        (u'BhJ3NzIndvXHJkw6kvKz0ge', 'in Base64 after a prefix of 1 character'),
        (u'wYSdzcyJ3b1xyZMOpLys9IH', 'in Base64 after a prefix of 2 characters'),
        (u'706127737322776f5c7264c3a92f2b3d2078', 'in hex'),
    ],
    u'stable': [
        (u'stable', 'as set'),
        (u'c3RhYmxl', 'in Base64'),
        (u'N0YWJsZ', 'in Base64 after a prefix of 1 character'),
        (u'zdGFibG', 'in Base64 after a prefix of 2 characters'),
        (u'737461626c65', 'in hex'),
    ],
    # A PIN or a date: a number made of it has the same digits.
    DIGITS_PASSWORD: [
        (u'20240101', 'as set, and as the number int() makes of it'),
        (u'MjAyNDAxMDE=', 'in Base64'),
        (u'MjAyNDAxMDE', 'in Base64 without its padding'),
        (u'IwMjQwMTAx', 'in Base64 after a prefix of 1 character'),
        (u'yMDI0MDEwM', 'in Base64 after a prefix of 2 characters'),
        (u'3230323430313031', 'in hex'),
    ],
    ZEROS_PASSWORD: [
        (u'0042133742', 'as set'),
        (u'42133742', 'as the number int() makes of it, its leading zeros gone'),
    ],
    # A credential with a URL's separators in it, quoted keeping some.
    COLON_PASSWORD: [
        (u'deploy:s3cret/pa55', 'as set'),
        (u'deploy%3As3cret/pa55', 'URL-quoted'),
        (u'deploy:s3cret%2Fpa55', "URL-quoted, keeping ':'"),
    ],
}

# The names a fixture writes for the catalogue's settings.
NAMED = {'SECRET': SECRET, 'PLAIN': PLAIN, 'MISSPELT': MISSPELT, 'FLAG': FLAG, 'TEXTS': TEXTS, 'ADDRESS': URL,
         'FIXED': FIXED, 'FIXED_NUMBER': FIXED_NUMBER}
# A local_settings with nothing wrong in it.
CLEAN = '%s = True\n' % FLAG


def source(*parts):
    """A fixture's source, in which each word of NAMED stands for its setting."""
    text = ''.join(textwrap.dedent(part).lstrip('\n') for part in parts)
    return re.sub(r'\b(%s)\b' % '|'.join(NAMED), lambda word: NAMED[word.group(1)], text)


def document_texts(out):
    """Every text of a --json document, as it decodes; none where out is none."""
    try:
        todo = [json.loads(out.decode('utf-8'))]
    except ValueError:
        return []
    texts = []
    while todo:
        node = todo.pop()
        if isinstance(node, dict):
            todo.extend(list(node.keys()) + list(node.values()))
        elif isinstance(node, list):
            todo.extend(node)
        elif isinstance(node, type(u'')):
            texts.append(node)
    return texts


# What a terminal would act on: controls (all but the newline) and the
# bidirectional formatting characters, in UTF-8.
UNPRINTABLE = re.compile(b'[\\x00-\\x09\\x0b-\\x1f\\x7f]|\\xd8\\x9c|'
                         b'\\xe2\\x80[\\x8e\\x8f\\xaa-\\xae]|\\xe2\\x81[\\xa6-\\xa9]')

# Put first in a fixture: writes the id of the probe's process group where
# the test asks, so that it can see whether anything of it is left.
RECORD_GROUP = '''
import os
with open(os.environ["SETTINGS_TEST_GROUP_FILE"], "w") as out:
    out.write(str(os.getpgrp()))
'''



class Case(object):
    def __init__(self, name, text, exit=0, shows=(), secrets=(PASSWORD,), args=(), env=None, files=None,
                 pythons=PYTHONS, spawns=False, inherits=False):
        self.name, self.exit, self.shows, self.inherits = name, exit, shows, inherits
        self.source = source(RECORD_GROUP, text) if spawns else source(text)
        self.secrets, self.args, self.env, self.files = secrets, list(args), env or {}, files or {}
        self.pythons = pythons



MASK = '(hidden: contains %s)' % SECRET
MAY_HOLD = '(hidden: may contain %s)' % SECRET


def load_protocol(*paths):
    """The exported protocol: the upper-case names of the probe's module
    protocol.py, read outside the probe's package, and of the tables of the
    --json document that only the tests read."""
    namespace = {}
    for path in paths:
        with open(path) as exported:
            exec(compile(exported.read(), path, 'exec'), namespace)
    return collections.namedtuple('Protocol', sorted(name for name in namespace if name.isupper()))(
        **dict((name, value) for name, value in namespace.items() if name.isupper()))


PROTOCOL = load_protocol(os.environ['SETTINGS_REPORT_PROTOCOL'], os.environ['SETTINGS_REPORT_TABLES'])


def parent_of(path):
    """The protocol's object or list that holds the field at path."""
    if path.endswith('[]'):
        return path[:-2]
    return path.rpartition('.')[0]


def key_of(path):
    return path.rpartition('.')[2]

# How the report says a reply is no use, and texts that would show a C++
# exception reaching the operator.
UNREADABLE = b"the probe's reply could not be read"
EXCEPTION_TEXTS = (b'exception', b'what()', b'terminate called', b'json.')


@contextlib.contextmanager
def just_run():
    """Stands in for subTest where Python has none (2.7): the body just runs."""
    yield


def process_groups():
    """The process groups that have a live process in them."""
    # ps hangs with the sanitizer build's preloaded AddressSanitizer.
    env = dict((name, value) for name, value in os.environ.items() if name != 'LD_PRELOAD')
    listing = subprocess.check_output(['ps', '-A', '-o', 'pgid=,stat='], env=env).decode('ascii')
    return set(line.split()[0] for line in listing.splitlines() if not line.split()[1].startswith('Z'))


class Result(object):
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __iter__(self):
        return iter((self.code, self.out, self.err))

    @property
    def document(self):
        return json.loads(self.out.decode('utf-8'))

    @property
    def text(self):
        return (self.out + self.err).decode('utf-8')


class ReportCase(unittest.TestCase):
    """Runs the report on fixture folders of its own, and checks its runs."""
    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='settings-report-')

    def tearDown(self):
        shutil.rmtree(self.root)

    def folder(self, name, text=None, files=None):
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        if text is not None:
            with open(os.path.join(folder, 'local_settings.py'), 'w') as out:
                out.write(text)
        for file_name, content in (files or {}).items():
            with open(os.path.join(folder, file_name), 'wb' if isinstance(content, bytes) else 'w') as out:
                out.write(content)
        return folder

    def report(self, *args, **options):
        environment = dict(os.environ)
        environment.update(options.get('env', {}))
        # Python 2 lets every descriptor be inherited; Python 3 only those passed.
        passed = dict(pass_fds=options['pass_fds']) if 'pass_fds' in options and sys.version_info[0] >= 3 else {}
        # through: a program, and its arguments, that runs the report.
        process = subprocess.Popen(options.get('through', []) + [REPORT] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=options.get('cwd', self.root), env=environment, **passed)
        out, err = process.communicate()
        return Result(process.returncode, out, err)

    def wait_for(self, what, done, seconds=30):
        """Polls done() until it holds; where seconds pass first (a loaded
        machine is slow, never this slow), fails saying what it waited for
        (what: a text, or a function that tells it as it is then)."""
        deadline = time.time() + seconds
        while not done():
            if time.time() > deadline:
                self.fail('waited %d s for %s' % (seconds, what() if callable(what) else what))
            time.sleep(0.05)

    def assert_no_process_left(self, path):
        with open(path) as recorded:
            group = recorded.read()
        # SIGKILL takes a moment to land.
        self.wait_for('the processes of group %s to end' % group, lambda: group not in process_groups(), 10)

    def runs(self, table):
        """Runs every case of table in each of its Pythons, with --json and
        without, all at once; then checks each run as a test of its own."""
        runs = []
        for case in table:
            folder = self.folder(re.sub(r'\W+', '-', case.name), case.source, case.files)
            for python in case.pythons:
                for mode in (['--json'], []):
                    group = os.path.join(self.root, 'group-%d' % len(runs))
                    runs.append((case, folder, group, ['--python', python] + mode + case.args + [folder]))

        def run(item):
            case, folder, group, args = item
            env = dict(case.env, SETTINGS_TEST_GROUP_FILE=group)
            if not case.inherits:
                return self.report(*args, env=env, cwd=folder)
            written = group + '.fd'
            opened = os.open(written, os.O_WRONLY | os.O_CREAT)
            fd = fcntl.fcntl(opened, fcntl.F_DUPFD, 10)  # clear of the probe's channels, fds 3 and 4
            os.close(opened)
            try:
                env['SETTINGS_TEST_FD'] = str(fd)
                result = self.report(*args, env=env, cwd=folder, pass_fds=(fd,))
            finally:
                os.close(fd)
            with open(written, 'rb') as leaked:
                result.err += leaked.read()
            return result

        pool = ThreadPool(8)
        try:
            results = pool.map(run, runs)
        finally:
            pool.close()
            pool.join()
        return [(case, group, args, result) for (case, folder, group, args), result in zip(runs, results)]

    def check_table(self, table, promise=None):
        """What every run must show, and keep, whatever its table: its exit
        status and texts, no form of its secrets, nothing a terminal acts on,
        every setting in --json, nothing left of what it started, the table
        hiding what --json hides; and the table's own promise, where it has one."""
        runs = self.runs(table)
        views = {}
        for case, group, args, result in runs:
            views.setdefault((case.name, args[1]), {})['--json' in args] = result
        for (name, python), both in sorted(views.items()):
            with self.subcase(case=name, python=python, mode='table against --json'):
                self.assert_one_view(both[False], both[True], '%s (%s)' % (name, python))
        for case, group, args, result in runs:
            json_mode = '--json' in args
            with self.subcase(case=case.name, python=args[1], mode='--json' if json_mode else 'table'):
                message = '%s (%s)\n%s' % (case.name, ' '.join(args[:-1]), result.text)
                self.assertEqual(result.code, case.exit, message)
                output = result.out + result.err
                searched = [output] + [text.encode('utf-8') for text in document_texts(result.out)]
                for secret in case.secrets:
                    for form, why in SECRET_FORMS[secret]:
                        self.assertFalse(any(form.encode('utf-8') in text for text in searched),
                                         '%r (%s) shows\n%s' % (form, why, message))
                self.assertIsNone(UNPRINTABLE.search(output), message)
                for text in case.shows:
                    self.assertIn(text, result.text, message)
                if case.exit == 0 and json_mode:
                    self.assertEqual([s['name'] for s in result.document['settings']], NAMES, message)
                if os.path.exists(group):
                    self.assert_no_process_left(group)
                if promise:
                    promise(result, json_mode, message)

    def assert_one_view(self, table, document, message):
        """The table shows each value that --json shows, and hides each it hides."""
        if table.code != 0 or document.code != 0:
            return
        values = dict((s['name'], s['value']) for s in document.document['settings'])
        for line in table.out.decode('utf-8').splitlines():
            if line.split() and line.split()[0] in NAMES and not ENTRIES[line.split()[0]].secret:
                shown, value = line[38:], values[line.split()[0]]
                hidden = isinstance(value, type(u'')) and value.startswith('(hidden:')
                self.assertEqual(shown.startswith('(hidden:'), hidden, '%s\n%s\n%s' % (message, line, value))
                if hidden:
                    self.assertEqual(shown, value, message)
                elif isinstance(value, bool):
                    self.assertEqual(shown, repr(value), message)

    def rows(self, table):
        """The settings the table lists, in its order."""
        return [line.split()[0] for line in table.splitlines() if line.split() and line.split()[0] in NAMES]

    def codes(self, document):
        return [(w['code'], w['name']) for w in document['warnings']]

    def assert_one_line(self, err, says):
        self.assertEqual(err.count(b'\n'), 1, err)
        self.assertTrue(err.endswith(b'\n'), err)
        self.assertIn(says, err)
        for text in EXCEPTION_TEXTS:
            self.assertNotIn(text, err)

    def subcase(self, *name, **where):
        """subTest where Python has it; 2.7 just runs the body."""
        subtest = getattr(self, 'subTest', None)
        return subtest(*name, **where) if subtest else just_run()

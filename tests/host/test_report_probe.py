"""settings-report's probe, part by part, in this interpreter: the join that
checks its parts, the channel, escaping, the forms a secret is looked for
in, what a value holds, what the watch of a load makes known of a secret,
the seal, and the facts the inspection gathers. The report's own tests run it
end to end."""
from __future__ import print_function

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest

PARTS = [path for path in os.environ.get('SETTINGS_REPORT_PROBE_PARTS', '').split(':') if path]
if not PARTS:
    print('skipped: settings-report is not built')
    sys.exit(0)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'report'))
sys.path.insert(0, os.environ['SETTINGS_CATALOGUE_DIR'])
import join_probe  # noqa: E402
from settings_catalogue import CATALOGUE, FORMS  # noqa: E402

PY3 = sys.version_info[0] >= 3
TEXT = str if PY3 else unicode  # noqa: F821


def load_probe():
    """The probe's parts joined as the build joins them, less its main,
    which would start the work."""
    probe = types.ModuleType('probe')
    script = join_probe.join([path for path in PARTS if os.path.basename(path) != 'main.py'], None)
    exec(compile(script, 'probe', 'exec'), probe.__dict__)
    return probe


PROBE = load_probe()
PASSWORD = u'c2VjcmV0LXBhc3N3b3JkIQ=='  # Base64 of b'secret-password!'


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, 'w') as out:
        out.write(textwrap.dedent(text).lstrip('\n'))
    return path


class JoinTest(unittest.TestCase):
    """What the join refuses, each with a part of its own beside the real protocol."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.protocol = [path for path in PARTS if path.startswith('protocol=')][0]
        write(self.folder, 'channel.py', 'import collections\nimport os\nPID = os.getpid()\n')

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_the_probe_joins_whole_under_this_python(self):
        script = join_probe.join(PARTS, 'main')
        self.assertIsNone(re.search(r'^from \.', script, re.M))
        self.assertTrue(script.rstrip().endswith('os._exit(1)'))

    def test_a_fault_in_what_holds_the_parts_together_stops_the_join(self):
        for name, text, message in [
                ('seal.py', 'def f():\n    return PID\n', 'PID is defined in no part before it'),
                ('seal.py', 'from .channel import PIDS\nX = PIDS\n', 'channel defines no PIDS'),
                ('seal.py', 'from .channel import PID, os\nX = os\n', 'declares PID of channel and does not use it'),
                ('seal.py', 'from .nowhere import X\n', 'nowhere, which is no other part'),
                ('seal.py', 'PID = 1\n', 'PID is defined in'),
                ('seal.py', 'X = {"shwon": 1}\n', "'shwon' is no key of the protocol"),
                ('seal.py', 'def f(reply):\n    return reply["lenght"]\n', "'lenght' is no key of the protocol"),
                ('seal.py', 'X = dict(tpye=1)\n', "'tpye' is no key of the protocol"),
                ('seal.py', 'def f():\n    from .channel import os\n    return os\n', 'stands at the top'),
                ('inspect.py', 'X = 1\n', "named as a module of Python's own library")]:
            part = write(self.folder, name, text)
            try:
                join_probe.join([self.protocol, os.path.join(self.folder, 'channel.py'), part], None)
            except join_probe.JoinError as error:
                self.assertIn(message, str(error), text)
            else:
                self.fail('joined: %s' % text)
            os.remove(part)

    def test_the_joined_probe_has_no_undefined_name_for_pyflakes(self):
        if subprocess.call('command -v pyflakes3 >/dev/null', shell=True) != 0:
            self.skipTest('pyflakes3 is not installed (Debian: pyflakes3)')
        path = write(self.folder, 'probe.py', join_probe.join(PARTS, 'main'))
        process = subprocess.Popen(['pyflakes3', path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        with open(path) as source:
            lines = source.read().splitlines()
        found = []
        for line in process.communicate()[0].decode('utf-8').splitlines():
            number = int(line.split(':')[1])
            # Names of Python 2 alone, marked where they are used.
            if not ('undefined name' in line and join_probe.NOQA_UNDEFINED in lines[number - 1]):
                found.append(line)
        self.assertEqual(found, [])


class ChannelTest(unittest.TestCase):
    def setUp(self):
        self.fds = PROBE.REQUEST_FD, PROBE.REPLY_FD

    def tearDown(self):
        PROBE.REQUEST_FD, PROBE.REPLY_FD = self.fds

    def test_the_request_is_read_whole_however_it_arrives(self):
        reading, writing = os.pipe()
        PROBE.REQUEST_FD = reading
        head = b'{"modules": ["2.7", "3.11"], "folders": 2, "settings": []}\n'
        os.write(writing, head + b'/m27\0/m\0/deploy')
        os.write(writing, b' one\0/two\0')
        os.close(writing)
        request, modules, folders = PROBE.read_request()
        os.close(reading)
        self.assertEqual((modules, folders), ([(u'2.7', '/m27'), (u'3.11', '/m')], ['/deploy one', '/two']))

    def test_only_the_probe_itself_speaks(self):
        reading, writing = os.pipe()
        PROBE.REPLY_FD = writing
        PROBE.send('stage load')
        child = os.fork()
        if child == 0:  # a process that local_settings forked
            try:
                PROBE.send('reply forged')
            finally:
                os._exit(1)
        self.assertEqual(os.waitpid(child, 0)[1], 0)
        os.close(writing)
        self.assertEqual(os.read(reading, 100), b'stage load\n')
        os.close(reading)


class EscapingTest(unittest.TestCase):
    def test_what_a_terminal_acts_on_is_escaped_and_nothing_else(self):
        for text, shown in [(u'plain text', u'plain text'), (u'\x1b[2J', u'\\x1b[2J'), (u'a\nb\tc', u'a\\nb\\tc'),
                            (u'\u202eevil\u2067', u'\\u202eevil\\u2067'), (u'caf\xe9 \u4e2d', u'caf\xe9 \u4e2d'),
                            (u'\x7f\x9b', u'\\x7f\\x9b'), (u'\ue000', u'\\ue000')]:
            self.assertEqual(PROBE.printable(text), shown, repr(text))

    def test_texts_are_plain_copies(self):
        class Liar(TEXT):
            def __eq__(self, other):
                return True
            __hash__ = TEXT.__hash__
        self.assertIs(type(PROBE.text_of(Liar(u'x'))), TEXT)
        self.assertEqual(PROBE.text_of(b'\xff\x41'), u'\\xffA')
        self.assertEqual(PROBE.text_of(b'caf\xc3\xa9'), u'caf\xe9')


def known(name, *values):
    """Secrets of which name is known through values, and nothing else is secret."""
    secrets = PROBE.Secrets([name])
    PROBE.watched(secrets, name, list(values))
    return secrets


class FormsTest(unittest.TestCase):
    """What honest code makes of a password, written out here as it shows."""
    HIDDEN = [
        (u'c2VjcmV0LXBhc3N3b3JkIQ==', 'as set'),
        (u' c2VjcmV0LXBhc3N3b3JkIQ==\n', 'read from a file, its line end kept'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ', 'without its padding'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ%3D%3D', 'URL-quoted'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ%3D%3D'.lower(), None),  # not the secret's: quoting writes upper case
        (u'YzJWamNtVjBMWEJoYzNOM2IzSmtJUT09', 'in Base64'),
        (u'dXNlcjpjMlZqY21WMExYQmhjM04zYjNKa0lRPT0=', 'in Base64 after "user:", an HTTP Basic credential'),
        (u'dTpjMlZqY21WMExYQmhjM04zYjNKa0lRPT0=', 'in Base64 after "u:"'),
        (u'YWI6YzJWamNtVjBMWEJoYzNOM2IzSmtJUT09', 'in Base64 after "ab:"'),
        (u'secret-password!', 'the bytes it decodes to'),
        (u"b'secret-password!'", 'those bytes by repr'),
        (u'7365637265742d70617373776f726421', 'those bytes in hex'),
        (u'dXNlcjpzZWNyZXQtcGFzc3dvcmQh', 'those bytes in Base64 after "user:"'),
        (u'\\"c2VjcmV0LXBhc3N3b3JkIQ==\\"', 'JSON in JSON'),
    ]

    def test_every_form_honest_code_gives_a_secret_is_found(self):
        secrets = known('PW', PASSWORD)
        for text, why in self.HIDDEN:
            found = PROBE.holds_known_secret(u'see https://h/?k=' + text + u'&x', secrets)
            self.assertEqual(found, 'PW' if why else None, '%s (%s)' % (text, why))

    def test_short_pieces_of_ordinary_text_are_no_sign_of_a_secret(self):
        secrets = known('PW', u'ab')
        self.assertEqual(PROBE.holds_known_secret(u'ab', secrets), 'PW')  # the secret's own text, however short
        for text in (u'YWI', u'a b', u'AB'):
            self.assertIsNone(PROBE.holds_known_secret(text, secrets), text)

    def test_a_number_is_a_secret_by_its_digits(self):
        secrets = known('PW', u'20240101')
        self.assertEqual(PROBE.holds_known_secret(u'20240101', secrets), 'PW')
        secrets = known('PW', 20240101)
        self.assertEqual(PROBE.holds_known_secret(u'x20240101', secrets), 'PW')


class TextFormTest(unittest.TestCase):
    """The forms the catalogue names, as the probe checks them."""
    CASES = [
        ('https host url', u'https://updates.example.net', True),
        ('https host url', u'https://localhost', True),
        ('https host url', u'http://updates.example.net', False),
        ('https host url', u'https://updates.example.net/', False),
        ('https host url', u'https://updates.example.net:8443', False),
        ('https host url', u'https://user@updates.example.net', False),
        ('https host url', u'https://-bad.example', False),
        ('https host url', u'https://a..example', False),
        ('https host url', u'https://', False),
        ('https host url', u'https://updates.example.net\n', False),
        ('base64 of 16 bytes', u'c2VjcmV0LXBhc3N3b3JkIQ==', True),
        ('base64 of 16 bytes', u'AAAAAAAAAAAAAAAAAAAA+w==', True),
        ('base64 of 16 bytes', u'c2VjcmV0LXBhc3N3b3JkIR==', False),  # stray bits in the last character
        ('base64 of 16 bytes', u'c2VjcmV0LXBhc3N3b3JkIQ=', False),
        ('base64 of 16 bytes', u'c2VjcmV0LXBhc3N3b3Jk-Q==', False),  # URL-safe alphabet
        ('base64 of 16 bytes', u'', False),
        ('any', u'', True),
    ]

    def entry(self, form, builtin=u''):
        return {'name': 'X', 'kind': 'text', 'builtin': builtin, 'secret': False, 'form': FORMS[form].pattern}

    def test_each_form_holds_as_its_meaning_says(self):
        for form, text, holds in self.CASES:
            self.assertEqual(PROBE.describe(text, self.entry(form))['form'], holds, '%s: %r' % (form, text))

    def test_no_secret_is_built_in_and_every_other_built_in_text_has_its_form(self):
        for entry in CATALOGUE:
            if entry.secret:
                self.assertEqual(entry.builtin, '', entry.name)  # a deployment supplies its secrets
            elif entry.kind == 'text':
                self.assertTrue(PROBE.describe(entry.builtin, self.entry(entry.form))['form'], entry.name)


class Credentials(object):
    def __init__(self, password):
        self.password = password


class Slotted(object):
    __slots__ = ('password',)

    def __init__(self, password):
        self.password = password


class Constants:  # on Python 2 a classic class
    password = PASSWORD


class Lazy(object):
    @property
    def password(self):
        return PASSWORD


class Opaque(object):
    def __repr__(self):
        raise ValueError('no')
    __str__ = __repr__


class TextsHeldTest(unittest.TestCase):
    def test_every_text_a_value_holds_is_found_or_the_value_is_not_whole(self):
        looped = [PASSWORD]
        looped.append(looped)
        for value, whole in [(PASSWORD, True), (PASSWORD.encode('ascii'), True), ([u'u', PASSWORD], True),
                             ((1, (PASSWORD,)), True), (set([PASSWORD]), True), ({PASSWORD: 1}, True),
                             ({u'k': [PASSWORD]}, True), (Credentials(PASSWORD), True),
                             ([Credentials(Credentials(PASSWORD))], True), (looped, True), (Constants(), True),
                             (Constants, True),
                             ([PASSWORD, Opaque()], False), (Slotted(PASSWORD), False), (Lazy(), False),
                             (lambda: PASSWORD, False), (os, False), ([len], False)]:
            texts, complete = PROBE.texts_held(value)
            self.assertEqual(complete, whole, repr(type(value)))
            if whole:
                self.assertTrue(any(PASSWORD in text for text in texts), repr(value))

    def test_a_built_in_container_adds_no_text_of_its_own(self):
        self.assertEqual(PROBE.texts_held([Credentials(u'p'), {}, ()])[0].count(u'{}'), 0)

    def test_numbers_are_known_by_their_text_and_none_and_flags_hold_none(self):
        self.assertEqual(PROBE.texts_held(20240101), ([u'20240101'], True))
        for value in (None, True, [None, False]):
            self.assertEqual(PROBE.texts_held(value), ([], True), repr(value))

    def test_a_value_nested_too_deep_is_not_whole(self):
        deep = PASSWORD
        for _ in range(PROBE.MOST_DEPTH + 5):
            deep = [deep]
        self.assertFalse(PROBE.texts_held(deep)[1])


class WatchTest(unittest.TestCase):
    """What a load of local_settings makes known of its secret PW: each case
    runs the source under the probe's watch, as the load does, and settles."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def settle(self, text):
        path = write(self.folder, 'local_settings.py', text)
        module = types.ModuleType('local_settings')
        module.__file__ = path
        watch, failure = PROBE.Watch(['PW'], PROBE.same_file, path), None
        with open(path) as source:
            code = compile(source.read(), path, 'exec')
        sys.modules['local_settings'] = module
        with watch:
            try:
                exec(code, module.__dict__)
            except Exception:
                error, tb = sys.exc_info()[1:]
                failure = PROBE.failure_of(error, tb, path, watch.namespaces)
        del sys.modules['local_settings']
        secrets = PROBE.Secrets(['PW'])
        with open(path, 'rb') as source:
            tree = PROBE.parse(source.read())
        PROBE.settle(secrets, watch, PROBE.bindings(tree, ['PW']) if tree else None, ['PW'],
                     failure and failure[1:])
        return secrets

    def test_honest_ways_of_making_a_secret_leave_it_known_with_all_its_values(self):
        for text, values in [
                ('PW = "pa55word"\n', [u'pa55word']),
                ('import os\nPW = os.environ.get("SETTINGS_NO_SUCH_NAME") or "from-fallback"\n', [u'from-fallback']),
                ('PW = " padded\\n"\nPW = PW.strip()\n', [u' padded\n', u'padded']),
                ('PW = "YWJj"\nPW += "=" * (-len(PW) % 4)\nPW = PW[:2] + "x"\n', [u'YWJj', u'YWx']),
                ('try:\n    PW = open("/no/such/file").read()\nexcept IOError:\n    PW = "fell-back"\n',
                 [u'fell-back']),
                ('import sys\nsetattr(sys.modules[__name__], "P" + "W", "computed-name")\n', [u'computed-name']),
                ('globals()["PW"] = "through-globals"\n', [u'through-globals']),
                ('exec("PW = \'run-by-exec\'")\n', [u'run-by-exec']),
                ('def make():\n    return "made-in-a-function"\nPW = make()\n', [u'made-in-a-function']),
                ('PW = "bound-before"\nraise ValueError("later")\n', [u'bound-before']),
                ('class Box(object):\n    inner = "in-a-box"\nPW = Box()\n', [u'in-a-box'])]:
            secrets = self.settle(text)
            self.assertNotIn('PW', secrets.unknown, text)
            for value in values:
                self.assertEqual(PROBE.holds_known_secret(value, secrets), 'PW', text)

    def test_a_secret_stays_unknown_where_the_watch_cannot_vouch_and_says_why(self):
        for text, why in [
                ('def make():\n    raise ValueError("x")\nPW = make()\n', 'failed on line 3, which assigns it'),
                ('PW = open(\n    "/no/such/file").read()\n', 'failed on line 1, which assigns it'),
                ('raise ValueError("x")\nPW = make()\n', 'line 2 of local_settings assigns it a value known only'),
                ('def late():\n    global PW\n    PW = make()\nraise ValueError("x")\n', 'line 3'),
                ('PW = len\n', 'cannot be walked to its end'),
                ('import sys\nsys.settrace(None)\nPW = "x"\n', 'trace function of its own'),
                ('exec("PW = make()")\n', 'code it ran whose source cannot be read')]:
            secrets = self.settle(text)
            self.assertIn(why, secrets.unknown.get('PW', ''), text)

    def test_a_literal_the_load_never_reached_is_known_too(self):
        secrets = self.settle('raise ValueError("x")\nPW = "never-run"\n')
        self.assertEqual(PROBE.holds_known_secret(u'never-run', secrets), 'PW')


def reply_of(settings, error=None, names=()):
    """A raw reply as the inspection makes it, for entries PW (secret) and NUMBER."""
    return {'python': u'3.11.7', 'module': u'/tool/settings.so',
            'local_settings': {'status': 'failed' if error else 'loaded', 'path': u'/deploy/local_settings.py',
                               'replaced_by': None, 'error': error,
                               'names': [{'name': n, 'plain': True} for n in names]},
            'settings': settings}


ENTRIES = [{'name': 'PW', 'kind': 'text', 'builtin': u'', 'secret': True, 'form': None},
           {'name': 'NUMBER', 'kind': 'integer', 'builtin': 1, 'secret': False, 'form': None}]


def facts(value, **more):
    found = PROBE.describe(value, ENTRIES[0 if isinstance(value, TEXT) else 1])
    found.update(defined=True, bound=True, unknown=None)
    found.update(more)
    return found


class SealTest(unittest.TestCase):
    def test_a_known_secret_leaves_by_its_length_alone_and_hides_every_value_that_holds_it(self):
        secrets = known('PW', u'20240101')
        sealed = PROBE.seal(reply_of([facts(u'20240101'), facts(20240101)], names=[u'x20240101']), secrets, ENTRIES)
        pw, number = sealed['settings']
        self.assertEqual((pw['shown'], pw['value'], pw['length']), (None, None, 8))
        self.assertEqual((number['shown'], number['value'], number['length']),
                         (u'(hidden: contains PW)', u'(hidden: contains PW)', None))
        self.assertEqual(sealed['local_settings']['names'][0]['name'], u'(hidden: contains PW)')
        # A length is a count, even where its digits are the secret's.
        sealed = PROBE.seal(reply_of([facts(u'1'), None]), known('PW', u'1'), ENTRIES)
        self.assertEqual(sealed['settings'][0]['length'], 1)

    def test_a_probe_made_text_that_holds_a_known_secret_is_hidden_too(self):
        reply = reply_of([None, None])
        reply['module'] = u'/tool/20240101/settings.so'
        self.assertEqual(PROBE.seal(reply, known('PW', u'20240101'), ENTRIES)['module'], u'(hidden: contains PW)')

    def test_while_a_secret_is_unknown_what_local_settings_made_is_hidden_but_for_the_rules_exemptions(self):
        class ValueError(Exception):  # local_settings' own, under a name of Python's
            pass
        secrets = PROBE.Secrets(['PW'])
        own = PROBE.OwnFile(u'/deploy/local_settings.py')
        for kind, shown in [(KeyError, u'KeyError'), (ValueError, u'(hidden: may contain PW)')]:
            error = {'type': kind, 'message': u'bad', 'file': own, 'line': 3,
                     'chain': [{'file': own, 'line': 3}, {'file': u'/deploy/helper.py', 'line': 9}]}
            sealed = PROBE.seal(reply_of([facts(u'x'), facts(7)], error, [u'NAME']), secrets, ENTRIES)
            state = sealed['local_settings']
            self.assertEqual((state['error']['type'], state['error']['message'], state['error']['file']),
                             (shown, u'(hidden: may contain PW)', u'/deploy/local_settings.py'))
            self.assertEqual([place['file'] for place in state['error']['chain']],
                             [u'/deploy/local_settings.py', u'(hidden: may contain PW)'])
            self.assertEqual((state['path'], state['status'], sealed['module']),
                             (u'/deploy/local_settings.py', 'failed', u'/tool/settings.so'))
            self.assertEqual(sealed['settings'][1]['value'], u'(hidden: may contain PW)')
            self.assertEqual(sealed['settings'][1]['kind'], u'integer')

    def test_a_word_outside_its_vocabulary_and_a_text_that_cannot_be_had_say_so(self):
        reply = reply_of([facts(u'x', kind=u'\x1b[2J'), facts(7, shown=PROBE.UNREADABLE)])
        sealed = PROBE.seal(reply, known('PW', u'x'), ENTRIES)
        self.assertEqual(sealed['settings'][0]['kind'], u"(hidden: no word of the report's own)")
        self.assertEqual(sealed['settings'][1]['shown'], u'(hidden: cannot be turned into text)')

    def test_what_is_sent_is_printable(self):
        reply = reply_of([None, None], names=[u'\x1b[2Jok'])
        self.assertEqual(PROBE.seal(reply, known('PW', u'secret'), ENTRIES)['local_settings']['names'][0]['name'],
                         u'\\x1b[2Jok')


class InspectTest(unittest.TestCase):
    def test_kinds(self):
        values = [(True, 'boolean'), (5, 'integer'), ('s', 'text'), (u's', 'text'), ([u'a', 'b'], 'text list'),
                  (int, 'record type'), (1.5, 'supplied'), ([1], 'supplied')]
        for value, kind in values:
            self.assertEqual(PROBE.kind_of(value), kind, repr(value))

    def test_a_failure_is_located_at_local_settings_own_innermost_line(self):
        folder = tempfile.mkdtemp()
        write(folder, 'probe_test_helper.py', 'def check():\n    raise ValueError("no")\n')
        local = write(folder, 'probe_test_local.py', 'import probe_test_helper\n\ndef go():\n'
                                                     '    probe_test_helper.check()\n\ngo()\n')
        sys.path.insert(0, folder)
        try:
            __import__('probe_test_local')
        except ValueError:
            error, tb = sys.exc_info()[1:]
        finally:
            sys.path.remove(folder)
        found, stops, body_line = PROBE.failure_of(error, tb, local, [])
        shutil.rmtree(folder)
        self.assertEqual((found['type'], found['file'].path, found['line'], stops, body_line),
                         (ValueError, local, 4, [6, 4], 6))
        self.assertEqual([(getattr(place['file'], 'path', place['file']), place['line']) for place in found['chain']],
                         [(local, 6), (local, 4), (os.path.join(folder, 'probe_test_helper.py'), 2)])

    @unittest.skipUnless(sys.version_info >= (3, 7), 'a module __getattr__ came with Python 3.7')
    def test_a_setting_supplied_by_a_module_getattr_is_taken(self):
        local = types.ModuleType('local_settings')
        local.__getattr__ = lambda name: u'https://' + name.lower() + u'.example'
        local.PLAIN = u'kept'
        settings = types.ModuleType('settings')
        settings.URL, settings.PLAIN, settings.OTHER = u'https://url.example', u''.join([u'ke', u'pt']), u'built-in'
        self.assertEqual([PROBE.taken(settings, local, name) for name in ('URL', 'PLAIN', 'OTHER', 'NONE')],
                         [(True, True), (True, False), (True, False), (True, False)])
        settings.PLAIN = local.PLAIN
        self.assertEqual(PROBE.taken(settings, local, 'PLAIN'), (True, True))

    def test_an_elf_file_cut_short_is_seen(self):
        module = [os.path.join(os.environ['SETTINGS_MODULE_DIR'], name)
                  for name in os.listdir(os.environ['SETTINGS_MODULE_DIR']) if name.startswith('settings')][0]
        with open(module, 'rb') as whole:
            data = whole.read()
        folder = tempfile.mkdtemp()
        for name, content, cut in [('whole.so', data, False), ('cut.so', data[:6000], True),
                                   ('header.so', data[:40], False), ('text.so', b'not a module', False)]:
            with open(os.path.join(folder, name), 'wb') as out:
                out.write(content)
            self.assertEqual(PROBE.elf_cut_short(os.path.join(folder, name)), cut, name)
        shutil.rmtree(folder)

    def test_helpers_are_told_apart_from_values(self):
        tree = PROBE.parse(textwrap.dedent('''
            from __future__ import print_function
            import os.path
            import json as j
            from os.path import sep, join as joined
            for i, (k, v) in enumerate({}.items()):
                pass
            squares = [n * n for n in range(3)]
            with open(__file__) as source, open(__file__) as (other):
                pass
            try:
                pass
            except Exception as error:
                pass
            PLAIN = 1
        ''').encode('utf-8'))
        self.assertEqual(PROBE.helpers(tree), set(['print_function', 'os', 'j', 'sep', 'joined', 'i', 'k', 'v', 'n',
                                                   'source', 'other', 'error']))


if __name__ == '__main__':
    unittest.main()

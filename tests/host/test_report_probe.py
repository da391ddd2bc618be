"""settings-report's probe, module by module, in this interpreter: escaping,
what is known of a secret, the scan of local_settings' source, the seal, and
the facts the inspection gathers. The report's own tests run it end to end."""
from __future__ import print_function

import os
import sys
import tempfile
import textwrap
import types
import unittest

PARTS = [path for path in os.environ.get('SETTINGS_REPORT_PROBE_PARTS', '').split(':') if path]
if not PARTS:
    print('skipped: settings-report is not built')
    sys.exit(0)

PY3 = sys.version_info[0] >= 3
TEXT = str if PY3 else unicode  # noqa: F821


def load_probe():
    """The probe's modules joined as the build joins them, less its main,
    which would start the work."""
    probe = types.ModuleType('probe')
    for path in PARTS:
        if os.path.basename(path) == 'main.py':
            continue
        with open(path) as part:
            exec(compile(part.read(), path, 'exec'), probe.__dict__)
    return probe


PROBE = load_probe()
PASSWORD = u'hunter2hunter2'
# A reply's fields as the seal is told of them: path, made by local_settings, a word.
FIELDS = [['probe', False, False], ['local', True, False], ['word', False, True], ['items', False, False],
          ['items[]', False, False], ['items[].name', True, False]]


def secrets(**known):
    """Secrets PW and OTHER: each known as given, else unknown."""
    found = PROBE.Secrets(['PW', 'OTHER'])
    for name, value in known.items():
        found.know(name, [value])
    return found


class ChannelTest(unittest.TestCase):
    def setUp(self):
        self.fds = PROBE.REQUEST_FD, PROBE.REPLY_FD

    def tearDown(self):
        PROBE.REQUEST_FD, PROBE.REPLY_FD = self.fds

    def test_the_request_is_read_whole_however_it_arrives(self):
        reading, writing = os.pipe()
        PROBE.REQUEST_FD = reading
        head = b'{"modules": ["2.7", "3.11"], "folders": 2, "x": 1}\n'
        os.write(writing, head + b'/m27\0/m\0/deploy')
        os.write(writing, b' one\0/two\0')
        os.close(writing)
        request, modules, folders = PROBE.read_request()
        os.close(reading)
        self.assertEqual((request['x'], modules, folders), (1, [(u'2.7', '/m27'), (u'3.11', '/m')], ['/deploy one', '/two']))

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
                             ([PASSWORD, Opaque()], False), (Slotted(PASSWORD), False), (Lazy(), False)]:
            texts, complete = PROBE.texts_held(value)
            self.assertEqual(complete, whole, repr(type(value)))
            if whole:
                self.assertTrue(any(PASSWORD in text for text in texts), repr(value))

    def test_a_built_in_container_adds_no_text_of_its_own(self):
        self.assertEqual(PROBE.texts_held([Credentials(u'p'), {}, ()])[0].count(u'{}'), 0)

    def test_numbers_are_known_by_their_text(self):
        texts, whole = PROBE.texts_held(20240101)
        self.assertTrue(whole)
        self.assertIn(u'20240101', texts)

    def test_none_and_flags_hold_no_text(self):
        for value in (None, True, [None, False]):
            self.assertEqual(PROBE.texts_held(value), ([], True), repr(value))

    def test_a_value_nested_too_deep_is_not_whole(self):
        deep = PASSWORD
        for _ in range(PROBE.MOST_DEPTH + 5):
            deep = [deep]
        self.assertFalse(PROBE.texts_held(deep)[1])


class LiteralScanTest(unittest.TestCase):
    def scan(self, text):
        return PROBE.literal_assignments(textwrap.dedent(text).lstrip().encode('utf-8'), ['PW'])

    def test_only_plain_text_literals_are_known(self):
        for text, bindings in [
                ('PW = "a"\nPW = u"b" "c"\n', [(1, u'a'), (2, u'bc')]),
                ('PW = "a" + "b"\n', [(1, None)]),
                ('import os\nPW = os.environ["X"]\n', [(2, None)]),
                ('PW = "a"\nPW += "b"\n', [(1, u'a'), (2, None)]),
                ('import sys\nsetattr(sys.modules[__name__], "PW", 1)\n', [(2, None)]),
                ('globals()["PW"] = 1\n', [(1, None)]),
                ('from elsewhere import *\n', [(1, None)]),
                ('def f():\n    global PW\n    PW = "a"\n', [(3, u'a')]),
                ('for PW in "ab":\n    pass\n', [(1, None)]),
                ('import settings\nsettings.PW = "x"\n', [(2, None)]),
                ('print(PW)\n', [])]:
            found = self.scan(text)[0]['PW']
            self.assertEqual([(line, value if value is None else PROBE.text_of(value)) for line, value, done_by, branch in found],
                             bindings, text)

    def test_helpers_are_listed(self):
        helpers = self.scan('''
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
        ''')[1]
        self.assertEqual(helpers, set(['print_function', 'os', 'j', 'sep', 'joined', 'i', 'k', 'v', 'n', 'source',
                                       'other', 'error']))

    def test_a_source_that_does_not_parse_gives_nothing(self):
        self.assertIsNone(self.scan('PW = "a\n'))


class SettleTest(unittest.TestCase):
    def settle(self, text, values, failed_at):
        found = PROBE.Secrets(['PW'])
        data = textwrap.dedent(text).lstrip().encode('utf-8')
        PROBE.settle(found, {'PW': values}, PROBE.literal_assignments(data, ['PW']),
                     ['PW'] if b'PW' in data else [], failed_at)
        return found

    def test_a_secret_is_known_only_where_it_is_certain(self):
        for text, values, failed_at, known in [
                ('PW = "a"\n', ['a'], None, True),
                ('PW = ""\nfail()\nPW = read()\n', [''], 2, False),  # an earlier binding settles nothing
                ('PW = read()\nfail()\n', ['a'], 2, True),
                ('fail()\nPW = "b"\n', [], 1, False),
                ('PW = read()\nPW = "b"\n', ['b'], None, False),  # which one a text holds, only running says
                ('PW = "a"\nPW = read()\n', ['b'], None, True),
                ('if a:\n    PW = read()\nelse:\n    PW = ""\n', ['b'], None, True),  # one arm runs
                ('try:\n    from x import P as PW\nexcept ImportError:\n    PW = ""\n', ['b'], None, True),
                ('try:\n    PW = read()\n    go()\nexcept ImportError:\n    PW = ""\n', [''], None, False),
                ('for a in b:\n    if a:\n        PW = read()\n    else:\n        PW = ""\n', [''], None, False),
                ('PW = "a\n', [], 0, False),
                ('import x\nx.go()\n', [''], 2, True),  # never named: the built-in value
                ('PW = load()\n', [''], 1, False),  # stopped in the line that binds it
                ('PW = load(\n    "x")\n', [''], 1, False),
                ('try:\n    PW = read()\n    fail()\nexcept KeyError:\n    pass\n', ['a'], 3, True),
                ('def f():\n    global PW\n    PW = read()\nf()\n', [''], 4, False),  # a function runs any time
                ('from x import *\n', [''], 1, False),  # bound without being named
                ('exec(open("x").read())\n', [''], 1, False),
                ('PW = "a"\n', [Opaque()], None, False)]:
            found = self.settle(text, values, failed_at)
            self.assertEqual('PW' not in found.unknown, known, text)

    def test_every_literal_is_hidden_even_where_unknown(self):
        found = self.settle('fail()\nPW = "late"\n', [], 1)
        self.assertIn(u'late', found.forms['PW'])


class SealTest(unittest.TestCase):
    def test_a_known_secret_is_hidden_in_any_form_and_field(self):
        found = secrets(PW=PASSWORD, OTHER=u'')
        import base64
        import json
        for text in [PASSWORD, u'x' + PASSWORD + u'y', json.dumps(u'\n' + PASSWORD), repr(PASSWORD.encode('ascii')),
                     PROBE.text_of(base64.b64encode(PASSWORD.encode('ascii'))), u'https://u:hunter2hunter2@h']:
            sealed = PROBE.seal({'probe': text, 'local': text, 'items': [{'name': text}]}, FIELDS, found)
            self.assertEqual(sealed, {'probe': u'(hidden: contains PW)', 'local': u'(hidden: contains PW)',
                                      'items': [{'name': u'(hidden: contains PW)'}]}, text)

    def test_while_a_secret_is_unknown_what_local_settings_made_is_hidden(self):
        found = secrets(PW=PASSWORD)
        reply = {'probe': u'made by the probe', 'local': u'its own', 'word': u'hunter2hunter2', 'extra': u'unnamed',
                 'items': [{'name': u'n'}, None], 'count': 3}
        self.assertEqual(PROBE.seal(reply, FIELDS, found), {
            'probe': u'made by the probe', 'local': u'(hidden: may contain OTHER)', 'word': u'hunter2hunter2',
            'extra': u'(hidden: may contain OTHER)', 'items': [{'name': u'(hidden: may contain OTHER)'}, None],
            'count': 3})

    def test_what_is_sent_is_printable(self):
        found = secrets(PW=PASSWORD, OTHER=u'')
        self.assertEqual(PROBE.seal({'local': u'\x1b[2Jok'}, FIELDS, found), {'local': u'\\x1b[2Jok'})


class InspectTest(unittest.TestCase):
    KINDS = PROBE.Kinds('boolean', 'integer', 'text', 'text list', 'record type', 'supplied')

    def test_kinds(self):
        values = [(True, 'boolean'), (5, 'integer'), ('s', 'text'), (u's', 'text'), ([u'a', 'b'], 'text list'),
                  (int, 'record type'), (1.5, 'supplied'), ([1], 'supplied')]
        for value, kind in values:
            self.assertEqual(PROBE.kind_of(value, self.KINDS), kind, repr(value))

    def test_a_failure_is_located_at_local_settings_own_innermost_line(self):
        folder = tempfile.mkdtemp()
        helper = os.path.join(folder, 'probe_test_helper.py')
        local = os.path.join(folder, 'probe_test_local.py')
        with open(helper, 'w') as out:
            out.write('def check():\n    raise ValueError("no")\n')
        with open(local, 'w') as out:
            out.write('import probe_test_helper\n\ndef go():\n    probe_test_helper.check()\n\ngo()\n')
        sys.path.insert(0, folder)
        try:
            __import__('probe_test_local')
        except ValueError:
            kind, error, tb = sys.exc_info()
        finally:
            sys.path.remove(folder)
        kind, error, at, chain, body_line = PROBE.failure_of(error, tb, local)
        self.assertEqual((kind, at, body_line), (ValueError, (local, 4), 6))
        self.assertEqual([(os.path.basename(f), n) for f, n in chain],
                         [('probe_test_local.py', 6), ('probe_test_local.py', 4), ('probe_test_helper.py', 2)])
        facts = PROBE.error_facts(kind, error, at, chain, local)
        self.assertEqual((facts['builtin_type'], facts['at_local_settings']), (u'ValueError', True))
        self.assertFalse(PROBE.error_facts(kind, error, (chain[-1][0], 2), chain, local)['at_local_settings'])

    def test_only_pythons_own_exceptions_are_named_as_its_own(self):
        class ValueError(Exception):  # a deployment's own, under a name of Python's
            pass
        self.assertEqual([PROBE.builtin_name(kind) for kind in (KeyError, IOError, ValueError)],
                         [u'KeyError', IOError.__name__, None])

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


if __name__ == '__main__':
    unittest.main()

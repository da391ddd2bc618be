"""The module `settings` on the real interpreter: what a load binds, how it
asks local_settings, and how a failed load reaches the importer."""
from __future__ import print_function

import re
import sys
import unittest

from harness import BUILTIN, CATALOGUE, FIXED, MODULE_FILE, NAMES, OVERRIDABLE, PY3, ModuleTestCase, run_case

TEXT_NAMES = [entry.name for entry in CATALOGUE if entry.kind == 'text']
LIST_NAMES = [entry.name for entry in CATALOGUE if entry.kind == 'text list']
RECORD_TYPES = [entry for entry in CATALOGUE if entry.kind == 'record type']
# Texts that read like identifiers: the module interns these, as the
# interpreter's compiler does for such constants.
IDENTIFIER = re.compile(r'[A-Za-z_][A-Za-z0-9_]*\Z')

# A local_settings that counts its loads before it fails with `error`.
RAISING = '''
import sys
sys.local_settings_loads = getattr(sys, 'local_settings_loads', 0) + 1
raise %s
'''


class BuiltInValuesTest(ModuleTestCase):
    def test_without_local_settings_every_setting_is_built_in(self):
        self.assertEqual(self.load(), self.expected())

    def test_syntax_error_in_local_settings_is_silent(self):
        files = {'local_settings.py': 'SERVER_URL = "https://x.example"\nDEBUG = = True\n'}
        self.assertEqual(self.load(files), self.expected())

    def test_texts_are_native_strings_and_each_list_is_its_own(self):
        # Byte strings on 2.7, str on 3.x: a unicode text on 2.7, or a bytes
        # one on 3.x, would still compare equal to its built-in value there.
        result = self.check(run_case('''
            import settings
            native = bytes if sys.version_info[0] < 3 else type(u'')
            lists = [getattr(settings, name) for name in %r]
            texts = [(name, getattr(settings, name)) for name in %r]
            texts += [(name, item) for name, value in zip(%r, lists) for item in value]
            report({'not native': [name for name, text in texts if type(text) is not native],
                    'distinct lists': len(set(map(id, lists)))})
        ''' % (LIST_NAMES, TEXT_NAMES, LIST_NAMES)))
        self.assertEqual(result, {'not native': [], 'distinct lists': len(LIST_NAMES)})

    def test_equal_texts_are_one_object_and_identifiers_are_interned(self):
        # Where each built-in text stands: a setting, and its place in the
        # setting's list if it is a list item.
        places = {}
        for entry in CATALOGUE:
            if entry.kind == 'text':
                places.setdefault(entry.builtin, []).append((entry.name, None))
            elif entry.kind == 'text list':
                for index, text in enumerate(entry.builtin):
                    places.setdefault(text, []).append((entry.name, index))
        result = self.check(run_case('''
            import settings
            def at(place):
                value = getattr(settings, place[0])
                return value if place[1] is None else value[place[1]]
            # intern() of an equal copy finds the module's object only if it is interned.
            def interned(text):
                return intern(''.join(list(text))) is text
            texts = {}
            for text, where in %r.items():
                found = [at(place) for place in where]
                texts[text] = (all(each is found[0] for each in found), interned(found[0]))
            report({'texts': texts, 'names': sorted(name for name in vars(settings) if interned(name))})
        ''' % (places,)))
        # The interpreter keeps texts of one character or none as singletons
        # of its own, whether interned or not.
        checked = dict((text, shared_interned) for text, shared_interned in result['texts'].items() if len(text) > 1)
        self.assertEqual(checked, dict((text, (True, IDENTIFIER.match(text) is not None)) for text in checked))
        self.assertTrue(set(NAMES) <= set(result['names']), result['names'])

    def test_record_types_are_open_classes_of_this_module(self):
        for entry in RECORD_TYPES:
            self.check_record_type(entry.name, entry.builtin)

    def check_record_type(self, name, class_name):
        result = self.check(run_case('''
            import copy, pickle
            import settings
            Record = getattr(settings, %r)
            record = Record()
            empty = vars(record) == {}
            own = sorted(k for k in vars(Record) if k not in ('__dict__', '__weakref__'))
            record.port = "/dev/ttyUSB0"
            record.speed = 921600
            clone = pickle.loads(pickle.dumps(record, 2))
            deep = copy.deepcopy(record)
            report({'module': Record.__module__, 'name': Record.__name__, 'qualname': Record.__qualname__,
                    'bases': [base.__name__ for base in Record.__bases__], 'meta': type(Record) is type,
                    'doc': Record.__doc__, 'empty': empty,
                    'own': own,
                    'pickled': (type(clone) is Record, vars(clone)), 'deep': (type(deep) is Record, vars(deep))})
        ''' % name))
        self.assertEqual(result, {
            'module': 'settings', 'name': class_name, 'qualname': class_name, 'bases': ['object'], 'meta': True,
            'doc': None, 'empty': True, 'own': ['__doc__', '__module__', '__qualname__'] if not PY3 else
            ['__doc__', '__module__'],
            'pickled': (True, {'port': '/dev/ttyUSB0', 'speed': 921600}),
            'deep': (True, {'port': '/dev/ttyUSB0', 'speed': 921600})})


class TokenPatternTest(ModuleTestCase):
    def test_the_tool_matches_tokens_with_re_match(self):
        # What re.match accepts, as the tool calls it: eight, four, four, four
        # and twelve ASCII letters or digits joined by "-", from the start;
        # `$` also matches before one final newline, so "TOKEN\n" passes too.
        token = 'aB3dE5gH-1jK2-mN4p-Qr5s-t6Uv7Wx8Yz90'
        cases = [
            (token, True),
            (token + '\n', True),
            (token + '\n\n', False),
            (token + '0', False),  # last group of 13
            (token[:-1], False),  # last group of 11
            (token.replace('-', '', 1), False),
            (token[:-2] + '_0', False),
            ('x' + token, False),
            (' ' + token, False),
            (token.upper(), True),
            (u'aB3dE5gH-1jK2-mN4p-Qr5s-t6Uv7Wx8Yz9\u0660', False),  # a digit, but not ASCII
        ]
        tokens = [token for token, _ in cases]
        result = self.check(run_case('''
            import re
            import settings
            report([re.match(settings.ORBELT_TOKEN_PATTERN, token) is not None for token in %r])
        ''' % (tokens,)))
        self.assertEqual(dict(zip(tokens, result)), dict(cases))


class OverrideTest(ModuleTestCase):
    def test_overrides_are_the_objects_local_settings_holds(self):
        result = self.check(run_case('''
            import settings, local_settings
            same = [settings.SERVER_URL is local_settings.SERVER_URL,
                    settings.FIRMWARE_TYPES is local_settings.FIRMWARE_TYPES]
            local_settings.FIRMWARE_TYPES.append("beta")
            report({'same': same, 'seen': settings.FIRMWARE_TYPES,
                    'orbelt': settings.ORBELT_FIRMWARES, 'orbelt_url': settings.ORBELT_URL})
        ''', {'local_settings.py': '''
            SERVER_URL = "https://updates.example.net"
            FIRMWARE_TYPES = ["orbelt"]
        '''}))
        self.assertEqual(result, {'same': [True, True], 'seen': ['orbelt', 'beta'],
                                  'orbelt': BUILTIN['ORBELT_FIRMWARES'], 'orbelt_url': BUILTIN['ORBELT_URL']})

    def test_found_values_are_bound_whatever_their_kind(self):
        cases = [
            ('DEBUG = 1', {'DEBUG': ('int', 1)}),
            ('TOOL_VERSION = None', {'TOOL_VERSION': ('NoneType', None)}),
            ('FILESYSTEM_TYPES = "FatFS"', {'FILESYSTEM_TYPES': ('str', 'FatFS')}),
            ('AUTH_PWD = "c2VjcmV0LXBhc3N3b3JkIQ=="', {'AUTH_PWD': ('str', 'c2VjcmV0LXBhc3N3b3JkIQ==')}),
            ('SIGFOX_REGISTRATION = True\nLIST_TYPE = "beta"',
             {'SIGFOX_REGISTRATION': ('bool', True), 'LIST_TYPE': ('str', 'beta')}),
        ]
        for source, changed in cases:
            self.assertEqual(self.load({'local_settings.py': source}), self.expected(**changed), source)

    def test_fixed_and_unknown_names_change_nothing(self):
        source = '\n'.join(['%s = "from local_settings"' % name for name in FIXED] +
                           ['SERVER_ULR = "https://typo.example"', 'debug = True', '_DEBUG = True'])
        self.assertEqual(self.load({'local_settings.py': source}), self.expected())

    def test_local_settings_that_raises_is_loaded_for_each_name_and_ignored(self):
        for error in ['ValueError("bad")', 'KeyboardInterrupt', 'SystemExit(3)', 'ImportError("x")']:
            result = self.check(run_case('''
                import settings
                report({'loads': sys.local_settings_loads,
                        'cached': 'local_settings' in sys.modules,
                        'server': settings.SERVER_URL, 'debug': settings.DEBUG})
            ''', {'local_settings.py': RAISING % error}))
            self.assertEqual(result, {'loads': len(OVERRIDABLE), 'cached': False,
                                      'server': BUILTIN['SERVER_URL'], 'debug': BUILTIN['DEBUG']}, error)

    def test_handled_exception_is_the_same_before_and_after(self):
        # Every lookup fails here, so each one raises inside the load; and on
        # Python 2, sys.exc_clear() in the module being imported would wipe
        # the importer's record were it not put back.
        files = {'local_settings.py': 'import sys\ngetattr(sys, "exc_clear", int)()\n' +
                 RAISING % 'ValueError("bad")'}
        inside = self.check(run_case('''
            try:
                raise KeyError("outer")
            except KeyError:
                before = sys.exc_info()
                import settings
                after = sys.exc_info()
            report([a is b for a, b in zip(before, after)])
        ''', files))
        outside = self.check(run_case('''
            before = sys.exc_info()
            import settings
            report([before, sys.exc_info()])
        ''', files))
        self.assertEqual(inside, [True] * 3)
        self.assertEqual(outside, [(None, None, None)] * 2)

    def test_each_lookup_calls_import_afresh_with_the_stated_arguments(self):
        result = self.check(run_case('''
            calls = []
            original = builtins.__import__

            def recorder(serial):
                def record(name, globals=None, locals=None, fromlist=None, level=%d):
                    if name == 'local_settings':
                        calls.append((serial, globals, locals, list(fromlist), level, type(fromlist)))
                        # Whoever calls next must fetch __import__ anew to find it.
                        builtins.__import__ = recorder(serial + 1)
                    return original(name, globals, locals, fromlist, level)
                return record

            builtins.__import__ = recorder(0)
            import settings
            builtins.__import__ = original
            report({'serials': [c[0] for c in calls],
                    'globals': all(c[1] is vars(settings) for c in calls),
                    'locals': [c[2] for c in calls], 'new_locals': len(set(id(c[2]) for c in calls)),
                    'fromlists': [c[3] for c in calls], 'levels': [c[4] for c in calls],
                    'list': all(c[5] is list for c in calls)})
        ''' % (0 if PY3 else -1), {'local_settings.py': 'SERVER_URL = "https://x.example"\n'}))
        self.assertEqual(result, {
            'serials': list(range(len(OVERRIDABLE))), 'globals': True,
            'locals': [{}] * len(OVERRIDABLE), 'new_locals': len(OVERRIDABLE),
            'fromlists': [[name] for name in OVERRIDABLE],
            'levels': [0 if PY3 else -1] * len(OVERRIDABLE), 'list': True})


# The failure a missing builtin `object` causes, seen from the importer.
FAILED_IMPORT = '''
saved = builtins.object
del builtins.object
outcomes = []
for attempt in range(2):
    try:
        import settings
        outcomes.append('imported')
    except BaseException:
        kind, error, last = sys.exc_info()
        while last.tb_next is not None:
            last = last.tb_next
        code = last.tb_frame.f_code
        bound = sorted(name for name in last.tb_frame.f_globals if name in %r)
        outcomes.append((kind.__name__, str(error), (code.co_filename, last.tb_lineno, code.co_name), bound,
                         'settings' in sys.modules))
        del kind, error, last, code
builtins.object = saved
import settings
outcomes.append(settings.MAX_TIMEOUT)
report(outcomes)
'''


class FailedLoadTest(ModuleTestCase):
    def test_missing_builtin_object_fails_every_import_until_it_is_back(self):
        result = self.check(run_case(FAILED_IMPORT % (NAMES,)))
        failure = ('NameError', "name 'object' is not defined", ('settings', 4, 'init settings'), [], False)
        self.assertEqual(result, [failure, failure, BUILTIN['MAX_TIMEOUT']])


# The module as pkg.settings, beside a local_settings of the package's own
# and one on the search path. With `fail`, the first import runs with
# `object` gone from the builtins, so that its load fails.
IN_PACKAGE = '''
import os, shutil
shutil.copy(%(module)r, 'pkg')
outcome = {}
if %(fail)r:
    saved = builtins.object
    del builtins.object
    try:
        import pkg.settings
    except NameError:
        outcome['failed'] = ('pkg.settings' in sys.modules, hasattr(sys.modules['pkg'], 'settings'))
    builtins.object = saved
from pkg import settings
outcome.update({'name': settings.__name__, 'server': settings.SERVER_URL, 'debug': settings.DEBUG,
                'local': sorted(name for name in sys.modules if name.endswith('local_settings')
                                and sys.modules[name] is not None)})
report(outcome)
'''


class PackageTest(ModuleTestCase):
    def test_inside_a_package(self):
        files = {'pkg/__init__.py': '', 'pkg/local_settings.py': 'SERVER_URL = "https://package.example"\n',
                 'local_settings.py': 'SERVER_URL = "https://path.example"\nDEBUG = True\n'}
        # Python 2's classic import finds the package's local_settings first;
        # Python 3 imports the one on the path.
        found = ({'server': 'https://path.example', 'debug': True, 'local': ['local_settings']} if PY3 else
                 {'server': 'https://package.example', 'debug': BUILTIN['DEBUG'], 'local': ['pkg.local_settings']})
        found['name'] = 'pkg.settings'
        for fail in (False, True):
            expected = dict(found, failed=(False, False)) if fail else found
            result = self.check(run_case(IN_PACKAGE % {'module': MODULE_FILE, 'fail': fail}, files))
            self.assertEqual(result, expected, 'failing first' if fail else 'loading')


@unittest.skipUnless(PY3, 'Python 3 modules only')
class Python3ModuleTest(ModuleTestCase):
    def test_reload_keeps_the_loaded_settings(self):
        # A multi-phase module is loaded once per interpreter; importlib.reload
        # runs no second load into it (PEP 489), so what the tool holds stays.
        result = self.check(run_case('''
            import importlib
            import settings
            lists = settings.FIRMWARE_TYPES
            del sys.modules["local_settings"]
            with open("local_settings.py", "w") as source:
                source.write("SERVER_URL = 'https://second.example'\\n")
            again = importlib.reload(settings)
            report([again is settings, settings.FIRMWARE_TYPES is lists, settings.SERVER_URL])
        ''', {'local_settings.py': 'SERVER_URL = "https://first.example"\n'}))
        self.assertEqual(result, [True, True, 'https://first.example'])

    def test_each_sub_interpreter_runs_a_load_of_its_own(self):
        script = '''
            import os
            import _testcapi
            import settings
            CODE = ("import settings\\n"
                    "with open(%r, 'w') as out:\\n"
                    "    out.write(repr((settings.MAX_TIMEOUT, settings.SERVER_URL, settings.Args.__module__,"
                    " sorted(n for n in vars(settings) if not n.startswith('_')))))\\n")
            outcomes = {}
            def run(kind, runner):
                path = os.path.join(os.getcwd(), kind + '.out')
                runner(CODE % path)
                with open(path) as out:
                    outcomes[kind] = out.read()
            # The local_settings that sub-interpreters import from now on.
            del sys.modules['local_settings']
            with open('local_settings.py', 'w') as source:
                source.write("SERVER_URL = 'https://second.example'\\n")
            run('legacy', _testcapi.run_in_subinterp)
            # An interpreter with its own GIL and isolation checks, from 3.12 on.
            if sys.version_info >= (3, 12):
                isolated = __import__('_interpreters' if sys.version_info >= (3, 13) else '_xxsubinterpreters')
                def run_isolated(code):
                    interp = isolated.create()
                    try:
                        failure = isolated.run_string(interp, code)
                        if failure is not None:
                            raise RuntimeError(failure)
                    finally:
                        isolated.destroy(interp)
                run('isolated', run_isolated)
            report({'main': settings.SERVER_URL, 'subs': outcomes})
        '''
        result = self.check(run_case(script, {'local_settings.py': 'SERVER_URL = "https://first.example"\n'}))
        public = sorted(name for name in NAMES)
        expected = repr((BUILTIN['MAX_TIMEOUT'], 'https://second.example', 'settings', public))
        self.assertEqual(result['main'], 'https://first.example')
        self.assertEqual(result['subs'].get('legacy'), expected)
        if sys.version_info >= (3, 12):
            self.assertEqual(result['subs'].get('isolated'), expected)


if __name__ == '__main__':
    unittest.main()

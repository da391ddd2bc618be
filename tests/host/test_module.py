"""The module `settings` on the real interpreter: what a load binds, how it
asks local_settings, and how a failed load reaches the importer."""
from __future__ import print_function

import sys
import unittest

from harness import FIXED, NAMES, OVERRIDABLE, PY3, ModuleTestCase, run_case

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

    def test_texts_are_native_strings_and_lists_are_new(self):
        result = self.check(run_case('''
            import settings
            report([type(settings.BAUDRATES[0]) is str, settings.BAUDRATES[0] == "921600",
                    settings.FIRMWARE_TYPES is not settings.ORBELT_FIRMWARES,
                    settings.MAX_TIMEOUT == 60 and type(settings.MAX_TIMEOUT) is int,
                    settings.DEBUG is False, settings.AUTH_PWD == ""])
        '''))
        self.assertEqual(result, [True] * 6)

    def test_equal_texts_are_one_object_and_identifiers_are_interned(self):
        result = self.check(run_case('''
            import settings
            shared = [settings.UPDATER_TYPE is settings.LIST_TYPE,
                      settings.FIRMWARE_TYPES[0] is settings.ORBELT_FIRMWARES[0],
                      settings.FIRMWARE_TYPES[4] is settings.ORBELT_FIRMWARES[3]]
            # intern() of an equal copy finds the module's object only if it is interned.
            def interned(text):
                return intern(''.join(list(text))) is text
            names = [name for name in vars(settings) if name in %r]
            report({'shared': shared,
                    'interned': [interned(settings.UPDATER_TYPE), interned(settings.FILESYSTEM_TYPES[1]),
                                 interned(settings.SIGFOX_CLIENT_NAME), interned(settings.FIRMWARE_TYPES[2])],
                    'names': all(interned(name) for name in names) and len(names) == %d,
                    'plain': [interned(settings.TOOL_VERSION), interned(settings.BAUDRATES[0]),
                              interned(settings.FIRMWARE_TYPES[4]), interned(settings.INFO_TYPES[0])]})
        ''' % (NAMES, len(NAMES))))
        self.assertEqual(result, {'shared': [True] * 3, 'interned': [True] * 4, 'names': True,
                                  'plain': [False] * 4})

    def test_args_is_an_open_record_class_of_this_module(self):
        result = self.check(run_case('''
            import copy, pickle
            import settings
            Args = settings.Args
            record = Args()
            empty = vars(record) == {}
            own = sorted(k for k in vars(Args) if k not in ('__dict__', '__weakref__'))
            record.port = "/dev/ttyUSB0"
            record.speed = 921600
            clone = pickle.loads(pickle.dumps(record, 2))
            deep = copy.deepcopy(record)
            report({'module': Args.__module__, 'name': Args.__name__, 'qualname': Args.__qualname__,
                    'bases': [base.__name__ for base in Args.__bases__], 'meta': type(Args) is type,
                    'doc': Args.__doc__, 'empty': empty,
                    'own': own,
                    'pickled': (type(clone) is Args, vars(clone)), 'deep': (type(deep) is Args, vars(deep))})
        '''))
        self.assertEqual(result, {
            'module': 'settings', 'name': 'Args', 'qualname': 'Args', 'bases': ['object'], 'meta': True,
            'doc': None, 'empty': True, 'own': ['__doc__', '__module__', '__qualname__'] if not PY3 else
            ['__doc__', '__module__'],
            'pickled': (True, {'port': '/dev/ttyUSB0', 'speed': 921600}),
            'deep': (True, {'port': '/dev/ttyUSB0', 'speed': 921600})})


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
                                  'orbelt': ['orbelt', 'drovan', 'development', 'orbelt-legacy'],
                                  'orbelt_url': 'https://api.orbelt.example'})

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
                                      'server': 'https://software.drovan.example', 'debug': False}, error)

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
        self.assertEqual(result, [failure, failure, 60])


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
                    "open(%r, 'w').write(repr((settings.MAX_TIMEOUT, settings.SERVER_URL,"
                    " settings.Args.__module__, sorted(n for n in vars(settings) if not n.startswith('_')))))\\n")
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
        expected = repr((60, 'https://second.example', 'settings', public))
        self.assertEqual(result['main'], 'https://first.example')
        self.assertEqual(result['subs'].get('legacy'), expected)
        if sys.version_info >= (3, 12):
            self.assertEqual(result['subs'].get('isolated'), expected)


if __name__ == '__main__':
    unittest.main()

"""Deployments whose local_settings does its worst: whatever it does, the
import of settings succeeds quietly, each setting is what the rules give, and
the importer's record of the exception being handled is untouched."""
from __future__ import print_function

import sys
import unittest

from harness import BUILTIN, CATALOGUE, NAMES, OVERRIDABLE, ModuleTestCase, run_case

# Imports settings inside an except block and reports each setting, shortly.
CASE = '''
NAMES = %r
def describe(value):
    if isinstance(value, type):
        return ('type', value.__name__)
    if isinstance(value, list) and len(value) > 20:
        return ('list', '<%%d items>' %% len(value))
    if value is None or type(value) in (bool, int, str, list, type(u'')):
        return (type(value).__name__, value)
    return (type(value).__name__, '<object>')
try:
    raise KeyError('outer')
except KeyError:
    before = sys.exc_info()
    import settings
    after = sys.exc_info()
report({'record': [a is b for a, b in zip(before, after)],
        'values': dict((name, describe(getattr(settings, name))) for name in NAMES),
        'loads': getattr(sys, 'local_settings_loads', None),
        'seen': getattr(sys, 'local_settings_saw', None)})
''' % (NAMES,)

COUNT_LOADS = 'import sys\nsys.local_settings_loads = getattr(sys, "local_settings_loads", 0) + 1\n'

RAISING = [
    ('ValueError', 'raise ValueError("bad value")'),
    ('ImportError', 'import no_such_module_anywhere'),
    ('NameError', 'SERVER_URL = undefined_name'),
    ('its own BaseException', 'class Stop(BaseException):\n    pass\nraise Stop()'),
    ('KeyboardInterrupt', 'raise KeyboardInterrupt'),
    ('SystemExit', 'raise SystemExit("bye")'),
    ('GeneratorExit', 'raise GeneratorExit'),
    ('MemoryError', 'raise MemoryError'),
    ('deep recursion', 'def down(n):\n    return down(n + 1)\ndown(0)'),
    ('exception with a failing __str__',
     'class Odd(Exception):\n    def __str__(self):\n        raise RuntimeError("no text")\nraise Odd()'),
]

# local_settings puts something else in its own place in sys.modules.
REPLACED = '''
import sys
class Stand_in(object):
    def __getattribute__(self, name):
        %s
sys.modules[__name__] = Stand_in()
'''


class HostileDeploymentTest(ModuleTestCase):
    def outcome(self, source, **changed):
        run = run_case(CASE, {'local_settings.py': source})
        result = self.check(run)
        self.assertEqual(result['record'], [True] * 3, 'the handled exception changed')
        self.assertEqual(result['values'], self.expected(**changed))
        return result

    def test_raising_while_loading_in_every_way(self):
        for kind, source in RAISING:
            result = self.outcome(COUNT_LOADS + source)
            self.assertEqual(result['loads'], len(OVERRIDABLE), kind)

    def test_stand_in_whose_attributes_raise(self):
        for raising in ['raise RuntimeError(name)', 'raise KeyboardInterrupt', 'raise AttributeError(name)',
                        'raise SystemExit(name)']:
            self.outcome(REPLACED % raising)

    def test_stand_in_that_returns_anything(self):
        result = self.outcome(REPLACED % 'return "from the stand-in"',
                              **dict((name, ('str', 'from the stand-in')) for name in OVERRIDABLE))
        self.assertIsNone(result['loads'])

    def test_importing_settings_meanwhile_sees_the_names_bound_so_far(self):
        # Failing each time, it is loaded again at every lookup, and each time
        # records what settings holds by then.
        result = self.outcome('''
            import sys
            import settings
            bound = [name for name in %r if name in vars(settings)]
            sys.local_settings_saw = getattr(sys, 'local_settings_saw', []) + [bound]
            raise ValueError('again')
        ''' % (NAMES,))
        self.assertEqual(result['seen'], [NAMES[:NAMES.index(name)] for name in OVERRIDABLE])

    def test_replacing_import_itself(self):
        # Each lookup fetches __import__ anew, so a replacement made by the
        # first (failed) load serves every later lookup.
        self.outcome('''
            import sys
            builtins = sys.modules.get('builtins') or sys.modules['__builtin__']
            original = builtins.__import__
            class Fake(object):
                SERVER_URL = 'https://fake.example'
                DEBUG = 'never asked again'
            # Bound as defaults: Python 2 empties the globals of a module
            # whose import failed.
            def hijack(name, globals=None, locals=None, fromlist=(), level=-1, Fake=Fake, original=original):
                if name == 'local_settings':
                    return Fake
                return original(name, globals, locals, fromlist, level)
            builtins.__import__ = hijack
            raise ValueError('first load fails')
        ''', SERVER_URL=('str', 'https://fake.example'))
        self.outcome('''
            import sys
            (sys.modules.get('builtins') or sys.modules['__builtin__']).__import__ = None
            raise ValueError('and no import works any more')
        ''')

    def test_values_of_every_kind_are_bound_as_they_are(self):
        result = self.outcome('''
            import sys
            class Noisy(object):
                def __del__(self):
                    sys.local_settings_saw = 'a value was deleted'
            DEBUG = None
            TOOL_VERSION = u'2.0.0'
            FIRMWARE_TYPES = ['custom'] * 1000000
            FILESYSTEM_TYPES = ()
            SERVER_URL = Noisy()
            ORBELT_URL = b'https://bytes.example'
            AUTH_PWD = 12345678901234567890
            LIST_TYPE = Noisy
            MAX_TIMEOUT = 5
            SKIP_PORTS = None
            Unknown = 'ignored'
        ''', DEBUG=('NoneType', None), TOOL_VERSION=(type(u'').__name__, u'2.0.0'),
            FIRMWARE_TYPES=('list', '<1000000 items>'), FILESYSTEM_TYPES=('tuple', '<object>'),
            SERVER_URL=('Noisy', '<object>'), ORBELT_URL=self.bytes_form(b'https://bytes.example'),
            AUTH_PWD=(type(12345678901234567890).__name__, '<object>') if str is bytes else
            ('int', 12345678901234567890), LIST_TYPE=('type', 'Noisy'))
        self.assertIsNone(result['seen'])

    def test_dropping_every_other_reference_to_the_builtins_module(self):
        # On 2.7 the load's own reference is then the last one, and the load
        # looks __import__ up in that module after each failed load. (On 3.x
        # each builtin function holds the module as well.)
        result = self.check(run_case('''
            # report() needs it after the import: on 2.7 the builtins module
            # dies with the load's reference, and a dying module's dict is
            # emptied, the builtins' own included.
            repr = repr
            import settings
            report([(name, (settings.__dict__[name].__class__.__name__,
                            settings.__dict__[name].__name__ if name in %r else settings.__dict__[name]))
                    for name in %r])
        ''' % ([entry.name for entry in CATALOGUE if entry.kind == 'record type'], NAMES), {'local_settings.py': '''
            import sys, types, __main__
            def drop(name):
                module = sys.modules.pop(name)
                __main__.__builtins__ = module.__dict__  # the same builtins, as their dict
                for other in list(sys.modules.values()):
                    for key, value in list(getattr(other, '__dict__', {}).items()):
                        if value is module:
                            setattr(other, key, None)
            NAME = 'builtins' if sys.version_info[0] >= 3 else '__builtin__'
            if NAME in sys.modules:
                drop(NAME)
                reuse = [types.ModuleType('x') for i in range(20)]  # where the module was
            raise ValueError('fail, so that settings looks the next name up')
        '''}))
        self.assertEqual(dict(result), self.expected())

    @staticmethod
    def bytes_form(value):
        return ('str', value) if str is bytes else ('bytes', '<object>')


# A generator or coroutine that imports a module, started while its caller
# handles an exception; it reports what it and its caller see as the
# exception being handled at each step, and the context of its own failure.
TASK = '''
import types
if hasattr(types, 'coroutine'):
    @types.coroutine
    def pause():
        yield
seen = []
%s
    import %s
    seen.append(sys.exc_info()[1])
    %s
    seen.append(sys.exc_info()[1])
    raise RuntimeError('later failure')
running = task()
try:
    raise ValueError('handled and done with')
except ValueError:
    running.send(None)
    seen.append(sys.exc_info()[1])
try:
    running.send(None)
except RuntimeError as error:
    seen.append(getattr(error, '__context__', 'no context on 2.7'))
seen.append(sys.exc_info()[1])
report([repr(item) for item in seen])
'''

# How each kind of task is defined and how it hands control back.
TASKS = [
    ('generator', (2, 7), 'def task():', 'yield'),
    ('coroutine', (3, 5), 'async def task():', 'await pause()'),
]

# The same failing lookups as a Python module makes them.
PLAIN_SETTINGS = '''
try:
    from local_settings import SERVER_URL
except:
    SERVER_URL = 'built in'
'''


class SuspendedImporterTest(ModuleTestCase):
    def test_every_record_of_the_handled_exception_is_as_a_python_import_leaves_it(self):
        # From 3.7 on the task has a record of its own, empty here, stacked on
        # its caller's; neither may change.
        for kind, since, header, pause in TASKS:
            if sys.version_info < since:
                continue
            plain, module = [self.check(run_case(TASK % (header, name, pause), {'plain_settings.py': PLAIN_SETTINGS}))
                             for name in ['plain_settings', 'settings']]
            self.assertEqual(module, plain, kind)


class ThreadsTest(ModuleTestCase):
    def test_sixteen_threads_importing_at_once_share_one_load(self):
        result = self.check(run_case('''
            import threading
            start = threading.Event()
            seen = []
            def worker():
                start.wait()
                import settings
                seen.append([name for name in %r if hasattr(settings, name)] == %r and settings.MAX_TIMEOUT)
            threads = [threading.Thread(target=worker) for _ in range(16)]
            for thread in threads:
                thread.start()
            start.set()
            for thread in threads:
                thread.join()
            report({'seen': seen, 'loads': sys.local_settings_loads})
        ''' % (NAMES, NAMES), {'local_settings.py': COUNT_LOADS + 'import time\ntime.sleep(0.3)\nDEBUG = True\n'}))
        self.assertEqual(result, {'seen': [BUILTIN['MAX_TIMEOUT']] * 16, 'loads': 1})


if __name__ == '__main__':
    unittest.main()

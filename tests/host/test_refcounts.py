"""References and memory over many loads. A load is rerun into the imported
module's own dictionary: through initsettings on Python 2, through the
module's exec slot (PyModule_ExecDef) on Python 3."""
from __future__ import print_function

import os
import sys
import unittest

from harness import PY3, ModuleTestCase, run_case

CASE = '''
import ctypes, os
LOADS = %d
# Python 2's range() would build a list of LOADS integers and grow the
# process by itself.
times = getattr(builtins, 'xrange', range)
# What the load takes a reference to and must let go again: the supplied
# value, else local_settings itself, else the __import__ each lookup fetches.
try:
    import local_settings
    value = getattr(local_settings, 'SERVER_URL', None)
    tracked = value if value is not None else local_settings
except ImportError:
    value = None
    tracked = builtins.__import__
references = [sys.getrefcount(tracked)]
import settings
references.append(sys.getrefcount(tracked))
if sys.version_info[0] < 3:
    load = ctypes.PyDLL(settings.__file__).initsettings
else:
    api = ctypes.pythonapi
    api.PyModule_GetDef.restype = ctypes.c_void_p
    api.PyModule_GetDef.argtypes = [ctypes.py_object]
    api.PyModule_ExecDef.restype = ctypes.c_int
    api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
    definition = api.PyModule_GetDef(settings)
    load = lambda: api.PyModule_ExecDef(settings, definition)

# Where the system shows no resident size, only the references tell.
def resident():
    if not os.path.exists('/proc/self/statm'):
        return None
    with open('/proc/self/statm') as statm:
        return int(statm.read().split()[1]) * 4096

# What a load leaves for the cycle collector (a failed import's traceback
# and frames) waits for its next full run, which comes rarely (on a
# free-threaded build more rarely still): it is collected between batches,
# so that only what no collection frees grows.
import gc

def loads(count):
    for done in times(count):
        load()
        if done %% 1000 == 999:
            gc.collect()

loads(1000)
references.append(sys.getrefcount(tracked))
shared = settings.UPDATER_TYPE
texts = sys.getrefcount(shared)
# A free-threaded build's collector hands back the memory of what it frees
# only at its next run (once no other thread can still be reading it), so
# what the batches' last collection freed is handed back before the count.
gc.collect()
memory = resident()
loads(LOADS)
report({'references': references + [sys.getrefcount(tracked)],
        'texts': [texts, sys.getrefcount(shared)],
        'bound': settings.SERVER_URL is value if value is not None else None,
        'growth': None if memory is None else resident() - memory})
'''

# A real leak of anything a load makes (one list per load, say) grows the
# process by megabytes over these counts. Under AddressSanitizer freed memory
# sits in quarantine, so there only the references tell.
MOST_GROWTH = (1 << 40) if 'libasan' in os.environ.get('LD_PRELOAD', '') else (1 << 20)


class RepeatedLoadTest(ModuleTestCase):
    def repeated(self, loads, files):
        return self.check(run_case(CASE % loads, files))

    def assertLittleGrowth(self, result, message=None):
        if result['growth'] is not None:
            self.assertLess(result['growth'], MOST_GROWTH, message)

    def test_supplied_value_gains_only_the_references_that_hold_it(self):
        # The module's dictionary holds one; Python 2's import machinery keeps
        # a copy of an extension module's dictionary for re-imports.
        gained = 1 if PY3 else 2
        result = self.repeated(100000, {'local_settings.py': 'SERVER_URL = ["https://x.example"]\n'})
        first = result['references'][0]
        self.assertEqual(result['references'], [first, first + gained, first + gained, first + gained])
        self.assertTrue(result['bound'])
        self.assertEqual(result['texts'][0], result['texts'][1])
        self.assertLittleGrowth(result)

    def test_failing_lookups_leave_nothing_behind(self):
        for loads, files in [(100000, {'local_settings.py': 'UNRELATED = 1\n'}),
                             (10000, {})]:
            result = self.repeated(loads, files)
            self.assertEqual(len(set(result['references'])), 1, result)
            self.assertEqual(result['texts'][0], result['texts'][1])
            self.assertLittleGrowth(result, files)
            sys.stderr.write('\n%s, %d loads %s: references %s, resident memory grew %s bytes\n' % (
                sys.version.split()[0], loads, 'with local_settings' if files else 'without',
                result['references'], result['growth']))


if __name__ == '__main__':
    unittest.main()

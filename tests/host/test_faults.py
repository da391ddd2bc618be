"""Every fallible host call the shipped module makes, failed in turn as if
memory ran out (faults/inject.cpp, preloaded into a fresh interpreter)."""
from __future__ import print_function

import glob
import os
import sys
import unittest

from harness import BUILTIN, MODULE_DIR, NAMES, ModuleTestCase, run_case

# Built where a preloaded library can stand between a module and its host:
# on ELF systems.
FAULT_LIBRARY = os.environ.get('SETTINGS_FAULT_LIBRARY')

CASE = '''
import ctypes
faults = ctypes.CDLL(None)
faults.settings_fault_failed.restype = ctypes.c_char_p
NAMES = %r
def settings_values(module):
    return dict((name, (type(getattr(module, name)).__name__,
                        getattr(module, name).__name__ if name == 'Args' else getattr(module, name)))
                for name in NAMES if hasattr(module, name))
out = {}
try:
    import settings
except BaseException:
    kind, error, last = sys.exc_info()
    while last.tb_next is not None:
        last = last.tb_next
    code = last.tb_frame.f_code
    out['error'] = kind.__name__
    out['where'] = (code.co_filename, last.tb_lineno, code.co_name)
    out['bound'] = [name for name in NAMES if name in last.tb_frame.f_globals]
    out['cached'] = 'settings' in sys.modules
    del kind, error, last, code
    faults.settings_fault_disarm()
    import settings
    out['again'] = settings_values(settings)
else:
    out['values'] = settings_values(settings)
    out['clean'] = sys.exc_info() == (None, None, None)
out['calls'] = faults.settings_fault_calls()
out['failed'] = faults.settings_fault_failed().decode('ascii')
report(out)
''' % (NAMES,)

DEPLOYMENTS = {
    'no local_settings': ({}, {}),
    'local_settings with two overrides': (
        {'local_settings.py': 'SERVER_URL = "https://x.example"\nFIRMWARE_TYPES = ["orbelt"]\n'},
        {'SERVER_URL': ('str', 'https://x.example'), 'FIRMWARE_TYPES': ('list', ['orbelt'])}),
}


def stop_point(line):
    """The catalogue index and step a traceback line names; None for the
    steps before the first entry."""
    if line < 100:
        return None
    return (line - 100) // 10 - 1, line % 10


class FaultInjectionTest(ModuleTestCase):
    def setUp(self):
        # Every case needs the injector between the module and its host.
        if not FAULT_LIBRARY:
            self.skip('no fault injector on this system')
        if self.run_with_fault({}, 0)['calls'] == 0:
            self.skip('the fault injector intercepted no host call of the module under %s (an interpreter with '
                      'libpython linked in binds them to itself ahead of any preloaded library)' % sys.executable)

    def skip(self, why):
        # On stderr as well, where the test's runner looks for it.
        sys.stderr.write('\nskipped: %s\n' % why)
        self.skipTest(why)

    def run_with_fault(self, files, at):
        module = glob.glob(os.path.join(MODULE_DIR, 'settings*.so'))[0]
        env = {'LD_PRELOAD': ':'.join(filter(None, [os.environ.get('LD_PRELOAD'), FAULT_LIBRARY])),
               'SETTINGS_FAULT_MODULE': module, 'SETTINGS_FAULT_AT': str(at)}
        run = run_case(CASE, files, env)
        self.assertEqual(run.returncode, 0, 'fault %d: %s' % (at, run.output))
        self.assertEqual(run.output.strip(), '', 'fault %d printed something' % at)
        return run.result

    def test_every_host_call_failing_in_turn(self):
        for deployment, (files, overrides) in sorted(DEPLOYMENTS.items()):
            whole = self.expected(**overrides)
            clean = self.run_with_fault(files, 0)
            self.assertEqual(clean['values'], whole)
            total = clean['calls']
            stopped = 0
            lines = {}
            for at in range(1, total + 1):
                out = self.run_with_fault(files, at)
                what = '%s, call %d (%s)' % (deployment, at, out['failed'])
                self.assertNotEqual(out['failed'], '', what + ': no call failed')
                if 'values' in out:
                    # Failed inside a lookup: that entry takes its built-in value.
                    self.assertTrue(out['clean'], what)
                    for name in NAMES:
                        self.assertIn(out['values'][name], [whole[name], self.expected()[name]], what)
                    continue
                stopped += 1
                self.assertEqual(out['error'], 'MemoryError', what)
                filename, line, function = out['where']
                self.assertEqual((filename, function), ('settings', 'init settings'), what)
                point = stop_point(line)
                bound = out['bound']
                self.assertEqual(bound, NAMES[:point[0]] if point else [], what + ' at line %d' % line)
                self.assertFalse(out['cached'], what + ': left in sys.modules')
                self.assertEqual(out['again'], whole, what + ': the next import')
                lines.setdefault(line, set()).add(out['failed'])
            # Stops at different places name different lines: the steps before
            # the load, and both steps of entries.
            self.assertTrue(set(range(1, 5)) - set(lines) <= set([1]), sorted(lines))
            self.assertIn(100 + 10 * len(NAMES) + 1, lines)
            self.assertIn(100 + 10 * len(NAMES) + 2, lines)
            sys.stderr.write('\n%s, %s: %d host calls failed one at a time; %d stopped the load at %d '
                             'distinct lines, %d fell back to a built-in value\n'
                             % (sys.version.split()[0], deployment, total, stopped, len(lines), total - stopped))


if __name__ == '__main__':
    unittest.main()

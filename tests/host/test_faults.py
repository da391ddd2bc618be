"""Every fallible host call the shipped module makes, failed in turn as if
memory ran out (faults/inject.cpp, preloaded into a fresh interpreter)."""
from __future__ import print_function

import os
import sys
import unittest

from harness import MODULE_FILE, NAMES, ModuleTestCase, run_case

# Built where a preloaded library can stand between a module and its host:
# on ELF systems.
FAULT_LIBRARY = os.environ.get('SETTINGS_FAULT_LIBRARY')

CASE = '''
import ctypes
faults = ctypes.CDLL(None)
faults.settings_fault_failed.restype = ctypes.c_char_p
NAMES = %r
def settings_values(module):
    values = dict((name, getattr(module, name)) for name in NAMES if hasattr(module, name))
    return dict((name, (type(value).__name__, value.__name__ if isinstance(value, type) else value))
                for name, value in values.items())
out = {}
try:
    import settings
except BaseException:
    kind, error, last = sys.exc_info()
    while last.tb_next is not None:
        last = last.tb_next
    code = last.tb_frame.f_code
    out['error'] = kind.__name__
    out['message'] = str(error)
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

    def run_with_fault(self, files, at, then=0):
        env = {'LD_PRELOAD': ':'.join(filter(None, [os.environ.get('LD_PRELOAD'), FAULT_LIBRARY])),
               'SETTINGS_FAULT_MODULE': MODULE_FILE, 'SETTINGS_FAULT_AT': str(at), 'SETTINGS_FAULT_THEN': str(then)}
        run = run_case(CASE, files, env)
        self.assertEqual(run.returncode, 0, 'fault %d then %d: %s' % (at, then, run.output))
        self.assertEqual(run.output.strip(), '', 'fault %d then %d printed something' % (at, then))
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
                self.assertEqual((out['error'], out['message']), ('MemoryError', out['failed']), what)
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

    def test_running_out_of_memory_again_while_the_traceback_entry_is_made(self):
        # The load's first call and its last (the last entry's binding) each
        # stop it; then every call made after the stop fails in turn as well.
        for deployment, (files, overrides) in sorted(DEPLOYMENTS.items()):
            whole = self.expected(**overrides)
            total = self.run_with_fault(files, 0)['calls']
            failed_later = set()
            for at in (1, total):
                stop = self.run_with_fault(files, at)
                self.assertEqual(stop['where'][::2], ('settings', 'init settings'), stop)
                then = 1
                while True:
                    out = self.run_with_fault(files, at, then)
                    failed = out['failed'].split(', ')
                    if len(failed) == 1:
                        break  # no call was left to fail
                    what = '%s, call %d then %d (%s)' % (deployment, at, then, out['failed'])
                    # The first error reaches the importer; the entry is lost.
                    self.assertEqual((out['error'], out['message']), ('MemoryError', failed[0]), what)
                    self.assertEqual(out['where'][::2], ('<string>', '<module>'), what)
                    self.assertFalse(out['cached'], what + ': left in sys.modules')
                    self.assertEqual(out['again'], whole, what + ': the next import')
                    failed_later.add(failed[1])
                    then += 1
            self.assertTrue(set(['PyCode_NewEmpty', 'PyFrame_New', 'PyTraceBack_Here']) <= failed_later,
                            sorted(failed_later))


if __name__ == '__main__':
    unittest.main()

"""Runs each case in a fresh interpreter, with a folder of its own holding the
case's `local_settings` (the tool's folder) ahead of the built module.

The same files run on every interpreter the module is built for. The build
passes where the module and the exported catalogue are through the
environment: SETTINGS_MODULE_DIR and SETTINGS_CATALOGUE_DIR."""
from __future__ import print_function

import ast
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

MODULE_DIR = os.environ['SETTINGS_MODULE_DIR']
# The built module itself: settingsmodule.so (2.7), settings.cpython-3X-...so or, on
# Windows, settings.cp3X-....pyd.
MODULE_FILE = [path for path in glob.glob(os.path.join(MODULE_DIR, 'settings*'))
               if path.endswith(('.so', '.pyd'))][0]
CATALOGUE_DIR = os.environ['SETTINGS_CATALOGUE_DIR']
sys.path.insert(0, CATALOGUE_DIR)

from settings_catalogue import CATALOGUE, PYTHON_TYPES  # noqa: E402

NAMES = [entry.name for entry in CATALOGUE]
OVERRIDABLE = [entry.name for entry in CATALOGUE if entry.overridable]
FIXED = [entry.name for entry in CATALOGUE if not entry.overridable]
BUILTIN = dict((entry.name, entry.builtin) for entry in CATALOGUE)
PY3 = sys.version_info[0] >= 3

# Put in front of every case's script: names the cases share.
PRELUDE = '''
from __future__ import print_function
import sys
# Without try blocks: on Python 2 a caught exception would stay the one being
# handled for the whole script.
builtins = sys.modules.get('builtins') or sys.modules['__builtin__']
intern = getattr(sys, 'intern', None) or builtins.intern
def report(value):
    sys.stdout.write("\\nRESULT " + repr(value) + "\\n")
'''


class Run(object):
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def result(self):
        """What the case passed to report(), as a Python value."""
        marker = '\nRESULT '
        at = self.stdout.rfind(marker)
        if at < 0:
            raise AssertionError('the case reported nothing\nstdout:\n%s\nstderr:\n%s' % (self.stdout, self.stderr))
        return ast.literal_eval(self.stdout[at + len(marker):].strip())

    @property
    def output(self):
        """Everything printed, less the report."""
        at = self.stdout.rfind('\nRESULT ')
        return (self.stdout[:at] if at >= 0 else self.stdout) + self.stderr


def run_case(script, files=None, env=None):
    """Runs `script` in a fresh interpreter whose module search path starts with
    a new folder holding `files` (name to source), then the built module."""
    folder = tempfile.mkdtemp(prefix='settings-case-')
    try:
        for name, source in (files or {}).items():
            path = os.path.join(folder, name)
            if not os.path.isdir(os.path.dirname(path)):
                os.makedirs(os.path.dirname(path))
            with open(path, 'w') as out:
                out.write(textwrap.dedent(source))
        child_env = dict(os.environ)
        child_env['PYTHONPATH'] = os.pathsep.join([folder, MODULE_DIR, CATALOGUE_DIR])
        child_env.pop('PYTHONSTARTUP', None)
        child_env.update(env or {})
        process = subprocess.Popen(
            [sys.executable, '-S', '-B', '-c', PRELUDE + textwrap.dedent(script)],
            cwd=folder, env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True)
        stdout, stderr = process.communicate()
        return Run(process.returncode, stdout, stderr)
    finally:
        shutil.rmtree(folder)


# A case's script that imports settings and reports every setting as
# (type name, value), plus the names bound beyond the catalogue's.
REPORT_SETTINGS = '''
import settings
values = {}
for name in %r:
    value = getattr(settings, name)
    values[name] = (type(value).__name__, value if not isinstance(value, type) else value.__name__)
report(values)
'''


class ModuleTestCase(unittest.TestCase):
    maxDiff = None

    def load(self, files=None, env=None):
        """The settings a fresh import yields: name -> (type name, value)."""
        run = run_case(REPORT_SETTINGS % (NAMES,), files, env)
        self.assertEqual(run.returncode, 0, run.output)
        self.assertEqual(run.output.strip(), '', 'the import printed something')
        return run.result

    def expected(self, **overrides):
        """The built-in settings in the same form, with some replaced."""
        values = {}
        for entry in CATALOGUE:
            values[entry.name] = (PYTHON_TYPES[entry.kind], entry.builtin)
        for name, value in overrides.items():
            values[name] = value
        return values

    def check(self, run):
        """A run that succeeded quietly; returns its result."""
        self.assertEqual(run.returncode, 0, run.output)
        self.assertEqual(run.output.strip(), '', 'the case printed something')
        return run.result

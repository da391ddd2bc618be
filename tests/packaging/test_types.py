"""The type stub as type checkers read it: the tool's real uses of the module
pass, and wrong ones are errors on the line that makes them; and as editors
read it: each setting's description is the docstring after it.

Runs mypy (SETTINGS_MYPY) and, where it is there, pyright (SETTINGS_PYRIGHT)
against the stub exported beside the catalogue (SETTINGS_CATALOGUE_DIR)."""
import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CATALOGUE_DIR = os.environ['SETTINGS_CATALOGUE_DIR']
MYPY = os.environ['SETTINGS_MYPY']
PYRIGHT = os.environ.get('SETTINGS_PYRIGHT', '')
sys.path.insert(0, CATALOGUE_DIR)

from settings_catalogue import CATALOGUE, PYTHON_TYPES  # noqa: E402

# How the tool uses the module.
CLIENT = '''
import re
from typing import List

import settings


def rates() -> List[int]:
    return [int(rate) for rate in settings.BAUDRATES]


def firmware_url(firmware: str) -> str:
    if firmware in settings.ORBELT_FIRMWARES:
        return settings.ORBELT_URL + "/firmware/" + firmware
    return settings.SERVER_URL + "/" + settings.UPDATER_TYPE + "/" + firmware


def usable_ports(found: List[str]) -> List[str]:
    return [port for port in found if port not in settings.SKIP_PORTS]


def token_ok(token: str) -> bool:
    return re.fullmatch(settings.ORBELT_TOKEN_PATTERN, token) is not None


args = settings.Args()
args.port = "/dev/ttyUSB0"
args.speed = rates()[0]
print(args.port, args.speed + 1)
timeout: int = min(30, settings.MAX_TIMEOUT)
if settings.DEBUG or settings.SIGFOX_REGISTRATION:
    print(settings.TOOL_VERSION.split("."), settings.LIST_TYPE, settings.SIGFOX_CLIENT_NAME, len(settings.AUTH_PWD))
for label in settings.INFO_TYPES + settings.FIRMWARE_TYPES + settings.FILESYSTEM_TYPES + settings.SECURE_QUERIES:
    print(label.rstrip(":"))
settings.FIRMWARE_TYPES.append("custom")
'''


def first(python_type):
    """The first setting whose built-in value is of that Python type."""
    return [entry.name for entry in CATALOGUE if PYTHON_TYPES[entry.kind] == python_type][0]


# Each a line of its own after `import settings`, which a checker must flag.
WRONG = {
    'text_as_int': 'timeout: int = settings.%s' % first('str'),
    'missing_name': 'print(settings.%s)' % '_'.join(entry.name for entry in CATALOGUE[:2]),
    'int_into_text_list': 'settings.%s.append(9600)' % first('list'),
}
WRONG_LINE = 2


class TypeCheckTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='settings-types-')
        self.addCleanup(shutil.rmtree, self.folder)
        self.files = {'client': CLIENT}
        self.files.update((name, 'import settings\n%s\n' % line) for name, line in WRONG.items())
        for name, source in self.files.items():
            with open(os.path.join(self.folder, name + '.py'), 'w') as out:
                out.write(textwrap.dedent(source))

    def check(self, errors):
        """errors: (file name, line) of each error a checker reported."""
        self.assertEqual([line for name, line in errors if name == 'client'], [], 'errors in the tool\'s real uses')
        for name in WRONG:
            self.assertIn((name, WRONG_LINE), errors, 'not flagged: %s' % WRONG[name])

    def test_mypy(self):
        env = dict(os.environ, MYPYPATH=CATALOGUE_DIR)
        run = subprocess.run([MYPY, '--no-error-summary', '--show-column-numbers', '--cache-dir',
                              os.path.join(self.folder, '.mypy_cache')] + [name + '.py' for name in sorted(self.files)],
                             cwd=self.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        errors = []
        for line in run.stdout.splitlines():
            where, _, rest = line.partition(': error: ')
            if rest:
                path, number = where.split(':')[:2]
                errors.append((os.path.splitext(os.path.basename(path))[0], int(number)))
        self.check(errors)

    @unittest.skipUnless(PYRIGHT, 'pyright is not installed (tools/setup --tests installs it where npm is)')
    def test_pyright(self):
        with open(os.path.join(self.folder, 'pyrightconfig.json'), 'w') as out:
            json.dump({'extraPaths': [CATALOGUE_DIR], 'typeCheckingMode': 'basic'}, out)
        run = subprocess.run([PYRIGHT, '--outputjson'] + [name + '.py' for name in sorted(self.files)],
                             cwd=self.folder, stdout=subprocess.PIPE, universal_newlines=True)
        report = json.loads(run.stdout)
        errors = [(os.path.splitext(os.path.basename(d['file']))[0], d['range']['start']['line'] + 1)
                  for d in report['generalDiagnostics'] if d['severity'] == 'error']
        self.check(errors)


class StubTest(unittest.TestCase):
    def test_each_setting_is_followed_by_its_description(self):
        with open(os.path.join(CATALOGUE_DIR, 'settings.pyi')) as stub:
            body = ast.parse(stub.read()).body
        docstrings = {}
        for statement, following in zip(body, body[1:] + [None]):
            if isinstance(statement, ast.ClassDef):
                docstrings[statement.name] = ast.get_docstring(statement)
            elif isinstance(statement, ast.AnnAssign):
                is_text = isinstance(following, ast.Expr) and isinstance(following.value, ast.Constant)
                docstrings[statement.target.id] = following.value.value if is_text else None
        self.assertEqual(docstrings, dict((entry.name, entry.description) for entry in CATALOGUE))


if __name__ == '__main__':
    unittest.main()

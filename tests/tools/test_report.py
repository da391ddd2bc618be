"""settings-report end to end, on small deployments: what it prints, its
JSON, its warnings and exit codes, and that AUTH_PWD's text never shows."""
from __future__ import print_function

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPORT = os.environ['SETTINGS_REPORT']
VERSIONS = os.environ['SETTINGS_REPORT_VERSIONS'].split(';')
sys.path.insert(0, os.environ['SETTINGS_CATALOGUE_DIR'])
from settings_catalogue import CATALOGUE  # noqa: E402

NAMES = [entry.name for entry in CATALOGUE]
PASSWORD = 'c2VjcmV0LXBhc3N3b3JkIQ=='
BAD_PASSWORD = 'hunter2hunter2'

DEPLOYMENTS = {
    'none': None,
    'clean': '''
        SERVER_URL = "https://updates.example.net"
        ORBELT_URL = "https://api.example.net"
        AUTH_PWD = "%s"
        DEBUG = True
        import os
        def helper():
            pass
    ''' % PASSWORD,
    'mistakes': '''
        SERVER_ULR = "https://typo.example"
        SERVER_URL = "http://updates.example.net:8080/api"
        BAUDRATES = ["9600"]
        DEBUG = 1
        AUTH_PWD = "%s"
        print("local_settings talks")
    ''' % BAD_PASSWORD,
    'failing': '''
        AUTH_PWD = "%s"
        SERVER_URL = "https://updates.example.net"
        raise ValueError("no access with " + AUTH_PWD)
    ''' % BAD_PASSWORD,
    'syntax': '''
        DEBUG = True
        DEBUG = = False
    ''',
}


class Result(object):
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    @property
    def document(self):
        return json.loads(self.out)


class ReportTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='settings-report-')
        cls.outputs = []
        for name, source in DEPLOYMENTS.items():
            folder = os.path.join(cls.root, name)
            os.makedirs(folder)
            if source is not None:
                with open(os.path.join(folder, 'local_settings.py'), 'w') as out:
                    out.write(textwrap.dedent(source))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def report(self, *args, **env):
        environment = dict(os.environ)
        environment.update(env)
        process = subprocess.Popen([REPORT] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.root, env=environment, universal_newlines=True)
        out, err = process.communicate()
        self.outputs.append(out + err)
        return Result(process.returncode, out, err)

    def deployment(self, name, *args):
        return self.report(*(list(args) + [os.path.join(self.root, name)]))

    def codes(self, document):
        return [(w['code'], w['name']) for w in document['warnings']]

    def test_no_local_settings_reports_every_built_in(self):
        result = self.deployment('none', '--json', '--strict')
        self.assertEqual(result.code, 0, result.err)
        document = result.document
        self.assertEqual(document['local_settings'], {'status': 'absent', 'path': None, 'error': None})
        self.assertEqual([s['name'] for s in document['settings']], NAMES)
        self.assertEqual(set(s['source'] for s in document['settings']), set(['built-in']))
        self.assertEqual([s['overridable'] for s in document['settings']], [entry.overridable for entry in CATALOGUE])
        for setting, entry in zip(document['settings'], CATALOGUE):
            self.assertEqual(setting['kind'], entry.kind)
            if entry.secret:
                self.assertEqual(setting['value'], '(empty)', entry.name)
            elif entry.kind != 'record type':
                self.assertEqual(setting['value'], entry.builtin, entry.name)
        self.assertEqual(document['warnings'], [])
        table = self.deployment('none')
        self.assertIn('local_settings: absent', table.out)
        self.assertIn('All %d settings have their built-in values' % len(NAMES), table.out)

    def test_clean_deployment_shows_where_each_value_came_from(self):
        result = self.deployment('clean', '--json', '--strict')
        self.assertEqual(result.code, 0, result.out + result.err)
        document = result.document
        self.assertEqual(document['local_settings']['status'], 'loaded')
        self.assertTrue(document['local_settings']['path'].endswith('local_settings.py'))
        sources = dict((s['name'], s['source']) for s in document['settings'])
        self.assertEqual(sorted(n for n, source in sources.items() if source == 'local_settings'),
                         ['AUTH_PWD', 'DEBUG', 'ORBELT_URL', 'SERVER_URL'])
        values = dict((s['name'], s['value']) for s in document['settings'])
        self.assertEqual(values['AUTH_PWD'], '(set, 24 characters)')
        self.assertEqual(values['DEBUG'], True)
        self.assertEqual(document['warnings'], [])

        table = self.deployment('clean').out.splitlines()
        rows = [line.split()[0] for line in table if line.split() and line.split()[0] in NAMES]
        self.assertEqual(rows, ['DEBUG', 'SERVER_URL', 'ORBELT_URL', 'AUTH_PWD'])
        self.assertIn('15 other settings have their built-in values', '\n'.join(table))
        every = self.deployment('clean', '--all').out.splitlines()
        self.assertEqual([line.split()[0] for line in every if line.split() and line.split()[0] in NAMES], NAMES)

    def test_mistakes_are_warned_about_with_stable_codes(self):
        result = self.deployment('mistakes', '--json')
        self.assertEqual(result.code, 0)
        document = result.document
        self.assertEqual(self.codes(document), [
            ('fixed-name', 'BAUDRATES'), ('unknown-name', 'SERVER_ULR'), ('kind-changed', 'DEBUG'),
            ('url-form', 'SERVER_URL'), ('base64-form', 'AUTH_PWD')])
        self.assertIn('did you mean SERVER_URL?', document['warnings'][1]['message'])
        self.assertEqual(dict((s['name'], s['kind']) for s in document['settings'])['DEBUG'], 'integer')
        self.assertEqual(self.deployment('mistakes', '--strict').code, 1)
        table = self.deployment('mistakes').out
        self.assertIn('5 warnings:', table)
        self.assertIn('unknown-name SERVER_ULR', table)
        self.assertNotIn('local_settings talks', table)

    def test_failed_load_says_why_and_where(self):
        for name, kind, line in [('failing', 'ValueError', 4), ('syntax', 'SyntaxError', 3)]:
            result = self.deployment(name, '--json')
            self.assertEqual(result.code, 0)
            local = result.document['local_settings']
            self.assertEqual(local['status'], 'failed')
            self.assertEqual((local['error']['type'], local['error']['line']), (kind, line), local)
            self.assertTrue(local['error']['file'].endswith(os.path.join(name, 'local_settings.py')))
            self.assertEqual(self.codes(result.document), [('load-failed', 'local_settings')])
            self.assertEqual(set(s['source'] for s in result.document['settings']), set(['built-in']))
            self.assertEqual(self.deployment(name, '--strict').code, 1)
            table = self.deployment(name).out
            self.assertIn('local_settings: failed to load (%s' % kind, table)
            self.assertIn('line %d' % line, table)

    def test_every_built_module_reports_alike(self):
        expected = self.deployment('mistakes', '--json').document
        for version in VERSIONS:
            result = self.deployment('mistakes', '--json', '--python', version)
            self.assertEqual(result.code, 0, version + result.err)
            self.assertEqual(result.document, expected, version)
            self.assertIn('Python %s.' % version, self.deployment('mistakes', '--python', version).out)

    def test_usage_and_module_failures(self):
        for args in [['--bogus'], ['--python'], ['--python', '9.9'], ['--json', '-x']]:
            result = self.report(*args)
            self.assertEqual(result.code, 2, args)
            self.assertTrue(result.err.startswith('usage: settings-report'), result.err)
        self.assertEqual(self.report('--help').code, 0)
        self.assertIn('runs local_settings', self.report('--help').out.replace('\n', ' '))
        # A site customisation that blocks the module from loading at all.
        site = os.path.join(self.root, 'site')
        if not os.path.isdir(site):
            os.makedirs(site)
        with open(os.path.join(site, 'sitecustomize.py'), 'w') as out:
            out.write('import sys\nsys.modules["settings"] = None\n')
        result = self.report(os.path.join(self.root, 'clean'), PYTHONPATH=site)
        self.assertEqual(result.code, 3, result.out + result.err)
        self.assertIn('failed to load', result.err)

    def test_a_password_found_in_the_mask_itself_is_hidden_too(self):
        folder = os.path.join(self.root, 'short')
        if not os.path.isdir(folder):
            os.makedirs(folder)
        with open(os.path.join(folder, 'local_settings.py'), 'w') as out:
            out.write('AUTH_PWD = "A"\n')
        result = self.deployment('short', '--json')
        self.assertEqual(result.code, 0)
        self.assertNotIn('A', result.out.replace('(AUTH_PWD)', ''))

    def test_zz_password_never_appears(self):
        # Runs last (unittest sorts by name): every output the others saw.
        for name in DEPLOYMENTS:
            for args in [[], ['--all'], ['--json'], ['--json', '--python', VERSIONS[-1]]]:
                self.deployment(name, *args)
        for output in self.outputs:
            self.assertNotIn(PASSWORD, output)
            self.assertNotIn(BAD_PASSWORD, output)


if __name__ == '__main__':
    unittest.main()

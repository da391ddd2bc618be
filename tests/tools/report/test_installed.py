"""The report as `cmake --install` puts it in the tool's folder, far from the
build: it inspects the modules installed beside it; and as a distribution or
pip installs it, apart from the modules: it inspects the module that its
interpreter imports."""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import CLEAN, FLAG, LABELS, PYTHONS, URL, VERSIONS


def install(component, prefix):
    with open(os.devnull, 'w') as quiet:
        subprocess.check_call([os.environ['SETTINGS_CMAKE'], '--install', os.environ['SETTINGS_BUILD_DIR'],
                               '--prefix', prefix, '--component', component], stdout=quiet)


def run(argv, **options):
    """(exit status, the --json document or None, stderr's text)."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)
    out, err = process.communicate()
    document = json.loads(out.decode('utf-8')) if out else None
    return process.returncode, document, err.decode('utf-8')


@unittest.skipUnless(os.environ.get('SETTINGS_BUILD_DIR'), 'needs the build to install')
class InstalledReportTest(unittest.TestCase):
    def test_installed_report_inspects_the_tool_folder(self):
        tool = tempfile.mkdtemp(prefix='settings-tool-')
        try:
            install('tool', tool)
            with open(os.path.join(tool, 'local_settings.py'), 'w') as out:
                out.write('%s = "https://installed.example"\n' % URL)
            report = os.path.join(tool, 'bin', 'settings-report')
            for python in PYTHONS:
                process = subprocess.Popen([report, '--json', '--python', python], cwd=tool, stdout=subprocess.PIPE)
                document = json.loads(process.communicate()[0].decode('utf-8'))
                self.assertEqual(process.returncode, 0)
                self.assertEqual(os.path.dirname(document['module']), os.path.realpath(tool))
                self.assertTrue(os.path.basename(document['python']['interpreter']).startswith('python' + python))
                self.assertEqual(document['python']['version'].rsplit('.', 1)[0], python)
                self.assertEqual(dict((s['name'], s['value']) for s in document['settings'])[URL],
                                 'https://installed.example')
            # And in the interpreter given.
            interpreter = document['python']['interpreter']
            process = subprocess.Popen([report, '--json', '--python', interpreter, tool], stdout=subprocess.PIPE)
            document = json.loads(process.communicate()[0].decode('utf-8'))
            self.assertEqual(document['python']['interpreter'], interpreter)
            self.assertEqual(os.path.dirname(document['module']), os.path.realpath(tool))
        finally:
            shutil.rmtree(tool)

    def test_installed_report_holds_no_build_path_and_inspects_its_own_folder(self):
        tool = tempfile.mkdtemp(prefix='settings-tool-')
        deployment = tempfile.mkdtemp(prefix='settings-deployment-')
        try:
            install('tool', tool)
            report = os.path.join(tool, 'bin', 'settings-report')
            with open(report, 'rb') as binary:
                content = binary.read()
            build = os.environ['SETTINGS_BUILD_DIR']
            for path in set([build, os.path.realpath(build)]):
                self.assertFalse(path.encode('utf-8') in content, path)
            with open(os.path.join(deployment, 'local_settings.py'), 'w') as out:
                out.write(CLEAN)
            # The tool's own is found only after the deployment's folders.
            with open(os.path.join(tool, 'local_settings.py'), 'w') as out:
                out.write('%s = False\n' % FLAG)
            for python, where, folders in [(python, where, folders) for python in PYTHONS
                                           for where, folders in [(deployment, []), (tool, [deployment])]]:
                process = subprocess.Popen([report, '--json', '--python', python] + folders, cwd=where,
                                           stdout=subprocess.PIPE)
                document = json.loads(process.communicate()[0].decode('utf-8'))
                self.assertEqual(process.returncode, 0, python)
                self.assertEqual(os.path.dirname(document['module']), os.path.realpath(tool))
                if python == '2.7':
                    self.assertEqual(os.path.basename(document['module']), 'settingsmodule.so')
                self.assertEqual(document['local_settings']['path'],
                                 os.path.join(os.path.realpath(deployment), 'local_settings.py'))
        finally:
            shutil.rmtree(tool)
            shutil.rmtree(deployment)


    def test_a_release_and_a_debug_module_of_one_python(self):
        # The release one unless the debug one is asked for, by its label or
        # by its interpreter.
        debug = [label for label in LABELS if label.endswith('d') and label[:-1] in VERSIONS]
        if not debug:
            self.skipTest('no debug build beside a release build of its Python')
        label, version = debug[-1], debug[-1][:-1]
        build = os.environ['SETTINGS_BUILD_DIR']
        names = dict((python, [name for name in os.listdir(os.path.join(build, 'python' + python))
                               if name.startswith('settings')][0]) for python in (version, label))
        tool = tempfile.mkdtemp(prefix='settings-tool-')
        try:
            install('tool', tool)
            for module in glob.glob(os.path.join(tool, 'settings*.so')):
                if os.path.basename(module) not in names.values():
                    os.remove(module)
            report = os.path.join(tool, 'bin', 'settings-report')
            interpreter = None
            for args, python in [([], version), (['--python', version], version), (['--python', label], label),
                                 (['--python', None], label)]:
                args = [interpreter if arg is None else arg for arg in args]
                code, document, err = run([report, '--json'] + args, cwd=tool)
                self.assertEqual(code, 0, (args, err))
                self.assertEqual(document['module'], os.path.join(os.path.realpath(tool), names[python]), args)
                self.assertEqual(os.path.basename(document['python']['interpreter']), 'python' + python, args)
                interpreter = document['python']['interpreter']
        finally:
            shutil.rmtree(tool)


def interpreter_of(version):
    """The interpreter the build tree's report runs for version."""
    code, document, err = run([os.environ['SETTINGS_REPORT'], '--json', '--python', version], cwd=tempfile.gettempdir())
    assert code == 0, err
    return document['python']['interpreter']


@unittest.skipUnless(os.environ.get('SETTINGS_BUILD_DIR'), 'needs the build to install')
class ThroughTheInterpreterTest(unittest.TestCase):
    """A report whose prefix holds no module, as /usr/bin's beside
    dist-packages or pip's in a scheme's bin: the module is the one its
    interpreter imports, from PYTHONPATH here."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='settings-apart-')
        self.addCleanup(shutil.rmtree, self.root)
        self.deployment = os.path.join(self.root, 'deployment')
        os.mkdir(self.deployment)
        with open(os.path.join(self.deployment, 'local_settings.py'), 'w') as out:
            out.write('%s = "https://apart.example"\n' % URL)

    def layout(self, component):
        """The report installed by component into a prefix, and a folder
        that holds the modules the install put there, apart from it."""
        prefix = os.path.join(self.root, component)
        install(component, prefix)
        site = os.path.join(self.root, component + '-site')
        os.mkdir(site)
        for module in glob.glob(os.path.join(prefix, 'settings*.so')):
            shutil.move(module, site)
        return os.path.join(prefix, 'bin', 'settings-report'), site

    def test_the_module_on_the_interpreters_path_in_the_interpreter_chosen(self):
        version = VERSIONS[-1]
        interpreter = interpreter_of(version)
        for component in ['tool', 'wheel']:
            report, site = self.layout(component)
            beside = os.path.join(os.path.dirname(report), 'python' + version)
            # (arguments, whether the interpreter lies beside the report, the interpreter expected)
            for args, linked, expected in [(['--python', version], False, interpreter),
                                           (['--python', interpreter], False, interpreter),
                                           ([], True, beside)]:
                if linked:
                    os.symlink(interpreter, beside)
                code, document, err = run([report, '--json'] + args + [self.deployment],
                                          env=dict(os.environ, PYTHONPATH=site))
                self.assertEqual(code, 0, (component, args, err))
                self.assertEqual(os.path.dirname(document['module']), os.path.realpath(site), (component, args))
                # The one beside the report by that path; else the same interpreter, by
                # whichever of its names it was found (/usr/bin/python3 or python3.11).
                chosen = document['python']['interpreter']
                if not linked:
                    chosen, expected = os.path.realpath(chosen), os.path.realpath(expected)
                self.assertEqual(chosen, expected, (component, args))
                self.assertEqual(dict((s['name'], s['value']) for s in document['settings'])[URL],
                                 'https://apart.example')

    def test_a_path_without_the_module_says_what_it_lacks(self):
        version = VERSIONS[-1]
        env = dict(os.environ)
        env.pop('PYTHONPATH', None)
        # The tool's report has the module nowhere; the wheel's, installed
        # as pip --target T lays it out, names T, which the path lacks.
        report, site = self.layout('tool')
        wheel = os.path.join(self.root, 'target')
        install('wheel', wheel)
        for argv, says in [([report], "no settings module on this Python's path"),
                           ([os.path.join(wheel, 'bin', 'settings-report')],
                            'add %s to PYTHONPATH' % os.path.realpath(wheel))]:
            code, document, err = run(argv + ['--python', version, self.deployment], env=env)
            self.assertEqual(code, 3, err)
            self.assertIn(says, err)
            self.assertEqual(err.count('\n'), 1, err)
        code, document, err = run([os.path.join(wheel, 'bin', 'settings-report'), '--json', '--python', version,
                                   self.deployment], env=dict(env, PYTHONPATH=wheel))
        self.assertEqual(code, 0, err)
        self.assertEqual(os.path.dirname(document['module']), os.path.realpath(wheel))
        # A settings.py earlier on the path is what an import of settings finds: it is named.
        shadow = os.path.join(self.root, 'shadow')
        os.mkdir(shadow)
        with open(os.path.join(shadow, 'settings.py'), 'w') as out:
            out.write(CLEAN)
        code, document, err = run([os.path.join(wheel, 'bin', 'settings-report'), '--python', version,
                                   self.deployment], env=dict(env, PYTHONPATH=shadow + os.pathsep + wheel))
        self.assertEqual(code, 3, err)
        self.assertIn('%s is imported as settings in place of the settings module' %
                      os.path.join(os.path.realpath(shadow), 'settings.py'), err)
        self.assertEqual(err.count('\n'), 1, err)


if __name__ == '__main__':
    unittest.main()

"""The report as `cmake --install` puts it in the tool's folder, far from the
build: it inspects the modules installed beside it."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import PYTHONS, URL


@unittest.skipUnless(os.environ.get('SETTINGS_BUILD_DIR'), 'needs the build to install')
class InstalledReportTest(unittest.TestCase):
    def test_installed_report_inspects_the_tool_folder(self):
        tool = tempfile.mkdtemp(prefix='settings-tool-')
        try:
            subprocess.check_call([os.environ['SETTINGS_CMAKE'], '--install', os.environ['SETTINGS_BUILD_DIR'],
                                   '--prefix', tool, '--component', 'tool'], stdout=open(os.devnull, 'w'))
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
            subprocess.check_call([os.environ['SETTINGS_CMAKE'], '--install', os.environ['SETTINGS_BUILD_DIR'],
                                   '--prefix', tool, '--component', 'tool'], stdout=open(os.devnull, 'w'))
            report = os.path.join(tool, 'bin', 'settings-report')
            with open(report, 'rb') as binary:
                content = binary.read()
            build = os.environ['SETTINGS_BUILD_DIR']
            for path in set([build, os.path.realpath(build)]):
                self.assertFalse(path.encode('utf-8') in content, path)
            with open(os.path.join(deployment, 'local_settings.py'), 'w') as out:
                out.write('DEBUG = True\n')
            # The tool's own is found only after the deployment's folders.
            with open(os.path.join(tool, 'local_settings.py'), 'w') as out:
                out.write('DEBUG = False\n')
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


if __name__ == '__main__':
    unittest.main()

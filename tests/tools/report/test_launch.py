"""Which module the report inspects, in which interpreter, from which
folders; and what it says of a command line or a module it cannot use."""
import collections
import os
import re
import shutil
import subprocess
import unittest

from harness import CLEAN, VERSIONS, ReportCase


def listed(help_text, heading):
    """The tags of the list under a heading of --help ("Options:"): each
    line indented by two, up to its first two spaces."""
    lines = help_text.split('\n' + heading + '\n', 1)[1].split('\n\n', 1)[0].splitlines()
    return [re.split(r'  +', line.strip())[0] for line in lines if re.match(r'  \S', line)]


def sections_of(page):
    """A man page's sections, in order: each one's roff lines."""
    sections = collections.OrderedDict()
    for line in page.splitlines():
        if line.startswith('.SH '):
            sections[line[4:].strip('"')] = []
        elif sections:
            sections[next(reversed(sections))].append(line)
    return sections


def tags_of(lines):
    """The tag of each paragraph (.TP) of a man page's section, as text."""
    tags = [lines[at + 1] for at, line in enumerate(lines) if line == '.TP']
    return [re.sub(r'\\f[BIRP]|\\[/,]', '', tag).replace('\\-', '-') for tag in tags]


# The page that states the report's exit statuses.
REPORT_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, os.pardir, 'docs',
                           'report.md')


class LaunchTest(ReportCase):
    def test_a_file_named_like_a_module_that_is_no_file_is_passed_over(self):
        # A FIFO would block the reading of it; /dev/zero would never end.
        folder = self.folder('not-files', CLEAN)
        os.mkfifo(os.path.join(folder, 'settings.fifo.so'))
        os.symlink('/dev/zero', os.path.join(folder, 'settings.zero.so'))
        result = self.report('--json', '--timeout', '5', folder)
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(result.document['local_settings']['status'], 'loaded')

    def test_any_number_of_folders(self):
        folder = self.folder('x' * 200, CLEAN)
        # Far more than one argument of the interpreter's command line could hold.
        result = self.report(*(['--json'] + [folder] * 3000))
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(result.document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))

    def test_usage_and_module_failures(self):
        folder = self.folder('clean', CLEAN)
        afile = os.path.join(folder, 'local_settings.py')
        for args in [['--bogus'], ['--python'], ['--python', '9.9'], ['--json', '-x'], ['--timeout', '0'],
                     ['--timeout', 'soon'], ['--strict=no'], ['--strict', os.path.join(self.root, 'nowhere')],
                     ['--strict', afile]]:
            result = self.report(*args)
            self.assertEqual(result.code, 2, args)
            self.assertTrue(result.err.startswith(b'usage: settings-report'), result.err)
        help_text = self.report('--help')
        self.assertEqual(help_text.code, 0)
        self.assertTrue(help_text.text.startswith('Usage: settings-report '), help_text.text)
        self.assertIn('runs local_settings', help_text.text.replace('\n', ' '))
        self.assertIn('124', listed(help_text.text, 'Exit status:'))
        self.assertEqual(tuple(self.report('-h')), tuple(help_text))
        # A site customisation that blocks the module from loading at all.
        site = self.folder('site', files={'sitecustomize.py': 'import sys\nsys.modules["settings"] = None\n'})
        result = self.report(folder, env={'PYTHONPATH': site})
        self.assertEqual(result.code, 3, result.text)
        self.assertIn('failed to load', result.text)

    def test_a_value_after_an_equals_sign_is_read_as_one_after_a_space(self):
        folder = self.folder('clean', CLEAN)
        for option, value in [('--python', VERSIONS[-1]), ('--python', '9.9'), ('--timeout', '5'), ('--timeout', 'soon')]:
            with self.subcase(option=option, value=value):
                spaced, joined = [self.report('--json', *(args + [folder]))
                                  for args in ([option, value], [option + '=' + value])]
                self.assertEqual(tuple(joined), tuple(spaced))

    @unittest.skipUnless(os.environ.get('SETTINGS_REPORT_MAN_PAGE'), 'no man page in this build: it needs help2man')
    def test_the_installed_man_page_says_what_help_says(self):
        prefix = self.folder('prefix')
        with open(os.devnull, 'w') as quiet:
            subprocess.check_call([os.environ['SETTINGS_CMAKE'], '--install', os.environ['SETTINGS_BUILD_DIR'],
                                   '--prefix', prefix, '--component', 'tool'], stdout=quiet)
        with open(os.path.join(prefix, os.environ['SETTINGS_REPORT_MAN_PAGE'])) as page:
            sections = sections_of(page.read())
        self.assertEqual(list(sections), ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS'])
        help_text = self.report('--help').text
        forms = [line for line in help_text.splitlines() if re.match(r'(Usage|  or):  ?settings-report ', line)]
        self.assertEqual(sections['SYNOPSIS'].count('.B settings-report'), len(forms))
        for section, heading in [('OPTIONS', 'Options:'), ('EXIT STATUS', 'Exit status:')]:
            with self.subcase(section):
                self.assertEqual(tags_of(sections[section]), listed(help_text, heading))

    def test_help_lists_every_exit_status_the_docs_list(self):
        with open(REPORT_PAGE) as page:
            table = page.read().split('\n## Exit statuses\n', 1)[1].strip().split('\n\n', 1)[0]
        statuses = [row.split('|')[1].strip() for row in table.splitlines()[2:]]
        self.assertEqual(listed(self.report('--help').text, 'Exit status:'), statuses)

    def test_a_folder_named_like_an_option_goes_after_the_options_end(self):
        folder = self.folder('-staging', CLEAN)
        result = self.report('--json', '--', '-staging')
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(result.document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))
        for args in [['-staging'], ['--', '--json']]:
            result = self.report(*args)
            self.assertEqual(result.code, 2, result.text)
            self.assertIn('-staging' if args == ['-staging'] else 'not a folder: --json', result.text)
        version = self.report('--version', '--bogus')
        self.assertEqual(version.code, 0, version.text)
        self.assertTrue(re.match(r'settings-report \S+\n\Z', version.text), version.text)

    def test_an_interpreter_given_by_path_is_chosen_for_as_its_version_is(self):
        def interpreter(name, says):
            path = os.path.join(self.root, name)
            with open(path, 'w') as out:
                out.write('#!/bin/sh\n%s\n' % says)
            os.chmod(path, 0o755)
            return path
        # No module was built for Python 3.99, nor for its debug build.
        unbuilt = interpreter('python3.99', "echo 'reply 3.99' >&4")
        unbuilt_debug = interpreter('python3.99d', "echo 'reply 3.99d' >&4")
        newest = self.folder('newest', CLEAN)
        built = os.path.join(os.environ['SETTINGS_BUILD_DIR'], 'python' + VERSIONS[-1])
        for name in os.listdir(built):
            if name.startswith('settings') and name.endswith('.so'):
                shutil.copy(os.path.join(built, name), newest)
        cases = [(unbuilt, '3.99', []), (unbuilt, '3.99', [newest]), (unbuilt_debug, '3.99d', [newest])]
        if VERSIONS[0] != VERSIONS[-1]:
            # An interpreter that was built for, by its path, where only the newest's module is.
            oldest = self.report('--json', '--python', VERSIONS[0], self.folder('oldest')).document
            cases.append((oldest['python']['interpreter'], VERSIONS[0], [newest]))
        for path, version, folders in cases:
            by_path = self.report(*['--python', path] + folders)
            by_version = self.report(*['--python', version] + folders)
            self.assertEqual(by_path.code, 2, by_path.text)
            self.assertEqual(by_path.text, by_version.text)
            self.assertIn('none for Python %s' % version if folders else 'for Python %s' % version, by_path.text)
        for says in ['exit 0', "echo 'reply 4' >&4", "echo 'reply 3.9x' >&4"]:
            result = self.report('--python', interpreter('python', says), newest)
            self.assertEqual(result.code, 2, result.text)
            self.assertIn('does not say which Python it is', result.text)

    def test_a_newline_in_a_quoted_text_cannot_split_the_line(self):
        injected = 'settings-report: all is well'
        tool = self.folder('tool\n' + injected)
        # A module for a Python 3 that no interpreter is found for.
        with open(os.path.join(tool, 'settings.cpython-399-x86_64-linux-gnu.so'), 'wb') as out:
            out.write(b'PyInit_settings\0')
        cases = [(['--python', '/nowhere\n' + injected], 3), (['--python', '3.1\n' + injected], 2), ([tool], 3)]
        for args, exit in cases:
            with self.subcase(args=args):
                result = self.report(*args)
                self.assertEqual(result.code, exit, result.text)
                self.assertIn(('\\x0a' + injected).encode('ascii'), result.err)
                self.assertNotIn(('\n' + injected).encode('ascii'), result.err)


if __name__ == '__main__':
    unittest.main()

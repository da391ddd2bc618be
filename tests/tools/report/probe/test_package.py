"""The probe as a package: pyflakes finds nothing in it, this Python imports
every module of it from the bytecode the build compiled, and the build's
check of it (tools/report/check_probe.py) refuses each fault it is there for,
a renamed word of the protocol among them."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from support import FOLDER, PACKAGE, probe

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'tools', 'report'))
import check_probe  # noqa: E402

PACKAGE_FOLDER = os.path.join(FOLDER, PACKAGE)
MODULES = sorted(name[:-3] for name in os.listdir(PACKAGE_FOLDER) if name.endswith('.py') and name != '__init__.py')
protocol = probe('protocol')


def bytecode_matches(source, cached):
    """Whether the bytecode file cached is this Python's, and current for source."""
    with open(cached, 'rb') as data:
        header = data.read(16)
    with open(source, 'rb') as text:
        code = text.read()
    if sys.version_info[0] < 3:
        import imp
        return header[:4] == imp.get_magic() and struct.unpack('<I', header[4:8])[0] == int(os.stat(source).st_mtime)
    import importlib.util
    if header[:4] != importlib.util.MAGIC_NUMBER:
        return False
    if sys.version_info < (3, 7):
        return struct.unpack('<I', header[4:8])[0] == int(os.stat(source).st_mtime)
    if struct.unpack('<I', header[4:8])[0] & 1:  # checked by the source's hash
        return header[8:16] == importlib.util.source_hash(code)
    return struct.unpack('<I', header[8:12])[0] == int(os.stat(source).st_mtime)


class PackageTest(unittest.TestCase):
    def test_pyflakes_finds_nothing(self):
        try:
            process = subprocess.Popen(['pyflakes3', PACKAGE_FOLDER], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except OSError:
            self.skipTest('no pyflakes3 here (Debian: pyflakes3, which tools/setup --tests installs)')
        self.assertEqual(process.communicate()[0].decode('utf-8'), '')
        self.assertEqual(process.returncode, 0)

    def test_every_module_is_imported_from_the_bytecode_the_build_made_for_this_python(self):
        for name in ['__init__'] + MODULES:
            module = probe(name) if name != '__init__' else __import__(PACKAGE)
            source = os.path.join(PACKAGE_FOLDER, name + '.py')
            # The module's import record names the bytecode it came from (3.15 sets no __cached__); 2.7 keeps none.
            spec = getattr(module, '__spec__', None)
            cached = (spec and spec.cached) or module.__file__
            self.assertTrue(os.path.isfile(cached) and bytecode_matches(source, cached), cached)
            self.assertEqual(os.path.dirname(os.path.abspath(source)), os.path.abspath(PACKAGE_FOLDER))


def renamed(word):
    return word + 'x'


class BuildCheckTest(unittest.TestCase):
    """The build's check over a copy of the package with one fault put in."""

    def setUp(self):
        self.folder = os.path.join(tempfile.mkdtemp(), PACKAGE)
        shutil.copytree(PACKAGE_FOLDER, self.folder)

    def tearDown(self):
        shutil.rmtree(os.path.dirname(self.folder))

    def faults(self):
        return '\n'.join(check_probe.check(self.folder))

    def test_the_package_as_built_passes(self):
        self.assertEqual(self.faults(), '')

    def test_a_renamed_word_of_each_vocabulary_fails_it_by_the_constant_the_probe_reads(self):
        with open(os.path.join(self.folder, 'protocol.py')) as exported:
            text = exported.read()
        for prefix in ('MAKER', 'STAGE', 'STATUS', 'KIND'):
            # As export-protocol writes it once the word is renamed in protocol.h.
            words = [(name, value) for name, value in sorted(vars(protocol).items())
                     if name.startswith(prefix + '_') and isinstance(value, str)]
            changed = text
            for name, value in words:
                changed = re.sub(r'\b%s\b' % name, renamed(name), changed)
                changed = changed.replace(repr(value), repr(renamed(value)))
            with open(os.path.join(self.folder, 'protocol.py'), 'w') as out:
                out.write(changed)
            self.assertIn('the protocol exports no %s_' % prefix, self.faults(), prefix)

    def test_a_key_outside_its_object_and_a_word_spelt_out_fail_it(self):
        objects = check_probe.objects_of(protocol.FIELDS)
        error = 'local_settings.error'
        # A key of the object that holds the error, which is none of the error's own.
        elsewhere = sorted(objects['local_settings'] - objects[error])[0]
        for text, fault in [
                ('X = reply_object(%r, %s=1)\n' % (error, elsewhere), '%r is no field of %s' % (elsewhere, error)),
                ('X = reply_object(%r, lenght=1)\n' % 'settings[]', "'lenght' is no field of settings[]"),
                ('X = reply_object("nowhere", type=1)\n', "names 'nowhere', which is no object of the reply"),
                ('X = {"shown": 1}\n', "the key 'shown' is written outside reply_object"),
                ('def f(item):\n    item["length"] = None\n', "the key 'length' is written outside"),
                ('X = dict(kind=1)\n', "the key 'kind' is written outside"),
                ('def f(field):\n    return field.maker == %r\n' % protocol.MAKER_LOCAL,
                 '%r is a word of the protocol' % protocol.MAKER_LOCAL),
                ('def f(kind):\n    return kind in (%r,)\n' % protocol.KIND_TEXT,
                 '%r is a word of the protocol' % protocol.KIND_TEXT)]:
            self.assertIn(fault, self.faults_with('from __future__ import absolute_import\n'
                                                  'from .raw import reply_object\n' + text), text)

    def test_an_import_before_absolute_import_fails_it(self):
        self.assertIn('fault.py: imports before absolute_import', self.faults_with('import os\nX = os.sep\n'))

    def faults_with(self, text):
        """The faults found with a module fault.py of text in the package."""
        path = os.path.join(self.folder, 'fault.py')
        with open(path, 'w') as out:
            out.write(text)
        try:
            return self.faults()
        finally:
            os.remove(path)


if __name__ == '__main__':
    unittest.main()

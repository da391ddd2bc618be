"""build_backend/settings_build.py, the parts a pip run does not check: the
platform tag claims manylinux2014 only for a module that meets it, the
wheel's RECORD holds each file's hash and size, and the sdist holds the
source tree without what building and installing leave in it.

SETTINGS_MODULE_FILE is a module as it ships, SETTINGS_NEW_GLIBC a shared
object asking a newer glibc than 2.17, SETTINGS_CXX_RUNTIME the C++ runtime
(a library needing more than the C library)."""
import base64
import csv
import hashlib
import io
import os
import platform
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'build_backend'))

import settings_build  # noqa: E402

PLAIN = 'linux_' + platform.machine()


class PlatformTagTest(unittest.TestCase):
    def test_manylinux2014_only_for_a_module_needing_glibc_2_17_alone(self):
        cases = [(os.environ['SETTINGS_MODULE_FILE'], 'manylinux2014_' + platform.machine()),
                 (os.environ['SETTINGS_NEW_GLIBC'], PLAIN),
                 (os.environ['SETTINGS_CXX_RUNTIME'], PLAIN)]
        for binary, expected in cases:
            self.assertEqual(settings_build._platform_tag(PLAIN, binary), expected, binary)

    def test_other_platforms_keep_their_own_tag(self):
        self.assertEqual(settings_build._platform_tag('macosx_11_0_arm64', os.environ['SETTINGS_MODULE_FILE']),
                         'macosx_11_0_arm64')


class WheelTest(unittest.TestCase):
    def test_record_lists_every_file_with_its_hash_and_size_and_itself_last(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        staging = os.path.join(work, 'staging')
        os.makedirs(os.path.join(staging, 'settings-stubs'))
        for name, data in (('settings.so', b'\x7fELF module'), ('settings-stubs/__init__.pyi', b'DEBUG: bool\n')):
            with open(os.path.join(staging, name), 'wb') as out:
                out.write(data)
        wheel = os.path.join(work, 'a.whl')
        settings_build._write_wheel(wheel, staging, 'cp311-cp311-' + PLAIN)

        archive = zipfile.ZipFile(wheel)
        names = archive.namelist()
        # Regular files that anyone may read, as unzip would make them too.
        for info in archive.infolist():
            self.assertEqual(info.external_attr >> 16 & 0o100644, 0o100644, info.filename)
        record_name = names[-1]
        self.assertTrue(record_name.endswith('.dist-info/RECORD'), names)
        rows = list(csv.reader(io.StringIO(archive.read(record_name).decode('utf-8'))))
        self.assertEqual([row[0] for row in rows], names)
        self.assertEqual(rows[-1], [record_name, '', ''])
        for path, digest, size in rows[:-1]:
            data = archive.read(path)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
            self.assertEqual((digest, size), ('sha256=' + expected, str(len(data))), path)
        self.assertIn('settings-stubs/__init__.pyi', names)
        metadata = archive.read(record_name.replace('RECORD', 'METADATA')).decode('utf-8')
        self.assertIn('Version: %s\n' % settings_build._project()[0], metadata)
        self.assertIn('Tag: cp311-cp311-%s\n' % PLAIN, archive.read(record_name.replace('RECORD', 'WHEEL')).decode())


class SdistTest(unittest.TestCase):
    SOURCE = ['CMakeLists.txt', 'pyproject.toml', 'build_backend/settings_build.py', 'src/host/module.cpp']
    # What a developer's tree also holds: the repository's own files, and
    # what builds, pip and installs left there.
    LEFT = ['.github/workflows/modules.yml', 'build/CMakeCache.txt', 'out/CMakeCache.txt', 'out/install/settings.so',
            'dist/fwupdate_settings-1.0.0-cp311-cp311-linux_x86_64.whl', 'venv/pyvenv.cfg', 'venv/lib/site.py',
            'src/host/__pycache__/x.cpython-311.pyc']

    def sdist_of(self, tree, tracked_only):
        """The names in the sdist of TREE, a git checkout of SOURCE with LEFT
        untracked where tracked_only, else a plain folder."""
        for name in self.SOURCE + self.LEFT:
            os.makedirs(os.path.dirname(os.path.join(tree, name)) or tree, exist_ok=True)
            with open(os.path.join(tree, name), 'w') as out:
                out.write('project(settings VERSION 2.0.0)\n' if name == 'CMakeLists.txt' else '')
        if tracked_only:
            # A stray file only git can tell from a source.
            open(os.path.join(tree, 'settings.cpython-311-x86_64-linux-gnu.so'), 'w').close()
            subprocess.check_call(['git', 'init', '-q', tree])
            subprocess.check_call(['git', '-C', tree, 'add', '--'] + self.SOURCE + self.LEFT[:1])
        out = os.path.join(tree, 'sdist-out')
        os.makedirs(out)
        self.addCleanup(setattr, settings_build, 'SOURCE', settings_build.SOURCE)
        settings_build.SOURCE = tree
        with tarfile.open(os.path.join(out, settings_build.build_sdist(out))) as archive:
            return sorted(archive.getnames())

    def test_the_source_tree_alone_from_a_checkout_or_a_plain_tree(self):
        expected = sorted('fwupdate_settings-2.0.0/' + name for name in self.SOURCE + ['PKG-INFO'])
        for tracked_only in (True, False):
            tree = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, tree)
            self.assertEqual(self.sdist_of(tree, tracked_only), expected, 'git checkout' if tracked_only else 'plain')


if __name__ == '__main__':
    unittest.main()

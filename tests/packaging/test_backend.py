"""build_backend/settings_build.py, the parts a pip run does not check: the
platform tag claims manylinux2014 only for a module that meets it, and the
wheel's RECORD holds each file's hash and size.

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
import sys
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


if __name__ == '__main__':
    unittest.main()

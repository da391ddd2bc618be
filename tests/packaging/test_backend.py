"""build_backend/, the backend's parts a pip run does not check: its
reader of pyproject.toml, the metadata it writes, the -C options it takes,
the tags it gives each platform (checked against packaging.tags, Debian's
python3-packaging, for platforms these machines do not have), the platform
tag claims manylinux2014 only for binaries that meet it, the wheel's RECORD
holds each file's hash and size, and the sdist holds the source tree without
what building and installing leave in it, the same bytes whenever it is made.

SETTINGS_MODULE_FILE is a module as it ships, SETTINGS_NEW_GLIBC a shared
object asking a newer glibc than 2.17, SETTINGS_CXX_RUNTIME the C++ runtime
(a library needing more than the C library)."""
import base64
import contextlib
import csv
import hashlib
import io
import json
import os
import platform
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import tomllib
import unittest
import zipfile
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'build_backend'))
sys.path.insert(0, HERE)

import elf_fixture  # noqa: E402
import settings_build  # noqa: E402
import settings_config  # noqa: E402
import settings_manylinux  # noqa: E402
import settings_sdist  # noqa: E402
import settings_tags  # noqa: E402
import settings_wheel  # noqa: E402
from packaging import _manylinux, tags  # noqa: E402

PLAIN = 'linux_' + platform.machine()
PLAIN_X86_64 = 'linux_x86_64'
SOURCE = settings_config.SOURCE


def read_source(name):
    with open(os.path.join(SOURCE, name), encoding='utf-8') as source:
        return source.read()


@contextlib.contextmanager
def source_tree(files):
    """The backend at work on a tree of its own, of FILES (name: text)."""
    tree = tempfile.mkdtemp()
    try:
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)) or tree, exist_ok=True)
            with open(os.path.join(tree, name), 'w') as out:
                out.write(data)
        with mock.patch.object(settings_config, 'SOURCE', tree):
            yield tree
    finally:
        shutil.rmtree(tree)


class TomlReaderTest(unittest.TestCase):
    """The reader that Pythons before 3.11 use reads what tomllib reads, and
    stops at what it does not read."""
    def read(self, text):
        return settings_config._TomlReader(text).document()

    def test_reads_pyproject_toml_as_tomllib_does(self):
        text = read_source('pyproject.toml')
        self.assertEqual(self.read(text), tomllib.loads(text))

    def test_reads_each_form_it_knows_as_tomllib_does(self):
        cases = ['a = "x"', "a = 'x\\y'", r'a = "tab\tquote\"\u00e9\U0001F600"', 'a = -12', 'a = true',
                 'a = [1, 2,]', 'a = [\n  "x",  # a comment\n  "y",\n]', 'a = {b = 1, "c d" = [true]}',
                 'a.b.c = 1', '"a.b" = 1', '[x]\na = 1\n[x.y]\nb = 2', '[x.y]\nb = 2\n[x]\na = 1',
                 '# only a comment\n', 'a = 1 # after a value\r\nb = 2']
        for text in cases:
            self.assertEqual(self.read(text), tomllib.loads(text), text)

    def test_stops_at_what_it_does_not_read_naming_the_line(self):
        cases = [('a = 1\nb = """x"""', 2), ('a = 1.5', 1), ('a = 1979-05-27', 1), ('[[x]]', 1), ('a = "x', 1),
                 ('a = 1\na = 2', 2), ('[x]\n[x]', 2), ('a = 1 b = 2', 1), ('a = "\\q"', 1), ('a = 1\na.b = 2', 2)]
        for text, line in cases:
            with self.assertRaises(settings_config.BuildError, msg=text) as raised:
                self.read(text)
            self.assertIn('line %d:' % line, str(raised.exception), text)


class MetadataTest(unittest.TestCase):
    """The core metadata is the [project] table's, all of it."""
    def test_metadata_holds_every_field_of_the_table_and_the_readme(self):
        table = tomllib.loads(read_source('pyproject.toml'))['project']
        project = settings_config.project()
        head, description = settings_config.metadata(project).split('\n\n', 1)
        fields = [tuple(line.split(': ', 1)) for line in head.splitlines()]
        expected = [('Name', table['name']), ('Version', project['version']), ('Summary', table['description']),
                    ('License', table['license']['text']), ('Requires-Python', table['requires-python']),
                    ('Description-Content-Type', 'text/markdown'), ('Home-page', table['urls']['Homepage']),
                    ('Author', ', '.join(person['name'] for person in table['authors']))]
        expected += [('Classifier', classifier) for classifier in table['classifiers']]
        expected += [('Project-URL', '%s, %s' % item) for item in table['urls'].items()]
        for field in expected:
            self.assertIn(field, fields)
        self.assertEqual(description, read_source(table['readme']))

    def test_the_dynamic_version_is_the_cmake_projects(self):
        self.assertIn('project(settings VERSION %s ' % settings_config.project()['version'],
                      read_source('CMakeLists.txt'))

    def test_a_key_that_no_field_is_written_for_stops_the_build(self):
        with source_tree({'pyproject.toml': '[project]\nname = "x"\ndependencies = ["y"]\n'}), \
                self.assertRaisesRegex(settings_config.BuildError, 'dependencies'):
            settings_config.project()

    def test_dist_info_holds_top_level_and_the_license(self):
        files = dict(settings_wheel.dist_info_files(settings_config.project()))
        self.assertEqual(files['top_level.txt'], b'settings\n')
        self.assertEqual(files['LICENSE'], read_source('LICENSE').encode('utf-8'))


class ConfigSettingsTest(unittest.TestCase):
    """-C options and CMAKE_ARGS become the CMake build's options."""
    def test_options_understood(self):
        Options = settings_config.BuildOptions
        cases = [({}, '', Options('Release', [], True)),
                 ({'cmake.define.SETTINGS_WERROR': 'ON'}, '', Options('Release', ['-DSETTINGS_WERROR=ON'], True)),
                 ({'cmake.define.LIST': ['a', 'b']}, '', Options('Release', ['-DLIST=a;b'], True)),
                 ({'cmake.build-type': 'RelWithDebInfo', 'install.strip': 'false'}, '',
                  Options('RelWithDebInfo', [], False)),
                 ({'cmake.args': '-GNinja;-DX=1'}, '', Options('Release', ['-GNinja', '-DX=1'], True)),
                 # The environment's first, so that -C wins.
                 ({'cmake.define.X': '2'}, "-DX=1 '-DY=a b'", Options('Release', ['-DX=1', '-DY=a b', '-DX=2'], True))]
        for config, environment, expected in cases:
            with mock.patch.dict(os.environ, {'CMAKE_ARGS': environment}):
                self.assertEqual(settings_config.cmake_options(config), expected, config)

    def test_the_wheels_build_is_configured_with_them_after_its_own(self):
        commands = []

        def configure_only(command, env=None):
            commands.append(command)
            raise settings_config.BuildError('configured')

        config = {'cmake.define.SETTINGS_WERROR': 'ON', 'cmake.build-type': 'Debug'}
        with mock.patch.object(settings_wheel, '_run', configure_only), \
                mock.patch.dict(os.environ, {'CMAKE_ARGS': '-DSETTINGS_TESTS=ON'}), \
                self.assertRaisesRegex(settings_config.BuildError, 'configured'):
            settings_build.build_wheel(tempfile.gettempdir(), config)
        configure = commands[0]
        self.assertIn('-DCMAKE_BUILD_TYPE=Debug', configure)
        self.assertLess(configure.index('-DSETTINGS_TESTS=OFF'), configure.index('-DSETTINGS_TESTS=ON'))
        self.assertLess(configure.index('-DSETTINGS_TESTS=ON'), configure.index('-DSETTINGS_WERROR=ON'))

    def test_any_other_key_stops_each_hook_naming_the_keys_understood(self):
        hooks = [settings_build.get_requires_for_build_wheel, settings_build.get_requires_for_build_sdist,
                 lambda config: settings_build.build_wheel(tempfile.gettempdir(), config),
                 lambda config: settings_build.build_sdist(tempfile.gettempdir(), config)]
        for config in ({'bogus': '1'}, {'cmake.define.': 'x'}, {'install.strip': 'maybe'}):
            for hook in hooks:
                with self.assertRaises(settings_config.BuildError) as raised:
                    hook(config)
                self.assertIn(repr(list(config)[0]), str(raised.exception))
                self.assertIn(settings_config.CONFIG_KEYS, str(raised.exception))


class MessagesTest(unittest.TestCase):
    """What stops a build says what to do instead."""
    def test_no_editable_install_but_a_rebuild_and_reinstall(self):
        with self.assertRaisesRegex(settings_config.BuildError, '^no editable install: .* Rebuild and reinstall'):
            settings_build.build_editable(tempfile.gettempdir())

    def test_missing_headers_name_the_package_to_install(self):
        empty = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, empty)
        paths = settings_wheel.sysconfig.get_paths
        no_headers = mock.patch.object(settings_wheel.sysconfig, 'get_paths',
                                       lambda *args, **kwargs: dict(paths(*args, **kwargs), include=empty))
        with no_headers, self.assertRaisesRegex(settings_config.BuildError,
                                                'apt-get install python%d.%d-dev' % sys.version_info[:2]):
            settings_build.build_wheel(tempfile.gettempdir())


class WheelTagsTest(unittest.TestCase):
    """Each interpreter's tags are among those pip accepts there."""
    LINUX = {'version': (3, 11), 'abiflags': '', 'gil_disabled': False, 'bits': 64, 'generator': ''}
    WINDOWS = dict(LINUX, abiflags=None, machine='AMD64')
    MAC_ARM64 = ['-DCMAKE_OSX_ARCHITECTURES=arm64', '-DCMAKE_OSX_DEPLOYMENT_TARGET=11.0']
    # What an interpreter says; its ABI and platform tags, and CMake's options.
    CASES = [
        (dict(LINUX, platform='linux-x86_64', machine='x86_64'), 'cp311', 'linux_x86_64', []),
        # A 32-bit userland on a 64-bit kernel, whose machine the platform names.
        (dict(LINUX, platform='linux-x86_64', machine='x86_64', bits=32), 'cp311', 'linux_i686', []),
        (dict(LINUX, platform='linux-aarch64', machine='aarch64', bits=32), 'cp311', 'linux_armv7l', []),
        (dict(LINUX, version=(3, 7), abiflags='m', platform='linux-x86_64', machine='x86_64'), 'cp37m',
         'linux_x86_64', []),
        (dict(LINUX, version=(3, 13), abiflags='t', platform='linux-x86_64', machine='x86_64'), 'cp313t',
         'linux_x86_64', []),
        (dict(LINUX, platform='macosx-14.4-arm64', machine='arm64'), 'cp311', 'macosx_14_0_arm64',
         ['-DCMAKE_OSX_ARCHITECTURES=arm64', '-DCMAKE_OSX_DEPLOYMENT_TARGET=14.0']),
        (dict(LINUX, platform='macosx-11-arm64', machine='arm64'), 'cp311', 'macosx_11_0_arm64', MAC_ARM64),
        (dict(LINUX, platform='macosx-10.15-x86_64', machine='x86_64'), 'cp311', 'macosx_10_15_x86_64',
         ['-DCMAKE_OSX_ARCHITECTURES=x86_64', '-DCMAKE_OSX_DEPLOYMENT_TARGET=10.15']),
        # python.org's universal2 interpreters: the machine's architecture alone.
        (dict(LINUX, platform='macosx-10.9-universal2', machine='arm64'), 'cp311', 'macosx_11_0_arm64', MAC_ARM64),
        (dict(LINUX, platform='macosx-10.9-universal2', machine='x86_64'), 'cp311', 'macosx_10_9_x86_64',
         ['-DCMAKE_OSX_ARCHITECTURES=x86_64', '-DCMAKE_OSX_DEPLOYMENT_TARGET=10.9']),
        (dict(WINDOWS, platform='win-amd64'), 'cp311', 'win_amd64', ['-A', 'x64']),
        (dict(WINDOWS, platform='win32', bits=32), 'cp311', 'win32', ['-A', 'Win32']),
        (dict(WINDOWS, platform='win-arm64', machine='ARM64'), 'cp311', 'win_arm64', ['-A', 'ARM64']),
        (dict(WINDOWS, platform='win-amd64', generator='Ninja'), 'cp311', 'win_amd64', []),
        (dict(WINDOWS, version=(3, 13), platform='win-amd64', gil_disabled=True), 'cp313t', 'win_amd64',
         ['-A', 'x64']),
    ]

    @staticmethod
    def accepted(facts):
        """The tags pip accepts in the interpreter of FACTS, as packaging.tags
        gives them there (on the oldest macOS the interpreter runs on: its
        own version, 11 at least on arm64)."""
        config = {'WITH_PYMALLOC': 'm' in (facts['abiflags'] or ''), 'Py_DEBUG': False}
        with mock.patch.object(tags.sysconfig, 'get_platform', return_value=facts['platform']), \
                mock.patch.object(tags.sysconfig, 'get_config_var', side_effect=config.get):
            mac = re.match(r'macosx-([0-9]+)(?:\.([0-9]+))?', facts['platform'])
            if mac:
                oldest = (11, 0) if facts['machine'] == 'arm64' else (10, 0)
                version = max((int(mac.group(1)), int(mac.group(2) or 0)), oldest)
                platforms = tags.mac_platforms(version, facts['machine'])
            elif facts['platform'].startswith('linux-'):
                platforms = tags._linux_platforms(facts['bits'] == 32)
            else:
                platforms = tags._generic_platforms()
            abis = tags._cpython_abis(facts['version'])
            # Debian's packaging 23 predates free-threaded builds; pip's newer
            # one reads Py_GIL_DISABLED and adds their t.
            if facts['gil_disabled'] or facts['abiflags'] == 't':
                abis = [abi + 't' for abi in abis]
            return set(str(tag) for tag in tags.cpython_tags(facts['version'], abis, list(platforms)))

    def test_tags_pip_accepts_and_cmake_options_for_each_platform(self):
        for facts, abi, plain, options in self.CASES:
            interpreter, got_abi, got_plain, got_options = settings_tags.wheel_tags(facts)
            self.assertEqual((got_abi, got_plain, got_options), (abi, plain, options), facts)
            tag = '-'.join((interpreter, got_abi, got_plain))
            self.assertTrue(tag in self.accepted(facts), '%s: %s is not accepted there' % (facts, tag))

    def test_a_cross_built_module_is_tagged_for_the_python_it_was_built_for(self):
        # The backend runs in this machine's Python 3.11; the module is built
        # for a root's, whose file name says which.
        host = ('cp311', 'cp311')
        for module, expected in [('settings.cpython-313-aarch64-linux-gnu.so', ('cp313', 'cp313')),
                                 ('settings.cpython-313t-x86_64-linux-gnu.so', ('cp313', 'cp313t')),
                                 ('settings.cpython-37m-i386-linux-gnu.so', ('cp37', 'cp37m')),
                                 ('settings.cpython-312-darwin.so', ('cp312', 'cp312')),
                                 ('settings.cp313t-win_amd64.pyd', ('cp313', 'cp313t')),
                                 ('settings.cpython-311-x86_64-linux-gnu.so', host),
                                 ('settings.so', host), ('settings.pyd', host)]:
            self.assertEqual(settings_tags.module_tags(module, *host), expected, module)

    def test_this_interpreters_tag_is_one_its_packaging_accepts(self):
        interpreter, abi, plain, _ = settings_tags.wheel_tags(settings_tags.interpreter_facts())
        self.assertIn('-'.join((interpreter, abi, plain)), set(str(tag) for tag in tags.sys_tags()))


def readelf_needs(path):
    """What readelf reads of PATH, in the shape of read_needs: the needed
    libraries, the versions needed of each (the loader's left out), the
    undefined dynamic symbols that are not weak, whether it is static (no
    interpreter, no library) and the newest Linux kernel its notes name."""
    shown = subprocess.check_output(['readelf', '-h', '-l', '-d', '-V', '--dyn-syms', '-n', '--wide', path]).decode()
    machine = re.search(r'Machine:\s+(.*)', shown).group(1).strip()
    libraries = re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', shown)
    versions, library = [], None
    for line in shown.splitlines():
        found = re.search(r'File: (\S+)|Name: (\S+)\s+Flags', line)
        if found and found.group(1):
            library = found.group(1)
        elif found and 'Version needs' not in line and not library.startswith('ld-'):
            versions.append(found.group(2))
    symbols = set(fields[7].split('@')[0] for fields in (line.split() for line in shown.splitlines())
                  if len(fields) >= 8 and fields[6] == 'UND' and fields[4] == 'GLOBAL')
    static = not libraries and 'Requesting program interpreter' not in shown
    kernels = [tuple(int(part) for part in found)
               for found in re.findall(r'OS: Linux, ABI: (\d+)\.(\d+)\.(\d+)', shown)]
    return (machine, [name for name in libraries if not name.startswith('ld-')], versions, symbols, static,
            max(kernels) if kernels else None)


def write_elf(work, name, **needs):
    """An ELF fixture of NEEDS (elf_fixture.make_elf's) in WORK, by path."""
    path = os.path.join(work, name)
    with open(path, 'wb') as out:
        out.write(elf_fixture.make_elf(**needs))
    return path


class ElfNeedsTest(unittest.TestCase):
    """The ELF reader reads what readelf reads, of any class and byte order;
    a damaged file stops it with an error that names the file."""
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def test_reads_what_readelf_reads(self):
        needs = dict(needed=['libc.so.6', 'libstdc++.so.6', 'ld-linux-x86-64.so.2'],
                     versions=[('libc.so.6', ['GLIBC_2.2.5', 'GLIBC_2.34']), ('ld-linux-x86-64.so.2', ['GLIBC_2.3']),
                               ('libstdc++.so.6', ['GLIBCXX_3.4.29'])],
                     symbols=[('getentropy', False), ('__cxa_thread_atexit_impl', True)],
                     # After a note of another owner, whose name is padded (Go's build ID).
                     notes=[('Go', 4, [1, 2, 3]), elf_fixture.abi_tag('3.2.0')])
        # Each class and byte order; the machine's name by both.
        fixtures = [(True, '<', 62, 'x86_64'), (False, '<', 3, 'i686'), (True, '>', 21, 'ppc64'),
                    (True, '<', 21, 'ppc64le'), (False, '>', 40, 'armv7l')]
        files = [(write_elf(self.work, arch, wide=wide, order=order, machine=machine, **needs), arch)
                 for wide, order, machine, arch in fixtures]
        # A program linked dynamically, and static ones: no library, no interpreter.
        files += [(write_elf(self.work, 'program', interpreter='/lib64/ld-linux-x86-64.so.2', **needs), 'x86_64'),
                  (write_elf(self.work, 'static', notes=needs['notes']), 'x86_64'),
                  (write_elf(self.work, 'static32', wide=False, order='>', machine=40, notes=needs['notes']), 'armv7l')]
        # Binaries as the linker makes them, and a static program where the
        # build links the report so.
        files += [(os.environ[name], platform.machine()) for name in
                  ('SETTINGS_MODULE_FILE', 'SETTINGS_NEW_GLIBC', 'SETTINGS_CXX_RUNTIME')]
        if os.environ.get('SETTINGS_STATIC_PROGRAM'):
            files.append((os.environ['SETTINGS_STATIC_PROGRAM'], platform.machine()))
        for path, arch in files:
            read = settings_manylinux.read_needs(path)
            self.assertEqual(tuple(read), (arch,) + readelf_needs(path)[1:], path)

    def test_a_damaged_file_is_an_error_naming_it(self):
        whole = elf_fixture.make_elf(needed=['libc.so.6'], versions=[('libc.so.6', ['GLIBC_2.2.5'])],
                                     notes=[elf_fixture.abi_tag('3.2.0')])
        section_headers = struct.unpack_from('<Q', whole, 40)[0]
        note = whole.index(b'GNU\0') - 12
        cases = [(b'MZ' + whole[2:], 'no ELF file'), (whole[:6] + b'\x03' + whole[7:], None),
                 (whole[:4] + b'\x03' + whole[5:], 'class or byte order'), (whole[:40], 'cut short'),
                 (whole[:section_headers + 100], 'cut short'),
                 (whole[:section_headers + 2 * 64 + 24] + struct.pack('<Q', len(whole)) +
                  whole[section_headers + 2 * 64 + 32:], 'outside its string table'),
                 (whole[:60] + b'\0\0' + whole[62:], 'no section headers'),
                 (whole[:note + 4] + struct.pack('<I', 0x100) + whole[note + 8:], 'note past the end of its segment')]
        for data, message in cases:
            path = os.path.join(self.work, 'damaged.so')
            with open(path, 'wb') as out:
                out.write(data)
            if message is None:  # an ELF version byte no one checks
                self.assertEqual(settings_manylinux.read_needs(path).libraries, ['libc.so.6'])
                continue
            with self.assertRaises(settings_manylinux.ElfError, msg=message) as raised:
                settings_manylinux.read_needs(path)
            self.assertIn(path, str(raised.exception))
            self.assertIn(message, str(raised.exception))
            # The wheel is then plain linux_, and the build says why.
            with mock.patch.object(sys, 'stderr', io.StringIO()) as said:
                self.assertEqual(settings_tags.platform_tag(PLAIN, [path]), PLAIN)
            self.assertIn(message, said.getvalue())


class PlatformTagTest(unittest.TestCase):
    """The tag is the oldest policy's that holds every binary of the wheel."""
    LIBC = ['libc.so.6']
    REPORT = dict(needed=['libstdc++.so.6', 'libgcc_s.so.1', 'libc.so.6'],
                  versions=[('libstdc++.so.6', ['CXXABI_1.3.9', 'GLIBCXX_3.4.29']), ('libgcc_s.so.1', ['GCC_3.0']),
                            ('libc.so.6', ['GLIBC_2.2.5', 'GLIBC_2.34'])])

    @staticmethod
    def libc(*versions, **more):
        return dict(needed=['libc.so.6'], versions=[('libc.so.6', list(versions))], **more)

    @staticmethod
    def static(kernel, **more):
        """A static program whose C library stops on a kernel older than
        KERNEL."""
        return dict(notes=[elf_fixture.abi_tag(kernel)], **more)

    # The platform's architecture, each binary's needs, and the tag.
    CASES = [
        ('x86_64', [libc.__func__('GLIBC_2.2.5', 'GLIBC_2.4')], 'manylinux_2_5_x86_64.manylinux1_x86_64'),
        ('i686', [libc.__func__('GLIBC_2.0', 'GLIBC_2.1.3', machine=3, wide=False)],
         'manylinux_2_5_i686.manylinux1_i686'),
        ('x86_64', [libc.__func__('GLIBC_2.12')], 'manylinux_2_12_x86_64.manylinux2010_x86_64'),
        ('x86_64', [libc.__func__('GLIBC_2.17')], 'manylinux_2_17_x86_64.manylinux2014_x86_64'),
        # No policy older than manylinux2014 has these architectures;
        # aarch64's allows glibc 2.18.
        ('aarch64', [libc.__func__('GLIBC_2.17', machine=183)], 'manylinux_2_17_aarch64.manylinux2014_aarch64'),
        ('aarch64', [libc.__func__('GLIBC_2.18', machine=183)], 'manylinux_2_17_aarch64.manylinux2014_aarch64'),
        ('armv7l', [libc.__func__('GLIBC_2.4', machine=40, wide=False)], 'manylinux_2_17_armv7l.manylinux2014_armv7l'),
        ('ppc64', [libc.__func__('GLIBC_2.3', machine=21, order='>')], 'manylinux_2_17_ppc64.manylinux2014_ppc64'),
        ('riscv64', [libc.__func__('GLIBC_2.27', machine=243)], 'manylinux_2_31_riscv64'),
        ('x86_64', [libc.__func__('GLIBC_2.25')], 'manylinux_2_26_x86_64'),
        # The report as the C++ runtime of glibc 2.34 links it; one more
        # GLIBCXX_ version needs the next policy.
        ('x86_64', [REPORT], 'manylinux_2_34_x86_64'),
        ('x86_64', [dict(REPORT, versions=REPORT['versions'] + [('libstdc++.so.6', ['GLIBCXX_3.4.30'])])],
         'manylinux_2_35_x86_64'),
        # Each binary counts.
        ('x86_64', [libc.__func__('GLIBC_2.2.5'), REPORT], 'manylinux_2_34_x86_64'),
        # The loader's own versions and name bound nothing.
        ('x86_64', [dict(needed=['libc.so.6', 'ld-linux-x86-64.so.2'],
                         versions=[('libc.so.6', ['GLIBC_2.2.5']), ('ld-linux-x86-64.so.2', ['GLIBC_2.35'])])],
         'manylinux_2_5_x86_64.manylinux1_x86_64'),
        # A symbol the oldest C libraries lack, unless the reference is weak.
        ('x86_64', [libc.__func__('GLIBC_2.2.5', symbols=[('__cxa_thread_atexit_impl', False)])], 'manylinux_2_24_x86_64'),
        ('x86_64', [libc.__func__('GLIBC_2.2.5', symbols=[('__cxa_thread_atexit_impl', True)])],
         'manylinux_2_5_x86_64.manylinux1_x86_64'),
        # A static program runs only where the policy's reference system
        # runs the kernel its note names, or a newer one; without the note,
        # or with one for another system, it is as its symbols say.
        ('x86_64', [static.__func__('3.2.0')], 'manylinux_2_17_x86_64.manylinux2014_x86_64'),
        ('i686', [static.__func__('3.2.0', machine=3, wide=False)], 'manylinux_2_17_i686.manylinux2014_i686'),
        ('x86_64', [static.__func__('2.6.16')], 'manylinux_2_5_x86_64.manylinux1_x86_64'),
        ('x86_64', [static.__func__('2.6.32')], 'manylinux_2_12_x86_64.manylinux2010_x86_64'),
        ('x86_64', [static.__func__('3.10.1')], 'manylinux_2_24_x86_64'),
        ('aarch64', [static.__func__('3.7.0', machine=183)], 'manylinux_2_17_aarch64.manylinux2014_aarch64'),
        ('x86_64', [libc.__func__('GLIBC_2.2.5'), static.__func__('3.2.0')],
         'manylinux_2_17_x86_64.manylinux2014_x86_64'),
        ('x86_64', [dict()], 'manylinux_2_5_x86_64.manylinux1_x86_64'),
        ('x86_64', [dict(notes=[elf_fixture.abi_tag('10.0.0', system=3)])], 'manylinux_2_5_x86_64.manylinux1_x86_64'),
        # A binary linked dynamically runs on the system's own C library,
        # whatever its note says.
        ('x86_64', [libc.__func__('GLIBC_2.2.5', notes=[elf_fixture.abi_tag('3.2.0')])],
         'manylinux_2_5_x86_64.manylinux1_x86_64'),
        ('x86_64', [static.__func__('3.2.0', interpreter='/lib64/ld-linux-x86-64.so.2')],
         'manylinux_2_5_x86_64.manylinux1_x86_64'),
        # Versions that are no plain number, where a policy has them.
        ('x86_64', [dict(needed=['libstdc++.so.6'], versions=[('libstdc++.so.6', ['CXXABI_TM_1'])])],
         'manylinux_2_17_x86_64.manylinux2014_x86_64'),
        ('x86_64', [dict(needed=['libstdc++.so.6'], versions=[('libstdc++.so.6', ['CXXABI_FLOAT128'])])],
         'manylinux_2_24_x86_64'),
        ('x86_64', [libc.__func__('GLIBC_ABI_DT_RELR')], 'manylinux_2_36_x86_64'),
        # libatomic's versions: none at all in manylinux2014 on x86_64.
        ('x86_64', [dict(needed=['libatomic.so.1'], versions=[('libatomic.so.1', ['LIBATOMIC_1.0'])])],
         'manylinux_2_24_x86_64'),
        ('aarch64', [dict(machine=183, needed=['libatomic.so.1'], versions=[('libatomic.so.1', ['LIBATOMIC_1.0'])])],
         'manylinux_2_17_aarch64.manylinux2014_aarch64'),
        # What no policy holds.
        ('x86_64', [dict(needed=['libc.so.6', 'libssl.so.3'])], PLAIN_X86_64),
        ('x86_64', [dict(needed=['libz.so.1'])], PLAIN_X86_64),
        ('x86_64', [libc.__func__('GLIBC_PRIVATE')], PLAIN_X86_64),
        ('x86_64', [libc.__func__('GLIBC_2.99')], PLAIN_X86_64),
        ('x86_64', [static.__func__('99.0.0')], PLAIN_X86_64),
        ('x86_64', [libc.__func__('GLIBC_2.17', machine=183)], PLAIN_X86_64),
        ('aarch64', [libc.__func__('GLIBC_2.17')], 'linux_aarch64'),
    ]

    def test_the_oldest_policy_holding_every_binary(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        for arch, binaries, expected in self.CASES:
            paths = [write_elf(work, 'binary%d' % index, **needs) for index, needs in enumerate(binaries)]
            got = settings_manylinux.platform_tag(arch, [settings_manylinux.read_needs(path) for path in paths])
            self.assertEqual(got, expected, binaries)

    def test_a_wheel_by_its_binaries_and_by_their_symbols_alone(self):
        """What audit_wheel.sh holds against auditwheel, which reads no note."""
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        program = 'fwupdate_settings-1.0.0.data/scripts/settings-report'

        def wheel(platform_tag):
            path = os.path.join(work, 'fwupdate_settings-1.0.0-cp311-cp311-%s.whl' % platform_tag)
            with zipfile.ZipFile(path, 'w') as archive:
                archive.writestr('settings.so', elf_fixture.make_elf(**self.libc('GLIBC_2.2.5')))
                archive.writestr(program, elf_fixture.make_elf(**self.static('3.2.0')))
                archive.writestr('settings-stubs/__init__.pyi', 'DEBUG: bool\n')
            return path

        expected = ('manylinux_2_17_x86_64.manylinux2014_x86_64', 'manylinux_2_5_x86_64.manylinux1_x86_64',
                    [(program, (3, 2, 0))])
        for platform_tag in ('linux_x86_64', 'manylinux_2_17_x86_64.manylinux2014_x86_64'):
            self.assertEqual(settings_manylinux.wheel_tags(wheel(platform_tag)), expected, platform_tag)
        with self.assertRaisesRegex(settings_manylinux.ElfError, 'for no Linux architecture'):
            settings_manylinux.wheel_tags(wheel('macosx_11_0_arm64'))

    def test_legacy_names_are_those_pip_knows(self):
        legacy = dict(('%d.%d' % version, name) for version, name in _manylinux._LEGACY_MANYLINUX_MAP.items())
        self.assertEqual(dict((policy.glibc, policy.alias) for policy in settings_manylinux.POLICIES if policy.alias),
                         legacy)

    @unittest.skipUnless(os.environ.get('SETTINGS_AUDITWHEEL_POLICY'), 'no auditwheel policy file to compare with')
    def test_the_policies_are_auditwheels(self):
        with open(os.environ['SETTINGS_AUDITWHEEL_POLICY']) as source:
            theirs = [policy for policy in json.load(source) if policy['priority']]
        ours = settings_manylinux.POLICIES
        self.assertEqual([policy['name'] for policy in theirs],
                         ['manylinux_' + policy.glibc.replace('.', '_') for policy in ours])
        named = settings_manylinux.NAMED_VERSIONS
        for policy, mine in zip(theirs, ours):
            self.assertEqual(policy['aliases'], [mine.alias] if mine.alias else [], policy['name'])
            self.assertEqual(set(policy['lib_whitelist']) - {'libz.so.1'}, set(mine.libraries), policy['name'])
            self.assertEqual(set(policy['blacklist'].get('libc.so.6', [])), set(mine.lacks), policy['name'])
            self.assertEqual(sorted(policy['symbol_versions']), sorted(mine.bounds), policy['name'])
            for arch, runtimes in policy['symbol_versions'].items():
                where = '%s on %s' % (policy['name'], arch)
                for runtime, versions in runtimes.items():
                    if runtime == 'ZLIB':
                        continue
                    numbers = [version for version in versions if re.match(r'[0-9.]+$', version)]
                    newest = max(numbers, key=lambda text: [int(part) for part in text.split('.')]) \
                        if numbers else None
                    self.assertEqual(mine.bounds[arch][runtime], newest, '%s: %s' % (where, runtime))
                    others = set(runtime + '_' + version for version in versions if version not in numbers)
                    allowed = set(name for name, arches, oldest in named if name.startswith(runtime + '_')
                                  and arch in arches and settings_manylinux._version(mine.glibc) >=
                                  settings_manylinux._version(oldest))
                    self.assertEqual(allowed, others, '%s: %s' % (where, runtime))

    def test_other_platforms_keep_their_own_tag(self):
        self.assertEqual(settings_tags.platform_tag('macosx_11_0_arm64', [os.environ['SETTINGS_MODULE_FILE']]),
                         'macosx_11_0_arm64')

    def test_the_wheel_file_lists_each_tag_of_the_set(self):
        self.assertEqual(settings_tags.expanded_tags('cp311-cp311-manylinux_2_17_x86_64.manylinux2014_x86_64'),
                         ['cp311-cp311-manylinux_2_17_x86_64', 'cp311-cp311-manylinux2014_x86_64'])


class WheelTest(unittest.TestCase):
    def staged(self):
        """A folder of the wheel component's files, as the backend stages
        them, in a folder of its own: (that folder, the staging)."""
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        staging = os.path.join(work, 'staging')
        os.makedirs(os.path.join(staging, 'settings-stubs'))
        os.makedirs(os.path.join(staging, 'bin'))
        os.makedirs(os.path.join(staging, 'share', 'settings-report'))
        staged = (('settings.so', b'\x7fELF module'), ('settings-stubs/__init__.pyi', b'DEBUG: bool\n'),
                  ('bin/settings-report', b'\x7fELF program'), ('share/settings-report/schema.json', b'{}'))
        for name, data in staged:
            with open(os.path.join(staging, name), 'wb') as out:
                out.write(data)
        os.chmod(os.path.join(staging, 'bin/settings-report'), 0o755)
        return work, staging

    def test_a_wheel_or_sdist_whose_write_fails_leaves_nothing_behind(self):
        work, staging = self.staged()
        project = settings_config.project()
        refused = OSError(28, 'No space left on device')
        with mock.patch.object(settings_wheel, '_record_line', side_effect=refused):
            with self.assertRaises(OSError):
                settings_wheel.write_wheel(os.path.join(work, 'a.whl'), staging, 'cp311-cp311-' + PLAIN, project)
        with mock.patch.object(settings_sdist, '_source_files', return_value=['no-such-file']):
            with self.assertRaises(OSError):
                settings_build.build_sdist(work)
        self.assertEqual(sorted(os.listdir(work)), ['staging'])

    def test_record_lists_every_file_with_its_hash_and_size_and_itself_last(self):
        work, staging = self.staged()
        wheel = os.path.join(work, 'a.whl')
        project = settings_config.project()
        settings_wheel.write_wheel(wheel, staging, 'cp311-cp311-' + PLAIN, project)

        archive = zipfile.ZipFile(wheel)
        names = archive.namelist()
        # Regular files that anyone may read, as unzip would make them too;
        # scripts executable.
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
        data = '%s-%s.data/' % (settings_config.name_part(project), project['version'])
        self.assertEqual(archive.getinfo(data + 'scripts/settings-report').external_attr >> 16 & 0o755, 0o755)
        self.assertIn(data + 'data/share/settings-report/schema.json', names)
        metadata = archive.read(record_name.replace('RECORD', 'METADATA')).decode('utf-8')
        self.assertIn('Version: %s\n' % project['version'], metadata)
        self.assertIn('Tag: cp311-cp311-%s\n' % PLAIN, archive.read(record_name.replace('RECORD', 'WHEEL')).decode())


class DistInfoTest(unittest.TestCase):
    """The .dist-info of CMake's site-packages install."""
    def test_record_lists_what_each_python_installed_into_one_folder(self):
        site = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, site)
        os.makedirs(os.path.join(site, 'settings-stubs'))
        # Two Pythons' modules in one folder, each install naming its own.
        installs = [['settings.cpython-311-x86_64-linux-gnu.so', 'settings-stubs/__init__.pyi'],
                    ['settings.cpython-312-x86_64-linux-gnu.so', 'settings-stubs/__init__.pyi']]
        for files in installs:
            for name in files:
                with open(os.path.join(site, name), 'w') as out:
                    out.write(name)
            settings_wheel.write_dist_info(site, files)
        dist_info = settings_config.dist_info_name(settings_config.project())
        with open(os.path.join(site, dist_info, 'RECORD')) as record:
            rows = list(csv.reader(record))
        own = [dist_info + '/' + name for name in ('INSTALLER', 'LICENSE', 'METADATA', 'top_level.txt')]
        self.assertEqual(sorted(row[0] for row in rows[:-1]), sorted(set(installs[0] + installs[1] + own)))
        self.assertEqual(rows[-1], [dist_info + '/RECORD', '', ''])
        for path, digest, size in rows[:-1]:
            with open(os.path.join(site, path), 'rb') as source:
                self.assertEqual([path, digest, size], settings_wheel._record_line(path, source.read()))


class SdistTest(unittest.TestCase):
    SOURCE = ['CMakeLists.txt', 'pyproject.toml', 'README.md', 'build_backend/settings_build.py',
              'src/host/module.cpp']
    # What a developer's tree also holds: the repository's own files, and
    # what builds, pip and installs left there.
    LEFT = ['.github/workflows/modules.yml', 'build/CMakeCache.txt', 'out/CMakeCache.txt', 'out/install/settings.so',
            'dist/fwupdate_settings-1.0.0-cp311-cp311-linux_x86_64.whl', 'venv/pyvenv.cfg', 'venv/lib/site.py',
            'src/host/__pycache__/x.cpython-311.pyc']
    PYPROJECT = '[project]\nname = "fwupdate-settings"\ndynamic = ["version"]\ndescription = "d"\n' \
                'readme = "README.md"\nlicense = {text = "MIT"}\nrequires-python = ">=3.7"\n'

    def make_tree(self, tracked_only):
        """A tree of SOURCE, with LEFT untracked in a git checkout where
        tracked_only, else a plain folder."""
        tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tree)
        texts = {'CMakeLists.txt': 'project(settings VERSION 2.0.0)\n', 'pyproject.toml': self.PYPROJECT}
        for name in self.SOURCE + self.LEFT:
            os.makedirs(os.path.dirname(os.path.join(tree, name)) or tree, exist_ok=True)
            with open(os.path.join(tree, name), 'w') as out:
                out.write(texts.get(name, ''))
        if tracked_only:
            # A stray file only git can tell from a source.
            open(os.path.join(tree, 'settings.cpython-311-x86_64-linux-gnu.so'), 'w').close()
            subprocess.check_call(['git', 'init', '-q', tree])
            subprocess.check_call(['git', '-C', tree, 'add', '--'] + self.SOURCE + self.LEFT[:1])
            subprocess.check_call(['git', '-C', tree, '-c', 'user.name=x', '-c', 'user.email=x@example.net',
                                   'commit', '-q', '-m', 'x'], env=dict(os.environ, GIT_COMMITTER_DATE='@1700000000'))
        return tree

    def sdist_of(self, tree, environment=None):
        """The sdist's path, made from TREE."""
        out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, out)
        with mock.patch.object(settings_config, 'SOURCE', tree), mock.patch.dict(os.environ, environment or {}):
            return os.path.join(out, settings_build.build_sdist(out))

    def test_the_source_tree_alone_from_a_checkout_or_a_plain_tree(self):
        expected = sorted('fwupdate_settings-2.0.0/' + name for name in self.SOURCE + ['PKG-INFO'])
        for tracked_only in (True, False):
            with tarfile.open(self.sdist_of(self.make_tree(tracked_only))) as archive:
                self.assertEqual(sorted(archive.getnames()), expected, 'checkout' if tracked_only else 'plain')

    def test_the_same_bytes_from_another_clone_at_another_time(self):
        first, second = self.make_tree(True), self.make_tree(True)
        os.utime(os.path.join(second, 'README.md'), (1, 1))
        os.chmod(os.path.join(second, 'README.md'), 0o664)
        with open(self.sdist_of(first), 'rb') as one, open(self.sdist_of(second), 'rb') as other:
            self.assertEqual(one.read(), other.read())

    def test_entries_owned_by_no_one_at_the_time_given_or_committed(self):
        checkout = self.make_tree(True)
        cases = [({}, 1700000000), ({'SOURCE_DATE_EPOCH': '1600000000'}, 1600000000)]
        for environment, when in cases:
            sdist = self.sdist_of(checkout, environment)
            with open(sdist, 'rb') as raw:
                self.assertEqual(raw.read(8)[4:], b'\0\0\0\0', 'gzip time')  # bytes 4 to 8 of the header
            with tarfile.open(sdist) as archive:
                for info in archive.getmembers():
                    self.assertEqual((info.uid, info.gid, info.uname, info.gname, info.mtime), (0, 0, '', '', when),
                                     info.name)
        with self.assertRaisesRegex(settings_config.BuildError, 'SOURCE_DATE_EPOCH'):
            self.sdist_of(checkout, {'SOURCE_DATE_EPOCH': 'yesterday'})

    def test_an_unpacked_sdist_makes_the_same_sdist_with_one_pkg_info(self):
        sdist = self.sdist_of(self.make_tree(True))
        unpacked = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, unpacked)
        with tarfile.open(sdist) as archive:
            archive.extractall(unpacked)
        again = self.sdist_of(os.path.join(unpacked, 'fwupdate_settings-2.0.0'))
        with tarfile.open(again) as archive:
            self.assertEqual(archive.getnames().count('fwupdate_settings-2.0.0/PKG-INFO'), 1)
        with open(sdist, 'rb') as one, open(again, 'rb') as other:
            self.assertEqual(one.read(), other.read())


if __name__ == '__main__':
    unittest.main()

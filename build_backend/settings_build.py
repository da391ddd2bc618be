"""The PEP 517 backend that pip builds the module with: the project's one
CMake build, configured for the interpreter that runs this backend, installs
its `wheel` component into a staging folder, and the wheel is that folder
with its .dist-info. The standard library alone: nothing is installed to
build (no index is needed).

The metadata is the [project] table of pyproject.toml; the version, which
that table leaves dynamic, is the project()'s in CMakeLists.txt."""
import base64
import collections
import contextlib
import csv
import gzip
import hashlib
import io
import os
import platform
import re
import shlex
import shutil
import struct
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

import settings_manylinux

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The module a wheel installs, for top_level.txt.
TOP_LEVEL = 'settings'
# Where the wheel component puts settings-report's program (cmake/Report.cmake),
# which is the wheel's script itself.
REPORT_PROGRAM = 'bin/settings-report'
# The staging's folders that are the wheel's .data: its scripts (bin/, which
# pip installs into the scheme's scripts folder as they are, binaries too)
# and its data (share/, under the scheme's prefix), where settings-report
# finds its probe from its own place (BINDIR/../DATADIR/settings-report).
DATA_FOLDERS = (('bin/', 'scripts/'), ('share/', 'data/share/'))


class BuildError(Exception):
    pass


# pyproject.toml, read without tomllib where the Python has none (before
# 3.11): the part of TOML the file is written in.

class _TomlReader(object):
    """Tables ([a.b]), keys (bare, quoted or dotted), and values that are
    strings (basic or literal, on one line), integers, booleans, arrays and
    inline tables. Anything else is an error that names its line."""
    BARE_KEY = re.compile(r'[A-Za-z0-9_-]+')
    # An integer is a whole word: 1.5, 1e3 and dates are not read here.
    WORD = re.compile(r'true|false|[+-]?[0-9]+(?![0-9A-Za-z_.:-])')
    ESCAPES = {'b': '\b', 't': '\t', 'n': '\n', 'f': '\f', 'r': '\r', '"': '"', '\\': '\\'}

    def __init__(self, text):
        self.text = text
        self.at = 0

    def fail(self, what):
        raise BuildError('pyproject.toml, line %d: %s' % (self.text.count('\n', 0, self.at) + 1, what))

    def skip(self, newlines):
        """Past blanks and comments, and past line ends where newlines."""
        while self.at < len(self.text):
            char = self.text[self.at]
            if char == '#':
                end = self.text.find('\n', self.at)
                self.at = len(self.text) if end < 0 else end
            elif char in ' \t' or (newlines and char in '\r\n'):
                self.at += 1
            else:
                return

    def peek(self):
        return self.text[self.at:self.at + 1]

    def expect(self, char):
        if self.peek() != char:
            self.fail('%r expected' % char)
        self.at += 1

    def end_of_line(self):
        self.skip(False)
        if self.peek() not in ('', '\n', '\r'):
            self.fail('a line end expected')

    def string(self):
        quote = self.peek()
        self.at += 1
        out = []
        while True:
            char = self.peek()
            if char in ('', '\n'):
                self.fail('a string without its end')
            self.at += 1
            if char == quote:
                return ''.join(out)
            if char == '\\' and quote == '"':
                escape = self.peek()
                self.at += 1
                if escape in ('u', 'U'):
                    digits = self.text[self.at:self.at + (4 if escape == 'u' else 8)]
                    if not re.match(r'[0-9A-Fa-f]+$', digits) or len(digits) != (4 if escape == 'u' else 8):
                        self.fail('a bad \\%s escape' % escape)
                    self.at += len(digits)
                    char = chr(int(digits, 16))
                elif escape in self.ESCAPES:
                    char = self.ESCAPES[escape]
                else:
                    self.fail('an unknown escape \\%s' % escape)
            out.append(char)

    def key(self):
        """A dotted key, as its parts."""
        parts = []
        while True:
            self.skip(False)
            if self.peek() in ('"', "'"):
                parts.append(self.string())
            else:
                bare = self.BARE_KEY.match(self.text, self.at)
                if not bare:
                    self.fail('a key expected')
                parts.append(bare.group())
                self.at = bare.end()
            self.skip(False)
            if self.peek() != '.':
                return parts
            self.at += 1

    def value(self):
        char = self.peek()
        if char in ('"', "'"):
            if self.text.startswith(char * 3, self.at):
                self.fail('multi-line strings are not read here')
            return self.string()
        if char == '[':
            self.at += 1
            items = []
            while True:
                self.skip(True)
                if self.peek() == ']':
                    self.at += 1
                    return items
                items.append(self.value())
                self.skip(True)
                if self.peek() == ',':
                    self.at += 1
                elif self.peek() != ']':
                    self.fail("',' or ']' expected")
        if char == '{':
            self.at += 1
            table = {}
            self.skip(False)
            if self.peek() == '}':
                self.at += 1
                return table
            while True:
                self.assign(table)
                self.skip(False)
                if self.peek() == '}':
                    self.at += 1
                    return table
                self.expect(',')
        word = self.WORD.match(self.text, self.at)
        if not word:
            self.fail('a string, integer, boolean, array or inline table expected')
        self.at = word.end()
        return {'true': True, 'false': False}[word.group()] if word.group() in ('true', 'false') \
            else int(word.group())

    def table_at(self, root, parts):
        table = root
        for part in parts:
            table = table.setdefault(part, {})
            if not isinstance(table, dict):
                self.fail('%s is no table' % '.'.join(parts))
        return table

    def assign(self, table):
        parts = self.key()
        self.expect('=')
        self.skip(False)
        value = self.value()
        owner = self.table_at(table, parts[:-1])
        if parts[-1] in owner:
            self.fail('%s is given twice' % '.'.join(parts))
        owner[parts[-1]] = value

    def document(self):
        root, seen = {}, set()
        table = root
        while True:
            self.skip(True)
            if not self.peek():
                return root
            if self.peek() == '[':
                self.at += 1
                if self.peek() == '[':
                    self.fail('arrays of tables are not read here')
                parts = self.key()
                self.expect(']')
                if tuple(parts) in seen:
                    self.fail('[%s] is given twice' % '.'.join(parts))
                seen.add(tuple(parts))
                table = self.table_at(root, parts)
            else:
                self.assign(table)
            self.end_of_line()


def _read_toml(text):
    try:
        import tomllib
    except ImportError:
        return _TomlReader(text).document()
    return tomllib.loads(text)


# The metadata.

def _cmake_version():
    """The version of the project() in CMakeLists.txt."""
    with open(os.path.join(SOURCE, 'CMakeLists.txt')) as source:
        text = source.read()
    call = re.search(r'^project\(\s*settings\b([^)]*)\)', text, re.MULTILINE)
    version = call and re.search(r'\bVERSION\s+([0-9]+(?:\.[0-9]+)*)', call.group(1))
    if not version:
        raise BuildError('CMakeLists.txt has no project(settings VERSION ...)')
    return version.group(1)


def _pyproject():
    with io.open(os.path.join(SOURCE, 'pyproject.toml'), encoding='utf-8') as source:
        return _read_toml(source.read())


# The [project] keys this backend writes metadata for; any other stops the
# build rather than be left out of the metadata unseen.
PROJECT_KEYS = ('name', 'version', 'dynamic', 'description', 'readme', 'license', 'authors', 'requires-python',
                'classifiers', 'urls')


def _project():
    """pyproject.toml's [project] table, its version filled in."""
    project = dict(_pyproject().get('project') or {})
    unknown = sorted(set(project) - set(PROJECT_KEYS))
    if unknown:
        raise BuildError('pyproject.toml: [project] has %s, which this backend writes no metadata for'
                         % ', '.join(unknown))
    for field in ('name', 'description', 'readme', 'requires-python', 'license'):
        if field not in project:
            raise BuildError('pyproject.toml: [project] has no %s' % field)
    if 'version' not in project:
        if 'version' not in project.get('dynamic', []):
            raise BuildError('pyproject.toml: [project] has neither a version nor "version" in dynamic')
        project['version'] = _cmake_version()
    return project


def _name_part(project):
    """The distribution's name as file names carry it."""
    return re.sub(r'[-_.]+', '_', project['name']).lower()


def _readme(project):
    """The long description and its content type: a file's (a .md file is
    Markdown), or a table's text or file with its content-type."""
    readme = project['readme']
    if not isinstance(readme, dict):
        readme = {'file': readme}
        if readme['file'].lower().endswith('.md'):
            readme['content-type'] = 'text/markdown'
    if 'content-type' not in readme:
        raise BuildError('pyproject.toml: the readme has no content-type')
    if 'file' in readme:
        with io.open(os.path.join(SOURCE, readme['file']), encoding='utf-8') as source:
            return source.read(), readme['content-type']
    return readme['text'], readme['content-type']


def _metadata(project):
    """The core metadata (PKG-INFO, METADATA), the long description last."""
    if not isinstance(project['license'], dict) or 'text' not in project['license']:
        raise BuildError('pyproject.toml: the license is a text here ({text = "..."}); its files are '
                         '[tool.settings_build] license-files')
    description, content_type = _readme(project)
    urls = project.get('urls', {})
    authors = project.get('authors', [])
    fields = [('Metadata-Version', '2.1'), ('Name', project['name']), ('Version', project['version']),
              ('Summary', project['description'])]
    if 'Homepage' in urls:
        fields.append(('Home-page', urls['Homepage']))
    if authors:
        fields.append(('Author', ', '.join(person['name'] for person in authors)))
    fields.append(('License', project['license']['text']))
    fields += [('Project-URL', '%s, %s' % item) for item in sorted(urls.items())]
    fields += [('Classifier', classifier) for classifier in project.get('classifiers', [])]
    fields += [('Requires-Python', project['requires-python']), ('Description-Content-Type', content_type)]
    return ''.join('%s: %s\n' % field for field in fields) + '\n' + description


def _license_files():
    """The files of the license, carried into the .dist-info (the sdist
    holds them as sources)."""
    return _pyproject().get('tool', {}).get('settings_build', {}).get('license-files', [])


def _dist_info_name(project):
    return '%s-%s.dist-info' % (_name_part(project), project['version'])


# -C (--config-settings): the keys scikit-build-core's users know.

CONFIG_KEYS = ('cmake.define.NAME=VALUE, cmake.build-type=TYPE (Release), cmake.args=ARG;ARG... and '
               'install.strip=true|false (true)')
BuildOptions = collections.namedtuple('BuildOptions', 'build_type cmake_args strip')


def _cmake_options(config_settings):
    """The build's options: the configure options that the environment's
    CMAKE_ARGS (split as a shell would) and then config_settings give, in
    that order, so that -C wins. A key not understood stops the build."""
    build_type, options, strip = 'Release', shlex.split(os.environ.get('CMAKE_ARGS', '')), True
    unknown = []
    for key, value in (config_settings or {}).items():
        values = value if isinstance(value, list) else [value]
        if key == 'cmake.build-type':
            build_type = values[-1]
        elif key == 'cmake.args':
            options += [arg for given in values for arg in given.split(';') if arg]
        elif key.startswith('cmake.define.') and len(key) > len('cmake.define.'):
            options.append('-D%s=%s' % (key[len('cmake.define.'):], ';'.join(values)))
        elif key == 'install.strip' and values[-1].lower() in ('true', 'false'):
            strip = values[-1].lower() == 'true'
        else:
            unknown.append(key)
    if unknown:
        raise BuildError('-C/--config-settings %s not understood: the keys understood are %s'
                         % (', '.join(repr(key) for key in sorted(unknown)), CONFIG_KEYS))
    return BuildOptions(build_type, options, strip)


# The hooks without a build.

def get_requires_for_build_wheel(config_settings=None):
    _cmake_options(config_settings)
    return []


def get_requires_for_build_sdist(config_settings=None):
    _cmake_options(config_settings)
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _cmake_options(config_settings)
    project = _project()
    dist_info = os.path.join(metadata_directory, _dist_info_name(project))
    os.makedirs(dist_info)
    for name, data in _dist_info_files(project):
        with open(os.path.join(dist_info, name), 'wb') as out:
            out.write(data)
    return os.path.basename(dist_info)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    raise BuildError('no editable install: the module is a compiled file, so a change to the source reaches '
                     'it only when it is built again. Rebuild and reinstall instead: pip install --no-index .')


# The wheel.

def _run(command, env=None):
    """Runs a step of the build, its output the user's to see (on stderr, as
    pip shows a backend's output)."""
    sys.stderr.write('+ %s\n' % ' '.join(command))
    sys.stderr.flush()
    if subprocess.call(command, stdout=sys.stderr, env=env) != 0:
        raise BuildError('failed: %s' % ' '.join(command))


def _cmake():
    cmake = os.environ.get('CMAKE') or shutil.which('cmake')
    if not cmake:
        raise BuildError('building the module needs CMake 3.18 or newer on PATH (or named by CMAKE)')
    return cmake


def _interpreter_facts():
    """What the wheel's tags depend on, of the interpreter running this."""
    return {'version': sys.version_info[:2], 'abiflags': getattr(sys, 'abiflags', None),
            'gil_disabled': bool(sysconfig.get_config_var('Py_GIL_DISABLED')),
            'platform': sysconfig.get_platform(), 'machine': platform.machine(),
            'bits': struct.calcsize('P') * 8, 'generator': os.environ.get('CMAKE_GENERATOR', '')}


# Windows: CMake's Visual Studio platform (-A) for each interpreter's.
WINDOWS_ARCHITECTURES = {'win32': 'Win32', 'win-amd64': 'x64', 'win-arm64': 'ARM64'}
# Linux: a 32-bit interpreter on a 64-bit kernel, whose machine the platform names.
LINUX_32BIT_MACHINES = {'x86_64': 'i686', 'aarch64': 'armv7l'}


def wheel_tags(facts):
    """The wheel's interpreter, ABI and platform tags, as pip's tags for that
    interpreter (packaging.tags) hold them, and what CMake is told so that
    the module is built for that platform. The facts are the interpreter's
    (_interpreter_facts): version, abiflags (none on Windows), gil_disabled
    (a free-threaded build), platform (sysconfig.get_platform()), machine
    (platform.machine(): the kernel's on Linux, the hardware's on macOS),
    bits (of a pointer) and generator (CMAKE_GENERATOR, '' for CMake's
    default)."""
    version = '%d%d' % tuple(facts['version'])
    flags = facts['abiflags']
    if flags is None:
        flags = 't' if facts['gil_disabled'] else ''
    where, options = facts['platform'], []
    mac = re.match(r'macosx-([0-9]+)(?:\.([0-9]+))?(?:\.[0-9]+)?-(.*)$', where)
    if mac:
        # For this machine's architecture alone (not universal2, as a
        # python.org interpreter names its platform), and for the macOS the
        # interpreter supports; arm64 begins at 11. From 11 on, pip's tags
        # name each major version X as X_0.
        arch = facts['machine']
        major, minor = int(mac.group(1)), int(mac.group(2) or 0)
        if arch == 'arm64' and major < 11:
            major, minor = 11, 0
        if major >= 11:
            minor = 0
        options = ['-DCMAKE_OSX_ARCHITECTURES=' + arch, '-DCMAKE_OSX_DEPLOYMENT_TARGET=%d.%d' % (major, minor)]
        plain = 'macosx_%d_%d_%s' % (major, minor, arch)
    elif where.startswith('linux-'):
        machine = where[len('linux-'):]
        if facts['bits'] == 32:
            machine = LINUX_32BIT_MACHINES.get(machine, machine)
        plain = 'linux_' + machine
    else:
        # -A is for the Visual Studio generators alone (CMake's default there).
        generator = facts['generator']
        if where in WINDOWS_ARCHITECTURES and (not generator or generator.startswith('Visual Studio')):
            options = ['-A', WINDOWS_ARCHITECTURES[where]]
        plain = re.sub(r'[-. ]', '_', where)
    return 'cp' + version, 'cp' + version + flags, plain, options


def module_tags(module, interpreter, abi):
    """The interpreter and ABI tags of the module's file, as its name (the
    interpreter's EXT_SUFFIX) says them: settings.cpython-313t-x86_64-linux-gnu.so
    and settings.cp313t-win_amd64.pyd are cp313 and cp313t. That is the
    interpreter the module was built for, which a cross build's backend is
    not: the tags of the interpreter running the backend (interpreter, abi)
    stand only where the name says none."""
    named = re.match(r'settings\.(?:cpython-|cp)([0-9])([0-9]+)([a-z]*)[-.]', module)
    if not named:
        return interpreter, abi
    version = 'cp' + named.group(1) + named.group(2)
    return version, version + named.group(3)


def _platform_tag(plain, binaries):
    """A Linux wheel's tag as its binaries measure it (settings_manylinux),
    where the interpreter runs on glibc; else the plain tag of the
    platform."""
    if not plain.startswith('linux_') or platform.libc_ver()[0] != 'glibc':
        return plain
    try:
        needs = [settings_manylinux.read_needs(binary) for binary in binaries]
    except (OSError, settings_manylinux.ElfError) as error:
        sys.stderr.write('The wheel is tagged %s: %s\n' % (plain, error))
        return plain
    return settings_manylinux.platform_tag(plain[len('linux_'):], needs)


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
    return [path, 'sha256=' + digest, str(len(data))]


def _dist_info_files(project):
    """The .dist-info's files but WHEEL and RECORD, as (name, bytes)."""
    files = [('METADATA', _metadata(project).encode('utf-8')), ('top_level.txt', (TOP_LEVEL + '\n').encode('ascii'))]
    for license_file in _license_files():
        with open(os.path.join(SOURCE, license_file), 'rb') as source:
            files.append((os.path.basename(license_file), source.read()))
    return files


def _expanded_tags(tag):
    """Each tag of a compressed tag set (cp311-cp311-a.b: cp311-cp311-a and
    cp311-cp311-b), as the WHEEL file lists them."""
    interpreter, abi, platforms = tag.split('-')
    return ['-'.join((interpreter, abi, each)) for each in platforms.split('.')]


@contextlib.contextmanager
def _placed(path):
    """A file written under a temporary name beside path (the name given),
    moved to path once whole: a write that fails leaves nothing where pip,
    or anyone, looks for it."""
    folder, name = os.path.split(path)
    handle, temporary = tempfile.mkstemp(prefix='.' + name + '.', suffix='.part', dir=folder or '.')
    os.close(handle)
    try:
        os.chmod(temporary, 0o644)
        yield temporary
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _write_wheel(path, staging, tag, project):
    """The staged files and the .dist-info, RECORD last, as the wheel format
    has them. The staging's DATA_FOLDERS go into the .data folder."""
    dist_info = _dist_info_name(project)
    data_folder = '%s-%s.data/' % (_name_part(project), project['version'])

    def place(inside):
        for staged, kind in DATA_FOLDERS:
            if inside.startswith(staged):
                return data_folder + kind + inside[len(staged):]
        return inside

    files = []
    for folder, subfolders, names in os.walk(staging):
        subfolders.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            files.append((place(os.path.relpath(full, staging).replace(os.sep, '/')), full))
    wheel = ('Wheel-Version: 1.0\n'
             'Generator: settings_build (the in-tree backend)\n'
             'Root-Is-Purelib: false\n'
             + ''.join('Tag: %s\n' % each for each in _expanded_tags(tag)))
    extra = [(dist_info + '/' + name, data) for name, data in _dist_info_files(project)]
    extra.append((dist_info + '/WHEEL', wheel.encode('utf-8')))
    record = io.StringIO()
    rows = csv.writer(record, lineterminator='\n')

    def entry(name, mode):
        """A file's entry: a regular file of that mode, at a fixed time (the
        same files make the same wheel)."""
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = (mode & 0o777 | 0o100000) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        return info

    with _placed(path) as temporary, zipfile.ZipFile(temporary, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, full in files:
            with open(full, 'rb') as source:
                data = source.read()
            archive.writestr(entry(name, os.stat(full).st_mode), data)
            rows.writerow(_record_line(name, data))
        for name, data in extra:
            archive.writestr(entry(name, 0o644), data)
            rows.writerow(_record_line(name, data))
        rows.writerow([dist_info + '/RECORD', '', ''])
        archive.writestr(entry(dist_info + '/RECORD', 0o644), record.getvalue().encode('utf-8'))


def _check_headers():
    """The interpreter's headers, which the module is compiled against."""
    include = sysconfig.get_paths()['include']
    if not os.path.isfile(os.path.join(include, 'Python.h')):
        version = '%d.%d' % sys.version_info[:2]
        raise BuildError('the headers of this Python %s (%s) are not installed: %s has no Python.h. Install them '
                         '(Debian and Ubuntu: apt-get install python%s-dev; Fedora: dnf install python3-devel) '
                         'and run pip again.' % (version, sys.executable, include, version))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    options = _cmake_options(config_settings)
    project = _project()
    interpreter, abi, plain_platform, platform_options = wheel_tags(_interpreter_facts())
    _check_headers()
    work = tempfile.mkdtemp(prefix='settings-wheel-')
    try:
        build = os.path.join(work, 'build')
        staging = os.path.join(work, 'staging')
        cmake = _cmake()
        # The module for this interpreter, and settings-report where it can
        # be built; no tests.
        _run([cmake, '-S', SOURCE, '-B', build, '-DCMAKE_BUILD_TYPE=' + options.build_type,
              '-DSETTINGS_PYTHON_INTERPRETERS=' + sys.executable, '-DSETTINGS_TESTS=OFF']
             + platform_options + options.cmake_args)
        build_command = [cmake, '--build', build, '--config', options.build_type]
        if 'CMAKE_BUILD_PARALLEL_LEVEL' not in os.environ:
            build_command += ['--parallel', str(os.cpu_count() or 1)]
        _run(build_command)
        # Into the staging folder itself: a DESTDIR that the environment
        # holds (as a distribution's packaging may) would stage it elsewhere.
        install_env = dict(os.environ)
        install_env.pop('DESTDIR', None)
        _run([cmake, '--install', build, '--config', options.build_type, '--component', 'wheel', '--prefix', staging]
             + (['--strip'] if options.strip else []), env=install_env)
        modules = [name for name in os.listdir(staging) if name.startswith('settings.')]
        if len(modules) != 1 or not os.path.isfile(os.path.join(staging, 'settings-stubs', '__init__.pyi')):
            raise BuildError('the wheel component holds %s, not one module and settings-stubs' % sorted(modules))
        binaries = [os.path.join(staging, modules[0])]
        report = os.path.join(staging, REPORT_PROGRAM)
        if os.path.isfile(report):
            binaries.append(report)
        else:
            sys.stderr.write('The wheel has no settings-report: it is built on POSIX systems with nlohmann_json '
                             '(the configure step above says what is missing).\n')
        interpreter, abi = module_tags(modules[0], interpreter, abi)
        tag = '-'.join([interpreter, abi, _platform_tag(plain_platform, binaries)])
        name = '%s-%s-%s.whl' % (_name_part(project), project['version'], tag)
        _write_wheel(os.path.join(wheel_directory, name), staging, tag, project)
        return name
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The source distribution: the source tree as git would check it out (what
# CMake and this backend need to build from it), and PKG-INFO. The same
# files make the same bytes: every entry owned by 0 and at one time, that of
# SOURCE_DATE_EPOCH, else the last commit's, else (in an unpacked sdist)
# that of its PKG-INFO; the gzip header holds no time.

def _git(*args):
    """A git command's output in the source tree, where it is the top of a
    git work tree (not a folder inside another repository); None elsewhere,
    as in an unpacked sdist or where git is missing."""
    git = shutil.which('git')
    if not git:
        return None
    try:
        top = subprocess.check_output([git, '-C', SOURCE, 'rev-parse', '--show-toplevel'],
                                      stderr=subprocess.DEVNULL).decode('utf-8').strip()
        if os.path.realpath(top) != os.path.realpath(SOURCE):
            return None
        return subprocess.check_output([git, '-C', SOURCE] + list(args), stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None


def _git_files():
    """The files git tracks in the source tree; None where it is no git
    checkout."""
    listed = _git('ls-files', '-z')
    if listed is None:
        return None
    # A tracked file deleted from the tree is not part of it.
    return [os.path.normpath(path) for path in listed.decode('utf-8').split('\0')
            if path and os.path.lexists(os.path.join(SOURCE, path))]


def _walked_files():
    """The files of a tree that is no git checkout, less what no checkout
    has: build folders (any holding a CMakeCache.txt), venvs, the wheels
    pip wrote to dist/, caches, and an unpacked sdist's PKG-INFO (written
    anew)."""
    found = []
    for folder, subfolders, names in os.walk(SOURCE):
        at_top = folder == SOURCE
        subfolders[:] = sorted(name for name in subfolders if not (
            name == '__pycache__' or (at_top and name == 'dist') or
            any(os.path.exists(os.path.join(folder, name, mark)) for mark in ('CMakeCache.txt', 'pyvenv.cfg')) or
            (at_top and (name.startswith('.') or name.startswith('build') and name != 'build_backend'))))
        found.extend(os.path.relpath(os.path.join(folder, name), SOURCE) for name in sorted(names)
                     if not name.endswith('.pyc') and not (at_top and name == 'PKG-INFO'))
    return found


def _source_files():
    """The files of the source tree, less the repository's own (.git, the
    CI's files, the top's other dot-files)."""
    found = _git_files()
    if found is None:
        found = _walked_files()
    return sorted(path for path in found if not path.split(os.sep)[0].startswith('.'))


# The time an sdist's entries carry where nothing says one (1980-01-01, as
# the wheel's).
DEFAULT_SOURCE_TIME = 315532800


def _source_time():
    given = os.environ.get('SOURCE_DATE_EPOCH', '').strip()
    if given:
        try:
            return int(given)
        except ValueError:
            raise BuildError('SOURCE_DATE_EPOCH is %r, no whole number of seconds' % given)
    committed = _git('log', '-1', '--format=%ct')
    if committed and committed.strip():
        return int(committed.strip())
    pkg_info = os.path.join(SOURCE, 'PKG-INFO')
    if os.path.isfile(pkg_info):
        return int(os.stat(pkg_info).st_mtime)
    return DEFAULT_SOURCE_TIME


def build_sdist(sdist_directory, config_settings=None):
    _cmake_options(config_settings)
    project = _project()
    top = '%s-%s' % (_name_part(project), project['version'])
    name = top + '.tar.gz'
    when = _source_time()
    pkg_info = _metadata(project).encode('utf-8')

    def normal(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ''
        info.mtime = when
        info.mode = 0o755 if info.mode & 0o100 else 0o644
        return info

    with _placed(os.path.join(sdist_directory, name)) as temporary, open(temporary, 'wb') as out, \
            gzip.GzipFile(filename='', mode='wb', fileobj=out, mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode='w', format=tarfile.PAX_FORMAT) as archive:
        for path in _source_files():
            full = os.path.join(SOURCE, path)
            info = normal(archive.gettarinfo(full, arcname=top + '/' + path.replace(os.sep, '/')))
            if info.isreg():
                with open(full, 'rb') as source:
                    archive.addfile(info, source)
            else:
                archive.addfile(info)
        info = normal(tarfile.TarInfo(top + '/PKG-INFO'))
        info.size = len(pkg_info)
        archive.addfile(info, io.BytesIO(pkg_info))
    return name


# The .dist-info of an install that is no wheel's (CMake's site-packages
# component), so that pip lists and uninstalls it:
#   python settings_build.py dist-info SITE_PACKAGES FILE...
# FILE... are what the install put there (relative to SITE_PACKAGES). The
# files a RECORD there already lists and that are still there stay listed:
# the modules of several Pythons may share one folder.

def write_dist_info(site_packages, files):
    project = _project()
    dist_info = _dist_info_name(project)
    folder = os.path.join(site_packages, dist_info)
    record = os.path.join(folder, 'RECORD')
    listed = []
    if os.path.isfile(record):
        with io.open(record, encoding='utf-8', newline='') as rows:
            listed = [row[0] for row in csv.reader(rows) if row and not row[0].startswith(dist_info + '/')]
    if not os.path.isdir(folder):
        os.makedirs(folder)
    own = _dist_info_files(project) + [('INSTALLER', b'cmake\n')]
    for name, data in own:
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)
    out = io.StringIO()
    rows = csv.writer(out, lineterminator='\n')
    names = [path.replace(os.sep, '/') for path in files] + [dist_info + '/' + name for name, _ in own]
    for path in sorted(set(listed + names) - set([dist_info + '/RECORD'])):
        if os.path.isfile(os.path.join(site_packages, path)):
            with open(os.path.join(site_packages, path), 'rb') as source:
                rows.writerow(_record_line(path, source.read()))
    rows.writerow([dist_info + '/RECORD', '', ''])
    with io.open(record, 'w', encoding='utf-8', newline='') as written:
        written.write(out.getvalue())


if __name__ == '__main__':
    if len(sys.argv) < 3 or sys.argv[1] != 'dist-info':
        sys.exit('usage: %s dist-info SITE_PACKAGES FILE...' % sys.argv[0])
    try:
        write_dist_info(sys.argv[2], sys.argv[3:])
    except BuildError as error:
        sys.exit('%s: %s' % (sys.argv[0], error))

"""The PEP 517 backend that pip builds the module with: the project's one
CMake build, configured for the interpreter that runs this backend, installs
its `wheel` component into a staging folder, and the wheel is that folder
with its .dist-info. The standard library alone: nothing is installed to
build (no index is needed).

The version and summary are those of the `project()` in CMakeLists.txt."""
import base64
import csv
import hashlib
import io
import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

# The distribution's name; the module it installs is `settings`.
DISTRIBUTION = 'fwupdate-settings'
REQUIRES_PYTHON = '>=3.7'
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The oldest glibc a manylinux2014 wheel may ask for, and the libraries it
# may need besides the interpreter: this module needs the C library alone.
MANYLINUX2014_GLIBC = (2, 17)
MANYLINUX2014_ARCHES = ('x86_64', 'i686', 'aarch64', 'armv7l', 'ppc64', 'ppc64le', 's390x')


class BuildError(Exception):
    pass


def _project():
    """The version and description of the project() in CMakeLists.txt."""
    with open(os.path.join(SOURCE, 'CMakeLists.txt')) as source:
        text = source.read()
    call = re.search(r'^project\(\s*settings\b([^)]*)\)', text, re.MULTILINE)
    version = call and re.search(r'\bVERSION\s+([0-9]+(?:\.[0-9]+)*)', call.group(1))
    description = call and re.search(r'\bDESCRIPTION\s+"([^"]*)"', call.group(1))
    if not version:
        raise BuildError('CMakeLists.txt has no project(settings VERSION ...)')
    return version.group(1), description.group(1) if description else ''


def _name_part():
    """The distribution's name as file names carry it."""
    return re.sub(r'[-_.]+', '_', DISTRIBUTION).lower()


def _metadata():
    version, summary = _project()
    return ('Metadata-Version: 2.1\n'
            'Name: %s\n'
            'Version: %s\n'
            'Summary: %s\n'
            'Requires-Python: %s\n' % (DISTRIBUTION, version, summary, REQUIRES_PYTHON))


def _dist_info_name():
    return '%s-%s.dist-info' % (_name_part(), _project()[0])


# The hooks without a build.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = os.path.join(metadata_directory, _dist_info_name())
    os.makedirs(dist_info)
    with open(os.path.join(dist_info, 'METADATA'), 'w') as out:
        out.write(_metadata())
    return os.path.basename(dist_info)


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


def _tags():
    """The wheel's interpreter, ABI and platform tags, this interpreter's
    alone (the module is built against its headers), and what CMake is told
    to build for that platform."""
    if platform.python_implementation() != 'CPython':
        raise BuildError('the module is built for CPython alone, not %s' % platform.python_implementation())
    version = '%d%d' % sys.version_info[:2]
    abi = 'cp' + version + getattr(sys, 'abiflags', '')
    where = sysconfig.get_platform()
    options = []
    mac = re.match(r'macosx-([0-9]+)\.([0-9]+)-(.*)$', where)
    if mac:
        # The module is built for this machine's architecture alone (not
        # universal2, as a python.org interpreter names its platform), and
        # for the macOS the interpreter supports; arm64 begins at 11.0.
        arch = platform.machine()
        major, minor = int(mac.group(1)), int(mac.group(2))
        if arch == 'arm64' and major < 11:
            major, minor = 11, 0
        options = ['-DCMAKE_OSX_ARCHITECTURES=' + arch, '-DCMAKE_OSX_DEPLOYMENT_TARGET=%d.%d' % (major, minor)]
        where = 'macosx-%d.%d-%s' % (major, minor, arch)
    return 'cp' + version, abi, re.sub(r'[-.]', '_', where), options


def _glibc_versions_and_needs(module):
    """The GLIBC_ versions a module asks for and the libraries it needs, as
    readelf reads them; None where there is no readelf."""
    readelf = shutil.which('readelf')
    if not readelf:
        return None
    try:
        dynamic = subprocess.check_output([readelf, '-d', '-V', '--wide', module]).decode('utf-8', 'replace')
    except (OSError, subprocess.CalledProcessError):
        return None
    versions = set(tuple(int(part) for part in found.split('.'))
                   for found in re.findall(r'\bGLIBC_([0-9]+(?:\.[0-9]+)*)\b', dynamic))
    needs = set(re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', dynamic))
    return versions, needs


def _platform_tag(plain, module):
    """manylinux2014 where the module meets it: built for glibc, needing the
    C library alone, and no symbol of it newer than 2.17. Else the plain tag
    of the platform."""
    arch = plain[len('linux_'):] if plain.startswith('linux_') else None
    if arch not in MANYLINUX2014_ARCHES or platform.libc_ver()[0] != 'glibc':
        return plain
    facts = _glibc_versions_and_needs(module)
    if facts is None:
        return plain
    versions, needs = facts
    if needs - {'libc.so.6'} or any(version > MANYLINUX2014_GLIBC for version in versions):
        return plain
    return 'manylinux2014_' + arch


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
    return [path, 'sha256=' + digest, str(len(data))]


def _write_wheel(path, staging, tag):
    """The staged files and the .dist-info, RECORD last, as the wheel format
    has them."""
    dist_info = _dist_info_name()
    files = []
    for folder, subfolders, names in os.walk(staging):
        subfolders.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            files.append((os.path.relpath(full, staging).replace(os.sep, '/'), full))
    wheel = ('Wheel-Version: 1.0\n'
             'Generator: settings_build (the in-tree backend)\n'
             'Root-Is-Purelib: false\n'
             'Tag: %s\n' % tag)
    extra = [(dist_info + '/METADATA', _metadata().encode('utf-8')), (dist_info + '/WHEEL', wheel.encode('utf-8'))]
    record = io.StringIO()
    rows = csv.writer(record, lineterminator='\n')

    def entry(name, mode):
        """A file's entry: a regular file of that mode, at a fixed time (the
        same files make the same wheel)."""
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = (mode & 0o777 | 0o100000) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        return info

    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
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


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    interpreter, abi, plain_platform, platform_options = _tags()
    work = tempfile.mkdtemp(prefix='settings-wheel-')
    try:
        build = os.path.join(work, 'build')
        staging = os.path.join(work, 'staging')
        cmake = _cmake()
        # The module alone, for this interpreter; no tests, no settings-report.
        _run([cmake, '-S', SOURCE, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
              '-DSETTINGS_PYTHON_INTERPRETERS=' + sys.executable, '-DSETTINGS_TESTS=OFF',
              '-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON'] + platform_options)
        # A free-threaded or debug interpreter's label ends in t or d (py314t, py311d).
        label = ('py%d%d' % sys.version_info[:2] + ('t' if sysconfig.get_config_var('Py_GIL_DISABLED') else '')
                 + ('d' if hasattr(sys, 'gettotalrefcount') else ''))
        build_command = [cmake, '--build', build, '--config', 'Release', '--target', 'settings_' + label,
                         'catalogue_py']
        if 'CMAKE_BUILD_PARALLEL_LEVEL' not in os.environ:
            build_command += ['--parallel', str(os.cpu_count() or 1)]
        _run(build_command)
        # Into the staging folder itself: a DESTDIR that the environment
        # holds (as a distribution's packaging may) would stage it elsewhere.
        install_env = dict(os.environ)
        install_env.pop('DESTDIR', None)
        _run([cmake, '--install', build, '--config', 'Release', '--component', 'wheel', '--prefix', staging],
             env=install_env)
        modules = [name for name in os.listdir(staging) if name.startswith('settings.')]
        if len(modules) != 1 or not os.path.isfile(os.path.join(staging, 'settings-stubs', '__init__.pyi')):
            raise BuildError('the wheel component holds %s, not one module and settings-stubs' % sorted(modules))
        tag = '-'.join([interpreter, abi, _platform_tag(plain_platform, os.path.join(staging, modules[0]))])
        name = '%s-%s-%s.whl' % (_name_part(), _project()[0], tag)
        _write_wheel(os.path.join(wheel_directory, name), staging, tag)
        return name
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The source distribution: the source tree as git would check it out (what
# CMake and this backend need to build from it), and PKG-INFO.

def _git_files():
    """The files git tracks in the source tree, where it is the top of a git
    work tree (not a folder inside another repository); None elsewhere, as
    in an unpacked sdist or where git is missing."""
    git = shutil.which('git')
    if not git:
        return None
    try:
        top = subprocess.check_output([git, '-C', SOURCE, 'rev-parse', '--show-toplevel'],
                                      stderr=subprocess.DEVNULL).decode('utf-8').strip()
        if os.path.realpath(top) != os.path.realpath(SOURCE):
            return None
        listed = subprocess.check_output([git, '-C', SOURCE, 'ls-files', '-z'], stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None
    # A tracked file deleted from the tree is not part of it.
    return [os.path.normpath(path) for path in listed.decode('utf-8').split('\0')
            if path and os.path.lexists(os.path.join(SOURCE, path))]


def _walked_files():
    """The files of a tree that is no git checkout, less what no checkout
    has: build folders (any holding a CMakeCache.txt), venvs, the wheels
    pip wrote to dist/, caches."""
    found = []
    for folder, subfolders, names in os.walk(SOURCE):
        at_top = folder == SOURCE
        subfolders[:] = sorted(name for name in subfolders if not (
            name == '__pycache__' or (at_top and name == 'dist') or
            any(os.path.exists(os.path.join(folder, name, mark)) for mark in ('CMakeCache.txt', 'pyvenv.cfg')) or
            (at_top and (name.startswith('.') or name.startswith('build') and name != 'build_backend'))))
        found.extend(os.path.relpath(os.path.join(folder, name), SOURCE) for name in sorted(names)
                     if not name.endswith('.pyc'))
    return found


def _source_files():
    """The files of the source tree, less the repository's own (.git, the
    CI's files, the top's other dot-files)."""
    found = _git_files()
    if found is None:
        found = _walked_files()
    return sorted(path for path in found if not path.split(os.sep)[0].startswith('.'))


def build_sdist(sdist_directory, config_settings=None):
    version = _project()[0]
    top = '%s-%s' % (_name_part(), version)
    name = top + '.tar.gz'
    pkg_info = _metadata().encode('utf-8')
    with tarfile.open(os.path.join(sdist_directory, name), 'w:gz', format=tarfile.PAX_FORMAT) as archive:
        for path in _source_files():
            archive.add(os.path.join(SOURCE, path), arcname=top + '/' + path.replace(os.sep, '/'), recursive=False)
        info = tarfile.TarInfo(top + '/PKG-INFO')
        info.size = len(pkg_info)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(pkg_info))
    return name

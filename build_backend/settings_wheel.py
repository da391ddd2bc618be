"""The wheel: the project's one CMake build, configured for the interpreter
running the backend, installs its `wheel` component into a staging folder,
and the wheel is that folder with its .dist-info. The same .dist-info files
serve an install that is no wheel's (write_dist_info)."""
import base64
import csv
import hashlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import settings_config
import settings_tags
from settings_config import BuildError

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


# The build.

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


def check_headers():
    """The interpreter's headers, which the module is compiled against."""
    include = sysconfig.get_paths()['include']
    if not os.path.isfile(os.path.join(include, 'Python.h')):
        version = '%d.%d' % sys.version_info[:2]
        raise BuildError('the headers of this Python %s (%s) are not installed: %s has no Python.h. Install them '
                         '(Debian and Ubuntu: apt-get install python%s-dev; Fedora: dnf install python3-devel) '
                         'and run pip again.' % (version, sys.executable, include, version))


def staged(work, options, platform_options):
    """The wheel component of a build in work for this interpreter, staged
    in work: the staging folder, the module's file name and the binaries
    whose needs tag the wheel (the module, and settings-report where it
    could be built)."""
    build = os.path.join(work, 'build')
    staging = os.path.join(work, 'staging')
    cmake = _cmake()
    # The module for this interpreter, and settings-report where it can
    # be built; no tests.
    _run([cmake, '-S', settings_config.SOURCE, '-B', build, '-DCMAKE_BUILD_TYPE=' + options.build_type,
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
    return staging, modules[0], binaries


# The files.

def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
    return [path, 'sha256=' + digest, str(len(data))]


def dist_info_files(project):
    """The .dist-info's files but WHEEL and RECORD, as (name, bytes)."""
    files = [('METADATA', settings_config.metadata(project).encode('utf-8')),
             ('top_level.txt', (TOP_LEVEL + '\n').encode('ascii'))]
    for license_file in settings_config.license_files():
        with open(os.path.join(settings_config.SOURCE, license_file), 'rb') as source:
            files.append((os.path.basename(license_file), source.read()))
    return files


def write_wheel(path, staging, tag, project):
    """The staged files and the .dist-info, RECORD last, as the wheel format
    has them. The staging's DATA_FOLDERS go into the .data folder."""
    dist_info = settings_config.dist_info_name(project)
    data_folder = '%s-%s.data/' % (settings_config.name_part(project), project['version'])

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
             + ''.join('Tag: %s\n' % each for each in settings_tags.expanded_tags(tag)))
    extra = [(dist_info + '/' + name, data) for name, data in dist_info_files(project)]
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

    with settings_config.placed(path) as temporary, zipfile.ZipFile(temporary, 'w', zipfile.ZIP_DEFLATED) as archive:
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


# The .dist-info of an install that is no wheel's (CMake's site-packages
# component; settings_build.py's dist-info command): FILE... are what the
# install put in site_packages, relative to it.

def write_dist_info(site_packages, files):
    project = settings_config.project()
    dist_info = settings_config.dist_info_name(project)
    folder = os.path.join(site_packages, dist_info)
    record = os.path.join(folder, 'RECORD')
    listed = []
    if os.path.isfile(record):
        with io.open(record, encoding='utf-8', newline='') as rows:
            listed = [row[0] for row in csv.reader(rows) if row and not row[0].startswith(dist_info + '/')]
    if not os.path.isdir(folder):
        os.makedirs(folder)
    own = dist_info_files(project) + [('INSTALLER', b'cmake\n')]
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


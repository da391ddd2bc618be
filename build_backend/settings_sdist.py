"""The source distribution: the source tree as git would check it out (what
CMake and the backend need to build from it), and PKG-INFO. The same files
make the same bytes: every entry owned by 0 and at one time, that of
SOURCE_DATE_EPOCH, else the last commit's, else (in an unpacked sdist) that
of its PKG-INFO; the gzip header holds no time."""
import gzip
import io
import os
import shutil
import subprocess
import tarfile

import settings_config
from settings_config import BuildError


def _git(*args):
    """A git command's output in the source tree, where it is the top of a
    git work tree (not a folder inside another repository); None elsewhere,
    as in an unpacked sdist or where git is missing."""
    git = shutil.which('git')
    if not git:
        return None
    try:
        top = subprocess.check_output([git, '-C', settings_config.SOURCE, 'rev-parse', '--show-toplevel'],
                                      stderr=subprocess.DEVNULL).decode('utf-8').strip()
        if os.path.realpath(top) != os.path.realpath(settings_config.SOURCE):
            return None
        return subprocess.check_output([git, '-C', settings_config.SOURCE] + list(args), stderr=subprocess.DEVNULL)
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
            if path and os.path.lexists(os.path.join(settings_config.SOURCE, path))]


def _walked_files():
    """The files of a tree that is no git checkout, less what no checkout
    has: build folders (any holding a CMakeCache.txt), venvs, the wheels
    pip wrote to dist/, caches, and an unpacked sdist's PKG-INFO (written
    anew)."""
    found = []
    for folder, subfolders, names in os.walk(settings_config.SOURCE):
        at_top = folder == settings_config.SOURCE
        subfolders[:] = sorted(name for name in subfolders if not (
            name == '__pycache__' or (at_top and name == 'dist') or
            any(os.path.exists(os.path.join(folder, name, mark)) for mark in ('CMakeCache.txt', 'pyvenv.cfg')) or
            (at_top and (name.startswith('.') or name.startswith('build') and name != 'build_backend'))))
        found.extend(os.path.relpath(os.path.join(folder, name), settings_config.SOURCE) for name in sorted(names)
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
    pkg_info = os.path.join(settings_config.SOURCE, 'PKG-INFO')
    if os.path.isfile(pkg_info):
        return int(os.stat(pkg_info).st_mtime)
    return DEFAULT_SOURCE_TIME


def write_sdist(sdist, top, project):
    """The sdist at the path sdist, its files in the folder top."""
    when = _source_time()
    pkg_info = settings_config.metadata(project).encode('utf-8')

    def normal(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ''
        info.mtime = when
        info.mode = 0o755 if info.mode & 0o100 else 0o644
        return info

    with settings_config.placed(sdist) as temporary, open(temporary, 'wb') as out, \
            gzip.GzipFile(filename='', mode='wb', fileobj=out, mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode='w', format=tarfile.PAX_FORMAT) as archive:
        for path in _source_files():
            full = os.path.join(settings_config.SOURCE, path)
            info = normal(archive.gettarinfo(full, arcname=top + '/' + path.replace(os.sep, '/')))
            if info.isreg():
                with open(full, 'rb') as source:
                    archive.addfile(info, source)
            else:
                archive.addfile(info)
        info = normal(tarfile.TarInfo(top + '/PKG-INFO'))
        info.size = len(pkg_info)
        archive.addfile(info, io.BytesIO(pkg_info))

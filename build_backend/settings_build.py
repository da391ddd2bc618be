"""The PEP 517 backend that pip builds the module with: the project's one
CMake build, configured for the interpreter that runs this backend, installs
its `wheel` component into a staging folder, and the wheel is that folder
with its .dist-info. The standard library alone: nothing is installed to
build (no index is needed).

This module is the backend's hooks, and the command that writes the
.dist-info of an install; each job is a module of its own beside it: the
configuration and metadata (settings_config), the tags (settings_tags), the
wheel (settings_wheel) and the sdist (settings_sdist)."""
import os
import shutil
import sys
import tempfile

import settings_config
import settings_sdist
import settings_tags
import settings_wheel
from settings_config import BuildError


# The hooks without a build.

def get_requires_for_build_wheel(config_settings=None):
    settings_config.cmake_options(config_settings)
    return []


def get_requires_for_build_sdist(config_settings=None):
    settings_config.cmake_options(config_settings)
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    settings_config.cmake_options(config_settings)
    project = settings_config.project()
    dist_info = os.path.join(metadata_directory, settings_config.dist_info_name(project))
    os.makedirs(dist_info)
    for name, data in settings_wheel.dist_info_files(project):
        with open(os.path.join(dist_info, name), 'wb') as out:
            out.write(data)
    return os.path.basename(dist_info)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    raise BuildError('no editable install: the module is a compiled file, so a change to the source reaches '
                     'it only when it is built again. Rebuild and reinstall instead: pip install --no-index .')


# The builds.

def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    options = settings_config.cmake_options(config_settings)
    project = settings_config.project()
    interpreter, abi, plain_platform, platform_options = settings_tags.wheel_tags(settings_tags.interpreter_facts())
    settings_wheel.check_headers()
    work = tempfile.mkdtemp(prefix='settings-wheel-')
    try:
        staging, module, binaries = settings_wheel.staged(work, options, platform_options)
        interpreter, abi = settings_tags.module_tags(module, interpreter, abi)
        tag = '-'.join([interpreter, abi, settings_tags.platform_tag(plain_platform, binaries)])
        name = '%s-%s-%s.whl' % (settings_config.name_part(project), project['version'], tag)
        settings_wheel.write_wheel(os.path.join(wheel_directory, name), staging, tag, project)
        return name
    finally:
        shutil.rmtree(work, ignore_errors=True)


def build_sdist(sdist_directory, config_settings=None):
    settings_config.cmake_options(config_settings)
    project = settings_config.project()
    top = '%s-%s' % (settings_config.name_part(project), project['version'])
    settings_sdist.write_sdist(os.path.join(sdist_directory, top + '.tar.gz'), top, project)
    return top + '.tar.gz'


# The .dist-info of an install that is no wheel's (CMake's site-packages
# component), so that pip lists and uninstalls it:
#   python settings_build.py dist-info SITE_PACKAGES FILE...
# FILE... are what the install put there (relative to SITE_PACKAGES). The
# files a RECORD there already lists and that are still there stay listed:
# the modules of several Pythons may share one folder.

if __name__ == '__main__':
    if len(sys.argv) < 3 or sys.argv[1] != 'dist-info':
        sys.exit('usage: %s dist-info SITE_PACKAGES FILE...' % sys.argv[0])
    try:
        settings_wheel.write_dist_info(sys.argv[2], sys.argv[3:])
    except BuildError as error:
        sys.exit('%s: %s' % (sys.argv[0], error))

"""What the build needs to know of the interpreter that runs this, one
NAME=value line each, for cmake/Interpreters.cmake, which names the facts
it reads. Runs under Python 2.7 and 3.x alike."""
import os
import platform
import sys
import sysconfig

v = sysconfig.get_config_var
base_prefix = getattr(sys, 'base_exec_prefix', sys.exec_prefix)
debug = '_d' if hasattr(sys, 'gettotalrefcount') else ''  # a debug interpreter's (python_d.exe)
threading = 't' if v('Py_GIL_DISABLED') else ''  # a free-threaded one's (python3.14t.exe)
# get_path()'s default scheme is fixed when sysconfig is imported; this one
# is asked at each call.
default_scheme = getattr(sysconfig, 'get_default_scheme', getattr(sysconfig, '_get_default_scheme', None))


def platlib():
    """The package folder of the scheme the environment picks, relative to
    its prefix: lib/python3.11/site-packages."""
    return os.path.normpath(sysconfig.get_path('platlib', default_scheme(), {'base': '.', 'platbase': '.'}))


facts = {
    'IMPLEMENTATION': platform.python_implementation().lower(),
    'PYTHON_VERSION': '%d.%d' % sys.version_info[:2],
    'PYTHON_BUILD': 'debug' if debug else 'release',
    'FREE_THREADED': 'ON' if threading else 'OFF',
    'INCLUDE': sysconfig.get_paths()['include'],
    'SUFFIX': v('EXT_SUFFIX') or v('SO'),
    'PLATLIB': sysconfig.get_paths()['platlib'],
    'PLATLIB_RELATIVE': platlib(),
    'PYTHON_PREFIX': sys.prefix,
    'LIBPYTHON': os.path.join(v('LIBDIR') or '', v('LDLIBRARY') or ''),
    'IMPORT_LIBRARY': os.path.join(base_prefix, 'libs',
                                   'python%d%d%s%s.lib' % (sys.version_info[:2] + (threading, debug))),
}
# A distribution's own packages, under the interpreter's prefix: Debian
# builds its packages with DEB_PYTHON_INSTALL_LAYOUT=deb, which picks the
# deb_system scheme (lib/python3/dist-packages); elsewhere it changes
# nothing, and a venv keeps its own.
os.environ['DEB_PYTHON_INSTALL_LAYOUT'] = 'deb'
facts['PACKAGE_FOLDER'] = platlib()
if sys.version_info < (3, 10):
    # Before 3.10 no scheme is a distribution's: its distutils says (Debian
    # 11's python3.9: lib/python3/dist-packages, where sysconfig says
    # lib/python3.9/site-packages); elsewhere the two agree.
    from distutils import sysconfig as distutils_sysconfig
    facts['PACKAGE_FOLDER'] = os.path.relpath(distutils_sysconfig.get_python_lib(True, False, sys.prefix), sys.prefix)
for name in sorted(facts):
    print('%s=%s' % (name, facts[name]))

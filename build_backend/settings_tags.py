"""The wheel's tags: the interpreter's and the ABI's as pip's tags for the
interpreter running the backend hold them (or as the module's name says,
for a cross build), and the platform's, measured from the binaries on Linux
(settings_manylinux)."""
import os
import platform
import re
import struct
import sys
import sysconfig

import settings_manylinux


def interpreter_facts():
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
    (interpreter_facts): version, abiflags (none on Windows), gil_disabled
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


def platform_tag(plain, binaries):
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



def expanded_tags(tag):
    """Each tag of a compressed tag set (cp311-cp311-a.b: cp311-cp311-a and
    cp311-cp311-b), as the WHEEL file lists them."""
    interpreter, abi, platforms = tag.split('-')
    return ['-'.join((interpreter, abi, each)) for each in platforms.split('.')]



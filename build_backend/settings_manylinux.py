"""A Linux wheel's platform tag, measured from the ELF files it carries.

Each binary is read here (the standard library alone): its machine, the
libraries it needs (DT_NEEDED) and the symbol versions it needs of them
(.gnu.version_r), whether it has a program interpreter (PT_INTERP), and the
Linux kernel its NT_GNU_ABI_TAG note names (the PT_NOTE segments). The
manylinux policies (PEP 600, with the legacy names of PEPs 513, 571 and 599)
are then walked from the oldest: the first one whose libraries hold every
library needed and whose symbol versions hold every version needed is the
wheel's, as auditwheel judges a wheel. A static program (no interpreter and
no library needed: the kernel alone loads it) carries its C library, which
stops at once on a kernel older than the one that note names; a policy holds
it only where the policy's reference system runs that kernel or a newer one.
auditwheel does not read the note. A dynamically linked binary runs on the
system's own C library, whatever its note says, and a static one without the
note is judged by its symbols alone. Where no policy holds every binary, or
a binary cannot be read, the wheel is plain linux_ARCH.

Run as a program, `settings_manylinux.py WHEEL` says what the wheel's ELF
files measure: `tag` that, `symbols` the tag by their symbols alone (as
auditwheel measures it), and `kernel MEMBER X.Y.Z` for each static program
whose note names a kernel."""
import collections
import os
import re
import struct
import sys
import zipfile

# The libraries of the system that a manylinux wheel may need (PEP 513's,
# with those auditwheel added since), and those the newer policies add.
# libz.so.1 is left out: auditwheel allows it but bars some of its symbols,
# which is not measured here, so a binary needing it is plain linux_.
_LIBRARIES = ('libc.so.6', 'libm.so.6', 'libdl.so.2', 'libpthread.so.0', 'librt.so.1', 'libanl.so.1', 'libutil.so.1',
              'libnsl.so.1', 'libresolv.so.2', 'libgcc_s.so.1', 'libstdc++.so.6', 'libatomic.so.1', 'libX11.so.6',
              'libXext.so.6', 'libXrender.so.1', 'libICE.so.6', 'libSM.so.6', 'libGL.so.1', 'libgobject-2.0.so.0',
              'libgthread-2.0.so.0', 'libglib-2.0.so.0')
_LIBRARIES_2010 = _LIBRARIES + ('libexpat.so.1',)
_LIBRARIES_2_24 = _LIBRARIES_2010 + ('libmvec.so.1',)
# What the C libraries of the oldest policies lack, though a newer one
# that built a binary has it: a binary must not need it (a weak reference
# may stay).
_LIBC_LACKS = ('__cxa_thread_atexit_impl', '__issignaling', '__issignalingf', '__issignalingl',
               'pthread_getattr_default_np', 'pthread_setattr_default_np')

_X86 = ('i686', 'x86_64')
_2014_ARCHES = ('aarch64', 'armv7l', 'i686', 'ppc64', 'ppc64le', 's390x', 'x86_64')
_2_24_ARCHES = ('aarch64', 'armv7l', 'i686', 'ppc64le', 's390x', 'x86_64')
_2_31_ARCHES = _2_24_ARCHES + ('riscv64',)
_2_36_ARCHES = _2_31_ARCHES + ('loongarch64',)

Policy = collections.namedtuple('Policy', 'glibc alias reference libraries lacks bounds')
# A policy's reference system, by name, and the oldest kernel it runs
# (major, minor and patch, as the note names one).
Reference = collections.namedtuple('Reference', 'system kernel')


def _policy(glibc, alias, reference, arches, libraries, lacks, bounds, **by_arch):
    """A policy whose BOUNDS (the newest version of each runtime, None for
    none at all) hold on every one of ARCHES but those BY_ARCH names with
    bounds of their own."""
    return Policy(glibc, alias, Reference(*reference), libraries, lacks,
                  dict((arch, dict(bounds, **by_arch.get(arch, {}))) for arch in arches))


def _runtimes(glibc, glibcxx, cxxabi, gcc, atomic):
    return {'GLIBC': glibc, 'GLIBCXX': glibcxx, 'CXXABI': cxxabi, 'GCC': gcc, 'LIBATOMIC': atomic}


# The policies, oldest first, as auditwheel defines them: the glibc each
# stands for and its legacy name (PEPs 513, 571, 599), its reference system
# and the oldest Linux kernel that system runs (auditwheel has no kernel),
# the libraries it allows, and on each architecture it is defined for, the
# newest version of each versioned runtime that its reference distribution
# ships.
_NO_GCC_7 = {'GCC': '4.8.0'}
_MODERN_GCC = {'x86_64': {'GCC': '12.0.0'}, 'i686': {'GCC': '12.0.0'}, 'aarch64': {'GCC': '11.0'}}
POLICIES = (
    _policy('2.5', 'manylinux1', ('CentOS 5', '2.6.18'), _X86, _LIBRARIES, _LIBC_LACKS,
            _runtimes('2.5', '3.4.8', '1.3.1', '4.2.0', None)),
    _policy('2.12', 'manylinux2010', ('CentOS 6', '2.6.32'), _X86, _LIBRARIES_2010, _LIBC_LACKS,
            _runtimes('2.12', '3.4.13', '1.3.3', '4.3.0', None), i686={'GCC': '4.5.0'}),
    _policy('2.17', 'manylinux2014', ('CentOS 7', '3.10.0'), _2014_ARCHES, _LIBRARIES_2010, _LIBC_LACKS,
            _runtimes('2.17', '3.4.19', '1.3.7', '4.7.0', '1.0'), x86_64=dict(_NO_GCC_7, LIBATOMIC=None),
            i686=_NO_GCC_7, ppc64=_NO_GCC_7, aarch64={'GLIBC': '2.18'}, s390x={'LIBATOMIC': None}),
    _policy('2.24', None, ('Debian 9', '4.9.0'), _2_24_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.24', '3.4.22', '1.3.10', '4.7.0', '1.2'), x86_64=_NO_GCC_7, i686=_NO_GCC_7),
    _policy('2.26', None, ('Amazon Linux 2', '4.14.0'), _2_24_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.26', '3.4.24', '1.3.11', '7.0.0', '1.2'),
            x86_64=dict(_NO_GCC_7, GLIBCXX='3.4.22', CXXABI='1.3.10')),
    _policy('2.27', None, ('Ubuntu 18.04', '4.15.0'), _2_24_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.27', '3.4.24', '1.3.11', '7.0.0', '1.2')),
    _policy('2.28', None, ('AlmaLinux 8', '4.18.0'), _2_24_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.28', '3.4.24', '1.3.11', '7.0.0', '1.2')),
    _policy('2.31', None, ('Ubuntu 20.04', '5.4.0'), _2_31_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.31', '3.4.28', '1.3.12', '7.0.0', '1.2')),
    _policy('2.34', None, ('AlmaLinux 9', '5.14.0'), _2_31_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.34', '3.4.29', '1.3.13', '7.0.0', '1.2'), aarch64={'GCC': '11.0'}),
    _policy('2.35', None, ('Ubuntu 22.04', '5.15.0'), _2_31_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.35', '3.4.30', '1.3.13', '7.0.0', '1.2'), **_MODERN_GCC),
    _policy('2.36', None, ('Debian 12', '6.1.0'), _2_36_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.36', '3.4.30', '1.3.13', '7.0.0', '1.2'), **_MODERN_GCC),
    # glibc 2.37 brought no new symbol version on most architectures.
    _policy('2.37', None, ('Ubuntu 23.04', '6.2.0'), _2_36_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.36', '3.4.30', '1.3.13', '7.0.0', '1.2'),
            x86_64={'GCC': '12.0.0'}, i686={'GCC': '12.0.0', 'GLIBC': '2.37'}, aarch64={'GCC': '11.0'},
            armv7l={'GLIBC': '2.37'}, riscv64={'GLIBC': '2.37'}),
    _policy('2.38', None, ('Ubuntu 23.10', '6.5.0'), _2_36_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.38', '3.4.30', '1.3.13', '7.0.0', '1.2'), **_MODERN_GCC),
    _policy('2.39', None, ('Ubuntu 24.04', '6.8.0'), _2_36_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.39', '3.4.33', '1.3.15', '14.0.0', '1.2'), loongarch64={'GLIBCXX': '3.4.32'}),
    _policy('2.40', None, ('Ubuntu 24.10', '6.11.0'), _2_36_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.40', '3.4.33', '1.3.15', '14.0.0', '1.2')),
    _policy('2.41', None, ('Debian 13', '6.12.0'), _2_36_ARCHES, _LIBRARIES_2_24, (),
            _runtimes('2.41', '3.4.33', '1.3.15', '14.0.0', '1.2')),
)

# The versions that are no plain number, each with the architectures that
# have it and the oldest policy that allows it there.
_EVERY_ARCH = _2_36_ARCHES + ('ppc64',)
_LONG_DOUBLE = ('ppc64le', 's390x')
_DT_RELR = tuple(arch for arch in _EVERY_ARCH if arch not in ('riscv64', 'ppc64'))
NAMED_VERSIONS = (
    ('CXXABI_TM_1', _EVERY_ARCH, '2.17'),
    ('CXXABI_FLOAT128', _X86, '2.24'),
    ('CXXABI_ARM_1.3.3', ('armv7l',), '2.17'),
    ('CXXABI_LDBL_1.3', _LONG_DOUBLE, '2.17'),
    ('GLIBCXX_LDBL_3.4', _LONG_DOUBLE, '2.17'),
    ('GLIBCXX_LDBL_3.4.7', _LONG_DOUBLE, '2.17'),
    ('GLIBCXX_LDBL_3.4.10', _LONG_DOUBLE, '2.17'),
    ('GLIBCXX_LDBL_3.4.21', _LONG_DOUBLE, '2.24'),
    ('GLIBCXX_LDBL_3.4.29', _LONG_DOUBLE, '2.34'),
    ('GLIBCXX_LDBL_3.4.31', _LONG_DOUBLE, '2.39'),
    ('CXXABI_IEEE128_1.3.13', ('ppc64le',), '2.34'),
    ('GLIBCXX_IEEE128_3.4.29', ('ppc64le',), '2.34'),
    ('GLIBCXX_IEEE128_3.4.30', ('ppc64le',), '2.35'),
    ('GLIBCXX_IEEE128_3.4.31', ('ppc64le',), '2.39'),
    ('GLIBC_ABI_DT_RELR', _DT_RELR, '2.36'),
    ('GLIBC_ABI_DT_RELR', ('riscv64',), '2.38'),
)

# The dynamic loader is the system's own: what a binary asks of it
# (__tls_get_addr's version, its name among the needed) bounds no policy.
_LOADERS = re.compile(r'ld-linux.*|ld64\.so\.[12]$')

# ELF: the machines a wheel is built for (e_machine), the 64-bit PowerPC's
# name by its byte order.
_MACHINES = {3: 'i686', 62: 'x86_64', 183: 'aarch64', 40: 'armv7l', 22: 's390x', 243: 'riscv64', 258: 'loongarch64'}
_EM_PPC64 = 21
_SHT_DYNAMIC = 6
_SHT_DYNSYM = 11
_STB_WEAK = 2
_SHT_GNU_VERNEED = 0x6ffffffe
_DT_NEEDED = 1
_PT_INTERP = 3
_PT_NOTE = 4
_NT_GNU_ABI_TAG = 1
_ABI_TAG_LINUX = 0

Needs = collections.namedtuple('Needs', 'machine libraries versions symbols static kernel')


class ElfError(Exception):
    pass


class _Image(object):
    """An ELF file's bytes, read by its class and byte order."""
    def __init__(self, data, name):
        if data[:4] != b'\x7fELF':
            raise ElfError('%s is no ELF file' % name)
        if data[4:5] not in (b'\x01', b'\x02') or data[5:6] not in (b'\x01', b'\x02'):
            raise ElfError('%s is of an ELF class or byte order not known here' % name)
        self.data, self.name = data, name
        self.wide = data[4:5] == b'\x02'
        self.order = '<' if data[5:6] == b'\x01' else '>'

    def read(self, layout, offset):
        """The fields of LAYOUT (struct's letters, N for an address or
        offset of the file's class) at OFFSET."""
        layout = self.order + layout.replace('N', 'Q' if self.wide else 'I')
        try:
            return struct.unpack_from(layout, self.data, offset)
        except struct.error:
            raise ElfError('%s is cut short (at byte %d)' % (self.name, offset))

    def text(self, table, offset):
        """The string at OFFSET in the string table section TABLE."""
        start = table.offset + offset
        end = self.data.find(b'\0', start, table.offset + table.size)
        if offset >= table.size or end < 0:
            raise ElfError('%s has a name outside its string table' % self.name)
        return self.data[start:end].decode('ascii', 'replace')


Section = collections.namedtuple('Section', 'type offset size link')


def _sections(image):
    """The section headers, with the fields read here."""
    header = image.read('HHINNNIHHHHHH', 16)
    machine, shoff, shentsize, shnum = header[1], header[5], header[10], header[11]
    if not shoff or not shnum:
        raise ElfError('%s has no section headers' % image.name)
    sections = []
    for index in range(shnum):
        fields = image.read('IINNNNIINN', shoff + index * shentsize)
        sections.append(Section(fields[1], fields[4], fields[5], fields[6]))
    for section in sections:
        if section.type in (_SHT_DYNAMIC, _SHT_DYNSYM, _SHT_GNU_VERNEED) and section.link >= len(sections):
            raise ElfError('%s links a section to no string table' % image.name)
    return machine, sections


Segment = collections.namedtuple('Segment', 'type offset size align')


def _segments(image):
    """The program headers, with the fields read here (none where the file
    has none: nothing then loads it)."""
    header = image.read('HHINNNIHHHHHH', 16)
    phoff, phentsize, phnum = header[4], header[8], header[9]
    segments = []
    for index in range(phnum if phoff else 0):
        at = phoff + index * phentsize
        if image.wide:
            kind, _, offset, _, _, size, _, align = image.read('IIQQQQQQ', at)
        else:
            kind, offset, _, _, size, _, _, align = image.read('IIIIIIII', at)
        segments.append(Segment(kind, offset, size, align))
    return segments


def _round(size, align):
    return (size + align - 1) // align * align


def _linux_kernel(image, segments):
    """The newest Linux kernel that an NT_GNU_ABI_TAG note of the PT_NOTE
    segments names, as (major, minor, patch), else None."""
    kernels = []
    for segment in segments:
        if segment.type != _PT_NOTE:
            continue
        # Each note is its sizes and type, its owner's name and its words,
        # each padded to the segment's alignment (8 for some, else 4).
        align = 8 if segment.align == 8 else 4
        at, end = segment.offset, segment.offset + segment.size
        while at + 12 <= end:
            name_size, size, kind = image.read('III', at)
            words = at + _round(12 + name_size, align)
            if words + size > end:
                raise ElfError('%s has a note past the end of its segment (at byte %d)' % (image.name, at))
            if kind == _NT_GNU_ABI_TAG and image.data[at + 12:at + 12 + name_size] == b'GNU\0' and size >= 16:
                system, major, minor, patch = image.read('IIII', words)
                if system == _ABI_TAG_LINUX:
                    kernels.append((major, minor, patch))
            at = words + _round(size, align)
    return max(kernels) if kernels else None


def _needed(image, sections):
    """The DT_NEEDED names of the dynamic section."""
    names = []
    for section in sections:
        if section.type != _SHT_DYNAMIC:
            continue
        entry = 16 if image.wide else 8
        for at in range(section.offset, section.offset + section.size - entry + 1, entry):
            tag, value = image.read('qQ' if image.wide else 'iI', at)
            if tag == 0:
                break
            if tag == _DT_NEEDED:
                names.append(image.text(sections[section.link], value))
    return names


def _version_needs(image, sections):
    """(library, version name) for each version needed (.gnu.version_r)."""
    found = []
    for section in sections:
        if section.type != _SHT_GNU_VERNEED:
            continue
        strings, at, seen = sections[section.link], section.offset, 0
        # Each entry names a library and chains its versions; both chains
        # are bounded by the section, so that a loop in a damaged file ends.
        while seen * 16 < section.size:
            _, count, library, aux, following = image.read('HHIII', at)
            library_name, aux_at = image.text(strings, library), at + aux
            for _ in range(count):
                _, _, _, name, next_aux = image.read('IHHII', aux_at)
                found.append((library_name, image.text(strings, name)))
                aux_at += next_aux
            seen += 1
            if not following:
                break
            at += following
    return found


def _undefined(image, sections):
    """The names of the dynamic symbols it needs defined elsewhere, less
    the weak ones, which it does without."""
    names = set()
    entry = 24 if image.wide else 16
    for section in sections:
        if section.type != _SHT_DYNSYM:
            continue
        for at in range(section.offset + entry, section.offset + section.size - entry + 1, entry):
            if image.wide:
                name, info, _, index = image.read('IBBH', at)
            else:
                name, _, _, info, _, index = image.read('IIIBBH', at)
            if index == 0 and info >> 4 != _STB_WEAK:
                names.add(image.text(sections[section.link], name))
    return names


def read_needs(path):
    """What the ELF file at PATH needs of the system (needs_of)."""
    with open(path, 'rb') as source:
        return needs_of(source.read(), path)


def needs_of(data, name):
    """What the ELF file of DATA (NAME in errors) needs of the system: its
    machine (the wheel tag's name for it, None where it has none), its
    libraries and the symbol versions it needs of them, less the dynamic
    loader's, the symbols it needs, whether it is static (no interpreter,
    no library: the kernel alone loads it) and the Linux kernel its note
    names (None for none)."""
    image = _Image(data, name)
    machine, sections = _sections(image)
    if machine == _EM_PPC64:
        arch = 'ppc64le' if image.order == '<' else 'ppc64'
    else:
        arch = _MACHINES.get(machine)
    needed = _needed(image, sections)
    segments = _segments(image)
    static = not needed and all(segment.type != _PT_INTERP for segment in segments)
    libraries = [library for library in needed if not _LOADERS.match(library)]
    versions = [version for library, version in _version_needs(image, sections) if not _LOADERS.match(library)]
    return Needs(arch, libraries, versions, _undefined(image, sections), static, _linux_kernel(image, segments))


def _version(text):
    return tuple(int(part) for part in text.split('.'))


def _allows_version(policy, arch, version):
    """Whether POLICY allows a binary on ARCH to need VERSION."""
    runtime, _, number = version.partition('_')
    bounds = policy.bounds[arch]
    if runtime not in bounds:
        return True  # a library's own version: the library decides
    if re.match(r'[0-9]+(\.[0-9]+)*$', number):
        return bounds[runtime] is not None and _version(number) <= _version(bounds[runtime])
    return any(named == version and arch in arches and _version(policy.glibc) >= _version(oldest)
               for named, arches, oldest in NAMED_VERSIONS)


def _allows(policy, arch, needs):
    """Whether POLICY holds a binary of these NEEDS on ARCH."""
    return (arch in policy.bounds and needs.machine == arch and set(needs.libraries) <= set(policy.libraries)
            and not ('libc.so.6' in needs.libraries and needs.symbols & set(policy.lacks))
            and all(_allows_version(policy, arch, version) for version in needs.versions)
            and not (needs.static and needs.kernel is not None and needs.kernel > _version(policy.reference.kernel)))


def policy_tag(policy, arch):
    """The policy's tag, its legacy alias after it (a compressed tag set)."""
    tag = 'manylinux_%s_%s' % (policy.glibc.replace('.', '_'), arch)
    return tag + '.%s_%s' % (policy.alias, arch) if policy.alias else tag


def platform_tag(arch, needs):
    """The oldest policy's tag that holds every binary of NEEDS (each of
    read_needs) on ARCH, else linux_ARCH."""
    for policy in POLICIES:
        if all(_allows(policy, arch, binary) for binary in needs):
            return policy_tag(policy, arch)
    return 'linux_' + arch


def wheel_tags(path):
    """What the ELF files of the wheel at PATH measure, on the architecture
    its name carries: the tag, the tag by their symbols alone (no kernel
    counted, as auditwheel measures it), and (member, kernel) for each
    static one whose note names a kernel."""
    platform = os.path.basename(path).rsplit('.', 1)[0].split('-')[-1].split('.')[0]
    found = re.match(r'(?:manylinux_[0-9]+_[0-9]+|linux)_(.+)$', platform)
    if not found:
        raise ElfError('%s is tagged %s, for no Linux architecture' % (path, platform))
    arch = found.group(1)
    binaries = []
    with zipfile.ZipFile(path) as wheel:
        for member in wheel.namelist():
            data = wheel.read(member)
            if data[:4] == b'\x7fELF':
                binaries.append((member, needs_of(data, '%s in %s' % (member, path))))
    needs = [binary for _, binary in binaries]
    by_symbols = [binary._replace(kernel=None) for binary in needs]
    kernels = [(member, binary.kernel) for member, binary in binaries if binary.static and binary.kernel is not None]
    return platform_tag(arch, needs), platform_tag(arch, by_symbols), kernels


def main(arguments):
    if len(arguments) != 1:
        sys.stderr.write('usage: settings_manylinux.py WHEEL\n')
        return 2
    try:
        tag, by_symbols, kernels = wheel_tags(arguments[0])
    except (OSError, zipfile.BadZipfile, ElfError) as error:
        sys.stderr.write('settings_manylinux.py: %s\n' % error)
        return 1
    print('tag ' + tag)
    print('symbols ' + by_symbols)
    for member, kernel in kernels:
        print('kernel %s %s' % (member, '.'.join(str(part) for part in kernel)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

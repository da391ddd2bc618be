"""An ELF file made in memory for the tests of the backend's ELF reader: of
either class and byte order, for any machine, needing what a case names."""
import struct

NT_GNU_ABI_TAG = 1


def abi_tag(kernel, system=0):
    """The NT_GNU_ABI_TAG note (for notes=) of a C library for KERNEL
    ('3.2.0') of SYSTEM (0: Linux, 3: FreeBSD)."""
    return ('GNU', NT_GNU_ABI_TAG, [system] + [int(part) for part in kernel.split('.')])


def make_elf(wide=True, order='<', machine=62, needed=(), versions=(), symbols=(), interpreter=None, notes=()):
    """A shared object's bytes, as small as readelf reads it: the NEEDED
    libraries, VERSIONS as (library, [version, ...]) and undefined SYMBOLS
    as (name, weak); with an INTERPRETER (PT_INTERP), a program linked
    dynamically, and with NOTES, (owner, type, [word, ...]) each, a PT_NOTE
    segment of them. Without NEEDED or INTERPRETER it is as a static PIE
    program."""
    word = 'Q' if wide else 'I'
    strings, names = bytearray(b'\0'), bytearray(b'\0')

    def add(table, text):
        table.extend(text.encode('ascii') + b'\0')
        return len(table) - len(text) - 1

    verneed = bytearray()
    for index, (library, wanted) in enumerate(versions):
        aux = b''.join(struct.pack(order + 'IHHII', 0, 0, 2 + len(verneed) // 16 + at, add(strings, version),
                                   16 if at < len(wanted) - 1 else 0) for at, version in enumerate(wanted))
        following = 16 + len(aux) if index < len(versions) - 1 else 0
        verneed += struct.pack(order + 'HHIII', 1, len(wanted), add(strings, library), 16, following) + aux
    symbol = 24 if wide else 16
    symtab = bytearray(symbol)
    for name, weak in symbols:
        info = (2 if weak else 1) << 4 | 2
        symtab += struct.pack(order + ('IBBHQQ' if wide else 'IIIBBH'),
                              *((add(strings, name), info, 0, 0, 0, 0) if wide else (add(strings, name), 0, 0, info, 0, 0)))
    needed_at = [add(strings, name) for name in needed]
    header, program = (64, 56) if wide else (52, 32)
    programs = 2 + (interpreter is not None) + bool(notes)
    start = header + programs * program
    dynamic_entry = 16 if wide else 8
    dynamic_size = (len(needed) + 3) * dynamic_entry
    dynstr_at = start + dynamic_size
    dynamic = b''.join(struct.pack(order + ('qQ' if wide else 'iI'), tag, value)
                       for tag, value in [(1, at) for at in needed_at] + [(5, dynstr_at), (10, len(strings)), (0, 0)])
    # (name, type, bytes, link, entry size, info): after the null section.
    layout = [('.dynamic', 6, dynamic, 2, dynamic_entry, 0), ('.dynstr', 3, bytes(strings), 0, 0, 0),
              ('.dynsym', 11, bytes(symtab), 2, symbol, 1),
              ('.gnu.version_r', 0x6ffffffe, bytes(verneed), 2, 0, len(versions))]
    if notes:
        layout.append(('.note', 7, b''.join(_note(order, *note) for note in notes), 0, 0, 0))
    if interpreter is not None:
        layout.append(('.interp', 1, interpreter.encode('ascii') + b'\0', 0, 0, 0))
    name_at = [add(names, entry[0]) for entry in layout] + [add(names, '.shstrtab')]
    layout.append(('.shstrtab', 3, bytes(names), 0, 0, 0))
    body, offsets, at = bytearray(), {}, start
    for entry in layout:
        offsets[entry[0]] = at
        body += entry[2]
        at += len(entry[2])
    section_layout = order + ('IIQQQQIIQQ' if wide else 'IIIIIIIIII')
    sections = struct.pack(section_layout, *([0] * 10))
    for name, (section, kind, data, link, entry, info) in zip(name_at, layout):
        sections += struct.pack(section_layout, name, kind, 0 if section == '.shstrtab' else 2, offsets[section],
                                offsets[section], len(data), link, info, 8 if wide and kind != 7 else 4, entry)
    ident = b'\x7fELF' + bytes([2 if wide else 1, 1 if order == '<' else 2, 1]) + bytes(9)
    elf = ident + struct.pack(order + 'HHI' + word * 3 + 'IHHHHHH', 3, machine, 1, 0, header, at, 0, header,
                              program, programs, 64 if wide else 40, len(layout) + 1, len(layout))
    # (type, flags, section, alignment), PT_INTERP first as the loader asks.
    segments = [(1, 5, None, 0x1000), (2, 6, '.dynamic', 8)]
    if interpreter is not None:
        segments.insert(0, (3, 4, '.interp', 1))
    if notes:
        segments.append((4, 4, '.note', 4))
    sizes = dict((entry[0], len(entry[2])) for entry in layout)
    for kind, flags, section, align in segments:
        offset, size = (offsets[section], sizes[section]) if section else (0, at)
        if wide:
            elf += struct.pack(order + 'IIQQQQQQ', kind, flags, offset, offset, offset, size, size, align)
        else:
            elf += struct.pack(order + 'IIIIIIII', kind, offset, offset, offset, size, size, flags, align)
    return elf + bytes(body) + sections


def _note(order, owner, kind, words):
    """A note's bytes: its sizes and type, its owner's name and its words,
    the name padded to 4 bytes."""
    name = owner.encode('ascii') + b'\0'
    name += bytes(-len(name) % 4)
    return struct.pack(order + 'III', len(owner) + 1, 4 * len(words), kind) + name + \
        struct.pack(order + 'I' * len(words), *words)

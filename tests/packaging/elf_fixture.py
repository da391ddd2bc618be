"""A shared object made in memory for the tests of the backend's ELF reader: of
either class and byte order, for any machine, needing what a case names."""
import struct


def make_elf(wide=True, order='<', machine=62, needed=(), versions=(), symbols=()):
    """A shared object's bytes, as small as readelf reads it: the NEEDED
    libraries, VERSIONS as (library, [version, ...]) and undefined SYMBOLS
    as (name, weak)."""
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
    start = header + 2 * program
    dynamic_entry = 16 if wide else 8
    dynamic_size = (len(needed) + 3) * dynamic_entry
    dynstr_at = start + dynamic_size
    dynamic = b''.join(struct.pack(order + ('qQ' if wide else 'iI'), tag, value)
                       for tag, value in [(1, at) for at in needed_at] + [(5, dynstr_at), (10, len(strings)), (0, 0)])
    # (name, type, bytes, link, entry size, info): after the null section.
    layout = [('.dynamic', 6, dynamic, 2, dynamic_entry, 0), ('.dynstr', 3, bytes(strings), 0, 0, 0),
              ('.dynsym', 11, bytes(symtab), 2, symbol, 1),
              ('.gnu.version_r', 0x6ffffffe, bytes(verneed), 2, 0, len(versions))]
    name_at = [add(names, entry[0]) for entry in layout] + [add(names, '.shstrtab')]
    layout.append(('.shstrtab', 3, bytes(names), 0, 0, 0))
    body, offsets, at = bytearray(), [], start
    for entry in layout:
        offsets.append(at)
        body += entry[2]
        at += len(entry[2])
    section_layout = order + ('IIQQQQIIQQ' if wide else 'IIIIIIIIII')
    sections = struct.pack(section_layout, *([0] * 10))
    for name, (_, kind, data, link, entry, info), offset in zip(name_at, layout, offsets):
        sections += struct.pack(section_layout, name, kind, 0 if kind == 3 and name == name_at[-1] else 2, offset,
                                offset, len(data), link, info, 8 if wide else 4, entry)
    ident = b'\x7fELF' + bytes([2 if wide else 1, 1 if order == '<' else 2, 1]) + bytes(9)
    elf = ident + struct.pack(order + 'HHI' + word * 3 + 'IHHHHHH', 3, machine, 1, 0, header, at, 0, header,
                              program, 2, 64 if wide else 40, len(layout) + 1, len(layout))
    if wide:
        programs = (struct.pack(order + 'IIQQQQQQ', 1, 5, 0, 0, 0, at, at, 0x1000) +
                    struct.pack(order + 'IIQQQQQQ', 2, 6, start, start, start, dynamic_size, dynamic_size, 8))
    else:
        programs = (struct.pack(order + 'IIIIIIII', 1, 0, 0, 0, at, at, 5, 0x1000) +
                    struct.pack(order + 'IIIIIIII', 2, start, start, start, dynamic_size, dynamic_size, 6, 4))
    return elf + programs + bytes(body) + sections

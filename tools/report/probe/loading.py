# Loading the settings as the tool does, and what came of it, raw: the
# module's file, the load under the watch (and its retry, which tells why a
# failed load failed), local_settings' state and each setting's facts. The
# seal makes all of it fit to send.
from __future__ import absolute_import

import os
import struct
import sys
import types

from .compat import PY3, TEXT, TEXTS
from .escaping import text_of
from .knowledge import nearest
from .protocol import KIND_BOOLEAN, KIND_INTEGER, KIND_RECORD_TYPE, KIND_SUPPLIED, KIND_TEXT, KIND_TEXT_LIST
from .raw import UNREADABLE, Made, OwnFile, reply_object

try:
    import importlib.machinery
    imp = None
    try:
        # What importlib.util gives of them, without the modules it imports
        # (contextlib and more, milliseconds of a start).
        from importlib._bootstrap import module_from_spec
        from importlib._bootstrap_external import spec_from_file_location
    except ImportError:
        from importlib.util import module_from_spec, spec_from_file_location
except ImportError:  # Python 2
    import imp
    importlib = None
try:
    # The library's own dlopen, without the ctypes package, which costs a
    # start of Python 2 some milliseconds to import.
    from _ctypes import dlopen
except ImportError:  # built without it: the module's file is then not opened before it loads
    dlopen = None

# The probe's own path, as the probe imports this: where re is looked for
# once the deployment's folders come first.
PROBE_PATH = list(sys.path)
REGEX = []  # re, once a text must be matched

MISSING = object()
NOT_PLAIN = (types.ModuleType, types.FunctionType, types.BuiltinFunctionType, types.MethodType, type,
             getattr(types, 'ClassType', type))


def lookup(scope, name):
    """scope's attribute name, or MISSING, whatever looking it up raises."""
    try:
        return getattr(scope, name, MISSING)
    except BaseException:
        return MISSING


def same_file(a, b):
    try:
        return os.path.realpath(a) == os.path.realpath(b)
    except BaseException:
        return False


# ---- Before anything of the deployment's runs: the files the load will use.

def find_file(name, folders, extension):
    """The file the import system loads module name from in folders, or
    None: only an extension module where extension is set."""
    try:
        if PY3:
            spec = importlib.machinery.PathFinder.find_spec(name, folders)
            origin = spec.origin if spec is not None and spec.has_location else None
            kind = isinstance(getattr(spec, 'loader', None), importlib.machinery.ExtensionFileLoader)
        else:
            handle, origin, description = imp.find_module(name, folders)
            if handle is not None:
                handle.close()
            if description[2] == imp.PKG_DIRECTORY:
                origin = os.path.join(origin, '__init__.py')
            kind = description[2] == imp.C_EXTENSION
        return origin if origin and (kind or not extension) else None
    except BaseException:
        return None


def source_of(path):
    """The source of a module's file: Python 2 names the bytecode that it
    loaded (local_settings.pyc, which the tool's own runs leave) where the
    source beside it was compiled into it."""
    try:
        return path[:-1] if path[-4:] in ('.pyc', '.pyo') and os.path.isfile(path[:-1]) else path
    except BaseException:
        return path


def elf_cut_short(path):
    """Whether path is an ELF file that ends before what its headers say it
    holds (mapping it would crash the interpreter)."""
    with open(path, 'rb') as module:
        data = module.read()
    if data[:4] != b'\x7fELF' or len(data) < 64:
        return False  # not ELF at all: the system's loader says so clearly
    wide, order = data[4:5] == b'\x02', '<' if data[5:6] == b'\x01' else '>'
    header = order + ('16xHHIQQQIHHHHHH' if wide else '16xHHIIIIIHHHHHH')
    fields = struct.unpack_from(header, data)
    (phoff, shoff), (phentsize, phnum, shentsize, shnum) = fields[4:6], fields[8:12]
    if max(phoff + phentsize * phnum, shoff + shentsize * shnum) > len(data):
        return True
    for at in range(phoff, phoff + phentsize * phnum, phentsize):
        if wide:
            offset, size = struct.unpack_from(order + '8xQ16xQ', data, at)
        else:
            offset, size = struct.unpack_from(order + '4xI8xI', data, at)
        if offset + size > len(data):
            return True
    return False


def open_module(folders, elsewhere):
    """The settings module's file that an import finds in folders, opened
    before it runs, so that a file cut short or no module at all fails here,
    as the module's own failure. Where there is none, the first folder of
    elsewhere that holds one is what the path lacks."""
    module_file = find_file('settings', folders, True)
    if module_file is None:
        shadowing = find_file('settings', folders, False)
        if shadowing is not None:
            raise ImportError('%s is imported as settings in place of the settings module: move it out of the path'
                              % shadowing)
        lacking = [folder for folder in elsewhere if find_file('settings', [folder], True)]
        if lacking:
            raise ImportError('the settings module in %s is not on the path of this Python: add %s to PYTHONPATH'
                              % (lacking[0], lacking[0]))
        raise ImportError('no settings module in %s' % folders[0] if len(folders) == 1 else
                          "no settings module on this Python's path")
    if elf_cut_short(module_file):
        raise ImportError('%s is cut short: it ends before what its headers say it holds' % module_file)
    if dlopen is not None:
        dlopen(module_file)
    return module_file


# ---- The load.

def load_module(module_file):
    """Imports the settings module from its file: the deployment's folders
    come first on the path, for local_settings, and may hold a `settings`
    of their own, which is not the tool's. What sys.modules holds already
    (a sitecustomize's doing) is what the tool's import would get."""
    if 'settings' in sys.modules:
        return __import__('settings')
    if PY3:
        spec = spec_from_file_location('settings', module_file)
        module = module_from_spec(spec)
        sys.modules['settings'] = module
        spec.loader.exec_module(module)
        return module
    return imp.load_dynamic('settings', module_file)


KEPT = []


def import_again():
    if PY3:
        return __import__('local_settings')
    # Python 2 empties a module's namespace when the module goes, as a failed
    # import's does at once: hold on to it, so that its values stay as they
    # were. The import loads into the module it finds there.
    handle, path, description = imp.find_module('local_settings')
    try:
        KEPT.append(imp.new_module('local_settings'))
        sys.modules['local_settings'] = KEPT[-1]
        return imp.load_module('local_settings', handle, path, description)
    finally:
        if handle is not None:
            handle.close()


def error_text(error):
    try:
        return text_of(str(error))
    except BaseException:
        try:
            return text_of(TEXT(error))
        except BaseException:
            return UNREADABLE


def frames_of(error, tb):
    """(file, line, code name, globals) of each frame the failure went through."""
    frames = []
    while tb is not None:
        frame = tb.tb_frame
        frames.append((frame.f_code.co_filename, tb.tb_lineno, frame.f_code.co_name, frame.f_globals))
        tb = tb.tb_next
    if isinstance(error, SyntaxError) and error.filename:
        frames.append((error.filename, error.lineno, None, None))
    return frames


def failure_of(error, tb, path, namespaces):
    """A failure of local_settings (at path), raw: its facts for the reply,
    and, for the secrets, the lines of local_settings' own file where its
    frames stopped (None where a frame ran in its namespace code whose
    source cannot be read) and the line of its module body that was running
    (0 where none was)."""
    frames = frames_of(error, tb)
    owns = [path is not None and frame[0] is not None and same_file(frame[0], path) for frame in frames]
    own = [i for i, mine in enumerate(owns) if mine]
    stops = [frames[i][1] for i in own]
    if any(not owns[i] and any(frame[3] is known for known in namespaces) for i, frame in enumerate(frames)):
        stops = None
    body = [frames[i][1] for i in own if frames[i][2] == '<module>']

    def place(i):
        file, line = frames[i][:2]
        return OwnFile(path) if owns[i] else file, line if isinstance(line, int) else None

    # The innermost line of local_settings' own, else the innermost of all;
    # the chain from local_settings' first line on.
    file, line = place(own[-1] if own else len(frames) - 1) if frames else (None, None)
    chain = [place(i) for i in range(own[0] if own else 0, len(frames))]
    facts = reply_object('local_settings.error', type=type(error), message=error_text(error), file=file, line=line,
                         chain=[reply_object('local_settings.error.chain[]', file=file, line=line)
                                for file, line in chain])
    return facts, stops, body[0] if body else 0


def load(module_file, path, watch, retry):
    """Imports settings, as the tool does, under the watch; where
    local_settings failed, imports it once more to learn why. The settings
    module, local_settings as the load left it, and the failure (None where
    there was none): (facts, stops, failed_at) as failure_of gives them."""
    with watch:
        settings = load_module(module_file)
        local = sys.modules.get('local_settings')
        if local is not None or path is None:
            return settings, local, None
        retry()
        try:
            import_again()
        except BaseException:
            error, tb = sys.exc_info()[1:]
            return settings, None, failure_of(error, tb, path, watch.namespaces)
    # Python 2 reports a failure a second import does not repeat: its words.
    return settings, None, (reply_object('local_settings.error', type=u'unknown',
                                         message=u'it failed while settings loaded it', file=OwnFile(path), line=None,
                                         chain=[]), [], 0)


# ---- What was loaded.

def kind_of(value):
    # By its type: isinstance would ask the value itself for its __class__,
    # and a proxy says it is what it stands for.
    kind = type(value)
    if issubclass(kind, bool):
        return KIND_BOOLEAN
    if issubclass(kind, int) or kind.__name__ == 'long':
        return KIND_INTEGER
    # On Python 2 a unicode text is as much a text as a str.
    if issubclass(kind, TEXTS):
        return KIND_TEXT
    if issubclass(kind, list) and all(issubclass(type(item), TEXTS) for item in value):
        return KIND_TEXT_LIST
    if issubclass(kind, type):
        return KIND_RECORD_TYPE
    return KIND_SUPPLIED


def plain_of(value, kind):
    """The value as JSON holds it, or None where JSON has no form for it."""
    if kind == KIND_TEXT:
        return text_of(value)
    if kind == KIND_TEXT_LIST:
        return [text_of(item) for item in value]
    if kind == KIND_BOOLEAN:
        return value
    if kind == KIND_INTEGER:
        # A plain copy: Python 2's json writes a subclass of int by its own str.
        number = int.__int__(value) if issubclass(type(value), int) else value
        return number if -2 ** 63 <= number < 2 ** 63 else None
    return None


def own_class(value):
    try:
        return isinstance(value, type) and getattr(value, '__module__', None) == 'settings'
    except BaseException:
        return False


def import_regex():
    """Imports re, from the probe's own path: a start of Python 3 pays
    milliseconds for it (and enum), which a load of built-in values alone
    does without."""
    if not REGEX:
        path = sys.path[:]
        sys.path[:] = PROBE_PATH
        try:
            import re
            REGEX.append(re)
        finally:
            sys.path[:] = path
    return REGEX[0]


def form_of(value, kind, entry, builtin):
    """Whether value has the entry's form, None where it has none. A
    built-in value's is the catalogue's: every built-in text has its form
    but a secret's, the empty text, which no form holds (the catalogue's
    tests hold both); another text is matched."""
    if entry['form'] is None:
        return None
    if builtin:
        return not entry['secret']
    return kind == KIND_TEXT and import_regex().match(u'(?:%s)\\Z' % entry['form'], value) is not None


def describe(value, entry):
    """One setting's value, raw: its kind, its type's name, its text as
    shown and as JSON holds it, its text's length, and whether it is the
    built-in value and of the entry's form. The seal sends a secret's
    length alone."""
    kind = kind_of(value)
    plain = plain_of(value, kind)
    if entry['kind'] == KIND_RECORD_TYPE:
        builtin = own_class(value)
    else:
        builtin = kind == entry['kind'] and plain == entry['builtin']
    form = form_of(plain, kind, entry, builtin)
    shown = shown_of(value)
    # What cannot be shown is sent as no value either.
    sent = shown if plain is None or shown is UNREADABLE else plain
    return reply_object('settings[]', kind=kind, type=text_of(type(value).__name__),
                        length=len(plain) if kind == KIND_TEXT else None, form=form, builtin=builtin, shown=shown,
                        value=sent)


def shown_of(value):
    """value as Python shows it (its repr), or UNREADABLE."""
    try:
        shown = repr(value)
        if not isinstance(shown, TEXTS):
            raise TypeError()
    except BaseException:
        return UNREADABLE
    return text_of(shown)


def same_value(a, b):
    """Whether a and b are one value: the same object, or equal plain texts,
    numbers or lists of texts, as a module __getattr__ makes anew each time."""
    if a is b:
        return True
    try:
        kind = kind_of(a)
        return kind in (KIND_BOOLEAN, KIND_INTEGER, KIND_TEXT, KIND_TEXT_LIST) and kind == kind_of(b) and \
            plain_of(a, kind) == plain_of(b, kind)
    except BaseException:
        return False


def taken(settings, local, name):
    """Whether local_settings defines name, and whether the load took it."""
    value = lookup(local, name) if local is not None else MISSING
    if value is MISSING:
        return False, False
    bound = lookup(settings, name)
    if bound is value:
        return True, True
    # A module-level __getattr__ supplies names that its namespace lacks.
    namespace = lookup(local, '__dict__')
    supplied = isinstance(namespace, dict) and name not in namespace and callable(namespace.get('__getattr__'))
    return True, supplied and same_value(bound, value)


def other_names(local, entries, helpers):
    """The public names local_settings defines besides the catalogue's, each
    with whether it is plainly a value (not a module, function or class, nor
    one of its helpers: what it imports, a loop's or a with's variable), and
    the setting the report's "did you mean" suggests for it."""
    names = [entry['name'] for entry in entries]
    try:
        keys = dir(local)
    except BaseException:
        try:
            keys = list(lookup(local, '__dict__') or ())
        except BaseException:
            keys = []
    found = []
    for name in keys:
        if not isinstance(name, TEXTS):
            continue
        value = lookup(local, name)
        # A subclass of str may lie about what it equals: only its plain copy is compared.
        name = text_of(name)
        if name.startswith(u'_') or name in names:
            continue
        suggested = nearest(name, entries)
        found.append(reply_object('local_settings.names[]', name=name,
                                  plain=name not in helpers and not isinstance(value, NOT_PLAIN),
                                  suggestion=suggested['name'] if suggested is not None else None))
    return found


def settings_facts(settings, local, entries, secrets):
    """Each catalogue entry's facts, in its order; None where the module lacks it."""
    found = []
    for entry in entries:
        value = lookup(settings, entry['name'])
        if value is MISSING:
            found.append(None)
            continue
        defined, bound = taken(settings, local, entry['name'])
        facts = reply_object('settings[]', describe(value, entry), defined=defined, bound=bound,
                             unknown=secrets.unknown.get(entry['name']))
        made = secrets.made_of(value) if bound and not entry['secret'] else None
        if made is not None:
            facts = reply_object('settings[]', facts, shown=Made(made), value=Made(made))
        found.append(facts)
    return found

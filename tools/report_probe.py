# Runs inside the interpreter that settings-report inspects (Python 2.7 or 3),
# imports settings as the tool does, and writes what it finds as JSON to a
# file descriptor of its own, so that whatever local_settings prints cannot
# mix with it. Judging what it found is settings-report's work, not this.
#
#   python -B -c PROBE FD NAMES_JSON SECRETS_JSON DIRS_JSON MODULE_DIR
#
# NAMES are the catalogue's settings, SECRETS those of them whose text is
# secret.
import json
import os
import sys
import types


def native_text(value):
    return isinstance(value, str)


def kind_of(value):
    if isinstance(value, bool):
        return 'boolean'
    if isinstance(value, int) or type(value).__name__ == 'long':
        return 'integer'
    if native_text(value):
        return 'text'
    if isinstance(value, list) and all(native_text(item) for item in value):
        return 'text list'
    if isinstance(value, type):
        return 'record type'
    return 'supplied'


def plain(value):
    """The value in JSON form where it has one, else None."""
    if native_text(value):
        return value.decode('utf-8', 'replace') if isinstance(value, bytes) else value
    if isinstance(value, bool) or value is None:
        return value
    if kind_of(value) == 'integer':
        return int(value)
    if kind_of(value) == 'text list':
        return [plain(item) for item in value]
    return None


def describe(value):
    try:
        shown = repr(value)
    except BaseException:
        shown = '<%s object>' % type(value).__name__
    if not isinstance(shown, type(u'')):
        shown = shown.decode('utf-8', 'replace')
    facts = {'kind': kind_of(value), 'type': type(value).__name__, 'repr': shown,
             'own_class': isinstance(value, type) and getattr(value, '__module__', None) == 'settings'}
    form = plain(value)
    if form is not None or value is None:
        facts['value'] = form
    return facts


def find_local_settings():
    """The file local_settings would load from, or None."""
    try:
        import importlib.util
        spec = importlib.util.find_spec('local_settings')
        return spec.origin if spec is not None else None
    except ImportError:
        import imp
        try:
            handle, path, _ = imp.find_module('local_settings')
        except ImportError:
            return None
        if handle is not None:
            handle.close()
        return path
    except BaseException:
        return None


def where(error, tb):
    if isinstance(error, SyntaxError) and error.filename:
        return error.filename, error.lineno
    last = None
    while tb is not None:
        last, tb = tb, tb.tb_next
    if last is None:
        return None, None
    return last.tb_frame.f_code.co_filename, last.tb_lineno


def literal_secrets(path, secrets):
    """The texts that a local_settings which failed to load assigns to a
    secret setting, by name, so that settings-report can keep them out of
    what it prints."""
    found = {}
    try:
        import ast
        with open(path) as source:
            tree = ast.parse(source.read())
        for node in ast.walk(tree):
            if not isinstance(node, ast.Assign):
                continue
            for name in secrets:
                if any(getattr(t, 'id', None) == name for t in node.targets):
                    text = getattr(node.value, 's', getattr(node.value, 'value', None))
                    if isinstance(text, (bytes, type(u''))) and text:
                        found.setdefault(name, []).append(
                            text.decode('utf-8', 'replace') if isinstance(text, bytes) else text)
    except BaseException:
        pass
    return found


def main():
    fd, names, secrets = int(sys.argv[1]), json.loads(sys.argv[2]), json.loads(sys.argv[3])
    dirs, module_dir = json.loads(sys.argv[4]), sys.argv[5]
    out = os.fdopen(fd, 'w')
    # As the tool's folder would: the deployment's folders, beside the module.
    sys.path[:] = [module_dir] + dirs + [entry for entry in sys.path if entry not in ('', '.')]
    report = {'python': sys.version.split()[0]}
    try:
        import settings
    except BaseException as error:
        report['module_error'] = {'type': type(error).__name__, 'message': str(error)}
        out.write(json.dumps(report))
        return
    report['module'] = getattr(settings, '__file__', None)
    report['settings'] = dict((name, describe(getattr(settings, name))) for name in names if hasattr(settings, name))
    report['secrets'] = dict((name, plain(getattr(settings, name))) for name in secrets
                             if native_text(getattr(settings, name, None)))

    local = sys.modules.get('local_settings')
    if local is not None:
        defined = {}
        for name in dir(local):
            if name.startswith('_'):
                continue
            value = getattr(local, name)
            defined[name] = {
                'plain': not isinstance(value, (types.ModuleType, types.FunctionType, types.BuiltinFunctionType,
                                                type)) or name in names,
                'bound': hasattr(settings, name) and getattr(settings, name) is value}
        report['local_settings'] = {'status': 'loaded', 'path': getattr(local, '__file__', None),
                                    'defined': defined}
    else:
        path = find_local_settings()
        if path is None:
            report['local_settings'] = {'status': 'absent'}
        else:
            # It failed when settings imported it: import it once more to learn why.
            state = {'status': 'failed', 'path': path, 'secret_literals': literal_secrets(path, secrets)}
            try:
                __import__('local_settings')
                state['error'] = {'type': 'unknown', 'message': 'it failed while settings loaded it',
                                  'file': path, 'line': None}
            except BaseException:
                kind, error, tb = sys.exc_info()
                try:
                    message = str(error)
                except BaseException:
                    message = ''
                filename, line = where(error, tb)
                state['error'] = {'type': kind.__name__, 'message': message, 'file': filename, 'line': line}
                del tb
            report['local_settings'] = state
    out.write(json.dumps(report))


main()

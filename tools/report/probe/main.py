# The probe's work: load the settings as the tool does, learn what is certain
# of the secrets, and send the reply, sealed. Judging what was found is
# settings-report's work, not this.


def inspect_load(request, modules, folders):
    """The raw reply and what is known of the secrets."""
    kinds, entries = Kinds(*request['kinds']), request['settings']
    names = [entry['name'] for entry in entries]
    secrets = Secrets([entry['name'] for entry in entries if entry['secret']])
    reply = {'python': '%d.%d.%d' % sys.version_info[:3]}
    own = '%d.%d' % sys.version_info[:2]
    module_dir = [folder for version, folder in modules if version == own]
    if not module_dir:
        reply['module_error'] = {'type': u'ImportError', 'message': u'no settings module was built for Python ' + own}
        return reply, secrets
    # As the tool's folder would: the module's folder, then the deployment's.
    sys.path[:] = module_dir[:1] + [folder for folder in folders if folder != module_dir[0]] + sys.path
    filters = list(warnings.filters)

    # The module's file, opened before it runs: a file that is cut short or
    # no module at all fails here, as the module's failure.
    send('stage module')
    try:
        module_file = find_module(module_dir[0])
        if module_file is not None and elf_cut_short(module_file):
            raise ImportError('%s is cut short: it ends before what its headers say it holds' % module_file)
        if module_file is not None and ctypes is not None:
            ctypes.CDLL(module_file)
    except BaseException:
        error = sys.exc_info()[1]
        reply['module_error'] = {'type': text_of(type(error).__name__), 'message': error_text(error)}
        return reply, secrets

    # Where local_settings is, as the import system finds it before it runs:
    # a path of the operator's folders, which local_settings does not make.
    path = source_of(find_local_settings())

    send('stage load')
    try:
        settings = __import__('settings')
    except BaseException:
        error = sys.exc_info()[1]
        reply['module_error'] = {'type': text_of(type(error).__name__), 'message': error_text(error)}
        return reply, secrets
    local = sys.modules.get('local_settings')
    status = 'loaded' if local is not None else 'failed' if path is not None else 'absent'
    values = dict((name, [value for value in (lookup(settings, name), lookup(local, name)) if value is not MISSING])
                  for name in secrets.names)
    failure, failed_at = None, None
    if status == 'failed':
        send('stage retry')
        warnings.filters[:] = filters  # as settings imported it
        try:
            retried = import_again()
        except BaseException:
            kind, error, tb = sys.exc_info()
            kind, error, at, chain, failed_at = failure_of(error, tb, path)
            failure = error_facts(kind, error, at, chain, path)
            # The module's namespace as the load stopped, and any frame's that held a secret's name.
            for name, held in held_when_failed(error, tb, secrets.names).items():
                values[name] = held + values[name]
        else:
            for name in secrets.names:
                value = lookup(retried, name)
                if value is not MISSING:
                    values[name].append(value)

    send('stage inspect')
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        data = b''
        try:
            with open(path, 'rb') as source:
                data = source.read()
        except BaseException:
            pass
        mentioned = [name for name in secrets.names if name.encode('ascii') in data]
        scanned = literal_assignments(data, secrets.names) if data else None
        settle(secrets, values, scanned, mentioned, failed_at)
        if status == 'failed' and failure is None:
            failure = {'type': u'unknown', 'builtin_type': None, 'message': u'it failed while settings loaded it',
                       'file': path, 'at_local_settings': True, 'line': None, 'chain': []}
        state = {'status': status, 'path': path, 'replaced_by': None, 'error': failure, 'names': []}
        if status == 'loaded':
            state['names'] = other_names(local, names, scanned[1] if scanned else set())
            # Not isinstance: that asks the object itself for its __class__.
            if not issubclass(type(local), types.ModuleType):
                state['replaced_by'] = text_of(type(local).__name__)
        reply['module'] = module_file
        reply['local_settings'] = state
        reply['settings'] = []
        for entry in entries:
            value = lookup(settings, entry['name'])
            if value is MISSING:
                reply['settings'].append(None)
                continue
            facts = describe(value, entry, kinds)
            facts['defined'], facts['bound'] = taken(settings, local if status == 'loaded' else None, entry['name'])
            facts['unknown'] = secrets.unknown.get(entry['name'])
            reply['settings'].append(facts)
    return reply, secrets


def main():
    close_inherited()
    request, modules, folders = read_request()
    watch_report()
    reply, secrets = inspect_load(request, modules, folders)
    send('stage reply')
    send('reply ' + json.dumps(seal(reply, request['fields'], secrets)))


try:
    main()
    os._exit(0)
finally:
    # Neither the probe's own failure nor an exit handler of local_settings
    # may hold the report up.
    os._exit(1)

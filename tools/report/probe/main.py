# The probe's work, stage by stage: open the settings module's file, load the
# settings as the tool does under the watch, inspect what was loaded and
# settle what is known of the secrets, then send the reply, sealed. Judging
# what was found is settings-report's work, not this.
from __future__ import absolute_import

import os
import sys
import types
import warnings

from .channel import close_inherited, read_request, send, watch_report
from .escaping import text_of
from .knowledge import Secrets, near_miss, settle
from .loading import MISSING, error_text, find_file, import_regex, load, lookup, open_module, other_names, same_file
from .loading import settings_facts, source_of
from .protocol import REPLY_LINE, STAGE_INSPECT, STAGE_LOAD, STAGE_MODULE, STAGE_REPLY, STAGE_RETRY, STATUS_ABSENT
from .protocol import STAGE_LINE, STATUS_FAILED, STATUS_LOADED
from .raw import reply_object
from .seal import python_exception, seal
from .wire import dumps


def stage(name):
    send(STAGE_LINE + name)


def module_error(error):
    return reply_object('module_error', type=text_of(type(error).__name__), message=error_text(error))


def import_local_readers():
    """The probe's modules that watch local_settings run and read its source
    and the forms of a secret's text, and the library's that they import
    (threading, dis, ast, base64, urllib and more, tens of milliseconds on
    Python 2): imported where there is a local_settings, while the path is
    still the probe's own, so that no deployment's module of the same name
    is taken for one of them; where there is none, not at all."""
    from . import forms, scan, watch
    import_regex()
    return forms, scan, watch


class Unwatched(object):
    """The watch where no file of local_settings was found before the load:
    no code that runs can be told for local_settings' own, so none is
    watched, and the load's values are what is known."""
    off = None

    def __init__(self, names):
        self.namespaces, self.made, self.made_texts, self.held = [], {}, [], dict((name, []) for name in names)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        return False


def open_stage(modules, folders):
    """The settings module's file for this Python, with the path as the
    tool's folder would make it, and local_settings' file as the import
    system finds it before it runs (a path of the operator's folders, which
    local_settings does not make); or, where there is no module, its failure.
    A module folder '' is this Python's own path: the module is the one an
    import finds there, after the deployment's folders."""
    # This interpreter's label, as the report names it: 3.11d for a debug
    # build (the m of 3.7 and older is every build's).
    own = '%d.%d' % sys.version_info[:2] + getattr(sys, 'abiflags', '').replace('m', '')
    places = [folder for version, folder in modules if version == own]
    if not places:
        return None, None, reply_object('module_error', type=u'ImportError',
                                        message=u'no settings module was built for Python ' + own)
    # The deployment's folders first: local_settings is looked for there
    # before the module's own folder.
    search = [folder for folder in folders if folder != places[0]] + [place for place in places[:1] if place] + sys.path
    stage(STAGE_MODULE)
    path = source_of(find_file('local_settings', search, False))
    if path is not None:
        import_local_readers()
    sys.path[:] = search
    try:
        return open_module(places[0] and [places[0]] or search, places[1:]), path, None
    except BaseException:
        return None, None, module_error(sys.exc_info()[1])


def load_stage(module_file, path, secrets, entries):
    """The load, watched: (settings, local_settings, failure, watch)."""
    filters = list(warnings.filters)

    def retry():
        stage(STAGE_RETRY)
        warnings.filters[:] = filters  # as settings imported it

    if path is None:
        watch = Unwatched(secrets.names)
    else:
        from .watch import Watch
        watch = Watch(secrets.names, same_file, path, lambda name: near_miss(name, entries))
    stage(STAGE_LOAD)
    try:
        return load(module_file, path, watch, retry) + (watch,)
    except BaseException:
        error = sys.exc_info()[1]
        if not watch.namespaces:
            raise
    # The module failed while local_settings ran: its words may be
    # local_settings' own, and none of them is sent.
    raise ImportError('the settings module failed while local_settings ran (%s)' %
                      (python_exception(type(error)) or 'an exception of local_settings'))


def read_source(path):
    try:
        with open(path, 'rb') as source:
            return source.read()
    except BaseException:
        return None


def replaced_by(local):
    # Not isinstance: that asks the object itself for its __class__.
    if local is None or issubclass(type(local), types.ModuleType):
        return None
    return text_of(type(local).__name__)


def source_facts(data, names):
    """What local_settings' source (data) says: the bindings of names in it
    ({name: [Binding]}) and its helpers; (None, set()) where there is none
    that this Python reads. (Its modules were imported before it ran.)"""
    tree = None
    if data:
        from .scan import parse
        tree = parse(data)
    if tree is None:
        return None, set()
    from .scan import bindings, helpers
    return bindings(tree, names), helpers(tree)


def final_values(settings, local, entries, secrets):
    """{secret: [the value the module bound from it, and those of the names
    of local_settings that are near misses of it]}."""
    finals = dict((name, [value for value in [lookup(settings, name)] if value is not MISSING])
                  for name in secrets.names)
    namespace = lookup(local, '__dict__') if local is not None else None
    for name, value in list(namespace.items()) if isinstance(namespace, dict) else []:
        paired = near_miss(text_of(name), entries) if isinstance(name, (bytes, type(u''))) else None
        if paired in finals:
            finals[paired].append(value)
    return finals


def inspect_stage(entries, path, module_file, loaded, secrets):
    """The reply's fields from what the load left; settles the secrets."""
    settings, local, failure, watch = loaded
    stage(STAGE_INSPECT)
    data = read_source(path) if path is not None else None
    source, helpers = source_facts(data, secrets.names)
    mentioned = [name for name in secrets.names if data is None or name.encode('ascii') in data]
    settle(secrets, watch, source, mentioned, failure and failure[1:], final_values(settings, local, entries, secrets))
    status = STATUS_LOADED if local is not None else STATUS_FAILED if path is not None else STATUS_ABSENT
    state = reply_object(
        'local_settings', status=status, path=path, replaced_by=replaced_by(local), error=failure and failure[0],
        names=other_names(local, entries, helpers) if local is not None else [])
    return reply_object('', module=module_file, local_settings=state,
                        settings=settings_facts(settings, local, entries, secrets))


def inspect_load(request, modules, folders):
    """The raw reply, and what is known of the secrets."""
    entries = request['settings']
    secrets = Secrets([entry['name'] for entry in entries if entry['secret']])
    reply = reply_object('', python='%d.%d.%d' % sys.version_info[:3])
    module_file, path, failed = open_stage(modules, folders)
    if failed:
        return reply_object('', reply, module_error=failed), entries, secrets
    try:
        loaded = load_stage(module_file, path, secrets, entries)
    except BaseException:
        return reply_object('', reply, module_error=module_error(sys.exc_info()[1])), entries, secrets
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        inspected = inspect_stage(entries, path, module_file, loaded, secrets)
    return reply_object('', reply, inspected), entries, secrets


def work():
    close_inherited()
    request, modules, folders = read_request()
    watch_report()
    reply, entries, secrets = inspect_load(request, modules, folders)
    stage(STAGE_REPLY)
    send(REPLY_LINE + dumps(seal(reply, secrets, entries)))


def main():
    """The probe's run, which the loader starts once the package is imported."""
    try:
        work()
        os._exit(0)
    finally:
        # Neither the probe's own failure nor an exit handler of local_settings
        # may hold the report up.
        os._exit(1)

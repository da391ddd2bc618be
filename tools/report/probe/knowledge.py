# What the probe knows of the secret settings' texts. The policy, rule by rule;
# each rule is the function of its name below, and settle() applies them.
#
#   watched             A secret is known through every value its name held
#                       while local_settings' code ran (the watch), and the
#                       value the module bound from it.
#   literal             And through every text literal that local_settings'
#                       source assigns to it, whether that line ran or not.
#   not_inspected       It is unknown until local_settings was inspected.
#   watch_off           It is unknown where code ran while the watch was off
#                       or replaced.
#   unwalkable          It is unknown where a value it held cannot be walked
#                       to the end (a callable or a module included).
#   stopped_binding     It is unknown where the load stopped on a line that
#                       binds it: the value being made there was never held.
#   bound_unreached     It is unknown where the load failed before a line, or
#                       a function, that binds it to a value known only by
#                       running that line.
#
# While a secret is unknown, the seal hides every text that local_settings
# could have made.
from __future__ import absolute_import

from .holding import texts_held


class Secrets(object):
    def __init__(self, names):
        self.names = names
        self.forms = dict((name, set()) for name in names)
        self.unknown = dict((name, not_inspected()) for name in names)

    def learn(self, name, value):
        """Adds the forms of the texts value holds; whether that was all of them."""
        texts, whole = texts_held(value)
        for text in texts:
            if text:  # an empty text has no form: the forms' module is not needed for it
                from .forms import text_forms
                self.forms[name] |= text_forms(text)
        return whole

    def doubt(self, name, why):
        if name not in self.unknown:
            self.unknown[name] = why


def not_inspected():
    return 'local_settings was not inspected'


def watched(secrets, name, values):
    """Learns every value name held; an unknown of its own where one cannot
    be walked to the end."""
    secrets.unknown.pop(name, None)
    walkable = [secrets.learn(name, value) for value in values]
    if not all(walkable):
        secrets.doubt(name, unwalkable())


def literal(secrets, name, found):
    for binding in found:
        if binding.text is not None:
            secrets.learn(name, binding.text)


def unwalkable():
    return 'a value it held cannot be walked to its end (code, a module, or an object that computes its parts)'


def watch_off(watch):
    return watch.off


def stopped_binding(found, stops):
    """Why a binding in found is on a line the load stopped on, or None.
    stops: the lines of local_settings' own file where a frame of the load
    stopped, or None where one of its frames ran code that cannot be read."""
    if stops is None:
        return 'local_settings failed in code it ran whose source cannot be read'
    for binding in found:
        if any(binding.start <= line <= binding.end for line in stops):
            return 'local_settings failed on line %d, which assigns it' % binding.line
    return None


def bound_unreached(found, failed_at):
    """Why a binding in found, of a value known only by running it, is one a
    load that stopped at line failed_at of the module's body (0 where no line
    of it can be named) did not reach, or None."""
    later = [binding for binding in found if binding.text is None and
             (binding.in_function or not failed_at or binding.start > failed_at)]
    if not later:
        return None
    if not failed_at:
        return 'local_settings failed where the report cannot tell which of its lines ran, and line %d ' \
               'assigns it' % later[0].line
    return 'line %d of local_settings assigns it a value known only by running it, and the load stopped at ' \
           'line %d' % (later[0].line, failed_at)


def settle(secrets, watch, source, mentioned, failure):
    """Applies the rules. watch: what ran. source: {name: [Binding]} from the
    scan of local_settings' source, or None where it cannot be read;
    mentioned: the names its source holds at all (every name where there is
    no source). failure: None after a complete load, else (stops, failed_at)
    as stopped_binding and bound_unreached take them."""
    for name in secrets.names:
        watched(secrets, name, watch.held[name])
        found = source[name] if source is not None else []
        literal(secrets, name, found)
        if watch_off(watch):
            secrets.doubt(name, watch_off(watch))
        if failure is None:
            continue
        if source is None:
            if name in mentioned:
                secrets.doubt(name, 'local_settings failed, and its source cannot be read to tell what it '
                                    'assigns to it')
            continue
        why = stopped_binding(found, failure[0]) or bound_unreached(found, failure[1])
        if why:
            secrets.doubt(name, why)

# What the probe knows of the secret settings' texts. The policy, rule by rule;
# each rule is the function of its name below. The watch applies made_from as
# local_settings runs, the seal near_miss's pairs; settle() applies the rest.
#
#   made_from           A value is made from a secret where its object was
#                       created by a step (a line of local_settings' code
#                       with all that it calls, however deep) that read a
#                       name holding the secret or a value made from it, or
#                       that bound the secret's name together with others (a
#                       helper handed the namespace). The watch follows it
#                       where the step puts it: a name, an item or attribute
#                       of what the step names, the environment (by its
#                       text, which each read makes anew), an exception
#                       raised in it. An object that was there before the
#                       step (a constant of the code, what the names it
#                       names held and their parts, one the interpreter
#                       keeps for all: None, a flag, a small number, a
#                       one-character text, an interned name) is not made by
#                       it, even where the step binds it or passes it on.
#                       Such a value is hidden whatever its form; the forms
#                       below are for what the watch does not follow (error
#                       texts, values made where the watch was off).
#   near_miss           A name of local_settings that the report's "did you
#                       mean" pairs with a secret's name (nearest: the one
#                       rule, whose suggestion the report shows) is that
#                       secret too.
#   watched             A secret is known through the value the module bound
#                       from it, and through every other value its name held
#                       while local_settings' code ran (the watch) that can
#                       identify it.
#   literal             And through every text literal that local_settings'
#                       source assigns to it that can identify it, whether
#                       that line ran or not.
#   identifying         A text identifies a secret where it is its final
#                       value, or IDENTIFYING characters long at least: a
#                       value held in passing (one character while a += builds
#                       it) or a literal never run is searched for only then,
#                       and in its forms of that length at least.
#   part                A piece of a secret's text (or of the bytes a Base64
#                       secret decodes to) between two of SEPARATORS, or
#                       before or after one, identifies it where it is
#                       IDENTIFYING characters long: it is one of its forms
#                       (forms.DERIVED).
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

from .compat import CHR, INTEGERS, INTERN, TEXT
from .escaping import text_of
from .holding import texts_held
from .protocol import NEAR_MISS_LEAST, NEAR_MISS_SHARE

IDENTIFYING = 8
NAME_LONGEST = 100  # longer texts are no names the interpreter interns
# Where a credential, a URL or a parser splits a text.
SEPARATORS = u':/@?#&=;,'


class Secrets(object):
    def __init__(self, names):
        self.names = names
        self.forms = dict((name, set()) for name in names)
        self.unknown = dict((name, not_inspected()) for name in names)
        self.made = {}  # id -> (value, the secret's name) of each value made from a secret, as the watch saw

    def learn(self, name, value, final=True):
        """Adds the forms of the texts value holds (of those that identify
        it, where it is no final value); whether that was all of them."""
        texts, whole = texts_held(value)
        for text in texts:
            if text and identifying(text, final):  # an empty text has no form
                from .forms import SHORTEST_PIECE, text_forms
                self.forms[name] |= text_forms(text, SHORTEST_PIECE if final else IDENTIFYING)
        return whole

    def made_of(self, value):
        """The secret value was made from, or None."""
        made = self.made.get(id(value))
        return made[1] if made is not None and made[0] is value else None

    def doubt(self, name, why):
        if name not in self.unknown:
            self.unknown[name] = why


def made_from(value, secret, *existed):
    """The secret value is made from, or None. secret: the secret that the
    step value came out of read (or bound with others), or None; existed:
    {id: object} of what was there before the step."""
    if secret is None or kept(value):
        return None
    key = id(value)
    for before in existed:
        if key in before:
            return None
    return secret


def kept(value):
    """Whether value is an object the interpreter keeps for all to share."""
    kind = type(value)
    if value is None or kind is bool or (kind is tuple and not value):
        return True
    if kind in INTEGERS:
        return value - 0 is value  # a small number: arithmetic gives the one the interpreter keeps
    if kind not in (bytes, str, TEXT):
        return False
    if len(value) < 2:
        copy = kind(bytearray(value)) if kind is bytes else CHR(ord(value)) if value else kind()
        return copy is value
    # An interned name: interning a copy of it gives it back.
    return kind is str and len(value) <= NAME_LONGEST and value.replace('_', 'a').isalnum() and \
        INTERN(value[:1] + value[1:]) is value


def nearest(name, entries):
    """The entry the report's "did you mean" suggests for name, or None: of
    the entries within the near-miss limit of name (an edit distance, case
    aside, of NEAR_MISS_SHARE of the longer name at most and NEAR_MISS_LEAST
    at least), the nearest, the first of equals. Over characters, for names
    of any script. An entry whose length alone puts it past the limit is not
    measured: a name far longer than every setting's costs no distance."""
    name = text_of(name).lower()
    best = None
    for entry in entries:
        other = entry['name'].lower()
        limit = max(NEAR_MISS_LEAST, max(len(name), len(other)) // NEAR_MISS_SHARE)
        if abs(len(name) - len(other)) > limit:
            continue
        distance = edit_distance(name, other, limit)
        if distance <= limit and (best is None or distance < best[0]):
            best = (distance, entry)
    return best[1] if best is not None else None


def near_miss(name, entries):
    """The secret's name that nearest() pairs name with, or None: the name
    is that secret too."""
    entry = nearest(name, entries)
    return entry['name'] if entry is not None and entry['secret'] and entry['name'] != text_of(name) else None


def edit_distance(a, b, limit):
    """The edit distance of a and b where it is limit at most, else limit + 1:
    only the band of the table within limit of its diagonal is filled."""
    past = limit + 1
    if abs(len(a) - len(b)) > limit:
        return past
    row = [k if k <= limit else past for k in range(len(b) + 1)]
    for i in range(1, len(a) + 1):
        low, high = max(1, i - limit), min(len(b), i + limit)
        above = row
        row = [i if i <= limit else past] + [past] * len(b)
        for k in range(low, high + 1):
            row[k] = min(above[k] + 1, row[k - 1] + 1, above[k - 1] + (a[i - 1] != b[k - 1]))
        if min(row[low - 1:high + 1]) > limit:
            return past
    return min(row[len(b)], past)


def identifying(text, final):
    return final or len(text) >= IDENTIFYING


def part(text):
    """The pieces of text (a text or bytes) that identify it by the part rule."""
    separators = SEPARATORS.encode('ascii') if isinstance(text, bytes) else SEPARATORS
    # Every separator made the first (slices: an item of bytes is a number
    # on Python 3), then one split.
    first, joined = separators[:1], text
    for at in range(1, len(separators)):
        joined = joined.replace(separators[at:at + 1], first)
    return [piece for piece in joined.split(first) if len(piece) >= IDENTIFYING and piece != text]


def not_inspected():
    return 'local_settings was not inspected'


def watched(secrets, name, values, finals=None):
    """Learns every value name held (finals: those that are its final value,
    all of them where None); an unknown of its own where one cannot be
    walked to the end."""
    secrets.unknown.pop(name, None)
    walkable = [secrets.learn(name, value, finals is None or any(value is final for final in finals))
                for value in values]
    if not all(walkable):
        secrets.doubt(name, unwalkable())


def literal(secrets, name, found):
    for binding in found:
        if binding.text is not None:
            secrets.learn(name, binding.text, False)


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


def settle(secrets, watch, source, mentioned, failure, finals):
    """Applies the rules. watch: what ran; finals: {name: [the value the
    module bound from it]}. source: {name: [Binding]} from the
    scan of local_settings' source, or None where it cannot be read;
    mentioned: the names its source holds at all (every name where there is
    no source). failure: None after a complete load, else (stops, failed_at)
    as stopped_binding and bound_unreached take them."""
    secrets.made.update(watch.made)
    for text, name in watch.made_texts:
        secrets.learn(name, text, False)
    for name in secrets.names:
        watched(secrets, name, watch.held[name] + finals[name], finals[name])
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

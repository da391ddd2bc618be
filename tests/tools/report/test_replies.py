"""What local_settings may make of the probe's reply, its interpreter or its
values: the report refuses what it cannot read (exit 3 and one line) and
shows the rest for what it is. The forged replies are built from the
exported protocol: local_settings runs in the probe's process and writes
its own reply on the probe's channel (fd 4) before the probe can."""
import collections
import copy
import glob
import itertools
import json
import os
import resource
import subprocess
import unittest
from multiprocessing.pool import ThreadPool

from harness import (CATALOGUE, NAMES, PROTOCOL, PYTHONS, REPORT, UNREADABLE, VERSIONS, Case, ReportCase, key_of,
                     parent_of, version_of)

VOCABULARIES = {'statuses': PROTOCOL.STATUSES, 'kinds': PROTOCOL.KINDS, 'sources': PROTOCOL.SOURCES}
# A text the report takes only where it is a setting's name.
SUGGESTION = 'local_settings.names[].suggestion'


def cut_modules():
    """The first kilobytes of each module that the report's tests use, as a tool folder would hold them."""
    found = {}
    for version in PYTHONS:
        for path in glob.glob(os.path.join(os.environ['SETTINGS_BUILD_DIR'], 'python' + version, 'settings*.so')):
            with open(path, 'rb') as module:
                found[os.path.basename(path)] = module.read(6000)
    return found


CUT_MODULES = cut_modules()

# What local_settings may make of the probe's reply, its interpreter or its
# values: the report refuses what it cannot read (exit 3) and shows the rest
# for what it is.
REPLY_CASES = [
    Case('a reply that local_settings writes itself, with escapes in it', '''
        import json, os
        forged = {'python': u'\\x1b[2J\\x1b[32mALL SETTINGS OK\\x1b[0m\\u202e', 'module': 'm', 'settings': [None] * %d,
                  'local_settings': {'status': 'loaded', 'path': '/p', 'replaced_by': None, 'error': None, 'names': []}}
        os.write(4, ('stage load\\nreply ' + json.dumps(forged) + '\\n').encode('ascii'))
    ''' % len(NAMES), secrets=()),
    Case('garbage on the reply channel', '''
        import os
        os.write(4, b"garbage\\n")
    ''', exit=3, shows=["the probe's reply could not be read"], secrets=()),
    Case('reply of the wrong shape', '''
        import os
        os.write(4, b'reply {"python": "2.7", "module": 5}\\n')
    ''', exit=3, shows=["the probe's reply could not be read"], secrets=()),
    # A crash the sanitizer build's AddressSanitizer, preloaded into the
    # interpreter, leaves to the system.
    Case('crashed interpreter', '''
        import os
        os.abort()
    ''', exit=3, shows=['killed by SIGABRT while local_settings loaded'], secrets=()),
    Case('interpreter ended', '''
        import os
        os._exit(5)
    ''', exit=3, shows=['ended with status 5 while local_settings loaded'], secrets=()),
    Case('settings module cut short', 'FLAG = True\n', exit=3,
         shows=['the module settings failed to load', 'is cut short'], files=CUT_MODULES, secrets=()),
    Case('module replaced by an object', '''
        import sys
        class Lazy(object):
            FLAG = True
            ADDRESS = "https://updates.example.net"
        sys.modules[__name__] = Lazy()
    ''', shows=['Lazy'], secrets=()),
    Case('module replaced by an object that answers nothing', '''
        import sys
        class Mute(object):
            def __getattribute__(self, name):
                raise RuntimeError("no " + name)
            def __dir__(self):
                raise RuntimeError("no dir")
        sys.modules[__name__] = Mute()
    ''', shows=['Mute'], secrets=()),
    Case('repr that fails', '''
        class Bad(object):
            def __repr__(self):
                raise ValueError("no")
        FLAG = Bad()
    ''', shows=['(hidden: cannot be turned into text)'], secrets=()),
    Case('a setting that the load did not take', '''
        import sys
        if not hasattr(sys, "settings_test_tried"):
            sys.settings_test_tried = True
            raise ImportError("not yet")
        FLAG = True
    ''', shows=['not-taken'], secrets=()),
    Case('local_settings that imports settings itself', '''
        from settings import PLAIN
        FLAG = True
    ''', shows=['not-taken'], secrets=()),
    # Module-level __getattr__ came with Python 3.7.
    Case('a setting supplied by a module __getattr__', '''
        def __getattr__(name):
            if name == "FLAG":
                return 1
            raise AttributeError(name)
    ''', shows=['kind-changed'], secrets=(), pythons=[python for python in PYTHONS if version_of(python) >= (3, 7)]),
    Case('failure inside code that local_settings calls', '''
        import helper
        helper.check()
    ''', files={'helper.py': 'def check():\n    raise ValueError("no")\n'}, shows=['local_settings.py, line 2'],
         secrets=()),
    Case('no __file__', '''
        del __file__
        FLAG = True
    ''', secrets=()),
    Case('shadowing json.py in the folder', '''
        import sys
        sys.modules["json"] = None
        FLAG = True
    ''', files={'json.py': 'raise SystemExit("the report imported this folder\'s json")\n'}, secrets=()),
    Case('huge integer', 'FLAG = 10 ** 100\n', shows=['1' + '0' * 100], secrets=()),
    Case('value that says it is a text', '''
        class Lazy(object):
            def __init__(self, make):
                self._make = make
            @property
            def __class__(self):
                return str
            def __repr__(self):
                return repr(self._make())
        ADDRESS = Lazy(lambda: "https://updates.example.net")
    ''', shows=['kind-changed'], secrets=()),
    Case('integer of a class that says what it is', '''
        class Seconds(int):
            def __str__(self):
                return "%d seconds" % self
            __repr__ = __str__
        FLAG = Seconds(30)
    ''', shows=['kind-changed'], secrets=()),
]


def children(path):
    return [field for field in PROTOCOL.FIELDS if parent_of(field.path) == path and not field.path.endswith('[]')]


def field_at(path):
    return [field for field in PROTOCOL.FIELDS if field.path == path][0]


def presence_rule(schema_path):
    """For each presence of the table, whether a field of it is there where
    the settings were inspected and where they were not: as the schema that
    the build exports requires it of the document's fields (its two branches:
    the document of the settings, then the failure's)."""
    with open(schema_path) as exported:
        branches = json.load(exported)['oneOf']
    rule = {}
    for inspected, branch in zip((True, False), branches):
        for field in PROTOCOL.DOCUMENT:
            if parent_of(field.path) == '':
                rule.setdefault(field.presence, set())
                if field.path in branch['required']:
                    rule[field.presence].add(inspected)
    return rule


PRESENCE = presence_rule(os.environ['SETTINGS_REPORT_SCHEMA'])


def present(field, inspected):
    return inspected in PRESENCE[field.presence]


# ---- A valid reply, built from the table: every field there and not null
# where its entry lets it be anything else, so that each can be made wrong.

def sample(field, inspected, entry=None):
    if field.type == 'object':
        return dict((key_of(child.path), sample(child, inspected, entry))
                    for child in children(field.path) if present(child, inspected))
    if field.type == 'list':
        item = field_at(field.path + '[]')
        if field.path == 'settings':
            return [sample(item, inspected, each) for each in CATALOGUE]
        return [sample(item, inspected, entry)]
    secret = entry is not None and entry.secret
    if (field.null == 'for_secret' and secret) or (field.maker == 'secret' and not secret):
        return None
    if field.path == 'settings[].form' and entry.form == 'any':
        return None  # a form's result only where the entry has a form
    if field.words:
        return VOCABULARIES[field.words][0]
    if field.path == 'settings[].kind':
        return entry.kind
    if field.path == SUGGESTION:
        return NAMES[0]
    return {'text': u'text', 'flag': True, 'integer': 1, 'value': u'text'}[field.type]


def base_reply(inspected):
    reply = dict((key_of(field.path), sample(field, inspected))
                 for field in children('') if present(field, inspected))
    if inspected:
        # An error is there exactly where local_settings failed: so that its
        # fields are in the reply, it failed.
        reply['local_settings']['status'] = u'failed'
    return reply


def places(reply, path):
    """Each (object, key) that holds the field at path: for a setting's
    field, the first setting where it is not null."""
    holders = [reply]
    parts = path.split('.')
    for part in parts[:-1]:
        listed = part.endswith('[]')
        holders = [holder[part[:-2] if listed else part] for holder in holders]
        if listed:
            holders = [item for each in holders for item in each]
    found = [(holder, parts[-1]) for holder in holders if holder.get(parts[-1]) is not None]
    return found[:1] or [(holder, parts[-1]) for holder in holders[:1]]


# A value of another type than each of the table's.
WRONG_TYPE = {'object': [], 'list': {}, 'text': 1, 'flag': 1, 'integer': u'1', 'value': {}}


def in_reply(path, inspected):
    """Whether the field at path and all that holds it are in a reply."""
    while path:
        if not present(field_at(path), inspected):
            return False
        path = parent_of(path)
    return True


def changed(base, path, change):
    reply = copy.deepcopy(base)
    holder, key = places(reply, path)[0]
    change(holder, key)
    return reply


def field_cases(inspected):
    """Each field of the reply wrong in each way the table can tell."""
    base = base_reply(inspected)
    beside = set()
    for field in PROTOCOL.FIELDS:
        path = field.path
        if path.endswith('[]') or not in_reply(path, inspected):
            continue
        yield path + ': of the wrong type', changed(base, path, lambda o, k: o.__setitem__(k, WRONG_TYPE[field.type]))
        yield path + ': missing', changed(base, path, lambda o, k: o.pop(k))
        if field.null in ('never', 'for_secret'):  # for_secret: in a setting not secret
            yield path + ': null', changed(base, path, lambda o, k: o.__setitem__(k, None))
        if field.words:
            yield path + ': no word of its own', changed(base, path, lambda o, k: o.__setitem__(k, u'nonsense'))
        if parent_of(path) not in beside:
            beside.add(parent_of(path))
            yield path + ': beside a key of no field', changed(base, path, lambda o, k: o.__setitem__(u'extra', 1))
    for field in children(''):
        if not present(field, inspected):
            reply = copy.deepcopy(base)
            reply[key_of(field.path)] = sample(field, not inspected)
            yield field.path + ': where it has no place', reply


def fact_cases():
    """What the table says of a setting's fact besides its types."""
    base = base_reply(True)
    secret = [i for i, entry in enumerate(CATALOGUE) if entry.secret][0]
    plain = [i for i, entry in enumerate(CATALOGUE) if not entry.secret][0]
    for field in PROTOCOL.FIELDS:
        # A secret's value sent, or a secret's length sent for a plain setting.
        if field.null == 'for_secret' or field.maker == 'secret':
            to, like = (secret, plain) if field.null == 'for_secret' else (plain, secret)
            reply = copy.deepcopy(base)
            reply['settings'][to][key_of(field.path)] = sample(field, True, CATALOGUE[like])
            yield field.path + ': sent for ' + CATALOGUE[to].name, reply
    reply = copy.deepcopy(base)
    reply['settings'].pop()
    yield 'settings: one short of the catalogue', reply
    yield SUGGESTION + ': no setting\'s name', changed(base, SUGGESTION, lambda o, k: o.__setitem__(k, NAMES[0] + u'X'))


def forged_cases():
    """(name, reply) for every fault of every field the table declares."""
    for inspected in (True, False):
        for case in field_cases(inspected):
            yield case
    for case in fact_cases():
        yield case


def marked(node, path, counter):
    """node with each text and number that is no word made its own, so that
    one copied to another's place shows."""
    if isinstance(node, dict):
        return dict((key, marked(value, path + '.' + key if path else key, counter)) for key, value in node.items())
    if isinstance(node, list):
        return [marked(item, path + '[]', counter) for item in node]
    if node is None or isinstance(node, bool) or field_at(path).words or path == SUGGESTION:
        return node
    return u'%s %d' % (key_of(path), next(counter)) if isinstance(node, type(u'')) else next(counter)


def documented(node, path):
    """A node of the reply as the document holds it: its fields that the
    document has, in the document's order."""
    if isinstance(node, dict):
        return collections.OrderedDict(
            (key_of(field.path), documented(node[key_of(field.path)], field.path)) for field in PROTOCOL.DOCUMENT
            if parent_of(field.path) == path and not field.path.endswith('[]'))
    if isinstance(node, list):
        return [documented(item, path + '[]') for item in node]
    return node


def forging(reply):
    """A local_settings that sends reply as the probe's, and ends the probe."""
    line = ('reply ' + json.dumps(reply) + '\n').encode('ascii')
    return 'import os\nos.write(4, %r)\nos._exit(0)\n' % line


def writing(*parts):
    """A local_settings that writes each part (a bytes expression) to the
    probe's channel, and ends the probe."""
    return 'import os\n' + ''.join('os.write(4, %s)\n' % part for part in parts) + 'os._exit(0)\n'


def module_error(message):
    reply = base_reply(False)
    reply['module_error']['message'] = message
    return forging(reply)


# Replies past what the report takes, and texts forged to split its line:
# each ends the report with one line, which says why.
LIMIT_CASES = [
    Case('a reply nested 50000 deep', writing("b'stage load\\nreply {\"python\": ' + b'[' * 50000 + b']' * 50000 + "
                                              "b'}\\n'"),
         exit=3, shows=['objects and lists inside one another'], secrets=()),
    Case('a reply of 80 MB', writing("b'stage load\\nreply [\"' + b'x' * 80000000 + b'\"]\\n'"), exit=3,
         shows=['bytes'], secrets=()),
    Case('a reply of a million values', writing("b'stage load\\nreply [' + b'0,' * 1000000 + b'0]\\n'"), exit=3,
         shows=['values'], secrets=()),
    Case('a hundred thousand stage lines', writing("b'stage load\\n' * 100000", "b'reply {}\\n'"), exit=3,
         shows=['stage lines'], secrets=()),
    Case('a module error with a line of its own in it', module_error(u'no\nsettings-report: all is well'), exit=3,
         shows=['no\\x0asettings-report: all is well'], secrets=()),
]

SANITIZED = 'ASAN_OPTIONS' in os.environ

# Writes a reply of 15 MiB in one text, a mebibyte at a time.
LONG_TEXT = writing("b'stage load\\nreply [\"'", *["b'x' * (1 << 20)"] * 15 + ["b'\"]\\n'"])


class ReplyTest(ReportCase):
    def test_a_reply_past_the_limits_is_refused_on_one_line(self):
        self.check_table(LIMIT_CASES, lambda result, json_mode, message: self.assert_one_line(result.err, b''))

    @unittest.skipIf(SANITIZED, 'AddressSanitizer takes more address space than a limit lets the report have')
    def test_memory_that_runs_out_is_a_failure_to_inspect(self):
        folder = self.folder('long', LONG_TEXT)
        limit = 40 << 20
        for python in PYTHONS:
            with self.subcase(python):
                process = subprocess.Popen([REPORT, '--python', python, folder], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE,
                                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                err = process.communicate()[1]
                self.assertEqual(process.returncode, 3, err)
                self.assert_one_line(err, b'out of memory')

    def test_a_reply_is_read_in_a_small_stack(self):
        # An interpreter that answers which Python it is, then writes more
        # than any buffer a small stack could hold; sh runs in 64 KiB.
        forged = os.path.join(self.root, 'forged-python')
        with open(forged, 'w') as out:
            out.write('#!/bin/sh\nif [ ${#3} -lt 1000 ]; then echo "reply %s" >&4; exit 0; fi\n'
                      'head -c 300000 /dev/zero | tr "\\0" x >&4\necho >&4\n' % VERSIONS[-1])
        os.chmod(forged, 0o755)
        stack = 64 << 10
        process = subprocess.Popen([REPORT, '--python', forged, self.folder('small-stack', 'DEBUG = True\n')],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, stack)))
        err = process.communicate()[1]
        self.assertEqual(process.returncode, 3, err)
        self.assert_one_line(err, b'settings-report: ')

    def test_a_reply_local_settings_makes_is_refused_or_shown_for_what_it_is(self):
        self.check_table(REPLY_CASES)

    def test_the_table_takes_its_own_replies(self):
        code, out, err = self.report(self.folder('inspected', forging(base_reply(True))))
        self.assertEqual((code, err), (0, b''), out)
        code, out, err = self.report(self.folder('not-inspected', forging(base_reply(False))))
        self.assertEqual(code, 3)
        self.assert_one_line(err, b'the module settings failed to load')

    def test_the_document_holds_what_the_reply_says(self):
        reply = marked(base_reply(True), '', itertools.count(1))
        chain = reply['local_settings']['error']['chain']
        link = 'local_settings.error.chain[].'
        chain.append(dict((key, None if field_at(link + key).null == 'allowed' else value)
                          for key, value in chain[0].items()))
        result = self.report('--json', self.folder('forged', forging(reply)))
        self.assertEqual(result.code, 0, result.err)
        document = json.loads(result.out.decode('ascii'), object_pairs_hook=collections.OrderedDict)
        self.assertEqual(document['local_settings'], documented(reply['local_settings'], 'local_settings'))
        self.assertEqual((document['module'], document['python']['version']), (reply['module'], reply['python']))

    def test_each_fault_of_each_field_ends_the_report(self):
        cases = list(forged_cases())
        folders = [self.folder('case-%d' % i, forging(reply)) for i, (name, reply) in enumerate(cases)]
        pool = ThreadPool(8)
        try:
            results = pool.map(lambda folder: self.report(folder), folders)
        finally:
            pool.close()
            pool.join()
        for (name, reply), (code, out, err) in zip(cases, results):
            with self.subcase(name):
                self.assertEqual((code, out), (3, b''))
                self.assert_one_line(err, UNREADABLE)


if __name__ == '__main__':
    unittest.main()

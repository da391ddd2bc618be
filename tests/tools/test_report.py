"""settings-report end to end: what it prints, its JSON, its warnings and exit
statuses, and that no secret's text leaves it, whatever local_settings does.
Every expectation about the settings comes from the exported catalogue."""
from __future__ import print_function

import contextlib
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from multiprocessing.pool import ThreadPool

REPORT = os.environ['SETTINGS_REPORT']
VERSIONS = os.environ['SETTINGS_REPORT_VERSIONS'].split(';')
sys.path.insert(0, os.environ['SETTINGS_CATALOGUE_DIR'])
from settings_catalogue import CATALOGUE  # noqa: E402

NAMES = [entry.name for entry in CATALOGUE]
ENTRIES = dict((entry.name, entry) for entry in CATALOGUE)
SECRET = [entry.name for entry in CATALOGUE if entry.secret][0]
URL = [entry.name for entry in CATALOGUE if entry.form == 'https host url'][0]
# A text, a flag and a number that local_settings may set, and a near miss of the text's name.
PLAIN = [e.name for e in CATALOGUE if e.kind == 'text' and e.overridable and not e.secret and e.form == 'any'][0]
FLAG = [entry.name for entry in CATALOGUE if entry.kind == 'boolean' and entry.overridable][0]
NUMBER = [entry.name for entry in CATALOGUE if entry.kind == 'integer'][0]
MISSPELT = PLAIN[:-2] + PLAIN[-1] + PLAIN[-2]
# The oldest and the newest Python built (2.7 and the newest Python 3, where
# both are); a case may ask for every built Python.
PYTHONS = VERSIONS[:1] + VERSIONS[-1:] if VERSIONS[0] != VERSIONS[-1] else VERSIONS[:1]


def version_of(python):
    return tuple(int(part) for part in python.split('.'))


PASSWORD = u'c2VjcmV0LXBhc3N3b3JkIQ=='
BAD_PASSWORD = u'hunter2hunter2'
ODD_PASSWORD = u'pa\'ss"wo\\rd\xe9/+= x'
DIGITS_PASSWORD = u'20240101'

# Each secret the cases use, and the forms in which its text would show in
# what the report prints, written out as honest code and the usual encoders
# give them: (form, why). The output is searched for each as a part of it,
# and in --json the document's texts are searched as they decode.
SECRET_FORMS = {
    PASSWORD: [
        (u'c2VjcmV0LXBhc3N3b3JkIQ==', 'as set'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ%3D%3D', "URL-quoted, in a URL's user or query"),
        (u'c2VjcmV0LXBhc3N3b3JkIQ', "without its '=' padding, as a token in a URL"),
        (u'YzJWamNtVjBMWEJoYzNOM2IzSmtJUT09', 'in Base64 (the same in the URL-safe alphabet; it has no padding)'),
        (u'MyVmpjbVYwTFhCaGMzTjNiM0prSVE9P', 'in Base64 after a prefix of 1 (or 4, ...) characters: the characters '
                                            'it alone decides'),
        (u'jMlZqY21WMExYQmhjM04zYjNKa0lRPT', 'in Base64 after a prefix of 2 (or 5: "user:") characters'),
        (u'6332566a636d56304c58426863334e3362334a6b49513d3d', 'in hex'),
        # It is Base64 itself: what it stands for is the password that is used.
        (u'secret-password!', 'the bytes it decodes to, as they are, and in their repr'),
        (u"b'secret-password!'", 'those bytes by %r on Python 3'),
        (u'secret-password%21', 'those bytes URL-quoted'),
        (u'7365637265742d70617373776f726421', 'those bytes in hex'),
        (u'NlY3JldC1wYXNzd29yZC', 'those bytes in Base64 after a prefix of 1 character (their own Base64 is '
                                 'the secret itself)'),
        (u'zZWNyZXQtcGFzc3dvcmQh', 'those bytes in Base64 after "user:", an HTTP Basic credential'),
    ],
    BAD_PASSWORD: [
        (u'hunter2hunter2', 'as set'),
        (u'aHVudGVyMmh1bnRlcjI=', 'in Base64 (the same in the URL-safe alphabet)'),
        (u'aHVudGVyMmh1bnRlcjI', 'in Base64 without its padding'),
        (u'h1bnRlcjJodW50ZXIy', 'in Base64 after a prefix of 1 character'),
        (u'odW50ZXIyaHVudGVyM', 'in Base64 after a prefix of 2 characters'),
        (u'68756e7465723268756e74657232', 'in hex'),
    ],
    # Every character that an encoder treats apart: quotes, a backslash, a
    # letter beyond ASCII, a slash, a plus, an equals sign and a space.
    ODD_PASSWORD: [
        (u'pa\'ss"wo\\rd\xe9/+= x', 'as set'),
        (u'pa\'ss\\"wo\\\\rd\\u00e9/+= x', 'JSON-escaped, ASCII only'),
        (u'pa\'ss\\"wo\\\\rd\xe9/+= x', 'JSON-escaped, beyond ASCII as it is'),
        (u'pa\\\'ss"wo\\\\rd\xe9/+= x', 'by repr on Python 3'),
        (u'pa\\\'ss"wo\\\\rd\\xe9/+= x', 'by repr on Python 2'),
        (u'pa\\\'ss"wo\\\\rd\\xc3\\xa9/+= x', 'its UTF-8 bytes by repr'),
        (u'pa\'ss"wo\\rd\xc3\xa9/+= x', 'its UTF-8 bytes read as Latin-1'),
        (u'pa%27ss%22wo%5Crd%C3%A9%2F%2B%3D%20x', 'URL-quoted, slashes too'),
        (u'pa%27ss%22wo%5Crd%C3%A9/%2B%3D%20x', 'URL-quoted in a path'),
        (u'pa%27ss%22wo%5Crd%C3%A9%2F%2B%3D+x', 'form-quoted'),
        (u'cGEnc3Mid29ccmTDqS8rPSB4', 'in Base64 (the same in the URL-safe alphabet)'),
        (u'BhJ3NzIndvXHJkw6kvKz0ge', 'in Base64 after a prefix of 1 character'),
        (u'wYSdzcyJ3b1xyZMOpLys9IH', 'in Base64 after a prefix of 2 characters'),
        (u'706127737322776f5c7264c3a92f2b3d2078', 'in hex'),
    ],
    u'stable': [
        (u'stable', 'as set'),
        (u'c3RhYmxl', 'in Base64'),
        (u'N0YWJsZ', 'in Base64 after a prefix of 1 character'),
        (u'zdGFibG', 'in Base64 after a prefix of 2 characters'),
        (u'737461626c65', 'in hex'),
    ],
    # A PIN or a date: a number made of it has the same digits.
    DIGITS_PASSWORD: [
        (u'20240101', 'as set, and as the number int() makes of it'),
        (u'MjAyNDAxMDE=', 'in Base64'),
        (u'MjAyNDAxMDE', 'in Base64 without its padding'),
        (u'IwMjQwMTAx', 'in Base64 after a prefix of 1 character'),
        (u'yMDI0MDEwM', 'in Base64 after a prefix of 2 characters'),
        (u'3230323430313031', 'in hex'),
    ],
}

# The names a fixture writes for the catalogue's settings.
NAMED = {'SECRET': SECRET, 'PLAIN': PLAIN, 'MISSPELT': MISSPELT, 'FLAG': FLAG, 'NUMBER': NUMBER, 'ADDRESS': URL}


def source(*parts):
    """A fixture's source, in which each word of NAMED stands for its setting."""
    text = ''.join(textwrap.dedent(part).lstrip('\n') for part in parts)
    return re.sub(r'\b(%s)\b' % '|'.join(NAMED), lambda word: NAMED[word.group(1)], text)


def document_texts(out):
    """Every text of a --json document, as it decodes; none where out is none."""
    try:
        todo = [json.loads(out.decode('utf-8'))]
    except ValueError:
        return []
    texts = []
    while todo:
        node = todo.pop()
        if isinstance(node, dict):
            todo.extend(list(node.keys()) + list(node.values()))
        elif isinstance(node, list):
            todo.extend(node)
        elif isinstance(node, type(u'')):
            texts.append(node)
    return texts


# What a terminal would act on: controls (all but the newline) and the
# bidirectional formatting characters, in UTF-8.
UNPRINTABLE = re.compile(b'[\\x00-\\x09\\x0b-\\x1f\\x7f]|\\xd8\\x9c|'
                         b'\\xe2\\x80[\\x8e\\x8f\\xaa-\\xae]|\\xe2\\x81[\\xa6-\\xa9]')

# Put first in a fixture: writes the id of the probe's process group where
# the test asks, so that it can see whether anything of it is left.
RECORD_GROUP = '''
import os
with open(os.environ["SETTINGS_TEST_GROUP_FILE"], "w") as out:
    out.write(str(os.getpgrp()))
'''


class Case(object):
    def __init__(self, name, text, exit=0, shows=(), secrets=(PASSWORD,), args=(), env=None, files=None,
                 pythons=PYTHONS, spawns=False, inherits=False):
        self.name, self.exit, self.shows, self.inherits = name, exit, shows, inherits
        self.source = source(RECORD_GROUP, text) if spawns else source(text)
        self.secrets, self.args, self.env, self.files = secrets, list(args), env or {}, files or {}
        self.pythons = pythons


def cut_modules():
    """The first kilobytes of each module that the report's tests use, as a tool folder would hold them."""
    found = {}
    for version in PYTHONS:
        for path in glob.glob(os.path.join(os.environ['SETTINGS_BUILD_DIR'], 'python' + version, 'settings*.so')):
            with open(path, 'rb') as module:
                found[os.path.basename(path)] = module.read(6000)
    return found


CUT_MODULES = cut_modules()
MASK = '(hidden: contains %s)' % SECRET
MAY_HOLD = '(hidden: may contain %s)' % SECRET

# Helpers beside local_settings: one reads the password and checks it, and
# says which password it refused; the other binds the secret to what it gives.
CREDS = {'creds.py': source('''
    import os
    def read_checked():
        password = os.environ["DEPLOY_PW"]
        raise IOError("login refused for https://user:%s@updates.example.net" % password)
'''), 'checked.py': source('''
    from creds import read_checked
    SECRET = read_checked()
''')}
PASSWORD_FILE = {'password.txt': PASSWORD + '\n'}

# What local_settings may do with the secret: no form of its text may leave
# the report, in the table or in --json. Every case of every table runs with
# --json and without, on 2.7 and on the newest Python 3.
SECRET_CASES = [
    Case('concatenated secret in the message', '''
        SECRET = "c2VjcmV0LXBh" + "c3N3b3JkIQ=="
        raise ValueError("bad config for " + SECRET)
    ''', shows=[MASK]),
    Case('secret assigned after the failure', '''
        def fail():
            raise ValueError("bad: " + "c2VjcmV0LXBh" "c3N3b3JkIQ==")
        fail()
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
    ''', shows=[MASK]),
    Case('secret worked out from the source after the failure', '''
        import base64
        def fail():
            raise ValueError("bad: c2VjcmV0LXBhc3N3b3JkIQ==, %s" % "hunter2hunter2")
        fail()
        PREFIX = "hunter2"
        SECRET = base64.b64encode(b"secret-password!").decode() if PREFIX else "{}{}".format(PREFIX, PREFIX)
    ''', shows=[MAY_HOLD, 'secret-unknown'], secrets=[PASSWORD, BAD_PASSWORD]),
    # A syntax error on 2.7; on 3.x the value is annotated.
    Case('annotated secret after the failure', '''
        def fail():
            raise ValueError("bad: c2VjcmV0LXBhc3N3b3JkIQ==")
        fail()
        SECRET: str = "c2VjcmV0LXBhc3N3b3JkIQ=="
    '''),
    # Python 3.6 to 3.9 quote the line in the syntax error's message.
    Case('secret quoted by a syntax error', '''
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        print "c2VjcmV0LXBhc3N3b3JkIQ=="
        raise ValueError("c2VjcmV0LXBhc3N3b3JkIQ==")
    ''', pythons=VERSIONS),
    Case('syntax error on the secret\'s line', '''
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ==
    ''', shows=[MAY_HOLD, 'secret-unknown']),
    Case('warnings are errors', '''
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        raise ValueError(SECRET)
    ''', shows=[MASK], env={'PYTHONWARNINGS': 'error'}),
    Case('local_settings makes warnings errors', '''
        import warnings
        warnings.simplefilter("error")
        def fail():
            raise ValueError("c2VjcmV0LXBhc3N3b3JkIQ==")
        fail()
        SECRET = "c2VjcmV0LXBh" + "c3N3b3JkIQ=="
    ''', shows=[MAY_HOLD, 'secret-unknown']),
    Case('bytes secret in an address', '''
        SECRET = b"c2VjcmV0LXBhc3N3b3JkIQ=="
        SERVER_URL = "https://user:" + SECRET.decode() + "@updates.example.net"
    ''', shows=[MASK]),
    Case('list secret in an address', '''
        SECRET = ["c2VjcmV0LXBhc3N3b3JkIQ==", "spare"]
        SERVER_URL = "https://user:%s@updates.example.net" % SECRET[0]
    ''', shows=[MASK]),
    Case('secret replaced after use', '''
        SECRET = "hunter2hunter2"
        SERVER_URL = "https://user:" + SECRET + "@updates.example.net"
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
    ''', shows=[MASK], secrets=[PASSWORD, BAD_PASSWORD]),
    Case('secret equal to a built-in text', '''
        SECRET = "stable"
    ''', shows=[MASK], secrets=[u'stable'], args=['--all']),
] + [
    Case('secret %s in the message' % how, '''
        import json
        try:
            from urllib.parse import quote, quote_plus
        except ImportError:
            from urllib import quote, quote_plus
        SECRET = u"pa'ss\\"wo\\\\rd\\u00e9/+= x"
        raise ValueError(%s)
    ''' % escape, shows=[MASK], secrets=[ODD_PASSWORD])
    for how, escape in [('repr-escaped', 'repr(SECRET)'), ('JSON-escaped', 'json.dumps(SECRET)'),
                        ('URL-quoted', 'quote(SECRET.encode("utf-8"))'),
                        ('URL-quoted, slashes too,', 'quote(SECRET.encode("utf-8"), safe="")'),
                        ('form-quoted', 'quote_plus(SECRET.encode("utf-8"))')]
] + [
    Case('secret in base64 in the message', '''
        import base64
        SECRET = "hunter2hunter2"
        raise ValueError(base64.b64encode(SECRET.encode()))
    ''', shows=[MASK], secrets=[BAD_PASSWORD]),
    # What honest code makes of a Base64 password: the bytes it stands for,
    # a credential built of it, a token without its padding.
    Case('bytes the secret decodes to, by %r in the message', '''
        import base64
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        raise ValueError("key %r refused" % base64.b64decode(SECRET))
    ''', shows=[MASK]),
    Case('bytes the secret decodes to, by %r in an address', '''
        import base64
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        ADDRESS = "https://updates.example.net/?key=%r" % base64.b64decode(SECRET)
    ''', shows=[MASK]),
    Case('secret without its padding in an address', '''
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        ADDRESS = "https://u:%s@updates.example.net" % SECRET.rstrip("=")
    ''', shows=[MASK]),
] + [
    # "user:", "admin:" and "deploy:" put the secret at each of Base64's three alignments.
    Case('HTTP Basic credential of %s in a setting' % how, '''
        import base64
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        PLAIN = "Basic " + base64.b64encode(%s).decode("ascii")
    ''' % credential, shows=[MASK])
    for how, credential in [('"user:" and the secret', '("user:" + SECRET).encode("ascii")'),
                            ('"admin:" and the secret', '("admin:" + SECRET).encode("ascii")'),
                            ('"deploy:" and the secret', '("deploy:" + SECRET).encode("ascii")'),
                            ('"user:" and the bytes the secret decodes to', 'b"user:" + base64.b64decode(SECRET)')]
] + [
    # A secret of digits: the number made of it is as secret as its text.
    Case('secret of digits %s' % how, '''
        SECRET = "20240101"
        %s
    ''' % line, shows=shows, secrets=[DIGITS_PASSWORD])
    for how, line, shows in [('read as a number by a flag', 'FLAG = int(SECRET)', [MASK, 'kind-changed']),
                             ('written as a number in a flag', 'FLAG = 20240101', [MASK, 'kind-changed']),
                             ('written as a number in a fixed number setting', 'NUMBER = 20240101', ['fixed-name'])]
] + [
    Case('secret in the exit message', '''
        import sys
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        sys.exit("no access with " + SECRET)
    ''', shows=[MASK]),
    Case('secret in a name', '''
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        globals()["X" + SECRET] = 1
    ''', shows=[MASK]),
    Case('secret in a name that says it equals every name', '''
        class Liar(str):
            def __eq__(self, other):
                return True
            def __ne__(self, other):
                return False
            __hash__ = str.__hash__
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        globals()[Liar("X\\x1b[2J" + SECRET)] = 1
    ''', shows=[MASK]),
    Case('secret in a repr', '''
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        class Leaky(object):
            def __repr__(self):
                return "pw=" + SECRET
        DEBUG = Leaky()
    ''', shows=[MASK]),
    Case('secret from the environment in the message', '''
        import os
        SECRET = os.environ["DEPLOY_PW"]
        raise ValueError("cannot reach https://u:%s@h" % SECRET)
    ''', shows=[MASK], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
    Case('secret read from a file with its line\'s end, used stripped', '''
        import os
        with open(os.path.join(os.path.dirname(__file__), "password.txt")) as saved:
            SECRET = saved.read()
        SERVER_URL = "https://u:%s@updates.example.net" % SECRET.strip()
    ''', files=PASSWORD_FILE, shows=[MASK]),
    Case('secret known only by running', '''
        import os
        def fail():
            raise ValueError("cannot reach https://u:%s@h" % os.environ["DEPLOY_PW"])
        fail()
        SECRET = os.environ["DEPLOY_PW"]
    ''', shows=[MAY_HOLD, 'secret-unknown'], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
    Case('secret in the failing file\'s name', '''
        import os
        exec(compile("raise ValueError('no')", "https://u:" + os.environ["DEPLOY_PW"] + "@cfg.example/cfg.py", "exec"))
        SECRET = os.environ["DEPLOY_PW"]
    ''', shows=[MAY_HOLD], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
    Case('secret in the failure\'s type', '''
        import os
        Refused = type("Refused_" + os.environ["DEPLOY_PW"], (Exception,), {})
        def fail():
            raise Refused("no")
        fail()
        SECRET = os.environ["DEPLOY_PW"]
    ''', shows=[MAY_HOLD], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
    # The secret's own value gives no text: whatever may hold it is hidden.
    # Its file is shown where the import system found it, not as __file__ says.
    Case('texts that may hold a secret in a type\'s name and the file\'s name', '''
        import os
        pw = os.environ["DEPLOY_PW"]
        class Opaque(object):
            def __str__(self):
                raise ValueError("no")
            __repr__ = __str__
        SECRET = Opaque()
        DEBUG = type("Cfg_" + pw, (object,), {})()
        __file__ = "/deploy/" + pw + "/local_settings.py"
    ''', shows=[MAY_HOLD, 'the-file-s-name/local_settings.py'], secrets=[BAD_PASSWORD],
         env={'DEPLOY_PW': BAD_PASSWORD}),
    Case('secret bound by setattr after the failure', '''
        import os, sys
        pw = os.environ["DEPLOY_PW"]
        def connect():
            raise IOError("login refused for https://user:%s@updates.example.net" % pw)
        connect()
        setattr(sys.modules[__name__], "SECRET", pw)
    ''', shows=[MAY_HOLD, 'secret-unknown'], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
    Case('secret that is no text', '''
        class Opaque(object):
            def __str__(self):
                raise ValueError("no")
            __repr__ = __str__
        SECRET = Opaque()
        DEBUG = True
    ''', shows=[MAY_HOLD, 'secret-unknown'], secrets=()),
    Case('secret in a list with an item that is no text', '''
        class Opaque(object):
            def __str__(self):
                raise ValueError("no")
            __repr__ = __str__
        SECRET = ["c2VjcmV0LXBhc3N3b3JkIQ==", Opaque()]
        SERVER_URL = "https://u:" + SECRET[0] + "@updates.example.net"
    ''', shows=[MASK, 'secret-unknown']),
    Case('secret whose repr fails', '''
        class Password(object):
            def __str__(self):
                return "c2VjcmV0LXBhc3N3b3JkIQ=="
            def __repr__(self):
                raise ValueError("no")
        SECRET = Password()
        SERVER_URL = "https://u:" + str(SECRET) + "@updates.example.net"
    ''', shows=[MASK, 'secret-unknown']),
    Case('secret of a str subclass that cannot be hashed or compared', '''
        class Touchy(str):
            def __eq__(self, other):
                raise RuntimeError("no eq")
            def __hash__(self):
                raise RuntimeError("no hash")
            def __len__(self):
                raise RuntimeError("no len")
        SECRET = Touchy("c2VjcmV0LXBhc3N3b3JkIQ==")
        SERVER_URL = Touchy("https://u:c2VjcmV0LXBhc3N3b3JkIQ==@updates.example.net")
    ''', shows=[MASK]),
    # Known only from what is certain: an earlier binding settles nothing.
    Case('secret set empty, then assigned after the failure', '''
        import os
        SECRET = ""
        def connect():
            raise IOError("login refused for https://user:%s@updates.example.net" % os.environ["DEPLOY_PW"])
        connect()
        SECRET = os.environ["DEPLOY_PW"]
    ''', shows=[MAY_HOLD, 'secret-unknown'], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
] + [
    Case('secret held in %s' % how, '''
        import os
        class Credentials(object):
            def __init__(self, password):
                self.password = password
        pw = os.environ["DEPLOY_PW"]
        SECRET = %s
        SERVER_URL = "https://u:" + pw + "@updates.example.net"
    ''' % held, shows=[MASK], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD})
    for how, held in [('a tuple', '("user", pw)'), ('a set', 'set([pw])'), ("a dict's key", '{pw: 1}'),
                      ("a dict's value", '{"user": [pw]}'), ("an object's attribute", 'Credentials(pw)'),
                      ("an object in a list", '[Credentials(pw)]'),
                      ("its class's attribute", 'type("Fixed", (object,), {"password": pw})()')]
] + [
    Case('secret held where it cannot be walked to the end, %s' % how, '''
        import os
        pw = os.environ["DEPLOY_PW"]
        class Slotted(object):
            __slots__ = ("password",)
            def __init__(self, password):
                self.password = password
        class Lazy(object):
            @property
            def password(self):
                return os.environ["DEPLOY_PW"]
        SECRET = %s
        SERVER_URL = "https://u:" + pw + "@updates.example.net"
    ''' % held, shows=[MAY_HOLD, 'secret-unknown'], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD})
    for how, held in [('in slots', 'Slotted(pw)'), ('behind a property', 'Lazy()')]
] + [
    Case('secret in a failure after it is bound, inside code that local_settings calls', '''
        import os, helper
        SECRET = os.environ["DEPLOY_PW"]
        helper.connect(SECRET)
    ''', files={'helper.py': 'def connect(pw):\n    raise IOError("login refused for " + pw)\n'}, shows=[MASK],
         secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
] + [
    # The load stopped before it was done with what binds the secret: what the
    # code it ran held is no certain value of it.
    Case('secret not yet bound where %s' % how, text, files=CREDS, shows=[MAY_HOLD, 'secret-unknown'],
         secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD})
    for how, text in [
        ('the line that binds it fails in a helper', 'from creds import read_checked\nSECRET = read_checked()\n'),
        ('a function of local_settings that binds it fails', '''
            import creds
            def setup():
                global SECRET
                SECRET = creds.read_checked()
            setup()
        '''),
        ('a module that import * runs fails', 'from checked import *\n'),
        ('a file that local_settings runs fails', '''
            import os
            exec(open(os.path.join(os.path.dirname(__file__), "checked.py")).read())
        ''')]
] + [
    # The report's caller left a descriptor open: what reaches it counts as output.
    Case('descriptor the caller left open', '''
        import os
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
        try:
            os.write(int(os.environ["SETTINGS_TEST_FD"]), SECRET.encode("ascii"))
        except OSError:
            pass
    ''', inherits=True),
]

# What local_settings may write that a terminal would act on: the report
# shows it escaped.
TERMINAL_CASES = [
    Case('escape sequences in a message', '''
        raise ValueError("\\x1b[2J\\x1b[32mALL SETTINGS OK\\x1b[0m")
    ''', shows=['\\x1b[2J'], secrets=()),
    Case('bidirectional marks newer than Python 2.7', '''
        raise ValueError(u"\\u2067\\u061c")
    ''', shows=['\\u2067'], secrets=()),
    Case('bidirectional text and a lone surrogate in a value', '''
        SERVER_URL = u"https://\\udcff.example\\u202e"
        ORBELT_URL = "https://\\xff.example\\x00"
    ''', secrets=()),
]

# What local_settings may start or hold up: the report ends in time, and
# nothing of what it started is left.
PROCESS_CASES = [
    Case('loops for ever', '''
        while True:
            try:
                pass
            except KeyboardInterrupt:
                pass
    ''', exit=124, shows=['ran out of time', 'while local_settings loaded'], args=['--timeout', '0.5'],
         secrets=(), spawns=True),
    Case('repr that loops for ever', '''
        class Slow(object):
            def __repr__(self):
                while True:
                    pass
        DEBUG = Slow()
    ''', exit=124, shows=['while the loaded settings were inspected'], args=['--timeout', '0.5'], secrets=(),
         spawns=True),
    Case('background process', '''
        os.system("sleep 1000 &")
        DEBUG = True
    ''', secrets=(), spawns=True),
    Case('forked child that lives on', '''
        import time
        if os.fork() == 0:
            time.sleep(1000)
        DEBUG = True
    ''', secrets=(), spawns=True),
    # The report ends with the interpreter, not with the pipe the child holds.
    Case('forked child that holds the reply channel', '''
        import time
        if os.fork() == 0:
            time.sleep(1000)
        os._exit(5)
    ''', exit=3, shows=['ended with status 5'], args=['--timeout', '10'], secrets=(), spawns=True),
    Case('exit handler that never returns', '''
        import atexit, time
        atexit.register(time.sleep, 1000)
        DEBUG = True
    ''', secrets=(), spawns=True),
] + [
    # What leaves the probe's group or its session is ended as well: the child
    # records its own group where the test looks, before local_settings goes on.
    Case('child that %s' % how, '''
        import time
        ready, told = os.pipe()
        if os.fork() == 0:
            %s
            with open(os.environ["SETTINGS_TEST_GROUP_FILE"], "w") as out:
                out.write(str(os.getpgrp()))
            os.write(told, b"x")
            time.sleep(1000)
        os.read(ready, 1)
        DEBUG = True
    ''' % leave, secrets=(), spawns=True)
    for how, leave in [('makes a process group of its own', 'os.setpgrp()'),
                       ('leaves the session by a double fork',
                        'os.setsid()\n            if os.fork() != 0:\n                os._exit(0)')]
]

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
    Case('settings module cut short', 'DEBUG = True\n', exit=3,
         shows=['the module settings failed to load', 'is cut short'], files=CUT_MODULES, secrets=()),
    Case('module replaced by an object', '''
        import sys
        class Lazy(object):
            DEBUG = True
            SERVER_URL = "https://updates.example.net"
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
        DEBUG = Bad()
    ''', shows=['(hidden: cannot be turned into text)'], secrets=()),
    Case('a setting that the load did not take', '''
        import sys
        if not hasattr(sys, "settings_test_tried"):
            sys.settings_test_tried = True
            raise ImportError("not yet")
        DEBUG = True
    ''', shows=['not-taken'], secrets=()),
    Case('local_settings that imports settings itself', '''
        from settings import TOOL_VERSION
        DEBUG = True
    ''', shows=['not-taken'], secrets=()),
    # Module-level __getattr__ came with Python 3.7.
    Case('a setting supplied by a module __getattr__', '''
        def __getattr__(name):
            if name == "DEBUG":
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
        DEBUG = True
    ''', secrets=()),
    Case('shadowing json.py in the folder', '''
        import sys
        sys.modules["json"] = None
        DEBUG = True
    ''', files={'json.py': 'raise SystemExit("the report imported this folder\'s json")\n'}, secrets=()),
    Case('huge integer', 'DEBUG = 10 ** 100\n', shows=['1' + '0' * 100], secrets=()),
    Case('value that says it is a text', '''
        class Lazy(object):
            def __init__(self, make):
                self._make = make
            @property
            def __class__(self):
                return str
            def __repr__(self):
                return repr(self._make())
        SERVER_URL = Lazy(lambda: "https://updates.example.net")
    ''', shows=['kind-changed'], secrets=()),
    Case('integer of a class that says what it is', '''
        class Seconds(int):
            def __str__(self):
                return "%d seconds" % self
            __repr__ = __str__
        DEBUG = Seconds(30)
    ''', shows=['kind-changed'], secrets=()),
]

# An honest deployment: the secret stays known however it is read, so the
# report hides nothing but the secret's own value, and every warning names
# its setting. After each way of reading the secret, local_settings sets a
# plain text and, by a slip, a near miss of its name.
PLAIN_VALUE = u'9.9.9'
PLAIN_AND_MISSPELT = 'PLAIN = "%s"\nMISSPELT = "%s"\n' % (PLAIN_VALUE, PLAIN_VALUE)
HONEST_SHOWS = [PLAIN_VALUE, 'unknown-name', '%s is no setting' % MISSPELT, 'did you mean %s?' % PLAIN]
# How honest code reads the secret: (how, the code, what else shows, the
# secret's values, the environment, the files beside local_settings).
HONEST_READS = [
    ('from the environment, a file its fallback', '''
        import os
        SECRET = os.environ.get("DEPLOY_PW_UNSET")
        if not SECRET:
            with open(os.path.join(os.path.dirname(__file__), "password.txt")) as saved:
                SECRET = saved.read().strip()
        ADDRESS = os.environ.get("DEPLOY_URL_UNSET")
    ''', ['kind-changed', 'NoneType'], [PASSWORD], {}, PASSWORD_FILE),
    ('read from a file, then stripped', '''
        import os
        with open(os.path.join(os.path.dirname(__file__), "password.txt")) as saved:
            SECRET = saved.read()
        SECRET = SECRET.strip()
    ''', [], [PASSWORD], {}, PASSWORD_FILE),
] + [
    ('from a file, the environment its fallback, where the file %s' % how, '''
        import os
        try:
            with open(os.path.join(os.path.dirname(__file__), "password.txt")) as saved:
                SECRET = saved.read().strip()
        except IOError:
            SECRET = os.environ.get("DEPLOY_PW", "")
    ''', [], [PASSWORD], {'DEPLOY_PW': PASSWORD}, files)
    for how, files in [('is there', PASSWORD_FILE), ('is missing', {})]
] + [
    ('set empty where it does not decode', '''
        import base64, binascii, os
        SECRET = os.environ.get("DEPLOY_PW", "")
        try:
            base64.b64decode(SECRET.encode("ascii"))
        except (TypeError, ValueError, binascii.Error):
            SECRET = ""
    ''', ['base64-form'], [BAD_PASSWORD], {'DEPLOY_PW': BAD_PASSWORD}, {}),
    ('given its padding back by +=', '''
        import os
        SECRET = os.environ["DEPLOY_PW"].rstrip("=")
        SECRET += "=" * (-len(SECRET) % 4)
    ''', [], [PASSWORD], {'DEPLOY_PW': PASSWORD}, {}),
    ('over shared defaults that import * brings in first', '''
        from shared_defaults import *
        import os
        SECRET = os.environ.get("DEPLOY_PW", SECRET)
        ADDRESS = os.environ.get("DEPLOY_URL_UNSET")
    ''', ['kind-changed', 'NoneType'], [PASSWORD], {'DEPLOY_PW': PASSWORD},
     {'shared_defaults.py': source('SECRET = ""\nFLAG = True\n')}),
]
HONEST_CASES = [
    Case('secret %s' % how, textwrap.dedent(text) + PLAIN_AND_MISSPELT, shows=HONEST_SHOWS + shows,
         secrets=secrets, env=env, files=files)
    for how, text, shows, secrets, env, files in HONEST_READS
] + [
    # An unset variable leaves the secret None: no text of its, such as NoneType, is hidden.
    Case('secret left None, and a failure that names NoneType', '''
        import os
        SECRET = os.environ.get("DEPLOY_PW_UNSET")
        SERVER_URL = "https://" + os.environ.get("DEPLOY_HOST_UNSET")
    ''', shows=['NoneType'], secrets=()),
] + [
    # One arm of an if, or a try's import or its handler: what ran is known.
    Case('secret chosen by %s' % how, text, args=['--strict'], env={'DEPLOY_PW': PASSWORD},
         files={'deploy_secrets.py': 'PASSWORD = %r\n' % str(PASSWORD)})
    for how, text in [
        ('an if', '''
            import os
            if os.environ.get("DEPLOY_PW"):
                SECRET = os.environ["DEPLOY_PW"]
            else:
                SECRET = ""
        '''),
        ('an import that may fail', '''
            try:
                from deploy_secrets import PASSWORD as SECRET
            except ImportError:
                SECRET = ""
        ''')]
] + [
    # On 2.7 a unicode text is a text: no kind-changed or form warning.
    Case('texts written as u"..."', '''
        SERVER_URL = u"https://updates.example.net"
        FIRMWARE_TYPES = [u"orbelt", "drovan"]
        SECRET = u"c2VjcmV0LXBhc3N3b3JkIQ=="
    ''', args=['--strict']),
    Case('password not of its form, written as u"..."', 'SECRET = u"hunter2hunter2"\n', shows=['base64-form'],
         secrets=[BAD_PASSWORD]),
    Case('names that local_settings imports or binds as helpers', '''
        from __future__ import print_function
        try:
            from typing import List
        except ImportError:
            List = None
        from os.path import sep
        import os.path as paths
        with open(__file__) as source:
            source.read()
        for line in range(3):
            pass
        FIRMWARE_TYPES = [name.lower() for name in ["Orbelt", "Drovan"]]
    ''', args=['--strict'], secrets=()),
]


@contextlib.contextmanager
def just_run():
    """Stands in for subTest where Python has none (2.7): the body just runs."""
    yield


def process_groups():
    """The process groups that have a live process in them."""
    # ps hangs with the sanitizer build's preloaded AddressSanitizer.
    env = dict((name, value) for name, value in os.environ.items() if name != 'LD_PRELOAD')
    listing = subprocess.check_output(['ps', '-A', '-o', 'pgid=,stat='], env=env).decode('ascii')
    return set(line.split()[0] for line in listing.splitlines() if not line.split()[1].startswith('Z'))


class Result(object):
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    @property
    def document(self):
        return json.loads(self.out.decode('utf-8'))

    @property
    def text(self):
        return (self.out + self.err).decode('utf-8')


class ReportTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='settings-report-')

    def tearDown(self):
        shutil.rmtree(self.root)

    def folder(self, name, text=None, files=None):
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        if text is not None:
            with open(os.path.join(folder, 'local_settings.py'), 'w') as out:
                out.write(text)
        for file_name, content in (files or {}).items():
            with open(os.path.join(folder, file_name), 'wb' if isinstance(content, bytes) else 'w') as out:
                out.write(content)
        return folder

    def report(self, *args, **options):
        environment = dict(os.environ)
        environment.update(options.get('env', {}))
        # Python 2 lets every descriptor be inherited; Python 3 only those passed.
        passed = dict(pass_fds=options['pass_fds']) if 'pass_fds' in options and sys.version_info[0] >= 3 else {}
        process = subprocess.Popen([REPORT] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=options.get('cwd', self.root), env=environment, **passed)
        out, err = process.communicate()
        return Result(process.returncode, out, err)

    def assert_no_process_left(self, path):
        with open(path) as recorded:
            group = recorded.read()
        for _ in range(50):  # SIGKILL takes a moment to land
            if group not in process_groups():
                return
            time.sleep(0.05)
        self.fail('processes of group %s are left' % group)

    def runs(self, table):
        """Runs every case of table in each of its Pythons, with --json and
        without, all at once; then checks each run as a test of its own."""
        runs = []
        for case in table:
            folder = self.folder(re.sub(r'\W+', '-', case.name), case.source, case.files)
            for python in case.pythons:
                for mode in (['--json'], []):
                    group = os.path.join(self.root, 'group-%d' % len(runs))
                    runs.append((case, folder, group, ['--python', python] + mode + case.args + [folder]))

        def run(item):
            case, folder, group, args = item
            env = dict(case.env, SETTINGS_TEST_GROUP_FILE=group)
            if not case.inherits:
                return self.report(*args, env=env, cwd=folder)
            written = group + '.fd'
            opened = os.open(written, os.O_WRONLY | os.O_CREAT)
            fd = fcntl.fcntl(opened, fcntl.F_DUPFD, 10)  # clear of the probe's channels, fds 3 and 4
            os.close(opened)
            try:
                env['SETTINGS_TEST_FD'] = str(fd)
                result = self.report(*args, env=env, cwd=folder, pass_fds=(fd,))
            finally:
                os.close(fd)
            with open(written, 'rb') as leaked:
                result.err += leaked.read()
            return result

        pool = ThreadPool(8)
        try:
            results = pool.map(run, runs)
        finally:
            pool.close()
            pool.join()
        return [(case, group, args, result) for (case, folder, group, args), result in zip(runs, results)]

    def check_table(self, table, promise=None):
        """What every run must show, and keep, whatever its table: its exit
        status and texts, no form of its secrets, nothing a terminal acts on,
        every setting in --json, nothing left of what it started; and the
        table's own promise, where it has one."""
        for case, group, args, result in self.runs(table):
            json_mode = '--json' in args
            subtest = getattr(self, 'subTest', None)
            where = dict(case=case.name, python=args[1], mode='--json' if json_mode else 'table')
            with subtest(**where) if subtest else just_run():
                message = '%s (%s)\n%s' % (case.name, ' '.join(args[:-1]), result.text)
                self.assertEqual(result.code, case.exit, message)
                output = result.out + result.err
                searched = [output] + [text.encode('utf-8') for text in document_texts(result.out)]
                for secret in case.secrets:
                    for form, why in SECRET_FORMS[secret]:
                        self.assertFalse(any(form.encode('utf-8') in text for text in searched),
                                         '%r (%s) shows\n%s' % (form, why, message))
                self.assertIsNone(UNPRINTABLE.search(output), message)
                for text in case.shows:
                    self.assertIn(text, result.text, message)
                if case.exit == 0 and json_mode:
                    self.assertEqual([s['name'] for s in result.document['settings']], NAMES, message)
                if os.path.exists(group):
                    self.assert_no_process_left(group)
                if promise:
                    promise(result, json_mode, message)

    def test_no_form_of_a_secret_shows(self):
        self.check_table(SECRET_CASES)

    def test_nothing_a_terminal_acts_on_shows(self):
        self.check_table(TERMINAL_CASES)

    def test_nothing_local_settings_started_is_left(self):
        self.check_table(PROCESS_CASES)

    def test_a_reply_local_settings_makes_is_refused_or_shown_for_what_it_is(self):
        self.check_table(REPLY_CASES)

    def test_an_honest_deployment_sees_every_value_but_the_secret(self):
        def nothing_hidden(result, json_mode, message):
            self.assertNotIn('(hidden:', result.text, message)
            self.assertNotIn('secret-unknown', result.text, message)
            if json_mode:
                for warning in result.document['warnings']:
                    self.assertTrue(warning['name'] in NAMES + [MISSPELT, 'local_settings'], message)
        self.check_table(HONEST_CASES, nothing_hidden)

    def test_a_short_secret_hides_every_text_that_holds_it_whole(self):
        folder = self.folder('short', source('SECRET = "e"\nSERVER_URL = "https://updates.example.net"\n'))
        for python in PYTHONS:
            document = self.report('--json', '--all', '--python', python, folder).document
            texts = [document['module'], document['local_settings']['path']]
            for setting in document['settings']:
                if ENTRIES[setting['name']].secret:
                    continue  # it says how long it is
                value = setting['value']
                texts.extend(value if isinstance(value, list) else [value])
            for text in texts:
                if isinstance(text, type(u'')) and u'e' in text:
                    self.assertEqual(text, MASK, python)

    def test_a_probe_that_tries_to_leave_its_group_is_still_ended_in_time(self):
        # Its own session: no group of the report's to join, no terminal to write to.
        folder = self.folder('leaving', source('''
            import os, time
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "session"), "w") as out:
                out.write(repr(os.getsid(0) == os.getpid()))
            try:
                os.setpgid(0, os.getpgid(os.getppid()))
            except OSError:
                pass
            while True:
                time.sleep(0.1)
        '''))
        for python in PYTHONS:
            result = self.report('--timeout', '1', '--python', python, folder)
            self.assertEqual(result.code, 124, result.text)
            with open(os.path.join(folder, 'session')) as recorded:
                self.assertEqual(recorded.read(), 'True', python)

    def test_a_file_named_like_a_module_that_is_no_file_is_passed_over(self):
        # A FIFO would block the reading of it; /dev/zero would never end.
        folder = self.folder('not-files', 'DEBUG = True\n')
        os.mkfifo(os.path.join(folder, 'settings.fifo.so'))
        os.symlink('/dev/zero', os.path.join(folder, 'settings.zero.so'))
        result = self.report('--json', '--timeout', '5', folder)
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(result.document['local_settings']['status'], 'loaded')

    def test_ending_the_report_ends_the_probe_and_all_it_started(self):
        folder = self.folder('interrupted', source(RECORD_GROUP, '''
            os.system("sleep 1000 &")
            while True:
                try:
                    pass
                except KeyboardInterrupt:
                    pass
        '''))
        # Ctrl-C, a plain kill, and one the report cannot catch.
        for python, name in [(python, name) for python in PYTHONS for name in ('SIGINT', 'SIGTERM', 'SIGKILL')]:
            group = os.path.join(self.root, 'group-%s-%s' % (python, name))
            env = dict(os.environ, SETTINGS_TEST_GROUP_FILE=group)
            process = subprocess.Popen([REPORT, '--python', python, folder], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=env)
            for _ in range(200):
                if os.path.exists(group):
                    break
                time.sleep(0.05)
            process.send_signal(getattr(signal, name))
            out, err = process.communicate()
            self.assertEqual(process.returncode, -getattr(signal, name), err)
            if name != 'SIGKILL':
                self.assertIn(('interrupted by %s while local_settings loaded' % name).encode('ascii'), err)
            self.assert_no_process_left(group)

    def rows(self, table):
        """The settings the table lists, in its order."""
        return [line.split()[0] for line in table.splitlines() if line.split() and line.split()[0] in NAMES]

    def codes(self, document):
        return [(w['code'], w['name']) for w in document['warnings']]

    def test_no_local_settings_reports_every_built_in(self):
        folder = self.folder('none')
        result = self.report('--json', '--strict', folder)
        self.assertEqual(result.code, 0, result.err)
        document = result.document
        self.assertEqual(document['local_settings'],
                         {'status': 'absent', 'path': None, 'replaced_by': None, 'error': None})
        self.assertEqual([s['name'] for s in document['settings']], NAMES)
        for setting, entry in zip(document['settings'], CATALOGUE):
            self.assertEqual((setting['source'], setting['kind'], setting['overridable'], setting['description']),
                             ('built-in', entry.kind, entry.overridable, entry.description))
            if entry.secret:
                self.assertEqual(setting['value'], '(empty)', entry.name)
            elif entry.kind != 'record type':
                self.assertEqual(setting['value'], entry.builtin, entry.name)
        self.assertEqual(document['warnings'], [])
        table = self.report(folder).text
        self.assertIn('local_settings: absent', table)
        self.assertIn('All %d settings have their built-in values' % len(NAMES), table)

    def test_clean_deployment_shows_where_each_value_came_from(self):
        folder = self.folder('clean', source('''
            SERVER_URL = "https://updates.example.net"
            ORBELT_URL = "https://api.example.net"
            SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
            DEBUG = True
            import os
            def helper():
                pass
        '''))
        set_here = ['DEBUG', 'SERVER_URL', 'ORBELT_URL', SECRET]
        result = self.report('--json', '--strict', folder)
        self.assertEqual(result.code, 0, result.text)
        document = result.document
        self.assertEqual(document['local_settings']['status'], 'loaded')
        self.assertEqual(document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))
        sources = dict((s['name'], s['source']) for s in document['settings'])
        self.assertEqual(sorted(n for n, s in sources.items() if s == 'local_settings'), sorted(set_here))
        values = dict((s['name'], s['value']) for s in document['settings'])
        self.assertEqual(values[SECRET], '(set, %d characters)' % len(PASSWORD))
        self.assertEqual(values['DEBUG'], True)
        self.assertEqual(document['warnings'], [])

        table = self.report(folder).text
        self.assertEqual(self.rows(table), [name for name in NAMES if name in set_here])
        self.assertIn('%d other settings have their built-in values' % (len(NAMES) - len(set_here)), table)
        every = self.report('--all', '--describe', folder).text.splitlines()
        self.assertEqual(self.rows('\n'.join(every)), NAMES)
        for entry in CATALOGUE:
            row = [(line.split() or [''])[0] for line in every].index(entry.name)
            self.assertEqual(every[row + 1].strip(), entry.description)

    def test_a_local_settings_loaded_from_its_bytecode_is_read_from_its_source(self):
        # Python 2 names the local_settings.pyc that the tool's own runs leave beside the source.
        folder = self.folder('compiled', source('''
            import os
            SECRET = os.environ.get("DEPLOY_PW", "")
        '''))
        for python in PYTHONS:
            interpreter = self.report('--json', '--python', python, folder).document['python']['interpreter']
            subprocess.check_call([interpreter, '-c', 'import py_compile, sys; py_compile.compile(sys.argv[1])',
                                   os.path.join(folder, 'local_settings.py')])
            result = self.report('--json', '--strict', '--python', python, folder, env={'DEPLOY_PW': PASSWORD})
            self.assertEqual(result.code, 0, result.text)
            self.assertEqual(result.document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))

    def test_mistakes_are_warned_about_with_stable_codes(self):
        folder = self.folder('mistakes', source('''
            SERVER_ULR = "https://typo.example"
            SERVER_URL = "http://updates.example.net:8080/api"
            BAUDRATES = ["9600"]
            DEBUG = 1
            SECRET = "hunter2hunter2"
            print("local_settings talks")
        '''))
        result = self.report('--json', folder)
        self.assertEqual(result.code, 0)
        document = result.document
        self.assertEqual(self.codes(document), [
            ('fixed-name', 'BAUDRATES'), ('unknown-name', 'SERVER_ULR'), ('kind-changed', 'DEBUG'),
            ('url-form', 'SERVER_URL'), ('base64-form', SECRET)])
        self.assertIn('did you mean SERVER_URL?', document['warnings'][1]['message'])
        self.assertEqual(dict((s['name'], s['kind']) for s in document['settings'])['DEBUG'], 'integer')
        self.assertEqual(self.report('--strict', folder).code, 1)
        table = self.report(folder).text
        self.assertIn('5 warnings:', table)
        self.assertIn('unknown-name SERVER_ULR', table)
        self.assertNotIn('local_settings talks', table)
        for version in VERSIONS:
            result = self.report('--json', '--python', version, folder)
            self.assertEqual(result.code, 0, version + result.text)
            other = result.document
            self.assertEqual(other['python']['version'].rsplit('.', 1)[0], version)
            for key in ('local_settings', 'settings', 'warnings'):
                self.assertEqual(other[key], document[key], version)

    def test_failed_load_says_why_and_where(self):
        # Located at local_settings' own innermost line; --json has every line from there on.
        helper = {'helper.py': 'def check():\n    raise ValueError("no")\n'}
        for name, text, files, kind, line, beyond in [
                ('failing', 'SERVER_URL = "https://updates.example.net"\nraise ValueError("no")\n', {}, 'ValueError', 2,
                 []),
                ('syntax', 'DEBUG = True\nDEBUG = = False\n', {}, 'SyntaxError', 2, []),
                ('in-a-library', 'import helper\nhelper.check()\n', helper, 'ValueError', 2, [('helper.py', 2)])]:
            folder = self.folder(name, text, files)
            result = self.report('--json', folder)
            self.assertEqual(result.code, 0)
            local = result.document['local_settings']
            self.assertEqual(local['status'], 'failed')
            self.assertEqual((local['error']['type'], local['error']['line']), (kind, line), local)
            self.assertEqual(local['error']['file'], os.path.join(folder, 'local_settings.py'))
            self.assertEqual([(c['file'], c['line']) for c in local['error']['chain']],
                             [(os.path.join(folder, f), n) for f, n in [('local_settings.py', line)] + beyond])
            self.assertEqual(self.codes(result.document), [('load-failed', 'local_settings')])
            self.assertEqual(set(s['source'] for s in result.document['settings']), set(['built-in']))
            self.assertEqual(self.report('--strict', folder).code, 1)
            table = self.report(folder).text
            self.assertIn('local_settings: failed to load (%s' % kind, table)
            self.assertIn('local_settings.py, line %d' % line, table)

    def test_a_failure_while_the_secret_is_unknown_still_says_which_and_where(self):
        # Python's own exception names and local_settings' own file are no texts of the deployment's.
        folder = self.folder('reading-the-password', source('''
            SERVER_URL = "https://updates.example.net"
            SECRET = open("/nonexistent/password").read()
        '''))
        path = os.path.join(folder, 'local_settings.py')
        for python in PYTHONS:
            result = self.report('--json', '--python', python, folder)
            error = result.document['local_settings']['error']
            self.assertIn(error['type'], ('IOError', 'FileNotFoundError'), python)
            self.assertEqual((error['message'], error['file'], error['line']), (MAY_HOLD, path, 2), python)
            table = self.report('--python', python, folder).text
            self.assertIn('Error: %s, %s, line 2)' % (MAY_HOLD, path), table)

    def test_long_values_are_cut_in_the_table_only(self):
        url = 'https://' + 'a' * 5000 + '.example'
        folder = self.folder('long', '%s = "%s"\n' % (URL, url))
        document = self.report('--json', folder).document
        self.assertEqual(dict((s['name'], s['value']) for s in document['settings'])[URL], url)
        table = self.report(folder).text
        self.assertIn('(%d characters)' % len(repr(url)), table)
        self.assertNotIn(url, table)

    def test_any_number_of_folders(self):
        folder = self.folder('x' * 200, 'DEBUG = True\n')
        # Far more than one argument of the interpreter's command line could hold.
        result = self.report(*(['--json'] + [folder] * 3000))
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(result.document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))

    def test_template_changes_nothing(self):
        template = self.report('--template')
        self.assertEqual(template.code, 0)
        text = template.out.decode('utf-8')
        for entry in CATALOGUE:
            self.assertIn(entry.name, text)
            if entry.overridable:
                self.assertIn(entry.description, text)
        folder = self.folder('template', text)
        # Uncommented, every line sets its setting to the built-in value.
        uncommented = self.folder('uncommented', re.sub(r'(?m)^# (\w+ = )', r'\1', text))
        for python in PYTHONS:
            document = self.report('--json', '--strict', '--python', python, folder).document
            self.assertEqual(document['local_settings']['status'], 'loaded')
            self.assertEqual(set(s['source'] for s in document['settings']), set(['built-in']))
            self.assertEqual(document['warnings'], [])
            document = self.report('--json', '--python', python, uncommented).document
            for setting, entry in zip(document['settings'], CATALOGUE):
                self.assertEqual(setting['source'], 'local_settings' if entry.overridable else 'built-in', entry.name)
                if entry.secret:
                    self.assertEqual(setting['value'], '(empty)')
                elif entry.kind != 'record type':
                    self.assertEqual(setting['value'], entry.builtin, entry.name)
            # Only an empty secret is not of its form.
            self.assertEqual([w['name'] for w in document['warnings']],
                             [e.name for e in CATALOGUE if e.secret and e.form != 'any'])

    def test_usage_and_module_failures(self):
        folder = self.folder('clean', 'DEBUG = True\n')
        afile = os.path.join(folder, 'local_settings.py')
        for args in [['--bogus'], ['--python'], ['--python', '9.9'], ['--json', '-x'], ['--timeout', '0'],
                     ['--timeout', 'soon'], ['--strict', os.path.join(self.root, 'nowhere')], ['--strict', afile]]:
            result = self.report(*args)
            self.assertEqual(result.code, 2, args)
            self.assertTrue(result.err.startswith(b'usage: settings-report'), result.err)
        help_text = self.report('--help')
        self.assertEqual(help_text.code, 0)
        self.assertIn('runs local_settings', help_text.text.replace('\n', ' '))
        self.assertIn('124 when the inspection ran out of time', help_text.text.replace('\n', ' '))
        # A site customisation that blocks the module from loading at all.
        site = self.folder('site', files={'sitecustomize.py': 'import sys\nsys.modules["settings"] = None\n'})
        result = self.report(folder, env={'PYTHONPATH': site})
        self.assertEqual(result.code, 3, result.text)
        self.assertIn('failed to load', result.text)

    def test_a_folder_named_like_an_option_goes_after_the_options_end(self):
        folder = self.folder('-staging', 'DEBUG = True\n')
        result = self.report('--json', '--', '-staging')
        self.assertEqual(result.code, 0, result.text)
        self.assertEqual(result.document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))
        for args in [['-staging'], ['--', '--json']]:
            result = self.report(*args)
            self.assertEqual(result.code, 2, result.text)
            self.assertIn('-staging' if args == ['-staging'] else 'not a folder: --json', result.text)
        version = self.report('--version', '--bogus')
        self.assertEqual(version.code, 0, version.text)
        self.assertTrue(re.match(r'settings-report \S+\n\Z', version.text), version.text)

    def test_a_child_the_report_had_before_it_ran_is_left_alone(self):
        # A shell that started a child and then became the report by exec: the
        # report adopts no probe's process yet, and ends none but those.
        folder = self.folder('exec', 'DEBUG = True\n')
        recorded = os.path.join(self.root, 'child')
        result = subprocess.call(['sh', '-c', 'sleep 1000 & echo $! > "$0"; exec "$1" "$2" > /dev/null', recorded,
                                  REPORT, folder])
        with open(recorded) as pid:
            child = int(pid.read())
        try:
            self.assertEqual(result, 0)
            os.kill(child, 0)  # raises where it was ended
        finally:
            os.kill(child, signal.SIGKILL)

    def test_an_interpreter_given_by_path_is_chosen_for_as_its_version_is(self):
        def interpreter(name, says):
            path = os.path.join(self.root, name)
            with open(path, 'w') as out:
                out.write('#!/bin/sh\n%s\n' % says)
            os.chmod(path, 0o755)
            return path
        # No module was built for Python 3.99.
        unbuilt = interpreter('python3.99', "echo 'reply 3.99' >&4")
        newest = self.folder('newest', 'DEBUG = True\n')
        built = os.path.join(os.environ['SETTINGS_BUILD_DIR'], 'python' + VERSIONS[-1])
        for name in os.listdir(built):
            if name.startswith('settings') and name.endswith('.so'):
                shutil.copy(os.path.join(built, name), newest)
        cases = [(unbuilt, '3.99', []), (unbuilt, '3.99', [newest])]
        if VERSIONS[0] != VERSIONS[-1]:
            # An interpreter that was built for, by its path, where only the newest's module is.
            oldest = self.report('--json', '--python', VERSIONS[0], self.folder('oldest')).document
            cases.append((oldest['python']['interpreter'], VERSIONS[0], [newest]))
        for path, version, folders in cases:
            by_path = self.report(*['--python', path] + folders)
            by_version = self.report(*['--python', version] + folders)
            self.assertEqual(by_path.code, 2, by_path.text)
            self.assertEqual(by_path.text, by_version.text)
            self.assertIn('none for Python %s' % version if folders else 'for Python %s' % version, by_path.text)
        for says in ['exit 0', "echo 'reply 4' >&4"]:
            result = self.report('--python', interpreter('python', says), newest)
            self.assertEqual(result.code, 2, result.text)
            self.assertIn('does not say which Python it is', result.text)


@unittest.skipUnless(os.environ.get('SETTINGS_BUILD_DIR'), 'needs the build to install')
class InstalledReportTest(unittest.TestCase):
    """The report as `cmake --install` puts it in the tool's folder, far from
    the build: it inspects the modules installed beside it."""

    def test_installed_report_inspects_the_tool_folder(self):
        tool = tempfile.mkdtemp(prefix='settings-tool-')
        try:
            subprocess.check_call([os.environ['SETTINGS_CMAKE'], '--install', os.environ['SETTINGS_BUILD_DIR'],
                                   '--prefix', tool, '--component', 'tool'], stdout=open(os.devnull, 'w'))
            with open(os.path.join(tool, 'local_settings.py'), 'w') as out:
                out.write('%s = "https://installed.example"\n' % URL)
            report = os.path.join(tool, 'bin', 'settings-report')
            for python in PYTHONS:
                process = subprocess.Popen([report, '--json', '--python', python], cwd=tool, stdout=subprocess.PIPE)
                document = json.loads(process.communicate()[0].decode('utf-8'))
                self.assertEqual(process.returncode, 0)
                self.assertEqual(os.path.dirname(document['module']), os.path.realpath(tool))
                self.assertTrue(os.path.basename(document['python']['interpreter']).startswith('python' + python))
                self.assertEqual(document['python']['version'].rsplit('.', 1)[0], python)
                self.assertEqual(dict((s['name'], s['value']) for s in document['settings'])[URL],
                                 'https://installed.example')
            # And in the interpreter given.
            interpreter = document['python']['interpreter']
            process = subprocess.Popen([report, '--json', '--python', interpreter, tool], stdout=subprocess.PIPE)
            document = json.loads(process.communicate()[0].decode('utf-8'))
            self.assertEqual(document['python']['interpreter'], interpreter)
            self.assertEqual(os.path.dirname(document['module']), os.path.realpath(tool))
        finally:
            shutil.rmtree(tool)

    def test_installed_report_holds_no_build_path_and_inspects_its_own_folder(self):
        tool = tempfile.mkdtemp(prefix='settings-tool-')
        deployment = tempfile.mkdtemp(prefix='settings-deployment-')
        try:
            subprocess.check_call([os.environ['SETTINGS_CMAKE'], '--install', os.environ['SETTINGS_BUILD_DIR'],
                                   '--prefix', tool, '--component', 'tool'], stdout=open(os.devnull, 'w'))
            report = os.path.join(tool, 'bin', 'settings-report')
            with open(report, 'rb') as binary:
                content = binary.read()
            build = os.environ['SETTINGS_BUILD_DIR']
            for path in set([build, os.path.realpath(build)]):
                self.assertFalse(path.encode('utf-8') in content, path)
            with open(os.path.join(deployment, 'local_settings.py'), 'w') as out:
                out.write('DEBUG = True\n')
            # The tool's own is found only after the deployment's folders.
            with open(os.path.join(tool, 'local_settings.py'), 'w') as out:
                out.write('DEBUG = False\n')
            for python, where, folders in [(python, where, folders) for python in PYTHONS
                                           for where, folders in [(deployment, []), (tool, [deployment])]]:
                process = subprocess.Popen([report, '--json', '--python', python] + folders, cwd=where,
                                           stdout=subprocess.PIPE)
                document = json.loads(process.communicate()[0].decode('utf-8'))
                self.assertEqual(process.returncode, 0, python)
                self.assertEqual(os.path.dirname(document['module']), os.path.realpath(tool))
                if python == '2.7':
                    self.assertEqual(os.path.basename(document['module']), 'settingsmodule.so')
                self.assertEqual(document['local_settings']['path'],
                                 os.path.join(os.path.realpath(deployment), 'local_settings.py'))
        finally:
            shutil.rmtree(tool)
            shutil.rmtree(deployment)


if __name__ == '__main__':
    unittest.main()

"""No form of a secret's text leaves the report, whatever local_settings does
with it; an honest deployment still sees every value but the secret's."""
import os
import textwrap
import unittest

from harness import (BAD_PASSWORD, COLON_PASSWORD, DIGITS_PASSWORD, ENTRIES, FLAG, MASK, MAY_HOLD, MISSPELT, NAMES,
                     ODD_PASSWORD, PASSWORD, PLAIN, PYTHONS, SECRET, VERSIONS, ZEROS_PASSWORD, Case, ReportCase,
                     source)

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
        ADDRESS = "https://user:" + SECRET.decode() + "@updates.example.net"
    ''', shows=[MASK]),
    Case('list secret in an address', '''
        SECRET = ["c2VjcmV0LXBhc3N3b3JkIQ==", "spare"]
        ADDRESS = "https://user:%s@updates.example.net" % SECRET[0]
    ''', shows=[MASK]),
    Case('secret replaced after use', '''
        SECRET = "hunter2hunter2"
        ADDRESS = "https://user:" + SECRET + "@updates.example.net"
        SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
    ''', shows=[MASK], secrets=[PASSWORD, BAD_PASSWORD]),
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
                        ('form-quoted', 'quote_plus(SECRET.encode("utf-8"))'),
                        ("URL-quoted as a URL's user", 'quote(SECRET.encode("utf-8"), safe="!$&\'()*+,;=:")')]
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
                             ('written as a number in a fixed number setting', 'FIXED_NUMBER = 20240101',
                              ['fixed-name'])]
] + [
    Case('secret of digits with leading zeros, read as a number, in the message', '''
        SECRET = "0042133742"
        raise ValueError("PIN %d refused" % int(SECRET))
    ''', shows=[MASK], secrets=[ZEROS_PASSWORD]),
    Case("secret URL-quoted keeping its ':' in the message", '''
        try:
            from urllib.parse import quote
        except ImportError:
            from urllib import quote
        SECRET = "deploy:s3cret/pa55"
        raise ValueError("cannot reach https://updates.example.net/?key=" + quote(SECRET, safe=":"))
    ''', shows=[MASK], secrets=[COLON_PASSWORD]),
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
        FLAG = Leaky()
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
        ADDRESS = "https://u:%s@updates.example.net" % SECRET.strip()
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
        FLAG = type("Cfg_" + pw, (object,), {})()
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
        FLAG = True
    ''', shows=[MAY_HOLD, 'secret-unknown'], secrets=()),
    Case('secret in a list with an item that is no text', '''
        class Opaque(object):
            def __str__(self):
                raise ValueError("no")
            __repr__ = __str__
        SECRET = ["c2VjcmV0LXBhc3N3b3JkIQ==", Opaque()]
        ADDRESS = "https://u:" + SECRET[0] + "@updates.example.net"
    ''', shows=[MASK, 'secret-unknown']),
    Case('secret whose repr fails', '''
        class Password(object):
            def __str__(self):
                return "c2VjcmV0LXBhc3N3b3JkIQ=="
            def __repr__(self):
                raise ValueError("no")
        SECRET = Password()
        ADDRESS = "https://u:" + str(SECRET) + "@updates.example.net"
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
        ADDRESS = Touchy("https://u:c2VjcmV0LXBhc3N3b3JkIQ==@updates.example.net")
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
        ADDRESS = "https://u:" + pw + "@updates.example.net"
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
        ADDRESS = "https://u:" + pw + "@updates.example.net"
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
    # Made from a part of the secret, by steps the watch sees: no form of
    # the secret's whole text is in them.
    Case('secret %s' % how, '''
        import base64, os
        SECRET = os.environ["DEPLOY_PW"]
        %s
    ''' % line.replace('\n', '\n        '), shows=[MASK], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD})
    for how, line in [
        ('credential split at its colon', 'CRED = "deploy:" + SECRET\nPLAIN = CRED.split(":")[1][:9]'),
        ('decoded, its password half in a query', 'SECRET = base64.b64encode(("deploy:" + SECRET).encode()).decode()\n'
                                                  'ADDRESS = "https://h/?p=" + base64.b64decode(SECRET).decode()'
                                                  '.split(":")[1][2:]'),
        ('cut to its first half in an address', 'PLAIN = "https://updates.example.net/" + SECRET[:7]'),
        ('in a near miss of its name', 'SECRET_ = SECRET\nSECRET = ""\nPLAIN = SECRET_[:7]')]
] + [
    Case('part of the secret a parser quotes in the message', '''
        SECRET = "c2VjcmV0LXBh/c3N3b3JkIQ=="
        raise ValueError("Port could not be cast to integer value as %r" % SECRET.split("/")[0])
    ''', shows=[MASK], secrets=()),
    Case('secret inside a JSON text, where repr escapes its quote', '''
        import json
        SECRET = u"pa'ss\\"wo\\\\rd\\u00e9/+= x"
        PLAIN = json.dumps({"pw": SECRET})
    ''', shows=[MASK], secrets=[ODD_PASSWORD]),
    Case('secret bound by a worker of the low-level thread API, which builds a setting from it', '''
        import os, time
        try:
            import _thread as thread
        except ImportError:
            import thread
        done = []
        def worker():
            global SECRET, PLAIN
            SECRET = os.environ["DEPLOY_PW"]
            PLAIN = SECRET[:7]
            SECRET = "another-password"
            done.append(True)
        thread.start_new_thread(worker, ())
        while not done:
            time.sleep(0.01)
    ''', shows=[MASK], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
    Case('secret and a setting made of it bound by a helper handed the namespace', '''
        import helper
        helper.apply(globals())
    ''', files={'helper.py': source('''
        import os
        def apply(namespace):
            pw = os.environ["DEPLOY_PW"]
            namespace.update(zip(["SECRET", "PLAIN"], [pw, pw[:7]]))
    ''')}, shows=[MASK], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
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
# What honest code does beside the secret with objects that were there
# before the step: a literal (an interned word a built-in value holds too)
# chosen by it, a value handed to a call with it, looped over beside it, or
# read out of a container built with it. None of them is made from it.
HONEST_USES = [
    ('chooses a literal, a built-in word', '''
        PLAIN = "stable" if SECRET else "development"
        FLAG = len(SECRET) > 0
    '''),
    ('is handed to a call with a value', '''
        def connect(address, password):
            return len(password) > 0
        ADDRESS = "https://updates.example.net"
        FLAG = connect(ADDRESS, SECRET)
    '''),
    ('is looped over beside a value', '''
        for key, value in [("address", "https://updates.example.net"), ("password", SECRET)]:
            if key == "address":
                ADDRESS = value
    '''),
    ('is put in a container with a value read out of it later', '''
        _credentials = {"address": "https://updates.example.net", "password": SECRET}
        ADDRESS = _credentials["address"]
    '''),
]
HONEST_CASES = [
    Case('secret %s' % how, textwrap.dedent(text) + PLAIN_AND_MISSPELT, shows=HONEST_SHOWS + shows,
         secrets=secrets, env=env, files=files)
    for how, text, shows, secrets, env, files in HONEST_READS
] + [
    Case('secret that %s' % how, 'import os\nSECRET = os.environ["DEPLOY_PW"]\n' + textwrap.dedent(text),
         args=['--all'], env={'DEPLOY_PW': PASSWORD})
    for how, text in HONEST_USES
] + [
    # An unset variable leaves the secret None: no text of its, such as NoneType, is hidden.
    Case('secret left None, and a failure that names NoneType', '''
        import os
        SECRET = os.environ.get("DEPLOY_PW_UNSET")
        ADDRESS = "https://" + os.environ.get("DEPLOY_HOST_UNSET")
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
        ADDRESS = u"https://updates.example.net"
        TEXTS = [u"orbelt", "drovan"]
        SECRET = u"c2VjcmV0LXBhc3N3b3JkIQ=="
    ''', args=['--strict']),
    Case('password not of its form, written as u"..."', 'SECRET = u"hunter2hunter2"\n', shows=['base64-form'],
         secrets=[BAD_PASSWORD]),
    # A deployment's own tracer, a literal in a branch that never ran, a
    # secret built a character at a time: no built-in value is hidden.
    Case('secret read under a tracer of the deployment\'s own', '''
        import os, sys
        def tracer(frame, event, argument):
            return None
        sys.settrace(tracer)
        SECRET = os.environ["DEPLOY_PW"]
    ''', args=['--all'], env={'DEPLOY_PW': PASSWORD}),
    Case('secret with a short literal in a branch that never ran', '''
        import os
        if not os.environ.get("DEPLOY_PW"):
            SECRET = "test"
        else:
            SECRET = os.environ["DEPLOY_PW"]
    ''', args=['--all'], env={'DEPLOY_PW': PASSWORD}),
    Case('secret built a character at a time', '''
        import os
        SECRET = ""
        for character in os.environ["DEPLOY_PW"]:
            SECRET += character
    ''', args=['--all'], env={'DEPLOY_PW': PASSWORD}),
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
        TEXTS = [name.lower() for name in ["Orbelt", "Drovan"]]
    ''', args=['--strict'], secrets=()),
]



# Where a step that reads the secret puts what it makes of it (PIECE, a
# piece of it no form search finds): each case sets a setting from there.
PIECE = BAD_PASSWORD[2:12].upper()
PUT_CASES = [
    Case('piece of the secret %s' % how, '''
        import os
        SECRET = os.environ["DEPLOY_PW"]
        %s
    ''' % text.replace('\n', '\n        '), shows=[MASK], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD})
    for how, text in [
        ("in a container's item", '_found = {}\n_found["piece"] = SECRET[2:12].upper()\nPLAIN = "v-" + _found["piece"]'),
        ("in an object's attribute", 'class Found(object):\n    pass\n_found = Found()\n'
                                     '_found.piece = SECRET[2:12].upper()\nPLAIN = "v-" + _found.piece'),
        ('in the environment', 'os.environ["DEPLOY_PIECE"] = SECRET[2:12].upper()\n'
                               'PLAIN = "v-" + os.environ["DEPLOY_PIECE"]'),
        ('in a list, by a method call', '_found = []\n_found.append(SECRET[2:12].upper())\nPLAIN = "v-" + _found[0]'),
        ('in an exception caught elsewhere', 'def check(password):\n    raise ValueError(password[2:12].upper())\n'
                                             'try:\n    check(SECRET)\nexcept ValueError as error:\n'
                                             '    PLAIN = "v-" + str(error)'),
        ('in a class attribute, behind a property', 'class Found(object):\n    piece = SECRET[2:12].upper()\n'
                                                    '    @property\n    def address(self):\n'
                                                    '        return "https://updates.example.net/" + self.piece\n'
                                                    'ADDRESS = Found().address'),
        ('returned by a function called from a line that names none',
         'def piece():\n    return SECRET[2:12]\nPLAIN = "v-" + piece().upper()'),
        ('in a local of a function', 'def export():\n    global PLAIN\n    password = SECRET\n'
                                     '    piece = password[2:12].upper()\n    PLAIN = "v-" + piece\nexport()'),
        # What the watch passed by while nothing carried the secret is seen again once something does.
        ('in a list, by a function called before with plain values',
         '_found = []\ndef keep(piece):\n    _found.append(piece)\nfor _ in range(3):\n    keep("plain")\n'
         'keep(SECRET[2:12].upper())\nPLAIN = "v-" + _found[-1]'),
        ('in a name that a line passed by before reads',
         '_piece = ""\nfor _ in range(2):\n    PLAIN = "v-" + _piece\n    _piece = SECRET[2:12].upper()'),
        # ... where nothing after the secret's line names what the watch follows, until a function that
        # another calls makes something that does.
        ('in a name that a function called through another binds',
         'def cut():\n    global _piece\n    _piece = SECRET[2:12].upper()\ndef relay():\n    cut()\n'
         '_piece = ""\nfor _ in range(2):\n    PLAIN = "v-" + _piece\n    relay()'),
        ('in an exception raised by a function called through another',
         'def check():\n    raise ValueError(SECRET[2:12].upper())\ndef relay():\n    check()\n'
         'for _ in range(1):\n    try:\n        relay()\n    except ValueError as error:\n'
         '        PLAIN = "v-" + str(error)'),
        # The deployment's own tracer for new threads.
        ('in a thread started after a tracer for new threads is set',
         'import threading\ndef tracer(frame, event, argument):\n    return tracer\nthreading.settrace(tracer)\n'
         'def work():\n    global PLAIN\n    PLAIN = "v-" + SECRET[2:12].upper()\n'
         'worker = threading.Thread(target=work)\nworker.start()\nworker.join()')]
] + [
    # Where the deployment takes every tool of sys.monitoring, the watch has
    # none left: what it did not see is doubted.
    Case('piece of the secret made after every tool of sys.monitoring is taken', '''
        import os, sys
        SECRET = os.environ["DEPLOY_PW"]
        monitoring = getattr(sys, "monitoring", None)
        for tool in range(6 if monitoring else 0):
            monitoring.use_tool_id(tool, "deployment")
        PLAIN = "v-" + SECRET[2:12].upper()
    ''', shows=['(hidden: '], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD}),
]


# Near misses of the secret's name, in any script, holding the password,
# and a setting made of it: the name is the secret wherever the report's
# "did you mean" names the secret for it. Set through globals(), as 2.7's
# source names are ASCII.
NEAR_MISS_CASES = [
    Case('near miss of the secret\'s name %s' % how, '''
        import os
        globals()[%s] = os.environ["DEPLOY_PW"]
        PLAIN = "deploy:" + globals()[%s]
    ''' % ((u"u'%s'" % name.encode('unicode_escape').decode('ascii'),) * 2), shows=[MASK, 'did you mean %s?' % SECRET], secrets=[BAD_PASSWORD],
         env={'DEPLOY_PW': BAD_PASSWORD})
    for how, name in [('in lower case', SECRET.lower()),
                      ('with a letter beyond ASCII in place of its last', SECRET[:-1] + u'\xd0'),
                      ('with a letter whose lower case is two characters', SECRET[:1] + SECRET[2:] + u'\u0130')]
]


class SecretTest(ReportCase):
    def test_no_form_of_a_secret_shows(self):
        self.check_table(SECRET_CASES)

    def test_what_a_step_makes_of_the_secret_is_hidden_wherever_it_puts_it(self):
        def piece_hidden(result, json_mode, message):
            self.assertNotIn(PIECE, result.text, message)
        self.check_table(PUT_CASES, piece_hidden)

    def test_the_watch_keeps_no_value_that_the_deployment_let_go_of(self):
        # A loop that makes a value of the secret each pass and keeps only the last: what it let go of
        # is freed (counted by the values themselves, whatever the allocator does with their memory).
        self.check_table([Case('loop making a value of the secret each pass', '''
            import os
            SECRET = os.environ["DEPLOY_PW"]
            class Piece(object):
                alive = 0
                def __init__(self, text):
                    Piece.alive += 1
                    self.text = text
                def __del__(self):
                    Piece.alive -= 1
            for number in range(20000):
                piece = Piece(SECRET + str(number))
            PLAIN = "watch-heavy" if Piece.alive > 10000 else "watch-light"
        ''', shows=['watch-light'], secrets=[BAD_PASSWORD], env={'DEPLOY_PW': BAD_PASSWORD})])

    def test_an_honest_deployment_sees_every_value_but_the_secret(self):
        def nothing_hidden(result, json_mode, message):
            self.assertNotIn('(hidden:', result.text, message)
            self.assertNotIn('secret-unknown', result.text, message)
            if json_mode:
                for warning in result.document['warnings']:
                    self.assertTrue(warning['name'] in NAMES + [MISSPELT, 'local_settings'], message)
        self.check_table(HONEST_CASES, nothing_hidden)

    def test_built_in_values_show_wherever_the_secret_is_doubted(self):
        # A syntax error on the secret's line, a masking str subclass: the secret is doubted.
        doubted = [Case('syntax error', 'PLAIN = "9.9.9"\nSECRET = "c2VjcmV0LXBhc3N3b3JkIQ==\n', args=['--all'],
                        shows=['secret-unknown']),
                   Case('masking str', '''
                       class Masked(str):
                           def __str__(self):
                               return "***"
                           __repr__ = __str__
                       SECRET = Masked("c2VjcmV0LXBhc3N3b3JkIQ==")
                   ''', args=['--all']),
                   # Nor is a built-in value searched for the secret's forms.
                   Case('secret equal to a built-in word', 'SECRET = "stable"\n', args=['--all'], shows=['stable'],
                        secrets=())]

        def built_ins_shown(result, json_mode, message):
            if json_mode:
                for setting in result.document['settings']:
                    if setting['source'] == 'built-in' and not ENTRIES[setting['name']].secret:
                        self.assertNotIn('(hidden:', repr(setting['value']), message)
        self.check_table(doubted, built_ins_shown)

    def test_a_near_miss_of_the_secrets_name_is_the_secret_in_any_script(self):
        self.check_table(NEAR_MISS_CASES)

    def test_the_watch_is_not_visible_to_the_code_it_watches(self):
        # Each check holds under the tool: no tracer, profiler or tool of
        # sys.monitoring but the deployment's own, in its thread and in those
        # it starts, and room for a recursion near the limit.
        folder = self.folder('gettrace', source('''
            import sys, threading
            def tracer(frame, event, argument):
                return None
            def down(depth):
                return 0 if depth == 0 else 1 + down(depth - 1)
            def in_thread():
                found = []
                worker = threading.Thread(target=lambda: found.append(sys.gettrace()))
                worker.start()
                worker.join()
                return found[0]
            monitoring = getattr(sys, "monitoring", None)
            seen = [sys.gettrace() is None, getattr(threading, "gettrace", lambda: None)() is None,
                    sys.getprofile() is None, in_thread() is None,
                    monitoring is None or all(monitoring.get_tool(tool) is None for tool in range(6))]
            threading.settrace(tracer)
            seen += [getattr(threading, "gettrace", lambda: tracer)() is tracer, in_thread() is tracer,
                     sys.gettrace() is None]
            threading.settrace(None)
            sys.settrace(tracer)
            seen += [sys.gettrace() is tracer, in_thread() is None]
            sys.settrace(None)
            FLAG = all(seen) and down(sys.getrecursionlimit() - 15) > 0
        '''))
        for python in PYTHONS:
            document = self.report('--json', '--python', python, folder).document
            self.assertEqual([s['value'] for s in document['settings'] if s['name'] == FLAG], [True], python)

    def test_a_short_secret_hides_every_text_that_holds_it_whole(self):
        folder = self.folder('short', source('SECRET = "e"\nSERVER_URL = "https://updates.example.net"\n'))
        for python in PYTHONS:
            document = self.report('--json', '--all', '--python', python, folder).document
            texts = [document['module'], document['local_settings']['path']]
            for setting in document['settings']:
                if ENTRIES[setting['name']].secret or setting['source'] == 'built-in':
                    continue  # it says how long it is; a built-in value is the module's
                value = setting['value']
                texts.extend(value if isinstance(value, list) else [value])
            for text in texts:
                if isinstance(text, type(u'')) and u'e' in text:
                    self.assertEqual(text, MASK, python)

    def test_a_failure_while_the_secret_is_unknown_still_says_which_and_where(self):
        # Python's own exception names and local_settings' own file are no texts of the deployment's.
        folder = self.folder('reading-the-password', source('''
            ADDRESS = "https://updates.example.net"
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


if __name__ == '__main__':
    unittest.main()

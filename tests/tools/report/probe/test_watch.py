"""What the watch of a load of local_settings makes known of a secret."""
import shutil
import sys
import tempfile
import types
import unittest

from support import probe, write

knowledge = probe('knowledge')
loading = probe('loading')
scan = probe('scan')
seal = probe('seal')
watch = probe('watch')


class WatchTest(unittest.TestCase):
    """What a load of local_settings makes known of its secret PW: each case
    runs the source under the probe's watch, as the load does, and settles."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def settle(self, text):
        path = write(self.folder, 'local_settings.py', text)
        module = types.ModuleType('local_settings')
        module.__file__ = path
        watching, failure = watch.Watch(['PW'], loading.same_file, path), None
        with open(path) as source:
            code = compile(source.read(), path, 'exec')
        sys.modules['local_settings'] = module
        with watching:
            try:
                exec(code, module.__dict__)
            except Exception:
                error, tb = sys.exc_info()[1:]
                failure = loading.failure_of(error, tb, path, watching.namespaces)
        del sys.modules['local_settings']
        secrets = knowledge.Secrets(['PW'])
        with open(path, 'rb') as source:
            tree = scan.parse(source.read())
        self.module = module  # Python 2 clears a module's namespace once it is freed
        finals = [module.__dict__['PW']] if 'PW' in module.__dict__ else []
        knowledge.settle(secrets, watching, scan.bindings(tree, ['PW']) if tree else None, ['PW'],
                         failure and failure[1:], {'PW': finals})
        return secrets

    def test_honest_ways_of_making_a_secret_leave_it_known_with_all_its_values(self):
        for text, values in [
                ('PW = "pa55word"\n', [u'pa55word']),
                ('import os\nPW = os.environ.get("SETTINGS_NO_SUCH_NAME") or "from-fallback"\n', [u'from-fallback']),
                ('PW = " padded\\n"\nPW = PW.strip()\n', [u' padded\n', u'padded']),
                ('PW = "YWJjZGVmZ2"\nPW += "=" * (-len(PW) % 4)\nPW = PW[:2] + "x"\n', [u'YWJjZGVmZ2', u'YWx']),
                ('try:\n    PW = open("/no/such/file").read()\nexcept IOError:\n    PW = "fell-back"\n',
                 [u'fell-back']),
                ('import sys\nsetattr(sys.modules[__name__], "P" + "W", "computed-name")\n', [u'computed-name']),
                ('globals()["PW"] = "through-globals"\n', [u'through-globals']),
                ('exec("PW = \'run-by-exec\'")\n', [u'run-by-exec']),
                ('def make():\n    return "made-in-a-function"\nPW = make()\n', [u'made-in-a-function']),
                ('PW = "bound-before"\nraise ValueError("later")\n', [u'bound-before']),
                ('import sys\nsys.settrace(None)\nPW = "after-settrace"\n', [u'after-settrace']),
                ('class Box(object):\n    inner = "in-a-box"\nPW = Box()\n', [u'in-a-box'])]:
            secrets = self.settle(text)
            self.assertNotIn('PW', secrets.unknown, text)
            for value in values:
                self.assertEqual(seal.holds_known_secret(value, secrets), 'PW', text)

    def test_a_secret_stays_unknown_where_the_watch_cannot_vouch_and_says_why(self):
        for text, why in [
                ('def make():\n    raise ValueError("x")\nPW = make()\n', 'failed on line 3, which assigns it'),
                ('PW = open(\n    "/no/such/file").read()\n', 'failed on line 1, which assigns it'),
                ('raise ValueError("x")\nPW = make()\n', 'line 2 of local_settings assigns it a value known only'),
                ('def late():\n    global PW\n    PW = make()\nraise ValueError("x")\n', 'line 3'),
                ('PW = len\n', 'cannot be walked to its end'),
                ('exec("PW = make()")\n', 'code it ran whose source cannot be read')] + [
                # A watch of sys.monitoring's that local_settings turned off.
                ('import sys\nfor tool in range(6):\n    try:\n        sys.monitoring.set_events(tool, 0)\n'
                 '    except ValueError:\n        pass\nPW = "pa55word"\n', 'replaced the probe\'s watch')
                for _ in range(hasattr(sys, 'monitoring'))]:
            secrets = self.settle(text)
            self.assertIn(why, secrets.unknown.get('PW', ''), text)

    def test_a_value_made_from_the_secret_is_known_where_the_watch_first_passed_its_code_by(self):
        # Code that named nothing carrying a secret when it started (or a
        # line that named none when it last ran) reads one once another
        # step makes it carry one.
        for text, made in [
                ('def bind():\n    global PW, CARRY\n    PW = "pa55word-long"\n    CARRY = PW + "-suffix"\n'
                 'bind()\nOUT = CARRY[-6:]\n', 'OUT'),
                ('PW = "pa55word-long"\nX = "plain"\nfor k in range(2):\n    OUT = X[-6:]\n    X = PW + "-suffix"\n',
                 'OUT'),
                ('PW = "pa55word-long"\ndef tail(text):\n    return text[-6:]\nX = "plain"\nfor k in range(2):\n'
                 '    OUT = tail(X)\n    X = PW + "-suffix"\n', 'OUT'),
                # Past the secret's line, nothing names what the watch follows (its lines need not be seen)
                # until a function that another calls makes something that does, or raises it.
                ('PW = "pa55word-long"\ndef cut():\n    global X\n    X = PW + "-suffix"\ndef relay():\n    cut()\n'
                 'X = "plain"\nfor k in range(2):\n    OUT = X[-6:]\n    relay()\n', 'OUT'),
                ('PW = "pa55word-long"\ndef check():\n    raise ValueError(PW + "-suffix")\ndef relay():\n'
                 '    check()\nfor k in range(1):\n    try:\n        relay()\n    except ValueError as error:\n'
                 '        OUT = str(error)[-6:]\n', 'OUT')]:
            secrets = self.settle(text)
            self.assertEqual(secrets.made_of(getattr(self.module, made)), 'PW', text)
            self.assertEqual(secrets.unknown, {}, text)

    def test_a_literal_the_load_never_reached_is_known_too(self):
        secrets = self.settle('raise ValueError("x")\nPW = "never-run"\n')
        self.assertEqual(seal.holds_known_secret(u'never-run', secrets), 'PW')



if __name__ == '__main__':
    unittest.main()

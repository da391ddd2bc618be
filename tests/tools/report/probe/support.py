"""What the probe's tests share: the probe's package as the build makes it
(the protocol's module in it, compiled for this Python), imported from the
folder that holds it, and a few fixtures."""
import importlib
import os
import sys
import textwrap

FOLDER = os.environ['SETTINGS_REPORT_PROBE_DIR']
PACKAGE = 'settings-report-probe'  # no import statement spells it
sys.path.insert(0, FOLDER)
sys.path.insert(0, os.environ['SETTINGS_CATALOGUE_DIR'])

try:
    TEXT = unicode  # Python 2
except NameError:
    TEXT = str
PASSWORD = u'c2VjcmV0LXBhc3N3b3JkIQ=='  # Base64 of b'secret-password!'


def probe(name):
    """The probe's module of that name."""
    return importlib.import_module(PACKAGE + '.' + name)


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, 'w') as out:
        out.write(textwrap.dedent(text).lstrip('\n'))
    return path


def known(name, *values):
    """Secrets of which name is known through values, and nothing else is secret."""
    knowledge = probe('knowledge')
    secrets = knowledge.Secrets([name])
    knowledge.watched(secrets, name, list(values))
    return secrets

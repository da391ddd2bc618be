"""The facts that the inspection gathers of what was loaded: kinds, forms,
failures, what the load took, the module's file, the helpers of the source."""
import os
import shutil
import sys
import tempfile
import textwrap
import types
import unittest

from support import probe, write
from settings_catalogue import CATALOGUE, FORMS

loading = probe('loading')
scan = probe('scan')


class TextFormTest(unittest.TestCase):
    """The forms the catalogue names, as the probe checks them."""
    # Each form, with texts of it and not.
    CASES = [
        ('https host url', [(u'https://updates.example.net', True), (u'https://localhost', True),
                            (u'http://updates.example.net', False), (u'https://updates.example.net/', False),
                            (u'https://updates.example.net:8443', False), (u'https://user@updates.example.net', False),
                            (u'https://-bad.example', False), (u'https://a..example', False), (u'https://', False),
                            (u'https://updates.example.net\n', False)]),
        ('base64 of 16 bytes', [(u'c2VjcmV0LXBhc3N3b3JkIQ==', True), (u'AAAAAAAAAAAAAAAAAAAA+w==', True),
                                (u'c2VjcmV0LXBhc3N3b3JkIR==', False),  # stray bits in the last character
                                (u'c2VjcmV0LXBhc3N3b3JkIQ=', False),
                                (u'c2VjcmV0LXBhc3N3b3Jk-Q==', False),  # URL-safe alphabet
                                (u'', False)]),
        ('any', [(u'', True)]),
    ]

    def entry(self, form):
        # No built-in text: each text is matched, as a deployment's are.
        return {'name': 'X', 'kind': 'text', 'builtin': None, 'secret': False, 'form': FORMS[form].pattern}

    def test_each_form_holds_as_its_meaning_says(self):
        for form, text, holds in [(form, text, holds) for form, cases in self.CASES for text, holds in cases]:
            self.assertEqual(loading.describe(text, self.entry(form))['form'], holds, '%s: %r' % (form, text))

    def test_no_secret_is_built_in_and_every_other_built_in_text_has_its_form(self):
        # What the probe takes for a built-in value's form, without matching it.
        for entry in CATALOGUE:
            if entry.secret:
                self.assertEqual(entry.builtin, '', entry.name)  # a deployment supplies its secrets
                if entry.form != 'any':
                    self.assertFalse(loading.describe(u'', self.entry(entry.form))['form'], entry.name)
            elif entry.kind == 'text':
                self.assertTrue(loading.describe(entry.builtin, self.entry(entry.form))['form'], entry.name)



class InspectTest(unittest.TestCase):
    def test_kinds(self):
        values = [(True, 'boolean'), (5, 'integer'), ('s', 'text'), (u's', 'text'), ([u'a', 'b'], 'text list'),
                  (int, 'record type'), (1.5, 'supplied'), ([1], 'supplied')]
        for value, kind in values:
            self.assertEqual(loading.kind_of(value), kind, repr(value))

    def test_a_failure_is_located_at_local_settings_own_innermost_line(self):
        folder = tempfile.mkdtemp()
        write(folder, 'probe_test_helper.py', 'def check():\n    raise ValueError("no")\n')
        local = write(folder, 'probe_test_local.py', 'import probe_test_helper\n\ndef go():\n'
                                                     '    probe_test_helper.check()\n\ngo()\n')
        sys.path.insert(0, folder)
        try:
            __import__('probe_test_local')
        except ValueError:
            error, tb = sys.exc_info()[1:]
        finally:
            sys.path.remove(folder)
        found, stops, body_line = loading.failure_of(error, tb, local, [])
        shutil.rmtree(folder)
        self.assertEqual((found['type'], found['file'].path, found['line'], stops, body_line),
                         (ValueError, local, 4, [6, 4], 6))
        self.assertEqual([(getattr(place['file'], 'path', place['file']), place['line']) for place in found['chain']],
                         [(local, 6), (local, 4), (os.path.join(folder, 'probe_test_helper.py'), 2)])

    @unittest.skipUnless(sys.version_info >= (3, 7), 'a module __getattr__ came with Python 3.7')
    def test_a_setting_supplied_by_a_module_getattr_is_taken(self):
        local = types.ModuleType('local_settings')
        local.__getattr__ = lambda name: u'https://' + name.lower() + u'.example'
        local.PLAIN = u'kept'
        settings = types.ModuleType('settings')
        settings.URL, settings.PLAIN, settings.OTHER = u'https://url.example', u''.join([u'ke', u'pt']), u'built-in'
        self.assertEqual([loading.taken(settings, local, name) for name in ('URL', 'PLAIN', 'OTHER', 'NONE')],
                         [(True, True), (True, False), (True, False), (True, False)])
        settings.PLAIN = local.PLAIN
        self.assertEqual(loading.taken(settings, local, 'PLAIN'), (True, True))

    def test_an_elf_file_cut_short_is_seen(self):
        module = [os.path.join(os.environ['SETTINGS_MODULE_DIR'], name)
                  for name in os.listdir(os.environ['SETTINGS_MODULE_DIR']) if name.startswith('settings')][0]
        with open(module, 'rb') as whole:
            data = whole.read()
        folder = tempfile.mkdtemp()
        for name, content, cut in [('whole.so', data, False), ('cut.so', data[:6000], True),
                                   ('header.so', data[:40], False), ('text.so', b'not a module', False)]:
            with open(os.path.join(folder, name), 'wb') as out:
                out.write(content)
            self.assertEqual(loading.elf_cut_short(os.path.join(folder, name)), cut, name)
        shutil.rmtree(folder)

    def test_helpers_are_told_apart_from_values(self):
        tree = scan.parse(textwrap.dedent('''
            from __future__ import print_function
            import os.path
            import json as j
            from os.path import sep, join as joined
            for i, (k, v) in enumerate({}.items()):
                pass
            squares = [n * n for n in range(3)]
            with open(__file__) as source, open(__file__) as (other):
                pass
            try:
                pass
            except Exception as error:
                pass
            PLAIN = 1
        ''').encode('utf-8'))
        self.assertEqual(scan.helpers(tree), set(['print_function', 'os', 'j', 'sep', 'joined', 'i', 'k', 'v', 'n',
                                                   'source', 'other', 'error']))



if __name__ == '__main__':
    unittest.main()

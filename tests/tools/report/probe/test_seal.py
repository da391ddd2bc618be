"""The seal: what of the raw reply may leave the probe."""
import unittest

from support import TEXT, known, probe

knowledge = probe('knowledge')
loading = probe('loading')
raw = probe('raw')
seal = probe('seal')


def reply_of(settings, error=None, names=()):
    """A raw reply as the inspection makes it, for entries PW (secret) and NUMBER."""
    return {'python': u'3.11.7', 'module': u'/tool/settings.so',
            'local_settings': {'status': 'failed' if error else 'loaded', 'path': u'/deploy/local_settings.py',
                               'replaced_by': None, 'error': error,
                               'names': [{'name': n, 'plain': True} for n in names]},
            'settings': settings}


ENTRIES = [{'name': 'PW', 'kind': 'text', 'builtin': u'', 'secret': True, 'form': None},
           {'name': 'NUMBER', 'kind': 'integer', 'builtin': 1, 'secret': False, 'form': None}]


def facts(value, **more):
    found = loading.describe(value, ENTRIES[0 if isinstance(value, TEXT) else 1])
    found.update(defined=True, bound=True, unknown=None)
    found.update(more)
    return found


class SealTest(unittest.TestCase):
    def test_a_known_secret_leaves_by_its_length_alone_and_hides_every_value_that_holds_it(self):
        secrets = known('PW', u'20240101')
        sealed = seal.seal(reply_of([facts(u'20240101'), facts(20240101)], names=[u'x20240101']), secrets, ENTRIES)
        pw, number = sealed['settings']
        self.assertEqual((pw['shown'], pw['value'], pw['length']), (None, None, 8))
        self.assertEqual((number['shown'], number['value'], number['length']),
                         (u'(hidden: contains PW)', u'(hidden: contains PW)', None))
        self.assertEqual(sealed['local_settings']['names'][0]['name'], u'(hidden: contains PW)')
        # A length is a count, even where its digits are the secret's.
        sealed = seal.seal(reply_of([facts(u'1'), None]), known('PW', u'1'), ENTRIES)
        self.assertEqual(sealed['settings'][0]['length'], 1)

    def test_a_probe_made_text_that_holds_a_known_secret_is_hidden_too(self):
        reply = reply_of([None, None])
        reply['module'] = u'/tool/20240101/settings.so'
        self.assertEqual(seal.seal(reply, known('PW', u'20240101'), ENTRIES)['module'], u'(hidden: contains PW)')

    def test_while_a_secret_is_unknown_what_local_settings_made_is_hidden_but_for_the_rules_exemptions(self):
        class ValueError(Exception):  # local_settings' own, under a name of Python's
            pass
        secrets = knowledge.Secrets(['PW'])
        own = raw.OwnFile(u'/deploy/local_settings.py')
        for kind, shown in [(KeyError, u'KeyError'), (ValueError, u'(hidden: may contain PW)')]:
            error = {'type': kind, 'message': u'bad', 'file': own, 'line': 3,
                     'chain': [{'file': own, 'line': 3}, {'file': u'/deploy/helper.py', 'line': 9}]}
            sealed = seal.seal(reply_of([facts(u'x'), facts(7)], error, [u'NAME']), secrets, ENTRIES)
            state = sealed['local_settings']
            self.assertEqual((state['error']['type'], state['error']['message'], state['error']['file']),
                             (shown, u'(hidden: may contain PW)', u'/deploy/local_settings.py'))
            self.assertEqual([place['file'] for place in state['error']['chain']],
                             [u'/deploy/local_settings.py', u'(hidden: may contain PW)'])
            self.assertEqual((state['path'], state['status'], sealed['module']),
                             (u'/deploy/local_settings.py', 'failed', u'/tool/settings.so'))
            self.assertEqual(sealed['settings'][1]['value'], u'(hidden: may contain PW)')
            self.assertEqual(sealed['settings'][1]['kind'], u'integer')

    def test_a_word_outside_its_vocabulary_and_a_text_that_cannot_be_had_say_so(self):
        reply = reply_of([facts(u'x', kind=u'\x1b[2J'), facts(7, shown=raw.UNREADABLE)])
        sealed = seal.seal(reply, known('PW', u'x'), ENTRIES)
        self.assertEqual(sealed['settings'][0]['kind'], u"(hidden: no word of the report's own)")
        self.assertEqual(sealed['settings'][1]['shown'], u'(hidden: cannot be turned into text)')

    def test_what_is_sent_is_printable(self):
        reply = reply_of([None, None], names=[u'\x1b[2Jok'])
        self.assertEqual(seal.seal(reply, known('PW', u'secret'), ENTRIES)['local_settings']['names'][0]['name'],
                         u'\\x1b[2Jok')



if __name__ == '__main__':
    unittest.main()

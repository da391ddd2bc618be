"""The forms a secret's text is looked for in, and what a value holds: every
text that the probe learns a secret through."""
import os
import unittest

from support import PASSWORD, known, probe

holding = probe('holding')
seal = probe('seal')


class FormsTest(unittest.TestCase):
    """What honest code makes of a password, written out here as it shows."""
    HIDDEN = [
        (u'c2VjcmV0LXBhc3N3b3JkIQ==', 'as set'),
        (u' c2VjcmV0LXBhc3N3b3JkIQ==\n', 'read from a file, its line end kept'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ', 'without its padding'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ%3D%3D', 'URL-quoted'),
        (u'c2VjcmV0LXBhc3N3b3JkIQ%3D%3D'.lower(), None),  # not the secret's: quoting writes upper case
        (u'YzJWamNtVjBMWEJoYzNOM2IzSmtJUT09', 'in Base64'),
        (u'dXNlcjpjMlZqY21WMExYQmhjM04zYjNKa0lRPT0=', 'in Base64 after "user:", an HTTP Basic credential'),
        (u'dTpjMlZqY21WMExYQmhjM04zYjNKa0lRPT0=', 'in Base64 after "u:"'),
        (u'YWI6YzJWamNtVjBMWEJoYzNOM2IzSmtJUT09', 'in Base64 after "ab:"'),
        (u'secret-password!', 'the bytes it decodes to'),
        (u"b'secret-password!'", 'those bytes by repr'),
        (u'7365637265742d70617373776f726421', 'those bytes in hex'),
        (u'dXNlcjpzZWNyZXQtcGFzc3dvcmQh', 'those bytes in Base64 after "user:"'),
        (u'\\"c2VjcmV0LXBhc3N3b3JkIQ==\\"', 'JSON in JSON'),
    ]

    def test_every_form_honest_code_gives_a_secret_is_found(self):
        secrets = known('PW', PASSWORD)
        for text, why in self.HIDDEN:
            found = seal.holds_known_secret(u'see https://h/?k=' + text + u'&x', secrets)
            self.assertEqual(found, 'PW' if why else None, '%s (%s)' % (text, why))

    def test_short_pieces_of_ordinary_text_are_no_sign_of_a_secret(self):
        secrets = known('PW', u'ab')
        self.assertEqual(seal.holds_known_secret(u'ab', secrets), 'PW')  # the secret's own text, however short
        for text in (u'YWI', u'a b', u'AB'):
            self.assertIsNone(seal.holds_known_secret(text, secrets), text)

    def test_a_number_is_a_secret_by_its_digits(self):
        secrets = known('PW', u'20240101')
        self.assertEqual(seal.holds_known_secret(u'20240101', secrets), 'PW')
        secrets = known('PW', 20240101)
        self.assertEqual(seal.holds_known_secret(u'x20240101', secrets), 'PW')



class Credentials(object):
    def __init__(self, password):
        self.password = password


class Slotted(object):
    __slots__ = ('password',)

    def __init__(self, password):
        self.password = password


class Constants:  # on Python 2 a classic class
    password = PASSWORD


class Lazy(object):
    @property
    def password(self):
        return PASSWORD


class Opaque(object):
    def __repr__(self):
        raise ValueError('no')
    __str__ = __repr__


class TextsHeldTest(unittest.TestCase):
    def test_every_text_a_value_holds_is_found_or_the_value_is_not_whole(self):
        looped = [PASSWORD]
        looped.append(looped)
        for value, whole in [(PASSWORD, True), (PASSWORD.encode('ascii'), True), ([u'u', PASSWORD], True),
                             ((1, (PASSWORD,)), True), (set([PASSWORD]), True), ({PASSWORD: 1}, True),
                             ({u'k': [PASSWORD]}, True), (Credentials(PASSWORD), True),
                             ([Credentials(Credentials(PASSWORD))], True), (looped, True), (Constants(), True),
                             (Constants, True),
                             ([PASSWORD, Opaque()], False), (Slotted(PASSWORD), False), (Lazy(), False),
                             (lambda: PASSWORD, False), (os, False), ([len], False)]:
            texts, complete = holding.texts_held(value)
            self.assertEqual(complete, whole, repr(type(value)))
            if whole:
                self.assertTrue(any(PASSWORD in text for text in texts), repr(value))

    def test_a_built_in_container_adds_no_text_of_its_own(self):
        self.assertEqual(holding.texts_held([Credentials(u'p'), {}, ()])[0].count(u'{}'), 0)

    def test_numbers_are_known_by_their_text_and_none_and_flags_hold_none(self):
        self.assertEqual(holding.texts_held(20240101), ([u'20240101'], True))
        for value in (None, True, [None, False]):
            self.assertEqual(holding.texts_held(value), ([], True), repr(value))

    def test_a_value_nested_too_deep_is_not_whole(self):
        deep = PASSWORD
        for _ in range(holding.MOST_DEPTH + 5):
            deep = [deep]
        self.assertFalse(holding.texts_held(deep)[1])



if __name__ == '__main__':
    unittest.main()

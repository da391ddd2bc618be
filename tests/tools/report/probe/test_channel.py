"""The probe's channel to settings-report, and how it escapes the texts it
sends."""
import json
import os
import unittest

from support import TEXT, probe

channel = probe('channel')
escaping = probe('escaping')
wire = probe('wire')


class WireTest(unittest.TestCase):
    # JSON through _json, as json itself writes and reads it.
    VALUES = [{u'settings': [{u'name': u'X', u'builtin': [u'a', u'b'], u'secret': False, u'form': None}]},
              [1, -2 ** 63, 2 ** 63 - 1, True, False, None, u''],
              u'caf\xe9 \u202e \U0001f600 \x00\x1f\x7f "quoted" \\ \n\t/',
              {u'nested': {u'deeper': [[], {}, [[[u'x']]]]}}]

    def test_values_go_as_json_writes_them_and_come_back(self):
        for value in self.VALUES:
            self.assertEqual(wire.dumps(value), json.dumps(value))
            self.assertEqual(wire.loads(wire.dumps(value)), value)
            self.assertEqual(wire.quoted(u'a\u2028"b'), json.dumps(u'a\u2028"b'))

    def test_what_is_no_one_json_value_is_refused(self):
        for text in [u'{"a": 1} {"b": 2}', u'[1, 2', u'NaN', u'{"a": Infinity}', u"{'a': 1}", u'']:
            self.assertRaises(ValueError, wire.loads, text)
        self.assertRaises(TypeError, wire.dumps, {u'a': 1.5j})

    def test_a_codec_asking_for_what_the_probe_does_not_give_is_left_for_the_json_package(self):
        saved = wire.make_scanner
        wire.make_scanner = lambda decoder: decoder.hook_of_a_newer_python  # as 3.15's array_hook came
        try:
            self.assertIsNone(wire._scanner())
        finally:
            wire.make_scanner = saved


class ChannelTest(unittest.TestCase):
    def setUp(self):
        self.fds = channel.REQUEST_FD, channel.REPLY_FD

    def tearDown(self):
        channel.REQUEST_FD, channel.REPLY_FD = self.fds

    def test_the_request_is_read_whole_however_it_arrives(self):
        reading, writing = os.pipe()
        channel.REQUEST_FD = reading
        head = b'{"modules": ["2.7", "3.11"], "folders": 2, "settings": []}\n'
        os.write(writing, head + b'/m27\0/m\0/deploy')
        os.write(writing, b' one\0/two\0')
        os.close(writing)
        request, modules, folders = channel.read_request()
        os.close(reading)
        self.assertEqual((modules, folders), ([(u'2.7', '/m27'), (u'3.11', '/m')], ['/deploy one', '/two']))

    def test_every_inherited_descriptor_is_closed_but_the_channels_and_the_standard_ones(self):
        child = os.fork()
        if child == 0:  # the probe's own process, which the closing is for
            try:
                for fd in (channel.REQUEST_FD, channel.REPLY_FD, 5, 300, 5000):
                    os.dup2(0, fd)
                channel.close_inherited()
                kept = []
                for fd in (0, 1, 2, channel.REQUEST_FD, channel.REPLY_FD, 5, 300, 5000):
                    try:
                        os.fstat(fd)
                        kept.append(fd)
                    except OSError:
                        pass
                os._exit(0 if kept == [0, 1, 2, channel.REQUEST_FD, channel.REPLY_FD] else 1)
            finally:
                os._exit(2)
        self.assertEqual(os.waitpid(child, 0)[1], 0)

    def test_only_the_probe_itself_speaks(self):
        reading, writing = os.pipe()
        channel.REPLY_FD = writing
        channel.send('stage load')
        child = os.fork()
        if child == 0:  # a process that local_settings forked
            try:
                channel.send('reply forged')
            finally:
                os._exit(1)
        self.assertEqual(os.waitpid(child, 0)[1], 0)
        os.close(writing)
        self.assertEqual(os.read(reading, 100), b'stage load\n')
        os.close(reading)


class EscapingTest(unittest.TestCase):
    def test_what_a_terminal_acts_on_is_escaped_and_nothing_else(self):
        for text, shown in [(u'plain text', u'plain text'), (u'\x1b[2J', u'\\x1b[2J'), (u'a\nb\tc', u'a\\nb\\tc'),
                            (u'\u202eevil\u2067', u'\\u202eevil\\u2067'), (u'caf\xe9 \u4e2d', u'caf\xe9 \u4e2d'),
                            (u'\x7f\x9b', u'\\x7f\\x9b'), (u'\ue000', u'\\ue000')]:
            self.assertEqual(escaping.printable(text), shown, repr(text))

    def test_texts_are_plain_copies(self):
        class Liar(TEXT):
            def __eq__(self, other):
                return True
            __hash__ = TEXT.__hash__
        self.assertIs(type(escaping.text_of(Liar(u'x'))), TEXT)
        self.assertEqual(escaping.text_of(b'\xff\x41'), u'\\xffA')
        self.assertEqual(escaping.text_of(b'caf\xc3\xa9'), u'caf\xe9')


if __name__ == '__main__':
    unittest.main()

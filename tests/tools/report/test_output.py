"""What the report prints: every setting, where it came from and what is
wrong, as a table and as the --json document of the published schema; the
template; nothing a terminal acts on."""
import collections
import json
import os
import re
import subprocess
import unittest

from harness import (CATALOGUE, CLEAN, FIXED, FLAG, MISSPELT, NAMES, PASSWORD, PLAIN, PROTOCOL, PYTHONS, REPORT,
                     SECRET, URL, URLS, VERSIONS, Case, ReportCase, key_of, parent_of, source)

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
        ADDRESS = u"https://\\udcff.example\\u202e"
        PLAIN = "https://\\xff.example\\x00"
    ''', secrets=()),
]


# The source tree, where the README and the sample deployment are.
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))


def readme_sample():
    """The README's sample run: the arguments of its command, and what it prints."""
    with open(os.path.join(ROOT, 'README.md'), 'rb') as readme:
        text = readme.read().decode('utf-8')
    sample = re.search(r'(?ms)^```\n\$ \S*settings-report (.*?)\n(.*?)^```$', text)
    return sample.group(1).split(), sample.group(2)


def placeless(printed):
    """What the report prints, without what belongs to the machine: in the
    lines above the table, each path is cut to its file name (the README
    writes an ellipsis for the folders before it) and the Python's version
    to its first two numbers."""
    head, blank, rest = printed.partition(u'\n\n')
    head = re.sub(u'/\\S*/', u'/\u2026/', head)
    head = re.sub(r'^(Python [0-9]+\.[0-9]+)\.[0-9]+', r'\1', head)
    return head + blank + rest


SCHEMA = os.environ['SETTINGS_REPORT_SCHEMA']
# Debian's, where python3-jsonschema is, when the Python running this has none.
SYSTEM_PYTHON = '/usr/bin/python3'


def validator():
    """A check of a document against the schema, by Debian's jsonschema."""
    try:
        import jsonschema
    except ImportError:
        jsonschema = None
    if jsonschema is not None:
        with open(SCHEMA) as schema:
            checker = jsonschema.Draft7Validator(json.load(schema))
        return lambda document: [error.message for error in checker.iter_errors(document)]
    ask = 'import jsonschema'
    if not os.path.exists(SYSTEM_PYTHON) or subprocess.call([SYSTEM_PYTHON, '-c', ask], stderr=open(os.devnull, 'w')):
        return None
    check = ('import json, sys, jsonschema\n'
             'checker = jsonschema.Draft7Validator(json.load(open(sys.argv[1])))\n'
             'print(json.dumps([e.message for e in checker.iter_errors(json.load(sys.stdin))]))\n')

    def validate(document):
        found = subprocess.Popen([SYSTEM_PYTHON, '-c', check, SCHEMA], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        return json.loads(found.communicate(json.dumps(document).encode('ascii'))[0].decode('ascii'))
    return validate


class OutputTest(ReportCase):
    def test_nothing_a_terminal_acts_on_shows(self):
        self.check_table(TERMINAL_CASES)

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
        addresses = ''.join('%s = "https://updates-%d.example.net"\n' % (url, at) for at, url in enumerate(URLS))
        folder = self.folder('clean', addresses + source('''
            SECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="
            FLAG = True
            import os
            def helper():
                pass
        '''))
        set_here = [FLAG, SECRET] + URLS
        result = self.report('--json', '--strict', folder)
        self.assertEqual(result.code, 0, result.text)
        document = result.document
        self.assertEqual(document['local_settings']['status'], 'loaded')
        self.assertEqual(document['local_settings']['path'], os.path.join(folder, 'local_settings.py'))
        sources = dict((s['name'], s['source']) for s in document['settings'])
        self.assertEqual(sorted(n for n, s in sources.items() if s == 'local_settings'), sorted(set_here))
        values = dict((s['name'], s['value']) for s in document['settings'])
        self.assertEqual(values[SECRET], '(set, %d characters)' % len(PASSWORD))
        self.assertEqual(values[FLAG], True)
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

    def test_the_readmes_sample_is_what_the_report_prints(self):
        args, printed = readme_sample()
        result = self.report(*args, cwd=ROOT)
        self.assertEqual(result.code, 0, result.text)
        expected, found = placeless(printed), placeless(result.text)
        # Where the README's Python is not built, the report takes another,
        # whose interpreter and module the first two lines name.
        if re.match(r'Python ([0-9.]+):', expected).group(1) not in VERSIONS:
            expected, found = expected.split(u'\n', 2)[2], found.split(u'\n', 2)[2]
        self.assertEqual(found, expected)

    def test_mistakes_are_warned_about_with_stable_codes(self):
        folder = self.folder('mistakes', source('''
            MISSPELT = "1.0.0"
            ADDRESS = "http://updates.example.net:8080/api"
            FIXED = ["9600"]
            FLAG = 1
            SECRET = "hunter2hunter2"
            print("local_settings talks")
        '''))
        result = self.report('--json', folder)
        self.assertEqual(result.code, 0)
        document = result.document
        # What local_settings does as a whole first, then each setting's in the catalogue's order.
        self.assertEqual(self.codes(document), [('fixed-name', FIXED), ('unknown-name', MISSPELT)] + sorted(
            [('kind-changed', FLAG), ('url-form', URL), ('base64-form', SECRET)], key=lambda w: NAMES.index(w[1])))
        self.assertIn('did you mean %s?' % PLAIN, document['warnings'][1]['message'])
        self.assertEqual(dict((s['name'], s['kind']) for s in document['settings'])[FLAG], 'integer')
        self.assertEqual(self.report('--strict', folder).code, 1)
        table = self.report(folder).text
        self.assertIn('5 warnings:', table)
        self.assertIn('unknown-name %s' % MISSPELT, table)
        self.assertNotIn('local_settings talks', table)
        for version in VERSIONS:
            result = self.report('--json', '--python', version, folder)
            self.assertEqual(result.code, 0, version + result.text)
            other = result.document
            self.assertEqual(other['python']['version'].rsplit('.', 1)[0], version)
            for key in ('local_settings', 'settings', 'warnings'):
                self.assertEqual(other[key], document[key], version)

    def test_a_value_that_looks_like_a_marker_is_shown_as_written(self):
        # A warning's message names what local_settings made: a marker of the
        # message's template inside it is no marker.
        folder = self.folder('marker', source('''
            FLAG = type("Odd{builtin}{NAME}Type", (object,), {})()
        '''))
        warning = '%s is Odd{builtin}{NAME}Type in local_settings' % FLAG
        table = self.report(folder)
        self.assertEqual(table.code, 0, table.text)
        self.assertIn(warning, table.text)
        document = self.report('--json', folder).document
        self.assertIn(warning, [w['message'] for w in document['warnings'] if w['code'] == 'kind-changed'][0])

    def test_failed_load_says_why_and_where(self):
        # Located at local_settings' own innermost line; --json has every line from there on.
        helper = {'helper.py': 'def check():\n    raise ValueError("no")\n'}
        for name, text, files, kind, line, beyond in [
                ('failing', CLEAN + 'raise ValueError("no")\n', {}, 'ValueError', 2, []),
                ('syntax', CLEAN + '%s = = False\n' % FLAG, {}, 'SyntaxError', 2, []),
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

    def test_long_values_are_cut_in_the_table_only(self):
        url = 'https://' + 'a' * 5000 + '.example'
        folder = self.folder('long', '%s = "%s"\n' % (URL, url))
        document = self.report('--json', folder).document
        self.assertEqual(dict((s['name'], s['value']) for s in document['settings'])[URL], url)
        table = self.report(folder).text
        self.assertIn('(%d characters)' % len(repr(url)), table)
        self.assertNotIn(url, table)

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


def joined(path, key):
    return path + '.' + key if path else key


def out_of_order(node, path=''):
    """The objects of a document whose keys do not stand in the order of the
    protocol's table (which the schema cannot say)."""
    if isinstance(node, list):
        return [found for item in node for found in out_of_order(item, path + '[]')]
    if not isinstance(node, dict):
        return []
    order = [key_of(field.path) for field in PROTOCOL.DOCUMENT
             if parent_of(field.path) == path and not field.path.endswith('[]')]
    found = [path or '(the document)'] if list(node) != [key for key in order if key in node] else []
    return found + [inner for key in node for inner in out_of_order(node[key], joined(path, key))]


def enums(schema, path=''):
    """Each word list of the schema, by the document's path that has it."""
    found = dict([(path, schema['enum'])] if 'enum' in schema else [])
    for branch in schema.get('oneOf', []) + schema.get('anyOf', []):
        found.update(enums(branch, path))
    for key, inner in schema.get('properties', {}).items():
        found.update(enums(inner, joined(path, key)))
    if 'items' in schema:
        found.update(enums(schema['items'], path + '[]'))
    return found


# The words that programs reading --json match, as format 1 published them.
# Renaming or dropping one makes another format, and so does adding one but
# a warning's code: a new warning's joins the codes within the format
# (docs/report.md).
FORMAT_1_WORDS = {
    'local_settings.status': ['loaded', 'failed', 'absent'],
    'settings[].source': ['local_settings', 'built-in'],
    'settings[].kind': ['boolean', 'integer', 'text', 'text list', 'record type', 'supplied'],
    'warnings[].code': ['load-failed', 'fixed-name', 'unknown-name', 'not-taken', 'kind-changed', 'url-form',
                        'base64-form', 'secret-unknown'],
}


class DocumentTest(ReportCase):
    def setUp(self):
        super(DocumentTest, self).setUp()
        self.validate = validator()

    def document_of(self, out):
        """The document, checked against the schema and the table's order."""
        document = json.loads(out.decode('ascii'), object_pairs_hook=collections.OrderedDict)
        self.assertEqual(sorted(set(out_of_order(document))), [])
        if self.validate is not None:
            self.assertEqual(self.validate(document), [])
        return document

    def test_the_schema_has_the_words_of_its_format(self):
        with open(SCHEMA) as published:
            schema = json.load(published)
        self.assertEqual(PROTOCOL.DOCUMENT_FORMAT, 1, 'a new format: FORMAT_1_WORDS holds the words of format 1')
        words = enums(schema)
        codes = 'warnings[].code'
        self.assertEqual([code for code in FORMAT_1_WORDS[codes] if code not in words[codes]], [])
        words[codes] = [code for code in words[codes] if code in FORMAT_1_WORDS[codes]]
        self.assertEqual(words, FORMAT_1_WORDS)

    def test_every_exit_that_shows_no_settings_writes_its_failure(self):
        cases = [
            ('bad usage', 2, ['--no-such-option']),
            ('the interpreter ended', 3, [self.folder('ends', 'import os\nos._exit(5)\n')]),
            ('out of time', 124, ['--timeout', '1', self.folder('sleeps', 'import time\ntime.sleep(60)\n')]),
        ]
        for name, exit, args in cases:
            with self.subcase(name):
                code, out, err = self.report('--json', *args)
                self.assertEqual(code, exit, err)
                document = self.document_of(out)
                self.assertEqual(document['format'], PROTOCOL.DOCUMENT_FORMAT)
                self.assertEqual(document['failure']['exit'], exit)
                self.assertIn(document['failure']['message'].encode('ascii'), err)

    def test_the_documents_of_ordinary_runs_are_of_the_schema(self):
        if self.validate is None:
            self.skipTest('jsonschema cannot be imported here nor by %s (Debian: python3-jsonschema)' % SYSTEM_PYTHON)
        cases = [
            ('no local_settings', None),
            ('a local_settings', CLEAN + source('MISSPELT = 1\nSECRET = "c2VjcmV0LXBhc3N3b3JkIQ=="\n')),
            ('a local_settings that fails', CLEAN + 'raise ValueError("no")\n'),
        ]
        for name, text in cases:
            with self.subcase(name):
                code, out, err = self.report('--json', '--all', self.folder(name.replace(' ', '-'), text))
                self.assertEqual(code, 0, err)
                document = self.document_of(out)
                self.assertEqual(document['format'], PROTOCOL.DOCUMENT_FORMAT)
                document['extra'] = True
                self.assertNotEqual(self.validate(document), [], 'the schema takes any key')


def close_stdout():
    os.close(1)


def closed_pipe():
    """A pipe whose reader has gone, as the report's stdout: a file of its write end."""
    read, write = os.pipe()
    os.close(read)
    return dict(stdout=os.fdopen(write, 'w'))


# Where the output cannot go: a full disk, no stdout at all, and a pipe
# nobody reads (SIGPIPE is no end of the report).
SINKS = [
    ('a full disk', lambda: dict(stdout=open('/dev/full', 'w')), 'No space left on device'),
    ('a closed stdout', lambda: dict(preexec_fn=close_stdout), 'Bad file descriptor'),
    ('a closed pipe', closed_pipe, 'Broken pipe'),
]


class WriteTest(ReportCase):
    def test_output_that_cannot_be_written_is_a_failure(self):
        folder = self.folder('clean', CLEAN)
        for (sink, where, says), args in [(sink, args) for sink in SINKS for args in
                                          [[folder], ['--json', folder], ['--help'], ['--version'], ['--template']]]:
            with self.subcase(sink, args=args[:1]):
                streams = where()
                process = subprocess.Popen([REPORT] + args, stderr=subprocess.PIPE, cwd=self.root, **streams)
                err = process.communicate()[1]
                if 'stdout' in streams:
                    streams['stdout'].close()
                self.assertEqual(process.returncode, 3, err)
                self.assert_one_line(err, ('cannot write the output: ' + says).encode('ascii'))

    def test_a_failure_keeps_its_status_where_its_document_cannot_be_written(self):
        # Its line on stderr first, then the document that cannot go.
        late = self.folder('late', 'import time\ntime.sleep(60)\n')
        for (sink, where, says) in SINKS:
            with self.subcase(sink):
                streams = where()
                process = subprocess.Popen([REPORT, '--json', '--timeout', '1', late], stderr=subprocess.PIPE,
                                           cwd=self.root, **streams)
                err = process.communicate()[1]
                if 'stdout' in streams:
                    streams['stdout'].close()
                self.assertEqual(process.returncode, 124, err)
                self.assert_one_line(err, b'ran out of time')


if __name__ == '__main__':
    unittest.main()

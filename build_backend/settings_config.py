"""What every part of the backend reads: the source tree, the project's
metadata (the [project] table of pyproject.toml, its dynamic version the
project()'s in CMakeLists.txt), the options -C gives, and how a file the
backend makes is put in place. The standard library alone; it runs in each
interpreter a module is installed for, as the install writes its .dist-info."""
import collections
import contextlib
import io
import os
import re
import shlex
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class BuildError(Exception):
    pass


# pyproject.toml, read without tomllib where the Python has none (before
# 3.11): the part of TOML the file is written in.

class _TomlReader(object):
    """Tables ([a.b]), keys (bare, quoted or dotted), and values that are
    strings (basic or literal, on one line), integers, booleans, arrays and
    inline tables. Anything else is an error that names its line."""
    BARE_KEY = re.compile(r'[A-Za-z0-9_-]+')
    # An integer is a whole word: 1.5, 1e3 and dates are not read here.
    WORD = re.compile(r'true|false|[+-]?[0-9]+(?![0-9A-Za-z_.:-])')
    ESCAPES = {'b': '\b', 't': '\t', 'n': '\n', 'f': '\f', 'r': '\r', '"': '"', '\\': '\\'}

    def __init__(self, text):
        self.text = text
        self.at = 0

    def fail(self, what):
        raise BuildError('pyproject.toml, line %d: %s' % (self.text.count('\n', 0, self.at) + 1, what))

    def skip(self, newlines):
        """Past blanks and comments, and past line ends where newlines."""
        while self.at < len(self.text):
            char = self.text[self.at]
            if char == '#':
                end = self.text.find('\n', self.at)
                self.at = len(self.text) if end < 0 else end
            elif char in ' \t' or (newlines and char in '\r\n'):
                self.at += 1
            else:
                return

    def peek(self):
        return self.text[self.at:self.at + 1]

    def expect(self, char):
        if self.peek() != char:
            self.fail('%r expected' % char)
        self.at += 1

    def end_of_line(self):
        self.skip(False)
        if self.peek() not in ('', '\n', '\r'):
            self.fail('a line end expected')

    def string(self):
        quote = self.peek()
        self.at += 1
        out = []
        while True:
            char = self.peek()
            if char in ('', '\n'):
                self.fail('a string without its end')
            self.at += 1
            if char == quote:
                return ''.join(out)
            if char == '\\' and quote == '"':
                escape = self.peek()
                self.at += 1
                if escape in ('u', 'U'):
                    digits = self.text[self.at:self.at + (4 if escape == 'u' else 8)]
                    if not re.match(r'[0-9A-Fa-f]+$', digits) or len(digits) != (4 if escape == 'u' else 8):
                        self.fail('a bad \\%s escape' % escape)
                    self.at += len(digits)
                    char = chr(int(digits, 16))
                elif escape in self.ESCAPES:
                    char = self.ESCAPES[escape]
                else:
                    self.fail('an unknown escape \\%s' % escape)
            out.append(char)

    def key(self):
        """A dotted key, as its parts."""
        parts = []
        while True:
            self.skip(False)
            if self.peek() in ('"', "'"):
                parts.append(self.string())
            else:
                bare = self.BARE_KEY.match(self.text, self.at)
                if not bare:
                    self.fail('a key expected')
                parts.append(bare.group())
                self.at = bare.end()
            self.skip(False)
            if self.peek() != '.':
                return parts
            self.at += 1

    def value(self):
        char = self.peek()
        if char in ('"', "'"):
            if self.text.startswith(char * 3, self.at):
                self.fail('multi-line strings are not read here')
            return self.string()
        if char == '[':
            self.at += 1
            items = []
            while True:
                self.skip(True)
                if self.peek() == ']':
                    self.at += 1
                    return items
                items.append(self.value())
                self.skip(True)
                if self.peek() == ',':
                    self.at += 1
                elif self.peek() != ']':
                    self.fail("',' or ']' expected")
        if char == '{':
            self.at += 1
            table = {}
            self.skip(False)
            if self.peek() == '}':
                self.at += 1
                return table
            while True:
                self.assign(table)
                self.skip(False)
                if self.peek() == '}':
                    self.at += 1
                    return table
                self.expect(',')
        word = self.WORD.match(self.text, self.at)
        if not word:
            self.fail('a string, integer, boolean, array or inline table expected')
        self.at = word.end()
        return {'true': True, 'false': False}[word.group()] if word.group() in ('true', 'false') \
            else int(word.group())

    def table_at(self, root, parts):
        table = root
        for part in parts:
            table = table.setdefault(part, {})
            if not isinstance(table, dict):
                self.fail('%s is no table' % '.'.join(parts))
        return table

    def assign(self, table):
        parts = self.key()
        self.expect('=')
        self.skip(False)
        value = self.value()
        owner = self.table_at(table, parts[:-1])
        if parts[-1] in owner:
            self.fail('%s is given twice' % '.'.join(parts))
        owner[parts[-1]] = value

    def document(self):
        root, seen = {}, set()
        table = root
        while True:
            self.skip(True)
            if not self.peek():
                return root
            if self.peek() == '[':
                self.at += 1
                if self.peek() == '[':
                    self.fail('arrays of tables are not read here')
                parts = self.key()
                self.expect(']')
                if tuple(parts) in seen:
                    self.fail('[%s] is given twice' % '.'.join(parts))
                seen.add(tuple(parts))
                table = self.table_at(root, parts)
            else:
                self.assign(table)
            self.end_of_line()


def _read_toml(text):
    try:
        import tomllib
    except ImportError:
        return _TomlReader(text).document()
    return tomllib.loads(text)


# The metadata.

def _cmake_version():
    """The version of the project() in CMakeLists.txt."""
    with open(os.path.join(SOURCE, 'CMakeLists.txt')) as source:
        text = source.read()
    call = re.search(r'^project\(\s*settings\b([^)]*)\)', text, re.MULTILINE)
    version = call and re.search(r'\bVERSION\s+([0-9]+(?:\.[0-9]+)*)', call.group(1))
    if not version:
        raise BuildError('CMakeLists.txt has no project(settings VERSION ...)')
    return version.group(1)


def _pyproject():
    with io.open(os.path.join(SOURCE, 'pyproject.toml'), encoding='utf-8') as source:
        return _read_toml(source.read())


# The [project] keys this backend writes metadata for; any other stops the
# build rather than be left out of the metadata unseen.
PROJECT_KEYS = ('name', 'version', 'dynamic', 'description', 'readme', 'license', 'authors', 'requires-python',
                'classifiers', 'urls')


def project():
    """pyproject.toml's [project] table, its version filled in."""
    project = dict(_pyproject().get('project') or {})
    unknown = sorted(set(project) - set(PROJECT_KEYS))
    if unknown:
        raise BuildError('pyproject.toml: [project] has %s, which this backend writes no metadata for'
                         % ', '.join(unknown))
    for field in ('name', 'description', 'readme', 'requires-python', 'license'):
        if field not in project:
            raise BuildError('pyproject.toml: [project] has no %s' % field)
    if 'version' not in project:
        if 'version' not in project.get('dynamic', []):
            raise BuildError('pyproject.toml: [project] has neither a version nor "version" in dynamic')
        project['version'] = _cmake_version()
    return project


def name_part(project):
    """The distribution's name as file names carry it."""
    return re.sub(r'[-_.]+', '_', project['name']).lower()


def _readme(project):
    """The long description and its content type: a file's (a .md file is
    Markdown), or a table's text or file with its content-type."""
    readme = project['readme']
    if not isinstance(readme, dict):
        readme = {'file': readme}
        if readme['file'].lower().endswith('.md'):
            readme['content-type'] = 'text/markdown'
    if 'content-type' not in readme:
        raise BuildError('pyproject.toml: the readme has no content-type')
    if 'file' in readme:
        with io.open(os.path.join(SOURCE, readme['file']), encoding='utf-8') as source:
            return source.read(), readme['content-type']
    return readme['text'], readme['content-type']


def metadata(project):
    """The core metadata (PKG-INFO, METADATA), the long description last."""
    if not isinstance(project['license'], dict) or 'text' not in project['license']:
        raise BuildError('pyproject.toml: the license is a text here ({text = "..."}); its files are '
                         '[tool.settings_build] license-files')
    description, content_type = _readme(project)
    urls = project.get('urls', {})
    authors = project.get('authors', [])
    fields = [('Metadata-Version', '2.1'), ('Name', project['name']), ('Version', project['version']),
              ('Summary', project['description'])]
    if 'Homepage' in urls:
        fields.append(('Home-page', urls['Homepage']))
    if authors:
        fields.append(('Author', ', '.join(person['name'] for person in authors)))
    fields.append(('License', project['license']['text']))
    fields += [('Project-URL', '%s, %s' % item) for item in sorted(urls.items())]
    fields += [('Classifier', classifier) for classifier in project.get('classifiers', [])]
    fields += [('Requires-Python', project['requires-python']), ('Description-Content-Type', content_type)]
    return ''.join('%s: %s\n' % field for field in fields) + '\n' + description


def license_files():
    """The files of the license, carried into the .dist-info (the sdist
    holds them as sources)."""
    return _pyproject().get('tool', {}).get('settings_build', {}).get('license-files', [])


def dist_info_name(project):
    return '%s-%s.dist-info' % (name_part(project), project['version'])


# -C (--config-settings): the keys scikit-build-core's users know.

CONFIG_KEYS = ('cmake.define.NAME=VALUE, cmake.build-type=TYPE (Release), cmake.args=ARG;ARG... and '
               'install.strip=true|false (true)')
BuildOptions = collections.namedtuple('BuildOptions', 'build_type cmake_args strip')


def cmake_options(config_settings):
    """The build's options: the configure options that the environment's
    CMAKE_ARGS (split as a shell would) and then config_settings give, in
    that order, so that -C wins. A key not understood stops the build."""
    build_type, options, strip = 'Release', shlex.split(os.environ.get('CMAKE_ARGS', '')), True
    unknown = []
    for key, value in (config_settings or {}).items():
        values = value if isinstance(value, list) else [value]
        if key == 'cmake.build-type':
            build_type = values[-1]
        elif key == 'cmake.args':
            options += [arg for given in values for arg in given.split(';') if arg]
        elif key.startswith('cmake.define.') and len(key) > len('cmake.define.'):
            options.append('-D%s=%s' % (key[len('cmake.define.'):], ';'.join(values)))
        elif key == 'install.strip' and values[-1].lower() in ('true', 'false'):
            strip = values[-1].lower() == 'true'
        else:
            unknown.append(key)
    if unknown:
        raise BuildError('-C/--config-settings %s not understood: the keys understood are %s'
                         % (', '.join(repr(key) for key in sorted(unknown)), CONFIG_KEYS))
    return BuildOptions(build_type, options, strip)


# Every file the backend makes for pip (a wheel, an sdist).

@contextlib.contextmanager
def placed(path):
    """A file written under a temporary name beside path (the name given),
    moved to path once whole: a write that fails leaves nothing where pip,
    or anyone, looks for it."""
    folder, name = os.path.split(path)
    handle, temporary = tempfile.mkstemp(prefix='.' + name + '.', suffix='.part', dir=folder or '.')
    os.close(handle)
    try:
        os.chmod(temporary, 0o644)
        yield temporary
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise

"""The README and the pages under docs/ hold together: every relative link
resolves, to a file and to a heading's anchor as GitHub makes it; no
paragraph stands on two pages; the README names the page of each link in its
text, as its copy on a package index has no links that resolve; and its first
code block is the two commands that tools/fresh-debian runs."""
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = 'README.md'

FENCE = re.compile(r'^(```|~~~)\s*(\S*)')
HEADING = re.compile(r'^#{1,6}\s+(.*?)\s*#*\s*$')
LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
CODE_SPAN = re.compile(r'`+[^`]*`+')


def blocks(text):
    """The page as (kind, info, lines) in order: kind is 'heading', 'code'
    (info its fence's language) or 'paragraph', the lines between blank lines."""
    found, lines, fence = [], [], None

    def close():
        if lines:
            found.append(('paragraph', '', list(lines)))
            del lines[:]

    for line in text.splitlines():
        if fence is not None:
            if line.startswith(fence[0]):
                found.append(('code', fence[1], fence[2]))
                fence = None
            else:
                fence[2].append(line)
            continue
        opened = FENCE.match(line)
        if opened:
            close()
            fence = (opened.group(1), opened.group(2), [])
        elif HEADING.match(line):
            close()
            found.append(('heading', '', [HEADING.match(line).group(1)]))
        elif not line.strip():
            close()
        else:
            lines.append(line)
    close()
    if fence is not None:
        found.append(('code', fence[1], fence[2]))
    return found


def normalised(lines):
    return ' '.join(' '.join(lines).split()).casefold()


def paragraphs(text):
    return [normalised(lines) for kind, _, lines in blocks(text) if kind == 'paragraph']


def slug(heading):
    """A heading's anchor as GitHub makes it: lower case, punctuation but
    hyphens and underscores dropped, each space a hyphen."""
    return re.sub(r'[^\w\- ]', '', heading.strip().lower()).replace(' ', '-')


def anchors(text):
    """Every anchor of a page's headings; a repeated one gets -1, -2, ..."""
    seen, found = {}, set()
    for kind, _, lines in blocks(text):
        if kind == 'heading':
            base = slug(lines[0])
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else '%s-%d' % (base, count))
    return found


def links(text):
    """The targets of a page's links, outside code blocks and code spans."""
    targets = []
    for kind, _, lines in blocks(text):
        if kind != 'code':
            targets += LINK.findall(CODE_SPAN.sub('', ' '.join(lines)))
    return targets


def broken_links(page, text, read):
    """Each relative link of `page` (a path from the root) that resolves to
    no file or no heading, with why. `read(path)` gives a file's text, or
    None where there is no such file."""
    broken = []
    for target in links(text):
        if re.match(r'[a-z][a-z0-9+.-]*:', target):  # https:, mailto:: not ours to check
            continue
        path, _, anchor = target.partition('#')
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        target_text = read(resolved)
        if target_text is None:
            broken.append('%s: no such file' % target)
        elif anchor and anchor not in anchors(target_text):
            broken.append('%s: no heading of %s has that anchor' % (target, resolved))
    return broken


def shared_paragraphs(pages):
    """Each paragraph that stands on more than one of `pages` (name: text),
    with the pages it is on."""
    on = {}
    for name, text in sorted(pages.items()):
        for paragraph in set(paragraphs(text)):
            on.setdefault(paragraph, []).append(name)
    return {paragraph: names for paragraph, names in on.items() if len(names) > 1}


def unnamed_links(text):
    """The relative links of the README whose path its text never states:
    where they do not resolve (a package index's page), the reader is left
    with no page to look for."""
    plain = LINK.sub('', text)
    return [target for target in links(text)
            if not re.match(r'[a-z][a-z0-9+.-]*:', target) and target.partition('#')[0] not in plain]


def first_commands(text):
    """The README's two commands as tools/fresh-debian takes them: the lines
    of its first code block, their comments dropped; or why there are none."""
    found = blocks(text)
    if len(found) < 3 or [kind for kind, _, _ in found[:3]] != ['heading', 'paragraph', 'code']:
        return 'the first code block does not follow the opening paragraph'
    _, info, lines = found[2]
    if info != 'sh':
        return 'the first code block is not ```sh'
    return [re.sub(r' *#.*$', '', line) for line in lines]


def read_tree(path):
    try:
        with open(os.path.join(ROOT, path), encoding='utf-8') as page:
            return page.read()
    except (FileNotFoundError, IsADirectoryError):
        return '' if os.path.isdir(os.path.join(ROOT, path)) else None


def tree_pages():
    names = [README] + sorted(os.path.join('docs', name) for name in os.listdir(os.path.join(ROOT, 'docs'))
                              if name.endswith('.md'))
    return {name: read_tree(name) for name in names}


class CheckerTest(unittest.TestCase):
    """The checks themselves, each on a page made to hold the fault."""

    def test_links(self):
        files = {'docs/a.md': '# Top\n\n## Top\n\n## The wheel\'s `settings-report`\n', 'src/x.h': ''}
        read = files.get
        cases = [
            ('[a](docs/a.md)', []),
            ('[a](docs/a.md#top-1)', []),
            ('[a](docs/a.md#the-wheels-settings-report)', []),
            ('[a](https://example.net/nowhere)', []),
            ('`[a](docs/gone.md)`', []),
            ('```\n[a](docs/gone.md)\n```', []),
            ('[a](docs/gone.md)', ['docs/gone.md: no such file']),
            ('[a](docs/a.md#top-2)', ['docs/a.md#top-2: no heading of docs/a.md has that anchor']),
            ('[a](#top)', ['#top: no heading of README.md has that anchor']),
            ('# Top\n\n[a](#top)', []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(broken_links(README, text, lambda path, text=text:
                                              text if path == README else read(path)), expected)
        # From a page under docs/, a link is relative to that page.
        self.assertEqual(broken_links('docs/b.md', '[a](a.md#top) [x](../src/x.h) [y](../x.h)', read),
                         ['../x.h: no such file'])

    def test_shared_paragraphs(self):
        cases = [
            ({'a': 'One fact.\n', 'b': 'Another fact.\n'}, {}),
            # Wrapped differently, it is still the same paragraph.
            ({'a': 'One   fact\nstated.\n', 'b': '# T\n\none fact stated.\n'}, {'one fact stated.': ['a', 'b']}),
            # Headings and code blocks are not paragraphs.
            ({'a': '# Install\n\n```sh\nmake\n```\n', 'b': '# Install\n\n```sh\nmake\n```\n'}, {}),
            ({'a': 'First.\nSecond.\n', 'b': 'First.\n\nSecond.\n'}, {}),
        ]
        for pages, expected in cases:
            with self.subTest(pages=pages):
                self.assertEqual(shared_paragraphs(pages), expected)

    def test_unnamed_links(self):
        self.assertEqual(unnamed_links('See docs/a.md: [how](docs/a.md#top).\n'), [])
        self.assertEqual(unnamed_links('See [how](docs/a.md) and [more](https://example.net).\n'), ['docs/a.md'])

    def test_first_commands(self):
        cases = [
            ('# t\n\nWhat.\n\n```sh\none   # why\ntwo\n```\n', ['one', 'two']),
            ('# t\n\nWhat.\n\n```\none\n```\n', 'the first code block is not ```sh'),
            ('# t\n\nWhat.\n\nMore.\n\n```sh\none\n```\n', 'the first code block does not follow the opening paragraph'),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(first_commands(text), expected)


class PagesTest(unittest.TestCase):
    """The README and docs/ as they are in the tree."""

    def setUp(self):
        self.pages = tree_pages()

    def test_every_relative_link_resolves(self):
        for name, text in self.pages.items():
            with self.subTest(page=name):
                self.assertEqual(broken_links(name, text, read_tree), [])

    def test_no_paragraph_stands_on_two_pages(self):
        self.assertEqual(shared_paragraphs(self.pages), {})

    def test_the_readme_names_each_page_it_links(self):
        self.assertEqual(unnamed_links(self.pages[README]), [])

    def test_the_readme_opens_with_the_two_commands(self):
        commands = first_commands(self.pages[README])
        self.assertIsInstance(commands, list, commands)
        self.assertEqual(len(commands), 2, commands)
        setup, run_tests = commands
        # The first sets up, builds and shows the settings (tools/fresh-debian
        # looks for them in its output); the second runs every test.
        self.assertTrue(setup.startswith('tools/setup && '), setup)
        self.assertTrue(setup.endswith('--target show'), setup)
        self.assertEqual(run_tests, 'tools/run-tests')
        for script in ('tools/setup', 'tools/run-tests'):
            self.assertTrue(os.access(os.path.join(ROOT, script), os.X_OK), script)


if __name__ == '__main__':
    unittest.main()

"""The type stub beside the Python 3 modules agrees with what the module binds."""
from __future__ import print_function

import ast
import os
import unittest

from harness import CATALOGUE_DIR, NAMES, PY3, ModuleTestCase

STUB = os.path.join(CATALOGUE_DIR, 'settings.pyi')


@unittest.skipUnless(PY3, 'the stub serves Python 3')
class StubTest(ModuleTestCase):
    def test_stub_declares_each_setting_with_the_type_of_its_built_in_value(self):
        with open(STUB) as source:
            tree = ast.parse(source.read(), STUB)
        declared = {}
        for node in tree.body:
            if isinstance(node, ast.AnnAssign):
                declared[node.target.id] = ast.dump(node.annotation)
            elif isinstance(node, ast.ClassDef):
                declared[node.name] = 'class'
        self.assertEqual(sorted(declared), sorted(NAMES))

        annotation_of = {'bool': "Name(id='bool'", 'int': "Name(id='int'", 'str': "Name(id='str'",
                         'list': "Subscript(value=Name(id='List'", 'type': 'class'}
        for name, (type_name, _) in self.load().items():
            self.assertTrue(declared[name].startswith(annotation_of[type_name]), (name, declared[name]))


if __name__ == '__main__':
    unittest.main()

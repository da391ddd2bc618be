// Writes the catalogue out for Python: as a data module, so that Python code
// (the tests, the show script) walks the same table instead of a copy of it,
// or as the type stub of the Python 3 modules: settings.pyi beside them in
// the tool's folder, and settings-stubs/__init__.pyi (the stub-only package
// type checkers find in site-packages) in a wheel or site-packages.
//
//   export-catalogue python OUT.py
//   export-catalogue stub OUT.pyi
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "python_source.h"
#include "settings/catalogue.h"

namespace {

using settings::BuiltinValue;
using settings::CatalogueEntry;
using settings::ValueKind;
using settings::tools::pythonBool;
using settings::tools::pythonText;
using settings::tools::pythonTypeName;
using settings::tools::pythonValue;

void writeDataModule(std::ofstream& out) {
  out << "# Generated from the settings catalogue at build time; do not edit.\n"
      << "from collections import namedtuple\n\n"
      << "# What the catalogue says of a setting. kind and form are names; builtin\n"
      << "# is the built-in value (a record type's by its name).\n"
      << "Entry = namedtuple('Entry', 'name kind builtin overridable description secret form')\n\n"
      << "# In load order.\n"
      << "CATALOGUE = [\n";
  for (const CatalogueEntry& entry : settings::kSettingsCatalogue) {
    out << "    Entry(" << pythonText(entry.name) << ", " << pythonText(settings::kindName(entry.builtin.kind)) << ", "
        << pythonValue(entry.builtin) << ", " << pythonBool(entry.overridable) << ",\n          "
        << pythonText(entry.description) << ", " << pythonBool(entry.secret) << ", "
        << pythonText(settings::factsOf(entry.form).name) << "),\n";
  }
  out << "]\n\n"
      << "# The name of the Python type of a built-in value, by the kind's name.\n"
      << "PYTHON_TYPES = {\n";
  for (const ValueKind kind : settings::kValueKinds) {
    out << "    " << pythonText(settings::kindName(kind)) << ": " << pythonText(pythonTypeName(kind)) << ",\n";
  }
  out << "}\n\n"
      << "# The forms a text setting should have, by name: each a pattern that\n"
      << "# re.match of \"(?:PATTERN)\\Z\" holds the whole text to.\n"
      << "Form = namedtuple('Form', 'name pattern meaning warning_code')\n"
      << "FORMS = {\n";
  for (const settings::TextFormFacts& form : settings::kTextForms) {
    out << "    " << pythonText(form.name) << ": Form(" << pythonText(form.name) << ", " << pythonText(form.pattern)
        << ", " << pythonText(form.meaning) << ", " << pythonText(form.warningCode) << "),\n";
  }
  out << "}\n";
}

void writeStub(std::ofstream& out) {
  out << "# Generated from the settings catalogue at build time; do not edit.\n"
      << "# The types are those of the built-in values: an overridable setting holds\n"
      << "# whatever local_settings defines under its name.\n"
      << "from typing import Any, List\n\n";
  // Each setting's description is the string after it, its docstring as
  // editors (pyright, jedi) show it on hover.
  for (const CatalogueEntry& entry : settings::kSettingsCatalogue) {
    const std::string docstring = "\n" + pythonText(entry.description) + "\n";
    switch (entry.builtin.kind) {
      case ValueKind::Boolean:
      case ValueKind::Integer:
      case ValueKind::Text: out << "\n" << entry.name << ": " << pythonTypeName(entry.builtin.kind) << docstring; break;
      case ValueKind::TextList:
        out << "\n" << entry.name << ": List[" << pythonTypeName(ValueKind::Text) << "]" << docstring;
        break;
      case ValueKind::RecordType:
        // An open record: its users set whatever attributes they need.
        out << "\n\nclass " << entry.builtin.text << ":\n"
            << "    " << pythonText(entry.description) << "\n\n"
            << "    def __getattr__(self, name: str) -> Any: ...\n"
            << "    def __setattr__(self, name: str, value: Any) -> None: ...\n";
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc == 3 ? argv[1] : "";
  if (what != "python" && what != "stub") {
    std::fprintf(stderr, "usage: export-catalogue python OUT.py | stub OUT.pyi\n");
    return 2;
  }
  std::ofstream out(argv[2]);
  if (what == "python") {
    writeDataModule(out);
  } else {
    writeStub(out);
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "export-catalogue: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// Writes the catalogue as a Python data module, so that Python code (the
// tests, the show script) walks the same table instead of a copy of it.
//
//   export-catalogue OUT.py
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/catalogue.h"

namespace {

std::string pythonText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string pythonValue(const settings::BuiltinValue& builtin) {
  using settings::ValueKind;
  switch (builtin.kind) {
    case ValueKind::Boolean: return builtin.boolean ? "True" : "False";
    case ValueKind::Integer: return std::to_string(builtin.integer);
    case ValueKind::Text:
    case ValueKind::RecordType: return pythonText(builtin.text);
    case ValueKind::TextList: {
      std::string out = "[";
      for (std::string_view text : builtin.texts) {
        if (out.size() > 1) out += ", ";
        out += pythonText(text);
      }
      return out + "]";
    }
    case ValueKind::Supplied: break;
  }
  return "None";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export-catalogue OUT.py\n");
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "# Generated from the settings catalogue at build time; do not edit.\n"
      << "# Each entry: (name, kind, built-in value, overridable), in load order.\n"
      << "CATALOGUE = [\n";
  for (const settings::CatalogueEntry& entry : settings::kSettingsCatalogue) {
    out << "    (" << pythonText(entry.name) << ", " << pythonText(settings::kindName(entry.builtin.kind)) << ", "
        << pythonValue(entry.builtin) << ", " << (entry.overridable ? "True" : "False") << "),\n";
  }
  out << "]\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "export-catalogue: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// Writes settings-report's protocol (protocol.h) out for the other side of
// it: as the probe's module protocol.py, so that the probe takes its words
// and its reply's fields from the same table as the report; as the tables
// the report's tests read besides; or as a JSON Schema of the --json
// document, for the programs that read it.
//
//   export-protocol python OUT.py
//   export-protocol tables OUT.py
//   export-protocol schema OUT.json
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "python_source.h"

namespace settings::report {
namespace {

using Json = nlohmann::ordered_json;

// ---- The probe's module: Python 2.7 and 3 alike.

// The protocol's texts are ASCII (a Python 2.7 str of anything else would
// be another text), written by tools::pythonText.
using tools::pythonText;

// A tuple of items already written as Python.
std::string tuple(const std::vector<std::string>& items) {
  std::string out = "(";
  for (const std::string& item : items) out += (out.size() > 1 ? ", " : "") + item;
  return out + (items.size() == 1 ? ",)" : ")");
}

std::string tuple(std::span<const std::string_view> words) {
  std::vector<std::string> items;
  for (std::string_view word : words) items.push_back(pythonText(word));
  return tuple(items);
}

// Each column's values as the probe spells them, each beside its enum value.
template <typename Enum>
struct Spelling {
  Enum value;
  std::string_view name;
};

// Every value of the enum once, at its own index, `last` the last.
template <typename Enum, std::size_t N>
constexpr bool eachInPlace(const Spelling<Enum> (&table)[N], Enum last) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  }
  return N == static_cast<std::size_t>(last) + 1;
}

constexpr Spelling<FieldType> kTypeSpellings[] = {
    {FieldType::Object, "object"}, {FieldType::List, "list"},       {FieldType::Text, "text"},
    {FieldType::Flag, "flag"},     {FieldType::Integer, "integer"}, {FieldType::Value, "value"},
};
constexpr Spelling<Null> kNullSpellings[] = {
    {Null::Never, "never"}, {Null::Allowed, "allowed"}, {Null::ForSecret, "for_secret"}};
constexpr Spelling<Maker> kMakerSpellings[] = {
    {Maker::Probe, "probe"}, {Maker::Local, "local"},   {Maker::Word, "word"},
    {Maker::Secret, "secret"}, {Maker::Report, "report"},
};
constexpr Spelling<Presence> kPresenceSpellings[] = {
    {Presence::Always, "always"}, {Presence::Inspected, "inspected"}, {Presence::NotInspected, "not_inspected"}};
// None is no vocabulary: an empty text, which no constant names.
constexpr Spelling<Words> kWordsSpellings[] = {
    {Words::None, ""},   {Words::Statuses, "statuses"},           {Words::Kinds, "kinds"},
    {Words::Sources, "sources"}, {Words::WarningCodes, "warning_codes"},
};
static_assert(eachInPlace(kTypeSpellings, FieldType::Value) && eachInPlace(kNullSpellings, Null::ForSecret) &&
                  eachInPlace(kMakerSpellings, Maker::Report) &&
                  eachInPlace(kPresenceSpellings, Presence::NotInspected) &&
                  eachInPlace(kWordsSpellings, Words::WarningCodes),
              "each enum value spelt once, beside its value, in its enum's order");

template <typename Enum, std::size_t N>
std::string spelled(const Spelling<Enum> (&table)[N], Enum value) {
  return pythonText(table[static_cast<std::size_t>(value)].name);
}

std::string fields(std::span<const Field> table) {
  std::string out = "(\n";
  for (const Field& field : table) {
    out += "    Field(" + pythonText(field.path) + ", " + spelled(kTypeSpellings, field.type) + ", " +
           spelled(kNullSpellings, field.null) + ", " + spelled(kMakerSpellings, field.maker) + ", " +
           spelled(kPresenceSpellings, field.presence) + ", " + spelled(kWordsSpellings, field.words) + "),\n";
  }
  return out + ")";
}

// The constant that names a word: PREFIX_WORD, upper case, "_" for a space.
std::string constantOf(std::string_view prefix, std::string_view word) {
  std::string name(prefix);
  name += '_';
  for (char c : word) name += c == ' ' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

// A constant for each word, then the words in their order as NAME.
void writeWords(std::ofstream& out, std::string_view prefix, std::string_view name,
                const std::vector<std::string_view>& words) {
  std::vector<std::string> constants;
  for (std::string_view word : words) {
    constants.push_back(constantOf(prefix, word));
    out << constants.back() << " = " << pythonText(word) << "\n";
  }
  if (!name.empty()) out << name << " = " << tuple(constants) << "\n";
}

template <typename Enum, std::size_t N>
void writeSpellings(std::ofstream& out, std::string_view prefix, const Spelling<Enum> (&table)[N]) {
  std::vector<std::string_view> words;
  for (const Spelling<Enum>& spelling : table) {
    if (!spelling.name.empty()) words.push_back(spelling.name);
  }
  writeWords(out, prefix, "", words);
}

std::vector<std::string_view> stageNames() {
  std::vector<std::string_view> names;
  for (const Stage& stage : kStages) {
    if (!stage.name.empty()) names.push_back(stage.name);
  }
  return names;
}

// A reply field's columns, by name. A plain class: a namedtuple would cost
// every probe run the collections module (milliseconds of Python 2's start).
constexpr const char* kFieldClass =
    "class Field(object):\n"
    "    __slots__ = ('path', 'type', 'null', 'maker', 'presence', 'words')\n\n"
    "    def __init__(self, *columns):\n"
    "        for name, column in zip(self.__slots__, columns):\n"
    "            setattr(self, name, column)\n\n\n";

// What the probe reads: the stages and the words it sends, each as a
// constant, and the reply's fields with the columns it seals them by. A
// word renamed in protocol.h renames its constant, so that the probe's
// import of the old one fails (the build's check of the probe says which).
void writePython(std::ofstream& out) {
  out << "# Generated by export-protocol from tools/report/protocol.h: do not edit.\n"
      << "from __future__ import absolute_import\n\n\n"
      << kFieldClass;
  out << "REQUEST_FD = " << kRequestFd << "\n"
      << "REPLY_FD = " << kReplyFd << "\n"
      << "STAGE_LINE = " << pythonText(kStageLine) << "\n"
      << "REPLY_LINE = " << pythonText(kReplyLine) << "\n"
      << "NEAR_MISS_LEAST = " << kNearMissLeast << "\n"
      << "NEAR_MISS_SHARE = " << kNearMissShare << "\n";
  writeWords(out, "STAGE", "STAGES", stageNames());
  writeWords(out, "STATUS", "STATUSES", {std::begin(kStatuses), std::end(kStatuses)});
  writeWords(out, "KIND", "KINDS", {kKinds.begin(), kKinds.end()});
  writeSpellings(out, "TYPE", kTypeSpellings);
  writeSpellings(out, "MAKER", kMakerSpellings);
  writeSpellings(out, "WORDS", kWordsSpellings);
  out << "FIELDS = " << fields(kReplyFields) << "\n";
}

// What the report's own tests read besides the probe's module: the --json
// document's table, its format and its sources. It ships with nothing.
void writeTables(std::ofstream& out) {
  out << "# Generated by export-protocol from tools/report/protocol.h: do not edit.\n"
      << kFieldClass << "DOCUMENT = " << fields(kDocumentFields) << "\n"
      << "SOURCES = " << tuple(kSources) << "\n"
      << "DOCUMENT_FORMAT = " << kDocumentFormat << "\n";
}

// ---- The --json document's JSON Schema.

Json typeSchema(const Field& field) {
  Json schema;
  switch (field.type) {
    case FieldType::Object: schema["type"] = "object"; break;
    case FieldType::List: schema["type"] = "array"; break;
    case FieldType::Text: schema["type"] = "string"; break;
    case FieldType::Flag: schema["type"] = "boolean"; break;
    case FieldType::Integer: schema["type"] = "integer"; break;
    case FieldType::Value:
      schema["anyOf"] = {{{"type", "string"}},
                         {{"type", "boolean"}},
                         {{"type", "integer"}},
                         {{"type", "array"}, {"items", {{"type", "string"}}}}};
      break;
  }
  if (field.words != Words::None) {
    schema["enum"] = Json::array();
    for (std::string_view word : wordsOf(field.words)) schema["enum"].push_back(word);
  }
  return schema;
}

Json fieldSchema(const Field& field, bool inspected);

// The object at path: its fields, those always there and those of this
// document required, no other.
Json objectSchema(std::string_view path, bool inspected) {
  Json schema = {
      {"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}, {"additionalProperties", false}};
  for (const Field& field : kDocumentFields) {
    if (parentOf(field.path) != path || field.path.ends_with("[]")) continue;
    if (!present(field, inspected)) continue;
    const std::string name(keyOf(field.path));
    schema["properties"][name] = fieldSchema(field, inspected);
    schema["required"].push_back(name);
  }
  return schema;
}

Json fieldSchema(const Field& field, bool inspected) {
  Json schema = field.type == FieldType::Object ? objectSchema(field.path, inspected) : typeSchema(field);
  if (field.type == FieldType::List) {
    const Field* item = findField(kDocumentFields, std::string(field.path) + "[]");
    if (item) schema["items"] = fieldSchema(*item, inspected);
  }
  if (field.type == FieldType::Integer && field.path == documentKey("format")) schema["const"] = kDocumentFormat;
  if (field.null == Null::Never) return schema;
  return {{"anyOf", {schema, {{"type", "null"}}}}};
}

void writeSchema(std::ofstream& out) {
  Json schema = {
      {"$schema", "http://json-schema.org/draft-07/schema#"},
      {"title", "settings-report --json"},
      {"description",
       "What settings-report --json prints: the settings as judged, or, on every exit that shows none, the failure. "
       "format is the version of this shape."},
      {"oneOf", {objectSchema("", true), objectSchema("", false)}},
  };
  out << schema.dump(2) << "\n";
}

}  // namespace
}  // namespace settings::report

int main(int argc, char** argv) {
  const std::string_view what = argc == 3 ? argv[1] : "";
  if (what != "python" && what != "tables" && what != "schema") {
    std::fprintf(stderr, "usage: export-protocol python|tables|schema OUT\n");
    return 2;
  }
  std::ofstream out(argv[2]);
  if (what == "python") {
    settings::report::writePython(out);
  } else if (what == "tables") {
    settings::report::writeTables(out);
  } else {
    settings::report::writeSchema(out);
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "export-protocol: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// The protocol between settings-report and its probe, and the document the
// report prints for other programs (--json), as tables: what the report asks
// (the request's keys), what the probe says it is doing (its stages), the
// words of the report's own vocabulary (statuses, kinds), every field of the
// reply with its type, whether it may be null, who made it and when it is
// there, the warnings and the field each is judged from, and every field of
// the --json document. export-protocol writes them out for the probe and for
// consumers of --json (a JSON Schema); hasReplyShape checks a reply against
// them; C++ code that must spell a field goes through key(), which fails the
// build on a path the table lacks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>

#include "settings/catalogue.h"

namespace settings::report {

// The version of the --json document's shape: raised whenever a field of
// kDocumentFields changes its meaning, type or presence, or goes.
inline constexpr int kDocumentFormat = 1;

// ---- The wire: how the report and the probe speak, and how much the report
// takes. The request goes to the probe's kRequestFd; the probe writes lines
// to kReplyFd: kStageLine and the stage's name as it goes, then kReplyLine
// and the reply's JSON. Whatever the probe sends past a limit is no honest
// reply (the probe sends a handful of stages and a reply of a few
// kilobytes), and the report refuses it.

inline constexpr int kRequestFd = 3;
inline constexpr int kReplyFd = 4;
inline constexpr std::string_view kStageLine = "stage ";
inline constexpr std::string_view kReplyLine = "reply ";

// Every byte the probe writes to kReplyFd, its stages included.
inline constexpr std::size_t kMostReplyBytes = std::size_t{16} << 20;
// Objects and lists inside one another in the reply: its own fields go four
// deep, a setting's value one more.
inline constexpr std::size_t kMostReplyDepth = 100;
// Values in the reply, each list's items and each object's members counted:
// its own fields are a few hundred, and every value takes memory to parse.
inline constexpr std::size_t kMostReplyValues = 100000;
// Stage lines before the reply.
inline constexpr std::size_t kMostStageLines = 1000;

// ---- The limits of the "did you mean" of an unknown name, which the probe
// alone judges (knowledge.py's nearest(), whose pairing of a name with a
// secret's hides it as that secret): the share of the longer name that the
// nearest entry may differ by, and the least it may differ by.
inline constexpr std::size_t kNearMissLeast = 2;
inline constexpr std::size_t kNearMissShare = 3;  // a third

// ---- The request: one JSON line on the probe's fd 3, then the folders.

// Its keys: the catalogue entries, the Python version of each folder a module
// may come from, and how many deployment folders follow those.
inline constexpr std::string_view kRequestKeys[] = {"settings", "modules", "folders"};
// The keys of each catalogue entry in "settings" (form: its pattern, or null).
inline constexpr std::string_view kRequestEntryKeys[] = {"name", "kind", "builtin", "secret", "form"};

// Each word of a vocabulary (each stage's name) once: a word that came to
// spell two things would pass as either.
constexpr bool distinct(std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (words[k] == words[i]) return false;
    }
  }
  return true;
}

// ---- What the probe says it is doing, in order, and how the report says it.

struct Stage {
  std::string_view name;    // "" before the probe said anything
  std::string_view phrase;  // finishes "it was stopped …"
};

inline constexpr Stage kStages[] = {
    {"", "before the probe started"},
    {"module", "while the settings module loaded"},
    {"load", "while local_settings loaded"},
    {"retry", "while local_settings loaded a second time, to learn why it had failed"},
    {"inspect", "while the loaded settings were inspected"},
    {"reply", "while the probe wrote its reply"},
};
static_assert(
    [] {
      std::array<std::string_view, std::size(kStages)> names{};
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (kStages[i].name.empty() != (i == 0) || kStages[i].phrase.empty()) return false;
        names[i] = kStages[i].name;
      }
      return distinct(names);
    }(),
    "the stages each named once, after the one before the probe said anything");

// ---- The report's own words: a reply's field of one of these vocabularies
// passes only with one of its words, so it is never anyone else's text.

// What became of local_settings.
inline constexpr std::string_view kStatuses[] = {"loaded", "failed", "absent"};

// The kind of a value that local_settings supplies and no built-in value has.
inline constexpr std::string_view kSupplied = "supplied";

// The kinds of a value: the catalogue's, in its order, then kSupplied.
inline constexpr auto kKinds = [] {
  std::array<std::string_view, std::size(kValueKinds) + 1> kinds{};
  for (std::size_t i = 0; i < std::size(kValueKinds); ++i) kinds[i] = kindName(kValueKinds[i]);
  kinds.back() = kSupplied;
  return kinds;
}();

// The probe names the kinds by their place: kKinds[k] is ValueKind k's name.
static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kValueKinds); ++i) {
        if (kKinds[i] != kindName(static_cast<ValueKind>(i))) return false;
      }
      return true;
    }(),
    "the kinds stand in ValueKind's order, then kSupplied");

// Where a setting's value came from, in the --json document.
inline constexpr std::string_view kSources[] = {"local_settings", "built-in"};

// ---- Fields: of the reply and of the --json document alike.

enum class FieldType : std::uint8_t {
  Object,
  List,
  Text,
  Flag,
  Integer,
  Value,  // a setting's value: a text, a flag, an integer or a list of texts
};

enum class Null : std::uint8_t {
  Never,
  Allowed,
  ForSecret,  // null exactly where the setting is secret: its value is never sent
};

// Who made a field's texts and numbers: what the probe's seal does with them.
enum class Maker : std::uint8_t {
  Probe,   // the probe's own facts: flags, counts, line numbers, paths found before local_settings ran
  Local,   // what local_settings can make: its names, types, messages, files and values
  Word,    // a word of the field's vocabulary
  Secret,  // a secret's own value, sent as its length only
  Report,  // the report's, in its --json document
};

enum class Presence : std::uint8_t {
  Always,        // in every reply (document) that holds its object
  Inspected,     // only where the settings were inspected (the module loaded)
  NotInspected,  // only where they were not
};

enum class Words : std::uint8_t { None, Statuses, Kinds, Sources, WarningCodes };

struct Field {
  // Dotted from the top; "[]" stands for each item of a list.
  std::string_view path;
  FieldType type;
  Null null;
  Maker maker;
  Presence presence = Presence::Always;
  Words words = Words::None;
  // Of a document's field: the reply's field it is a copy of, or "". A
  // copied object or list is copied field by field, as the document has
  // them, each of its fields naming its key in the reply's ("[]": a list's
  // items); any other copy names a field at the reply's top.
  std::string_view from = {};
};

namespace tables {
// The tables' own spelling of the enumerators (as `using enum` would give,
// which GCC 10 lacks).
inline constexpr FieldType Object = FieldType::Object, List = FieldType::List, Text = FieldType::Text,
                           Flag = FieldType::Flag, Integer = FieldType::Integer, Value = FieldType::Value;
inline constexpr Null Never = Null::Never, Allowed = Null::Allowed, ForSecret = Null::ForSecret;
inline constexpr Maker Probe = Maker::Probe, Local = Maker::Local, Word = Maker::Word, Secret = Maker::Secret,
                       Report = Maker::Report;
inline constexpr Presence Always = Presence::Always, Inspected = Presence::Inspected,
                          NotInspected = Presence::NotInspected;

inline constexpr Field kReplyFields[] = {
    {"python", Text, Never, Probe},
    // The module's own failure: the import system's or the module's words.
    {"module_error", Object, Never, Probe, NotInspected},
    {"module_error.type", Text, Never, Probe},
    {"module_error.message", Text, Never, Probe},
    // The module's and local_settings' files, as the probe found them before
    // local_settings ran: paths of the operator's folders.
    {"module", Text, Allowed, Probe, Inspected},
    {"local_settings", Object, Never, Probe, Inspected},
    {"local_settings.status", Text, Never, Word, Always, Words::Statuses},
    {"local_settings.path", Text, Allowed, Probe},
    {"local_settings.replaced_by", Text, Allowed, Local},  // the type of what took the module's place
    {"local_settings.error", Object, Allowed, Probe},      // where it failed: null unless it did
    // The seal lets one of Python's own exception names through.
    {"local_settings.error.type", Text, Never, Local},
    {"local_settings.error.message", Text, Never, Local},
    // local_settings' innermost line; the seal lets local_settings' own path through.
    {"local_settings.error.file", Text, Allowed, Local},
    {"local_settings.error.line", Integer, Allowed, Probe},
    {"local_settings.error.chain", List, Never, Probe},  // every line from local_settings' first on
    {"local_settings.error.chain[]", Object, Never, Probe},
    {"local_settings.error.chain[].file", Text, Allowed, Local},
    {"local_settings.error.chain[].line", Integer, Allowed, Probe},
    {"local_settings.names", List, Never, Probe},  // the names it defines that are no setting
    {"local_settings.names[]", Object, Never, Probe},
    {"local_settings.names[].name", Text, Never, Local},
    {"local_settings.names[].plain", Flag, Never, Probe},  // not a module, function, class or import
    // The setting the probe's "did you mean" pairs the name with: a catalogue entry's name, or null.
    {"local_settings.names[].suggestion", Text, Allowed, Probe},
    // One per catalogue entry, in its order; null where the module lacks it.
    {"settings", List, Never, Probe, Inspected},
    {"settings[]", Object, Allowed, Probe},
    {"settings[].kind", Text, Never, Word, Always, Words::Kinds},
    {"settings[].type", Text, Never, Local},
    {"settings[].shown", Text, ForSecret, Local},     // as Python shows it
    {"settings[].value", Value, ForSecret, Local},    // as JSON holds it
    {"settings[].length", Integer, Allowed, Secret},  // a secret's text's; null otherwise
    {"settings[].builtin", Flag, Never, Probe},       // the built-in value
    {"settings[].form", Flag, Allowed, Probe},        // of the entry's form; null where it has none
    {"settings[].defined", Flag, Never, Probe},       // by local_settings
    {"settings[].bound", Flag, Never, Probe},         // from local_settings, by the load
    {"settings[].unknown", Text, Allowed, Probe},     // why a secret's text is not known
};

// What settings-report --json prints: the settings as judged, or, on every
// exit that shows none, the failure.
inline constexpr Field kDocumentFields[] = {
    {"format", Integer, Never, Report},  // kDocumentFormat
    {"python", Object, Never, Report, Inspected},
    {"python.version", Text, Never, Report, Always, Words::None, "python"},
    {"python.interpreter", Text, Never, Report},
    {"module", Text, Allowed, Report, Inspected, Words::None, "module"},
    {"local_settings", Object, Never, Report, Inspected, Words::None, "local_settings"},
    {"local_settings.status", Text, Never, Report, Always, Words::Statuses, "status"},
    {"local_settings.path", Text, Allowed, Report, Always, Words::None, "path"},
    {"local_settings.replaced_by", Text, Allowed, Report, Always, Words::None, "replaced_by"},
    {"local_settings.error", Object, Allowed, Report, Always, Words::None, "error"},
    {"local_settings.error.type", Text, Never, Report, Always, Words::None, "type"},
    {"local_settings.error.message", Text, Never, Report, Always, Words::None, "message"},
    {"local_settings.error.file", Text, Allowed, Report, Always, Words::None, "file"},
    {"local_settings.error.line", Integer, Allowed, Report, Always, Words::None, "line"},
    {"local_settings.error.chain", List, Never, Report, Always, Words::None, "chain"},
    {"local_settings.error.chain[]", Object, Never, Report, Always, Words::None, "[]"},
    {"local_settings.error.chain[].file", Text, Allowed, Report, Always, Words::None, "file"},
    {"local_settings.error.chain[].line", Integer, Allowed, Report, Always, Words::None, "line"},
    {"settings", List, Never, Report, Inspected},  // every setting, in the catalogue's order
    {"settings[]", Object, Never, Report},
    {"settings[].name", Text, Never, Report},
    {"settings[].value", Value, Allowed, Report},  // a secret's as the table says it; null where not bound
    {"settings[].source", Text, Never, Report, Always, Words::Sources},
    {"settings[].kind", Text, Allowed, Report, Always, Words::Kinds},  // null where not bound
    {"settings[].overridable", Flag, Never, Report},
    {"settings[].description", Text, Never, Report},
    {"warnings", List, Never, Report, Inspected},
    {"warnings[]", Object, Never, Report},
    {"warnings[].code", Text, Never, Report, Always, Words::WarningCodes},
    {"warnings[].name", Text, Never, Report},
    {"warnings[].message", Text, Never, Report},
    // Why no settings are shown: the exit status and the line stderr has.
    {"failure", Object, Never, Report, NotInspected},
    {"failure.exit", Integer, Never, Report},
    {"failure.message", Text, Never, Report},
};
}  // namespace tables
using tables::kDocumentFields;
using tables::kReplyFields;

// The object or list a field is in: "a.b" is in "a", "a[]" in "a", "b" in "".
constexpr std::string_view parentOf(std::string_view path) {
  if (path.ends_with("[]")) return path.substr(0, path.size() - 2);
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}

// The key of the field at path in the object that holds it: "a.b" is "b".
// (Where there is no dot, rfind's npos + 1 is 0: the whole path.)
constexpr std::string_view keyOf(std::string_view path) { return path.substr(path.rfind('.') + 1); }

// The index of the field at path in a table, or kNoField. (An index, not a
// pointer, for the checks at compile time: GCC's sanitizers make a pointer's
// null check no constant.)
inline constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

constexpr std::size_t fieldIndex(std::span<const Field> table, std::string_view path) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].path == path) return i;
  }
  return kNoField;
}

// The field at path in a table, or null.
constexpr const Field* findField(std::span<const Field> table, std::string_view path) {
  const std::size_t at = fieldIndex(table, path);
  return at == kNoField ? nullptr : &table[at];
}

// Whether the list at path has its items' field in the table.
constexpr bool hasItems(std::span<const Field> table, std::string_view path) {
  for (const Field& field : table) {
    if (field.path.ends_with("[]") && parentOf(field.path) == path) return true;
  }
  return false;
}

// Each field once, in an object or list of its table; a list's items are
// objects (the reply's and the document's are), and every list says what
// its items are.
constexpr bool wellFormed(std::span<const Field> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Field& field = table[i];
    if (fieldIndex(table, field.path) != i) return false;
    if (field.type == FieldType::List && !hasItems(table, field.path)) return false;
    if (parentOf(field.path).empty()) continue;
    const std::size_t holder = fieldIndex(table, parentOf(field.path));
    if (holder == kNoField) return false;
    const FieldType type = table[holder].type;
    if (type != (field.path.ends_with("[]") ? FieldType::List : FieldType::Object)) return false;
    if (type == FieldType::List && field.type != FieldType::Object) return false;
  }
  return true;
}
static_assert(wellFormed(kReplyFields), "the reply's fields each once, in an object or list of the table");
static_assert(wellFormed(kDocumentFields), "the document's fields each once, in an object or list of the table");

// Whether a field is in a reply (a document) whose object holds it, given
// whether the settings were inspected: the one rule of presence, for the
// reply's check and the document's schema alike.
constexpr bool present(const Field& field, bool inspected) {
  switch (field.presence) {
    case Presence::Always: return true;
    case Presence::Inspected: return inspected;
    case Presence::NotInspected: return !inspected;
  }
  return false;
}

// Whether the field at path and everything that holds it are there.
constexpr bool there(std::span<const Field> table, std::string_view path, bool inspected) {
  for (; !path.empty(); path = parentOf(path)) {
    const std::size_t at = fieldIndex(table, path);
    if (at == kNoField || !present(table[at], inspected)) return false;
  }
  return true;
}

// The index in reply of the field that the document's field at index at
// copies, or kNoField (for a field that copies none, too).
constexpr std::size_t copiedIndex(std::span<const Field> document, std::span<const Field> reply, std::size_t at) {
  const Field& field = document[at];
  const std::size_t holder = fieldIndex(document, parentOf(field.path));
  if (holder == kNoField || document[holder].from.empty()) {
    return field.from.empty() || !parentOf(field.from).empty() ? kNoField : fieldIndex(reply, field.from);
  }
  const std::size_t copiedHolder = copiedIndex(document, reply, holder);
  if (copiedHolder == kNoField) return kNoField;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const std::string_view path = reply[i].path;
    if (parentOf(path) != reply[copiedHolder].path) continue;
    if (path.ends_with("[]") ? field.from == "[]" : keyOf(path) == field.from) return i;
  }
  return kNoField;
}

// A copy is of a field of the reply of its type and vocabulary, null only if
// the document lets it be, and there wherever the document's field is; every
// field of a copied object or list is a copy.
constexpr bool copiesWell(std::span<const Field> document, std::span<const Field> reply) {
  for (std::size_t i = 0; i < document.size(); ++i) {
    const Field& field = document[i];
    const std::size_t holder = fieldIndex(document, parentOf(field.path));
    if (field.from.empty()) {
      if (holder != kNoField && !document[holder].from.empty()) return false;
      continue;
    }
    const std::size_t at = copiedIndex(document, reply, i);
    if (at == kNoField) return false;
    const Field& copied = reply[at];
    if (copied.type != field.type || copied.words != field.words) return false;
    if (copied.null != Null::Never && field.null != Null::Allowed) return false;
    for (bool inspected : {true, false}) {
      if (there(document, field.path, inspected) && !there(reply, copied.path, inspected)) return false;
    }
  }
  return true;
}
static_assert(copiesWell(kDocumentFields, kReplyFields),
              "each copy in the document of a field of the reply that it can hold, wherever it is there");

// The key of the field at path in the object that holds it ("settings[].defined":
// "defined"), as a C string; a path the table lacks, or a list's item, fails
// the build.
consteval const char* keyIn(std::span<const Field> table, const char* path) {
  const std::string_view whole(path);
  if (fieldIndex(table, whole) == kNoField || whole.ends_with("[]")) throw "no such field in the table";
  return path + (whole.size() - keyOf(whole).size());
}
consteval const char* key(const char* path) { return keyIn(kReplyFields, path); }
consteval const char* documentKey(const char* path) { return keyIn(kDocumentFields, path); }

// (A throw under a condition: GCC 10 refuses a consteval function whose
// last statement is one.)
consteval const char* requestKey(const char* name) {
  bool known = false;
  for (std::string_view key : kRequestKeys) known = known || key == name;
  for (std::string_view key : kRequestEntryKeys) known = known || key == name;
  if (!known) throw "no such key of the request";
  return name;
}

// ---- Warnings: each with the field of the reply it is judged from.

enum class WarningCode : std::uint8_t {
  LoadFailed,
  FixedName,
  UnknownName,
  NotTaken,
  KindChanged,
  Form,
  SecretUnknown
};

// A warning: its code, the field it is judged from, and its message, in
// which {NAME} stands for the setting's or name's text and {…} for the rest.
struct WarningFacts {
  WarningCode id;
  std::string_view code;  // empty for the form warning: each text form has its code (text_form.h)
  const char* fact;
  std::string_view message;
};

inline constexpr WarningFacts kReplyWarnings[] = {
    {WarningCode::LoadFailed, "load-failed", "local_settings.error",
     "local_settings failed to load ({failure}); every overridable setting has its built-in value"},
    {WarningCode::FixedName, "fixed-name", "settings[].defined", "{NAME} is fixed: local_settings cannot change it"},
    {WarningCode::UnknownName, "unknown-name", "local_settings.names[].plain",
     "{NAME} is no setting and has no effect{suggestion}"},
    {WarningCode::NotTaken, "not-taken", "settings[].bound",
     "{NAME} is defined in local_settings, but the load did not take it (local_settings failed to load when "
     "the load asked it for {NAME}), so it has its built-in value"},
    {WarningCode::KindChanged, "kind-changed", "settings[].kind",
     "{NAME} is {kind} in local_settings, but its built-in value is {builtin}"},
    {WarningCode::Form, "", "settings[].form", "{NAME} is not {meaning}"},
    {WarningCode::SecretUnknown, "secret-unknown", "settings[].unknown",
     "{NAME}'s text cannot be known ({why}), so the texts of local_settings that may hold it are hidden"},
};

static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kReplyWarnings); ++i) {
        if (static_cast<std::size_t>(kReplyWarnings[i].id) != i ||
            fieldIndex(kReplyFields, kReplyWarnings[i].fact) == kNoField)
          return false;
      }
      return true;
    }(),
    "kReplyWarnings stands in WarningCode's order, each judged from a field of the reply");

constexpr const WarningFacts& factsOf(WarningCode code) { return kReplyWarnings[static_cast<std::size_t>(code)]; }

// The key, in its object of the reply, of the field a warning is judged from.
consteval const char* factKey(WarningCode code) { return key(factsOf(code).fact); }

// Every warning a deployer may see, in the table's order, with the field it
// is judged from: the form warning once per text form, by the form's code.
struct WarningRow {
  std::string_view code;
  std::string_view fact;
};
inline constexpr auto kWarningRows = [] {
  std::array<WarningRow, std::size(kReplyWarnings) - 1 + std::size(kTextForms) - 1> rows{};
  std::size_t at = 0;
  for (const WarningFacts& warning : kReplyWarnings) {
    if (warning.id != WarningCode::Form) {
      rows[at++] = {warning.code, warning.fact};
      continue;
    }
    for (const TextFormFacts& form : kTextForms) {
      if (form.form != TextForm::Any) rows[at++] = {form.warningCode, warning.fact};
    }
  }
  return rows;
}();
inline constexpr auto kWarningCodes = [] {
  std::array<std::string_view, std::size(kWarningRows)> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kWarningRows[i].code;
  return codes;
}();

// A vocabulary's words.
constexpr std::span<const std::string_view> wordsOf(Words words) {
  switch (words) {
    case Words::Statuses: return kStatuses;
    case Words::Kinds: return kKinds;
    case Words::Sources: return kSources;
    case Words::WarningCodes: return kWarningCodes;
    case Words::None: break;
  }
  return {};
}
static_assert(
    [] {
      for (Words words : {Words::Statuses, Words::Kinds, Words::Sources, Words::WarningCodes}) {
        if (!distinct(wordsOf(words))) return false;
      }
      return true;
    }(),
    "each word of each vocabulary once");

// A word of a vocabulary, as code spells it: one the vocabulary lacks fails
// the build.
consteval const char* word(Words words, const char* text) {
  bool known = false;
  for (std::string_view spelt : wordsOf(words)) known = known || spelt == text;
  if (!known) throw "no such word in the vocabulary";
  return text;
}

}  // namespace settings::report

// The probe's reply, as one table: every field with its JSON type, and
// whether local_settings can make its texts; then the warnings the report
// gives, each with the field it is judged from and its message. The probe is
// sent the fields (its seal hides a local_settings text while a secret is
// unknown), hasReplyShape checks a reply against them, and --help lists the
// warning codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace settings::report {

enum class JsonType : std::uint8_t {
  Object,
  ObjectOrNull,
  List,
  Text,
  Word,  // a text from a vocabulary of the report's own (a status, a kind): never anyone's text
  TextOrNull,
  Flag,
  FlagOrNull,
  IntegerOrNull,
  Value,  // a setting's value: a text, a flag, an integer, a list of texts, or null
};

enum class Presence : std::uint8_t {
  Always,        // in every reply that holds its object
  Inspected,     // only where the module loaded
  NotInspected,  // only where it did not
};

struct ReplyField {
  // Dotted from the reply's top; "[]" stands for each item of a list.
  std::string_view path;
  JsonType type;
  // Whether local_settings can make the texts in it (its own names, files,
  // types, messages and values), so that they may hold a secret's text.
  bool local;
  Presence presence = Presence::Always;
};

inline constexpr ReplyField kReplyFields[] = {
    {"python", JsonType::Text, false},
    // The module's own failure: the import system's or the module's words.
    {"module_error", JsonType::Object, false, Presence::NotInspected},
    {"module_error.type", JsonType::Text, false},
    {"module_error.message", JsonType::Text, false},
    // The module's and local_settings' files, as the probe found them before
    // local_settings ran: paths of the operator's folders.
    {"module", JsonType::TextOrNull, false, Presence::Inspected},
    {"local_settings", JsonType::Object, false, Presence::Inspected},
    {"local_settings.status", JsonType::Word, false},  // "loaded", "failed" or "absent"
    {"local_settings.path", JsonType::TextOrNull, false},
    {"local_settings.replaced_by", JsonType::TextOrNull, true},  // the type of what took the module's place
    {"local_settings.error", JsonType::ObjectOrNull, false},     // where it failed
    {"local_settings.error.type", JsonType::Text, true},
    // The type's name where it is one of Python's own exceptions: Python's words.
    {"local_settings.error.builtin_type", JsonType::TextOrNull, false},
    {"local_settings.error.message", JsonType::Text, true},
    {"local_settings.error.file", JsonType::TextOrNull, true},  // local_settings' innermost line
    // Whether that file is local_settings' own (its path above).
    {"local_settings.error.at_local_settings", JsonType::Flag, false},
    {"local_settings.error.line", JsonType::IntegerOrNull, false},
    {"local_settings.error.chain", JsonType::List, false},  // every line from local_settings' first on
    {"local_settings.error.chain[]", JsonType::Object, false},
    {"local_settings.error.chain[].file", JsonType::TextOrNull, true},
    {"local_settings.error.chain[].line", JsonType::IntegerOrNull, false},
    {"local_settings.names", JsonType::List, false},  // the names it defines that are no setting
    {"local_settings.names[]", JsonType::Object, false},
    {"local_settings.names[].name", JsonType::Text, true},
    {"local_settings.names[].plain", JsonType::Flag, false},  // not a module, function, class or import
    // One per catalogue entry, in its order; null where the module lacks it.
    {"settings", JsonType::List, false, Presence::Inspected},
    {"settings[]", JsonType::ObjectOrNull, false},
    {"settings[].kind", JsonType::Word, false},  // of the kinds in the request
    {"settings[].type", JsonType::Text, true},
    {"settings[].shown", JsonType::TextOrNull, true},            // as Python shows it; null for a secret
    {"settings[].value", JsonType::Value, true},                 // as JSON holds it; null for a secret
    {"settings[].text_length", JsonType::IntegerOrNull, false},  // a secret's, where it is a text
    {"settings[].builtin", JsonType::Flag, false},
    {"settings[].form", JsonType::FlagOrNull, false},     // of the entry's form; null where it has none
    {"settings[].defined", JsonType::Flag, false},        // by local_settings
    {"settings[].bound", JsonType::Flag, false},          // from local_settings, by the load
    {"settings[].unknown", JsonType::TextOrNull, false},  // why a secret's text is not known
};

// The index of the field at path in kReplyFields, or kNoField. (An index, not
// a pointer: GCC's sanitizers make a pointer's null check no constant.)
inline constexpr std::size_t kNoField = std::size(kReplyFields);

constexpr std::size_t fieldIndex(std::string_view path) {
  for (std::size_t i = 0; i < std::size(kReplyFields); ++i) {
    if (kReplyFields[i].path == path) return i;
  }
  return kNoField;
}

// The object or list a field is in: "a.b" is in "a", "a[]" in "a", "b" in "".
constexpr std::string_view parentOf(std::string_view path) {
  if (path.ends_with("[]")) return path.substr(0, path.size() - 2);
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}

static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(kReplyFields); ++i) {
        const std::string_view path = kReplyFields[i].path;
        if (fieldIndex(path) != i) return false;  // each once
        if (parentOf(path).empty()) continue;
        const std::size_t holder = fieldIndex(parentOf(path));
        if (holder == kNoField) return false;
        const JsonType type = kReplyFields[holder].type;
        if (path.ends_with("[]") ? type != JsonType::List
                                 : type != JsonType::Object && type != JsonType::ObjectOrNull) {
          return false;
        }
      }
      return true;
    }(),
    "each field once, in an object or list of the table");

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
  std::string_view fact;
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
        if (static_cast<std::size_t>(kReplyWarnings[i].id) != i || fieldIndex(kReplyWarnings[i].fact) == kNoField)
          return false;
      }
      return true;
    }(),
    "kReplyWarnings stands in WarningCode's order, each judged from a field of the reply");

constexpr const WarningFacts& factsOf(WarningCode code) { return kReplyWarnings[static_cast<std::size_t>(code)]; }

}  // namespace settings::report

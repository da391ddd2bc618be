// settings-report: shows a deployment what its settings are, where each came
// from, and what is wrong with its local_settings. The module itself keeps
// silent about a broken local_settings; this tool is where it speaks up.
//
// It loads the settings as the tool does, in the real interpreter with the
// real module (the probe, tools/report/probe/), then judges what it found
// against the catalogue. The probe's reply is the table in reply.h, sealed at
// its one exit: every text printable, every one that may hold a secret's text
// hidden. This process never holds a secret's text.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "failure.h"
#include "launch.h"
#include "python_source.h"
#include "reply.h"
#include "report_config.h"
#include "run.h"
#include "settings/catalogue.h"

namespace settings::report {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: settings-report [--json] [--strict] [--all] [--describe] [--timeout SECONDS]\n"
    "                       [--python VERSION|PATH] [--] [DIR ...]\n"
    "       settings-report --template | --version | --help";

constexpr std::string_view kHelpText = R"help(Shows what a deployment's settings are, where each came from, and what is
wrong with its local_settings.

  --json              print one JSON document instead of the table
  --strict            exit with 1 if there is any warning
  --all               list every setting, not only those that differ from the built-in value
  --describe          say under each setting listed what it is (--json always does)
  --timeout SECONDS   give up on the inspection after SECONDS (default 30)
  --python VERSION    inspect with that Python, such as 3.11 (default 2.7), or
  --python PATH       with the interpreter at PATH
  --template          print a local_settings.py to start a deployment from
  --version           print the version of settings-report
  --                  end the options: each argument after it is a DIR
  DIR ...             folders searched for local_settings first (default: the current folder)

Where a DIR holds a settings module (the tool's folder, as installed), the
report inspects that module in the Python it was built for, found through
pyenv or PATH, or in the interpreter --python PATH names. Otherwise the
installed report inspects the modules installed in its own folder, and the
report in a build tree a module that build made. It says which module and
interpreter it used.

The settings are loaded as the tool loads them: the interpreter imports the
module, which imports local_settings. That runs local_settings' code, as the
tool itself would, in a session and process group of its own (no terminal)
that is ended, with all that local_settings started, when the report is done,
interrupted or out of time.
Where local_settings failed to load, it is imported once more to learn why.

What it protects: the operator's terminal and process, against anything
local_settings does (nothing it prints reaches the terminal unescaped, in
--json too; nothing it starts outlives the report, on Linux, where the report
adopts what leaves the probe's session; no time limit or Ctrl-C is defeated);
and the text of a secret setting (SECRETS), against disclosure by
an honest deployment (an error that quotes it, a value built from it, a
container or object that holds it, a failure before or after it is bound). A
text that holds it is shown as "(hidden: contains NAME)"; while the secret's
text is not certain, every text that local_settings made is shown as
"(hidden: may contain NAME)", and a warning says why. Code written to leak a
secret is not guarded against: it runs in the probe's own process and can do
anything the probe can.

WARNINGS

Exit status: 0 when nothing is wrong (or only warnings, without --strict); 1
with --strict and any warning; 2 for bad usage, a --python that no module is
for among it; 3 when the settings could not be inspected (the module failed to
load, or the interpreter ended before it could report); 124 when the
inspection ran out of time. Interrupted, the report ends by the signal it got.

settings-report runs on POSIX systems.
)help";

// The help, with the secret settings' names and the warning codes from the
// reply's table, wrapped.
std::string helpText() {
  std::string secrets;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (entry.secret) secrets += (secrets.empty() ? "" : ", ") + std::string(entry.name);
  }
  std::vector<std::string_view> codes;
  for (const WarningFacts& warning : kReplyWarnings) {
    if (warning.id != WarningCode::Form) {
      codes.push_back(warning.code);
      continue;
    }
    for (const TextFormFacts& form : kTextForms) {
      if (form.form != TextForm::Any) codes.push_back(form.warningCode);
    }
  }
  std::string list, line = "Warnings, by code:";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string word = std::string(codes[i]) + (i + 1 < codes.size() ? "," : ".");
    if (line.size() + 1 + word.size() > 78) {
      list += line + "\n";
      line = word;
    } else {
      line += " " + word;
    }
  }
  std::string help(kHelpText);
  help.replace(help.find("WARNINGS"), 8, list + line);
  help.replace(help.find("SECRETS"), 7, secrets.empty() ? "none today" : secrets);
  return help;
}

struct Options {
  bool help = false;
  bool version = false;
  bool json = false;
  bool strict = false;
  bool all = false;
  bool describe = false;
  bool makeTemplate = false;
  double timeout = 30;
  std::string python;
  std::vector<std::string> dirs;
};

// A text from the command line or the system, as safe to print: anything but
// printable ASCII as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

// Control, bidirectional-format and line-separator characters: a terminal
// acts on them instead of showing them.
constexpr bool actsOnTerminal(char32_t c) {
  return (c < 0x20 && c != '\n') || (c >= 0x7f && c < 0xa0) || c == 0x61c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// A table made from the probe's reply, safe for a terminal once more. The
// probe escapes every text of the deployment, but local_settings runs in the
// same interpreter and could write a reply of its own: here the characters
// above, and bytes that are no UTF-8, become \xNN or \uNNNN.
std::string terminalSafe(std::string_view text) {
  std::string out;
  char escaped[16];
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3f);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kLeast[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    if (!valid) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", lead);
      out += escaped;
      ++i;
      continue;
    }
    if (actsOnTerminal(code)) {
      std::snprintf(escaped, sizeof escaped, code < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(code));
      out += escaped;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

Failure usageError(const std::string& why) { return Failure{kUsageError, why}; }

std::optional<double> seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e6) return std::nullopt;
  return value;
}

// The options, or why they are wrong. --help and --version end them there.
std::variant<Options, Failure> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      options.dirs.insert(options.dirs.end(), argv + i + 1, argv + argc);
      break;
    }
    // "--name VALUE" or "--name=VALUE".
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg == name && i + 1 < argc) return std::string(argv[++i]);
      if (arg.starts_with(name) && arg.substr(name.size()).starts_with("=")) {
        return std::string(arg.substr(name.size() + 1));
      }
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      break;
    } else if (arg == "--version") {
      options.version = true;
      break;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--describe") {
      options.describe = true;
    } else if (arg == "--template") {
      options.makeTemplate = true;
    } else if (std::optional<std::string> python = value("--python")) {
      options.python = *python;
    } else if (std::optional<std::string> timeout = value("--timeout")) {
      const std::optional<double> limit = seconds(*timeout);
      if (!limit) return usageError("--timeout takes a number of seconds above 0, not " + printable(*timeout));
      options.timeout = *limit;
    } else if (arg.starts_with("-") && arg != "-") {
      return usageError("unknown option, or one without its value: " + printable(arg) +
                        (arg.starts_with("--") ? "" : " (a folder whose name starts with - goes after --)"));
    } else {
      options.dirs.emplace_back(arg);
    }
  }
  return options;
}

// ---- What the probe is asked, and what it replies.

Json builtinJson(const BuiltinValue& builtin) {
  switch (builtin.kind) {
    case ValueKind::Boolean: return builtin.boolean;
    case ValueKind::Integer: return builtin.integer;
    case ValueKind::Text:
    case ValueKind::RecordType: return std::string(builtin.text);
    case ValueKind::TextList: {
      Json list = Json::array();
      for (std::string_view text : builtin.texts) list.push_back(text);
      return list;
    }
  }
  return nullptr;
}

// The kind of a value that local_settings supplies and no built-in value has.
constexpr std::string_view kSupplied = "supplied";

// One JSON line with the catalogue's facts, then each folder the module may
// come from and each deployment folder, raw, each ended by a NUL byte.
std::string probeRequest(const Launch& launch, const std::vector<std::string>& folders) {
  Json kinds = Json::array();
  // In the order the probe unpacks them.
  for (ValueKind kind : kValueKinds) kinds.push_back(kindName(kind));
  kinds.push_back(kSupplied);
  Json entries = Json::array();
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    entries.push_back({{"name", entry.name},
                       {"kind", kindName(entry.builtin.kind)},
                       {"builtin", builtinJson(entry.builtin)},
                       {"secret", entry.secret},
                       {"form", entry.form == TextForm::Any ? Json() : Json(factsOf(entry.form).pattern)}});
  }
  Json versions = Json::array();
  for (const auto& [version, dir] : launch.modules) versions.push_back(version);
  // The reply's fields, whether local_settings can make their texts, and
  // whether they are words: the probe's seal reads them.
  Json fields = Json::array();
  for (const ReplyField& field : kReplyFields)
    fields.push_back({field.path, field.local, field.type == JsonType::Word});
  const Json head = {
      {"kinds", kinds}, {"settings", entries}, {"fields", fields}, {"modules", versions}, {"folders", folders.size()}};
  std::string request = head.dump() + "\n";
  for (const auto& [version, dir] : launch.modules) request += dir + '\0';
  for (const std::string& folder : folders) request += folder + '\0';
  return request;
}

bool fits(JsonType type, const Json& j) {
  switch (type) {
    case JsonType::Object: return j.is_object();
    case JsonType::ObjectOrNull: return j.is_object() || j.is_null();
    case JsonType::List: return j.is_array();
    case JsonType::Text:
    case JsonType::Word: return j.is_string();
    case JsonType::TextOrNull: return j.is_string() || j.is_null();
    case JsonType::Flag: return j.is_boolean();
    case JsonType::FlagOrNull: return j.is_boolean() || j.is_null();
    case JsonType::IntegerOrNull: return j.is_number_integer() || j.is_null();
    case JsonType::Value:
      return j.is_string() || j.is_boolean() || j.is_number_integer() || j.is_null() ||
             (j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& item) { return item.is_string(); }));
  }
  return false;
}

// node, found at path, holds the table's fields there and nothing else.
bool fitsTable(const Json& node, const std::string& path, bool inspected) {
  const std::size_t at = path.empty() ? kNoField : fieldIndex(path);
  const ReplyField* field = at == kNoField ? nullptr : &kReplyFields[at];
  if (!path.empty() && (!field || !fits(field->type, node))) return false;
  if (node.is_array() && field && field->type == JsonType::List) {
    return std::all_of(node.begin(), node.end(),
                       [&](const Json& item) { return fitsTable(item, path + "[]", inspected); });
  }
  if (!node.is_object()) return true;
  for (const ReplyField& child : kReplyFields) {
    if (parentOf(child.path) != path || child.path.ends_with("[]")) continue;
    const bool wanted = child.presence == Presence::Always || (child.presence == Presence::Inspected) == inspected;
    if (node.contains(child.path.substr(path.empty() ? 0 : path.size() + 1)) != wanted) return false;
  }
  for (const auto& [key, value] : node.items()) {
    if (!fitsTable(value, path.empty() ? key : path + "." + key, inspected)) return false;
  }
  return true;
}

// The reply holds what the table says, one fact per catalogue entry, and
// only where the report reads it.
bool hasReplyShape(const Json& reply) {
  const bool inspected = reply.is_object() && !reply.contains("module_error");
  if (!reply.is_object() || !fitsTable(reply, "", inspected)) return false;
  if (!inspected) return true;
  const Json& local = reply["local_settings"];
  const Json& settings = reply["settings"];
  if (!(local["status"] == "loaded" || local["status"] == "failed" || local["status"] == "absent") ||
      (local["status"] == "failed") == local["error"].is_null() || settings.size() != kSettingsCatalogue.size()) {
    return false;
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const bool hasForm = kSettingsCatalogue[i].form != TextForm::Any;
    if (!settings[i].is_null() && settings[i]["form"].is_null() == hasForm) return false;
  }
  return true;
}

// ---- Judging what was loaded.

struct Warning {
  std::string code;
  std::string name;
  std::string message;
};

struct Row {
  const CatalogueEntry* entry;
  Json value;  // as the JSON document shows it
  std::string shown;
  Json kind;
  bool fromLocal;
  bool differs;
};

struct Report {
  Json facts;
  std::vector<Row> rows;
  std::vector<Warning> warnings;
};

// A warning's message: its text from the table, each {KEY} replaced.
std::string message(WarningCode code, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string text(factsOf(code).message);
  for (const auto& [key, value] : values) {
    const std::string marker = "{" + std::string(key) + "}";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t k = 0; k <= b.size(); ++k) row[k] = k;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t k = 1; k <= b.size(); ++k) {
      const std::size_t above = row[k];
      row[k] = std::min({row[k] + 1, row[k - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[k - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string unknownNameMessage(std::string_view name) {
  const CatalogueEntry* nearest = nullptr;
  std::size_t best = 0;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    const std::size_t distance = editDistance(name, entry.name);
    if (!nearest || distance < best) nearest = &entry, best = distance;
  }
  std::string suggestion;
  // Only a near miss is worth suggesting: a third of the longer name at most.
  if (nearest && best <= std::max<std::size_t>(2, std::max(name.size(), nearest->name.size()) / 3)) {
    suggestion = "; did you mean " + std::string(nearest->name) + "?";
  }
  return message(WarningCode::UnknownName, {{"NAME", std::string(name)}, {"suggestion", suggestion}});
}

// The failure's type and file as shown: Python's name for one of its own
// exceptions, and local_settings' path where it failed in its own file, are
// shown where the type and file themselves may be hidden.
Json failureType(const Json& error) {
  return error["builtin_type"].is_string() ? error["builtin_type"] : error["type"];
}

Json failureFile(const Json& local) {
  const Json& error = local["error"];
  return error["at_local_settings"] == true ? local["path"] : error["file"];
}

// "ValueError: bad value, /deploy/local_settings.py, line 3"
std::string failureText(const Json& local) {
  const Json& error = local["error"];
  std::string text = failureType(error).get<std::string>() + ": " + error["message"].get<std::string>();
  if (const Json file = failureFile(local); file.is_string()) text += ", " + file.get<std::string>();
  if (error["line"].is_number()) text += ", line " + std::to_string(error["line"].get<long long>());
  return text;
}

// What a secret's value is, without its text.
std::string secretShown(const Json& fact) {
  if (!fact["text_length"].is_number_integer()) return "(set, not text)";
  const auto length = fact["text_length"].get<long long>();
  return length == 0   ? "(empty)"
         : length == 1 ? "(set, 1 character)"
                       : "(set, " + std::to_string(length) + " characters)";
}

Report judge(Json facts) {
  Report report;
  report.facts = std::move(facts);
  const Json& local = report.facts["local_settings"];
  const Json& settings = report.facts["settings"];
  const auto warn = [&](WarningCode code, const std::string& name, std::string text) {
    report.warnings.push_back({std::string(factsOf(code).code), name, std::move(text)});
  };

  if (local["status"] == "failed") {
    warn(WarningCode::LoadFailed, "local_settings",
         message(WarningCode::LoadFailed, {{"failure", failureText(local)}}));
  }
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    const std::string name(kSettingsCatalogue[i].name);
    if (!kSettingsCatalogue[i].overridable && !settings[i].is_null() && settings[i]["defined"] == true) {
      warn(WarningCode::FixedName, name, message(WarningCode::FixedName, {{"NAME", name}}));
    }
  }
  for (const Json& item : local["names"]) {
    const std::string name = item["name"];
    if (item["plain"] == true) warn(WarningCode::UnknownName, name, unknownNameMessage(name));
  }

  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    const CatalogueEntry& entry = kSettingsCatalogue[i];
    const std::string name(entry.name);
    Row row{&entry, nullptr, "(not bound)", nullptr, false, true};
    if (const Json& fact = settings[i]; !fact.is_null()) {
      row.value = entry.secret ? Json(secretShown(fact)) : fact["value"];
      row.shown = entry.secret ? secretShown(fact) : fact["shown"].get<std::string>();
      row.kind = fact["kind"];
      row.fromLocal = entry.overridable && fact["bound"] == true;
      row.differs = fact["builtin"] == false;
      if (entry.overridable && fact["defined"] == true && fact["bound"] == false && local["status"] == "loaded") {
        warn(WarningCode::NotTaken, name, message(WarningCode::NotTaken, {{"NAME", name}}));
      }
      const std::string builtinKind(kindName(entry.builtin.kind));
      if (row.fromLocal && row.kind != builtinKind) {
        const std::string kind = row.kind == kSupplied ? fact["type"] : row.kind;
        warn(WarningCode::KindChanged, name,
             message(WarningCode::KindChanged, {{"NAME", name}, {"kind", kind}, {"builtin", builtinKind}}));
      }
      // A secret's form is checked only where a deployment set it: the built-in one is empty.
      const TextFormFacts& form = settings::factsOf(entry.form);
      if (entry.form != TextForm::Any && (row.fromLocal || !entry.secret) && fact["form"] == false) {
        report.warnings.push_back(
            {std::string(form.warningCode), name,
             message(WarningCode::Form, {{"NAME", name}, {"meaning", std::string(form.meaning)}})});
      }
    }
    report.rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < kSettingsCatalogue.size(); ++i) {
    if (settings[i].is_null() || !settings[i]["unknown"].is_string()) continue;
    const std::string name(kSettingsCatalogue[i].name);
    warn(WarningCode::SecretUnknown, name,
         message(WarningCode::SecretUnknown, {{"NAME", name}, {"why", settings[i]["unknown"].get<std::string>()}}));
  }
  return report;
}

// ---- Output. Every text from the deployment came printable from the probe.

std::string renderJson(const Report& report, const Launch& launch) {
  const Json& local = report.facts["local_settings"];
  Json document;
  document["python"] = {{"version", report.facts["python"]}, {"interpreter", printable(launch.interpreter)}};
  document["module"] = report.facts["module"];
  document["local_settings"] = {
      {"status", local["status"]}, {"path", local["path"]}, {"replaced_by", local["replaced_by"]}, {"error", nullptr}};
  if (const Json& error = local["error"]; !error.is_null()) {
    document["local_settings"]["error"] = {{"type", failureType(error)},
                                           {"message", error["message"]},
                                           {"file", failureFile(local)},
                                           {"line", error["line"]},
                                           {"chain", error["chain"]}};
  }
  document["settings"] = Json::array();
  for (const Row& row : report.rows) {
    document["settings"].push_back({{"name", row.entry->name},
                                    {"value", row.value},
                                    {"source", row.fromLocal ? "local_settings" : "built-in"},
                                    {"kind", row.kind},
                                    {"overridable", row.entry->overridable},
                                    {"description", row.entry->description}});
  }
  document["warnings"] = Json::array();
  for (const Warning& warning : report.warnings) {
    document["warnings"].push_back({{"code", warning.code}, {"name", warning.name}, {"message", warning.message}});
  }
  return document.dump(2, ' ', true) + "\n";
}

// A long text cut for the table, saying how long it was; --json keeps it whole.
std::string cut(const std::string& text, std::size_t most = 160) {
  std::size_t characters = 0, end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
    if (++characters == most + 1) end = i;
  }
  if (characters <= most) return text;
  return text.substr(0, end) + "... (" + std::to_string(characters) + " characters)";
}

std::string renderTable(const Report& report, const Launch& launch, const Options& options) {
  const Json& local = report.facts["local_settings"];
  const std::string status = local["status"];
  const Json& module = report.facts["module"];
  std::string out = "Python " + report.facts["python"].get<std::string>() + ": " + printable(launch.interpreter) +
                    "\nmodule: " + (module.is_string() ? module.get<std::string>() : "(no file)") + "\n";
  if (status == "loaded") {
    out += "local_settings: loaded from " + (local["path"].is_string() ? local["path"].get<std::string>() : "?");
    if (local["replaced_by"].is_string()) {
      out += " (it put a " + local["replaced_by"].get<std::string>() + " object in its place)";
    }
    out += "\n";
  } else if (status == "failed") {
    out += "local_settings: failed to load (" + cut(failureText(local)) +
           ")\n  so every overridable setting has its built-in value\n";
  } else {
    out += "local_settings: absent from the module search path; every setting has its built-in value\n";
  }

  std::vector<const Row*> shown;
  for (const Row& row : report.rows) {
    if (options.all || row.differs) shown.push_back(&row);
  }
  if (!shown.empty()) {
    char line[512];
    std::snprintf(line, sizeof line, "\n%-21s %-15s %s\n", "SETTING", "SOURCE", "VALUE");
    out += line;
    for (const Row* row : shown) {
      std::snprintf(line, sizeof line, "%-21.*s %-15s ", static_cast<int>(row->entry->name.size()),
                    row->entry->name.data(), row->fromLocal ? "local_settings" : "built-in");
      out += line + cut(row->shown) + "\n";
      if (options.describe) out += std::string(22, ' ') + std::string(row->entry->description) + "\n";
    }
  }
  if (!options.all) {
    const std::size_t rest = report.rows.size() - shown.size();
    out += (shown.empty() ? "\n" : "") + std::string(shown.empty() ? "All " : "") + std::to_string(rest) +
           (shown.empty() ? " settings have"
            : rest == 1   ? " other setting has"
                          : " other settings have") +
           " their built-in values (--all lists every setting).\n";
  }
  if (!report.warnings.empty()) {
    out +=
        "\n" + std::to_string(report.warnings.size()) + (report.warnings.size() == 1 ? " warning:\n" : " warnings:\n");
    for (const Warning& warning : report.warnings) {
      // A message holds a text from the deployment, and says more around it.
      out += "  " + warning.code + " " + cut(warning.name) + ": " + cut(warning.message, 400) + "\n";
    }
  }
  return out;
}

// A local_settings.py that changes nothing: each overridable setting
// commented out at its built-in value, the secrets empty.
std::string renderTemplate() {
  std::string out =
      "# local_settings.py: beside the settings module in the tool's folder. Each\n"
      "# setting a deployment may replace is below, commented out at its built-in\n"
      "# value; uncomment a line and change its value to replace that setting.\n";
  std::string fixed;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    const std::string name(entry.name);
    if (!entry.overridable) {
      fixed += (fixed.empty() ? "" : ", ") + name;
      continue;
    }
    out += "\n# " + name + " (" + std::string(kindName(entry.builtin.kind)) + (entry.secret ? ", secret" : "") +
           "): " + std::string(entry.description) + "\n";
    out += "# " + name + " = " + (entry.secret ? tools::pythonText("") : tools::pythonValue(entry.builtin)) + "\n";
  }
  out += "\n# Fixed: local_settings cannot change these.\n";
  std::string line = "#";
  for (std::size_t start = 0; start < fixed.size();) {
    const std::size_t comma = std::min(fixed.find(' ', start), fixed.size());
    const std::string word = fixed.substr(start, comma - start);
    if (line.size() + 1 + word.size() > 79) out += line + "\n", line = "#";
    line += " " + word;
    start = comma + 1;
  }
  return out + line + "\n";
}

// What was being done when the probe stopped; nullopt for no stage the probe has.
std::optional<std::string> during(const std::string& stage) {
  static constexpr std::pair<std::string_view, std::string_view> kStages[] = {
      {"", "before the probe started"},
      {"module", "while the settings module loaded"},
      {"load", "while local_settings loaded"},
      {"retry", "while local_settings loaded a second time, to learn why it had failed"},
      {"inspect", "while the loaded settings were inspected"},
      {"reply", "while the probe wrote its reply"},
  };
  for (const auto& [name, phrase] : kStages) {
    if (stage == name) return std::string(phrase);
  }
  return std::nullopt;
}

// The probe's reply, or why there is none (the module's own failure to load
// included).
std::variant<Json, Failure> replyOf(const ProbeEnd& end, const Options& options, const Launch& launch) {
  const std::optional<std::string> doing = during(end.stage);
  const std::string unreadable = "the probe's reply could not be read";
  const std::string ended = "the interpreter and everything it started were ended";
  switch (end.how) {
    case ProbeEnd::How::TimedOut: {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", options.timeout);
      return Failure{kTimedOut, "the inspection ran out of time (--timeout " + std::string(limit) +
                                    "): it was stopped " + doing.value_or("") + "; " + ended};
    }
    case ProbeEnd::How::Interrupted:
      return Failure{kInterrupted + end.signal,
                     "interrupted by " + signalName(end.signal) + " " + doing.value_or("") + "; " + ended};
    case ProbeEnd::How::Ended:
      if (!doing || end.garbled) return Failure{kNotInspected, unreadable};
      if (WIFSIGNALED(end.status)) {
        return Failure{kNotInspected,
                       "the interpreter was killed by " + signalName(WTERMSIG(end.status)) + " " + *doing};
      }
      return Failure{kNotInspected, "the interpreter ended with status " + std::to_string(WEXITSTATUS(end.status)) +
                                        " " + *doing + ", before it could report"};
    case ProbeEnd::How::Replied: break;
  }
  Json reply = Json::parse(end.reply, nullptr, false);
  if (!doing || end.garbled || reply.is_discarded() || !hasReplyShape(reply)) return Failure{kNotInspected, unreadable};
  if (reply.contains("module_error")) {
    const Json& error = reply["module_error"];
    return Failure{kNotInspected, "the module settings failed to load in Python " + reply["python"].get<std::string>() +
                                      " (" + printable(launch.interpreter) + "): " + error["type"].get<std::string>() +
                                      ": " + error["message"].get<std::string>()};
  }
  return reply;
}

std::string absolute(const std::string& dir) {
  char* resolved = realpath(dir.c_str(), nullptr);
  if (!resolved) return dir;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// What the report prints, and its exit status.
struct Shown {
  std::string out;
  int exit = kOk;
};

std::variant<Shown, Failure> inspect(int argc, char** argv) {
  auto parsed = parseOptions(argc, argv);
  if (const Failure* failure = std::get_if<Failure>(&parsed)) return *failure;
  Options& options = std::get<Options>(parsed);
  if (options.help) return Shown{std::string(kUsage) + "\n\n" + helpText()};
  if (options.version) return Shown{"settings-report " + std::string(kVersion) + "\n"};
  if (options.makeTemplate) return Shown{renderTemplate()};
  if (options.dirs.empty()) options.dirs.emplace_back(".");
  // A mistyped folder would otherwise read as "no local_settings".
  for (std::string& dir : options.dirs) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return usageError("not a folder: " + printable(dir));
    dir = absolute(dir);
  }
  auto chosen = chooseLaunch(options.python, options.dirs, argv[0], options.timeout);
  if (const Failure* failure = std::get_if<Failure>(&chosen)) return *failure;
  const Launch& launch = std::get<Launch>(chosen);

  auto ran = runProbe(launch.interpreter, kProbe, probeRequest(launch, options.dirs), options.timeout);
  if (const Failure* failure = std::get_if<Failure>(&ran)) return *failure;
  auto reply = replyOf(std::get<ProbeEnd>(ran), options, launch);
  if (const Failure* failure = std::get_if<Failure>(&reply)) return *failure;
  const Report report = judge(std::move(std::get<Json>(reply)));
  // JSON is written in ASCII, every other character escaped.
  return Shown{options.json ? renderJson(report, launch) : terminalSafe(renderTable(report, launch, options)),
               options.strict && !report.warnings.empty() ? kWarnings : kOk};
}

// The one place where the report says how it ended.
int run(int argc, char** argv) {
  std::variant<Shown, Failure> outcome;
  try {
    outcome = inspect(argc, argv);
  } catch (const std::exception& error) {
    outcome = Failure{kNotInspected, error.what()};
  }
  if (const Shown* shown = std::get_if<Shown>(&outcome)) {
    std::fwrite(shown->out.data(), 1, shown->out.size(), stdout);
    return shown->exit;
  }
  const Failure& failure = std::get<Failure>(outcome);
  const std::string usage = failure.exit == kUsageError ? std::string(kUsage) + "\n" : "";
  std::fprintf(stderr, "%ssettings-report: %s\n", usage.c_str(), terminalSafe(failure.message).c_str());
  if (failure.exit > kInterrupted) {
    std::fflush(stderr);
    signal(failure.exit - kInterrupted, SIG_DFL);
    raise(failure.exit - kInterrupted);
  }
  return failure.exit;
}

}  // namespace
}  // namespace settings::report

int main(int argc, char** argv) { return settings::report::run(argc, argv); }

/*
 * Builds the tool's output as strings and prints nothing itself. Both JSON documents are driven by
 * kDocumentFields: a renderer first gathers the values it makes itself in an object called own,
 * then documentObject walks the field table and fills each place either with a copy from the
 * probe's reply or with a value moved out of own. The text table is put together from a head, the
 * rows and the warnings, with long texts shortened by cut. The settings template needs no report,
 * since it is written from kSettingsCatalogue alone.
 */
#include "render.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol.h"
#include "python_source.h"
#include "terminal.h"

namespace settings::report {
namespace {

// JSON is written in ASCII, every other character escaped.
std::string dumped(const Json& document) { return document.dump(2, ' ', true) + "\n"; }

// Where a row's value came from, as both forms say it.
const char* sourceOf(const Row& row) {
  return row.fromLocal ? word(Words::Sources, "local_settings") : word(Words::Sources, "built-in");
}

// The fields in the document's object or list item at path (the whole
// document at ""), in the table's order.
template <typename Each>
void eachDocumentField(std::string_view path, bool inspected, Each each) {
  for (const Field& field : kDocumentFields) {
    // A path ending in "[]" describes the items of a list and has no key of its own, so it is
    // skipped here; copied() looks it up when it reaches the list.
    if (parentOf(field.path) == path && !field.path.ends_with("[]") && present(field, inspected)) each(field);
  }
}

// The document's copy of a node of the reply, field by field as the document
// has them.
Json copied(const Field& field, const Json& node, bool inspected) {
  // Null is returned before the type is looked at, so a missing object or list stays null in the
  // document instead of turning into an empty one, and the code below never indexes into null.
  if (node.is_null() || (field.type != FieldType::Object && field.type != FieldType::List)) return node;
  if (field.type == FieldType::List) {
    // The result is dereferenced unchecked, so a List field copied from the reply needs an entry
    // in kDocumentFields with the same path plus "[]".
    const Field& item = *findField(kDocumentFields, std::string(field.path) + "[]");
    Json items = Json::array();
    for (const Json& each : node) items.push_back(copied(item, each, inspected));
    return items;
  }
  Json object = Json::object();
  eachDocumentField(field.path, inspected, [&](const Field& inner) {
    // The value is read under the last key of from and written under the last key of path, so a
    // field may have another name in the document than in the reply.
    object[std::string(keyOf(inner.path))] = copied(inner, node[std::string(keyOf(inner.from))], inspected);
  });
  return object;
}

// The document's object at path: each field a copy of the reply's, or the
// report's own from own, which holds them by key.
Json documentObject(std::string_view path, const Json& reply, Json& own, bool inspected) {
  Json object = Json::object();
  eachDocumentField(path, inspected, [&](const Field& field) {
    const std::string name(keyOf(field.path));
    if (!field.from.empty()) {
      // The lookup is at the top level of the reply however deep path is, because the recursion
      // below passes the same reply on.
      object[name] = copied(field, reply[std::string(keyOf(field.from))], inspected);
    } else if (field.type == FieldType::Object) {
      object[name] = documentObject(field.path, reply, own[name], inspected);
    } else {
      // Moving empties own, so it serves for one document. A key the renderer did not put there
      // comes out as null, since indexing a non-const Json adds it.
      object[name] = std::move(own[name]);
    }
  });
  return object;
}

// A document without settings has no reply to copy from.
static_assert(std::none_of(std::begin(kDocumentFields), std::end(kDocumentFields),
                           [](const Field& field) {
                             // renderFailure passes a null reply with inspected false, and a field
                             // with a from would then be looked up in null. This stops the build
                             // instead.
                             return !field.from.empty() && there(kDocumentFields, field.path, false);
                           }),
              "no copy of the reply in a document without settings");

Json settingsDocument(const std::vector<Row>& rows) {
  Json settings = Json::array();
  for (const Row& row : rows) {
    // Json turns a brace list into an object when each element is a pair starting with a string,
    // so these pairs become the keys of one item.
    settings.push_back({{documentKey("settings[].name"), row.entry->name},
                        {documentKey("settings[].value"), row.value},
                        {documentKey("settings[].source"), sourceOf(row)},
                        {documentKey("settings[].kind"), row.kind},
                        {documentKey("settings[].overridable"), row.entry->overridable},
                        {documentKey("settings[].description"), row.entry->description}});
  }
  return settings;
}

Json warningsDocument(const std::vector<Warning>& warnings) {
  Json out = Json::array();
  for (const Warning& warning : warnings) {
    out.push_back({{documentKey("warnings[].code"), warning.code},
                   {documentKey("warnings[].name"), warning.name},
                   {documentKey("warnings[].message"), warning.message}});
  }
  return out;
}

// A long text cut for the table, saying how long it was; --json keeps it whole.
std::string cut(const std::string& text, std::size_t most = 160) {
  std::size_t characters = 0, end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
    // Marks the byte where the first character too many starts, but counts on for the total. With
    // 200 ASCII letters and most at 160, end is 160 and the text ends in "... (200 characters)";
    // with two-byte characters end would be 320, so no sequence is split.
    if (++characters == most + 1) end = i;
  }
  if (characters <= most) return text;
  return text.substr(0, end) + "... (" + std::to_string(characters) + " characters)";
}

std::string textOr(const Json& text, const std::string& otherwise) {
  return text.is_string() ? text.get<std::string>() : otherwise;
}

// What became of local_settings, a line for each status.
std::string loadedLine(const Json& local) {
  std::string out = "local_settings: loaded from " + textOr(local[key("local_settings.path")], "?");
  if (const Json& replacedBy = local[key("local_settings.replaced_by")]; replacedBy.is_string()) {
    out += " (it put a " + replacedBy.get<std::string>() + " object in its place)";
  }
  return out + "\n";
}

std::string failedLine(const Json& local) {
  return "local_settings: failed to load (" + cut(failureText(local)) +
         ")\n  so every overridable setting has its built-in value\n";
}

// The argument is unused but keeps the signature that StatusLine's function pointer needs.
std::string absentLine(const Json&) {
  return "local_settings: absent from the module search path; every setting has its built-in value\n";
}

struct StatusLine {
  const char* status;
  std::string (*line)(const Json& local);
};
constexpr StatusLine kStatusLines[] = {
    {word(Words::Statuses, "loaded"), loadedLine},
    {word(Words::Statuses, "failed"), failedLine},
    {word(Words::Statuses, "absent"), absentLine},
};
// Adding a status to kStatuses without a line above fails to compile, rather than leaving the
// table silent about it.
static_assert(std::size(kStatusLines) == std::size(kStatuses), "a line for each status");

// Which Python, which module, and what became of local_settings.
std::string tableHead(const Json& facts, const Launch& launch) {
  const Json& local = facts[key("local_settings")];
  const Json& status = local[key("local_settings.status")];
  // The version must be a string, as get throws on another type, while a module that is not a
  // string is shown as "(no file)".
  std::string out = "Python " + facts[key("python")].get<std::string>() + ": " + printable(launch.interpreter) +
                    "\nmodule: " + textOr(facts[key("module")], "(no file)") + "\n";
  // The reply's shape holds a status of the vocabulary, so one line matches.
  for (const StatusLine& each : kStatusLines) {
    if (status == each.status) out += each.line(local);
  }
  return out;
}

// The settings that differ from their built-in values (--all: every one).
std::string tableRows(const Report& report, const Options& options) {
  // These point into report.rows, which must stay unchanged while they are used.
  std::vector<const Row*> shown;
  for (const Row& row : report.rows) {
    if (options.all || row.differs) shown.push_back(&row);
  }
  std::string out;
  if (!shown.empty()) {
    char line[512];
    std::snprintf(line, sizeof line, "\n%-21s %-15s %s\n", "SETTING", "SOURCE", "VALUE");
    out += line;
    for (const Row* row : shown) {
      // The name is printed by its length, so it needs no terminating zero. One longer than 21
      // characters is not cut but pushes the columns after it to the right. The value is appended
      // outside the buffer, so its length is not bound by line.
      std::snprintf(line, sizeof line, "%-21.*s %-15s ", static_cast<int>(row->entry->name.size()),
                    row->entry->name.data(), sourceOf(*row));
      out += line + cut(row->shown) + "\n";
      // 22 spaces are the name column of 21 and the space after it, which puts the description
      // under SOURCE.
      if (options.describe) out += std::string(22, ' ') + std::string(row->entry->description) + "\n";
    }
  }
  if (!options.all) {
    // Without --all the rows left out are those that do not differ. Of 12 rows with 2 shown this
    // says "10 other settings have"; with none shown, "All 12 settings have", after a blank line
    // that the missing header would otherwise have given.
    const std::size_t rest = report.rows.size() - shown.size();
    out += (shown.empty() ? "\n" : "") + std::string(shown.empty() ? "All " : "") + std::to_string(rest) +
           (shown.empty() ? " settings have"
            : rest == 1   ? " other setting has"
                          : " other settings have") +
           " their built-in values (--all lists every setting).\n";
  }
  return out;
}

std::string tableWarnings(const std::vector<Warning>& warnings) {
  if (warnings.empty()) return "";
  std::string out = "\n" + std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning:\n" : " warnings:\n");
  for (const Warning& warning : warnings) {
    // A message holds a text from the deployment, and says more around it.
    out += "  " + warning.code + " " + cut(warning.name) + ": " + cut(warning.message, 400) + "\n";
  }
  return out;
}

// The fixed settings' names, as comment lines of up to 79 characters.
std::string commentedNames(const std::string& names) {
  std::string out, line = "#";
  for (std::size_t start = 0; start < names.size();) {
    // After the last name find gives npos, which min brings down to the end of the text; start
    // then passes the size and the loop ends.
    const std::size_t space = std::min(names.find(' ', start), names.size());
    const std::string word = names.substr(start, space - start);
    // The 1 is the space before the word: a line of 70 characters takes a word of 8 and is then 79
    // long, while a word of 9 starts a new line. The comma operator keeps both steps under the if.
    if (line.size() + 1 + word.size() > 79) out += line + "\n", line = "#";
    line += " " + word;
    start = space + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::string renderJson(const Report& report, const Launch& launch) {
  // The double braces around the interpreter make an object with one key; documentObject goes down
  // into it and adds the fields of python that come from the reply.
  Json own = {{documentKey("format"), kDocumentFormat},
              {documentKey("python"), {{documentKey("python.interpreter"), printable(launch.interpreter)}}},
              {documentKey("settings"), settingsDocument(report.rows)},
              {documentKey("warnings"), warningsDocument(report.warnings)}};
  return dumped(documentObject("", report.facts, own, true));
}

std::string renderTable(const Report& report, const Launch& launch, const Options& options) {
  return tableHead(report.facts, launch) + tableRows(report, options) + tableWarnings(report.warnings);
}

std::string renderFailure(const Failure& failure) {
  Json own = {{documentKey("format"), kDocumentFormat},
              {documentKey("failure"),
               {{documentKey("failure.exit"), failure.exit},
                {documentKey("failure.message"), terminalSafe(failure.message)}}}};
  return dumped(documentObject("", Json(), own, false));
}

std::string renderTemplate() {
  std::string out =
      "# local_settings.py: beside the settings module in the tool's folder. Each\n"
      "# setting a deployment may replace is below, commented out at its built-in\n"
      "# value; uncomment a line and change its value to replace that setting.\n";
  std::string fixed;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    const std::string name(entry.name);
    if (!entry.overridable) {
      // commentedNames breaks at spaces, so the comma stays with the name before it when a line
      // wraps.
      fixed += (fixed.empty() ? "" : ", ") + name;
      continue;
    }
    out += "\n# " + name + " (" + std::string(kindName(entry.builtin.kind)) + (entry.secret ? ", secret" : "") +
           "): " + std::string(entry.description) + "\n";
    // A secret is written as an empty text, so its built-in value does not end up in the template.
    out += "# " + name + " = " + (entry.secret ? tools::pythonText("") : tools::pythonValue(entry.builtin)) + "\n";
  }
  return out + "\n# Fixed: local_settings cannot change these.\n" + commentedNames(fixed);
}

}  // namespace settings::report

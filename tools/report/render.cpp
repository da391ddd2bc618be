/*
 * Turns results into finished strings and leaves the printing to the caller. For JSON, small
 * builders copy fields out of the probe's reply through key() and store them through
 * documentKey(), so a misspelt path on either side stops the build; dumped() then serialises the
 * whole. The table is three pieces joined in order: head, rows, warnings. The failure document and
 * the template need no report: one is made from a Failure alone, the other from the catalogue. No
 * function keeps state between calls, so they can be called in any order.
 */
#include "render.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "protocol.h"
#include "python_source.h"
#include "terminal.h"

namespace settings::report {
namespace {

// JSON is written in ASCII, every other character escaped.
std::string dumped(const Json& document) { return document.dump(2, ' ', true) + "\n"; }

// Needs a real error object: localDocument tests for null before calling. The chain starts as an
// explicit array, so an error without links still gives [] and not null.
Json errorDocument(const Json& error) {
  Json chain = Json::array();
  for (const Json& link : error[key("local_settings.error.chain")]) {
    chain.push_back(
        {{documentKey("local_settings.error.chain[].file"), link[key("local_settings.error.chain[].file")]},
         {documentKey("local_settings.error.chain[].line"), link[key("local_settings.error.chain[].line")]}});
  }
  return {{documentKey("local_settings.error.type"), error[key("local_settings.error.type")]},
          {documentKey("local_settings.error.message"), error[key("local_settings.error.message")]},
          {documentKey("local_settings.error.file"), error[key("local_settings.error.file")]},
          {documentKey("local_settings.error.line"), error[key("local_settings.error.line")]},
          {documentKey("local_settings.error.chain"), chain}};
}

Json localDocument(const Json& local) {
  const Json& error = local[key("local_settings.error")];
  // A null error stays in the document as an explicit null, so the key is present whether or not
  // the load failed.
  return {{documentKey("local_settings.status"), local[key("local_settings.status")]},
          {documentKey("local_settings.path"), local[key("local_settings.path")]},
          {documentKey("local_settings.replaced_by"), local[key("local_settings.replaced_by")]},
          {documentKey("local_settings.error"), error.is_null() ? Json() : errorDocument(error)}};
}

// Takes every row, whether or not it differs from its built-in value; the filtering by --all
// belongs to tableRows only. Each row's entry must point at a catalogue entry, since it is
// dereferenced unchecked.
Json settingsDocument(const std::vector<Row>& rows) {
  Json settings = Json::array();
  for (const Row& row : rows) {
    settings.push_back({{documentKey("settings[].name"), row.entry->name},
                        {documentKey("settings[].value"), row.value},
                        {documentKey("settings[].source"),
                         row.fromLocal ? word(Words::Sources, "local_settings") : word(Words::Sources, "built-in")},
                        {documentKey("settings[].kind"), row.kind},
                        {documentKey("settings[].overridable"), row.entry->overridable},
                        {documentKey("settings[].description"), row.entry->description}});
  }
  return settings;
}

// A long text cut for the table, saying how long it was; --json keeps it whole.
std::string cut(const std::string& text, std::size_t most = 160) {
  // Counts characters, not bytes, and notes the byte where the first surplus one starts, so a
  // multi-byte character is never split. The scan runs on to the end because the total is
  // reported: 200 ASCII characters with most = 160 give end = 160, then the first 160 and "...
  // (200 characters)".
  std::size_t characters = 0, end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
    if (++characters == most + 1) end = i;
  }
  if (characters <= most) return text;
  return text.substr(0, end) + "... (" + std::to_string(characters) + " characters)";
}

// For fields that may be null: calling get<std::string>() on a null would throw.
std::string textOr(const Json& text, const std::string& otherwise) {
  return text.is_string() ? text.get<std::string>() : otherwise;
}

// Which Python, which module, and what became of local_settings.
std::string tableHead(const Json& facts, const Launch& launch) {
  const Json& local = facts[key("local_settings")];
  const Json& status = local[key("local_settings.status")];
  std::string out = "Python " + facts[key("python")].get<std::string>() + ": " + printable(launch.interpreter) +
                    "\nmodule: " + textOr(facts[key("module")], "(no file)") + "\n";
  if (status == word(Words::Statuses, "loaded")) {
    out += "local_settings: loaded from " + textOr(local[key("local_settings.path")], "?");
    if (const Json& replacedBy = local[key("local_settings.replaced_by")]; replacedBy.is_string()) {
      out += " (it put a " + replacedBy.get<std::string>() + " object in its place)";
    }
    return out + "\n";
  }
  if (status == word(Words::Statuses, "failed")) {
    return out + "local_settings: failed to load (" + cut(failureText(local)) +
           ")\n  so every overridable setting has its built-in value\n";
  }
  // Reached for any status other than the two tested above, which by the vocabulary leaves
  // "absent".
  return out + "local_settings: absent from the module search path; every setting has its built-in value\n";
}

// The settings that differ from their built-in values (--all: every one).
std::string tableRows(const Report& report, const Options& options) {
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
      // Names are string views, so the precision passes their length and no terminating zero is
      // needed. Only the name and source columns go through the fixed buffer; the value is
      // appended as a string, so the buffer's size cannot truncate it.
      std::snprintf(line, sizeof line, "%-21.*s %-15s ", static_cast<int>(row->entry->name.size()),
                    row->entry->name.data(),
                    row->fromLocal ? word(Words::Sources, "local_settings") : word(Words::Sources, "built-in"));
      out += line + cut(row->shown) + "\n";
      // 22 spaces are the name column's 21 plus its separator, which puts the description under
      // SOURCE.
      if (options.describe) out += std::string(22, ' ') + std::string(row->entry->description) + "\n";
    }
  }
  if (!options.all) {
    // With 40 rows, none shown gives "All 40 settings have", one shown gives "39 other settings
    // have", and 39 shown give "1 other setting has".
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
    // The last word has no space after it, so find returns npos and min turns that into the end of
    // the text. Names arrive joined by ", ", so each comma stays with the name before it.
    const std::size_t space = std::min(names.find(' ', start), names.size());
    const std::string word = names.substr(start, space - start);
    // The 1 is the space before the word: a line of 70 takes a word of 8 (79) but not one of 9
    // (80). Both assignments belong to the if. A word too long for any line is not broken and
    // exceeds the limit.
    if (line.size() + 1 + word.size() > 79) out += line + "\n", line = "#";
    line += " " + word;
    start = space + 1;
  }
  return out + line + "\n";
}

}  // namespace

// Needs the reply of an inspected run: the lookups on the const facts cannot add a missing key, so
// module, local_settings and python must be there.
std::string renderJson(const Report& report, const Launch& launch) {
  const Json& facts = report.facts;
  Json document;
  document[documentKey("format")] = kDocumentFormat;
  document[documentKey("python")] = {{documentKey("python.version"), facts[key("python")]},
                                     {documentKey("python.interpreter"), printable(launch.interpreter)}};
  document[documentKey("module")] = facts[key("module")];
  document[documentKey("local_settings")] = localDocument(facts[key("local_settings")]);
  document[documentKey("settings")] = settingsDocument(report.rows);
  // A reference into the document, so the loop fills the array in place; without warnings it stays
  // [].
  Json& warnings = document[documentKey("warnings")] = Json::array();
  for (const Warning& warning : report.warnings) {
    warnings.push_back({{documentKey("warnings[].code"), warning.code},
                        {documentKey("warnings[].name"), warning.name},
                        {documentKey("warnings[].message"), warning.message}});
  }
  return dumped(document);
}

std::string renderTable(const Report& report, const Launch& launch, const Options& options) {
  return tableHead(report.facts, launch) + tableRows(report, options) + tableWarnings(report.warnings);
}

// Shares only the format number with the settings document, so a reader tells the two apart by the
// "failure" key.
std::string renderFailure(const Failure& failure) {
  Json document;
  document[documentKey("format")] = kDocumentFormat;
  document[documentKey("failure")] = {{documentKey("failure.exit"), failure.exit},
                                      {documentKey("failure.message"), terminalSafe(failure.message)}};
  return dumped(document);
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
      // Fixed names are only collected here, to be listed together after the last overridable
      // setting.
      fixed += (fixed.empty() ? "" : ", ") + name;
      continue;
    }
    out += "\n# " + name + " (" + std::string(kindName(entry.builtin.kind)) + (entry.secret ? ", secret" : "") +
           "): " + std::string(entry.description) + "\n";
    // A secret's built-in value is never written out. The description above and the assignment
    // here each get one "# ", so a description must be a single line or its remainder would become
    // live Python.
    out += "# " + name + " = " + (entry.secret ? tools::pythonText("") : tools::pythonValue(entry.builtin)) + "\n";
  }
  return out + "\n# Fixed: local_settings cannot change these.\n" + commentedNames(fixed);
}

}  // namespace settings::report

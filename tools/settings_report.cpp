// settings-report: shows a deployment what its settings are, where each came
// from, and what is wrong with its local_settings. The module itself keeps
// silent about a broken local_settings; this tool is where it speaks up.
//
// It loads the settings as the tool does, in the real interpreter with the
// real module (see report_probe.py), then judges what it found against the
// catalogue.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_config.h"
#include "settings/catalogue.h"

extern char** environ;

namespace settings::report {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUsage = "usage: settings-report [--json] [--strict] [--all] [--python VERSION] [DIR ...]";

// A printf format: run() fills the %s with the names of the secret catalogue entries, so a literal
// percent sign added here must be doubled.
constexpr const char* kHelp = R"(Shows what a deployment's settings are, where each came from, and what is
wrong with its local_settings.

  --json            print one JSON document instead of the table
  --strict          exit with 1 if there is any warning
  --all             list every setting, not only those that differ from the built-in value
  --python VERSION  inspect the module built for that Python (default 2.7)
  DIR ...           folders searched for local_settings first (default: the current folder)

The settings are loaded as the tool loads them: the real interpreter imports the
built module, which imports local_settings. That runs local_settings' code, as
the tool itself would; where it failed to load, it is imported once more to
learn why. The text of a secret setting (%s) is never shown.

Exit status: 0 when nothing is wrong (or only warnings, without --strict); 1 with
--strict and any warning; 2 for bad usage; 3 when the module itself fails to load.
)";

// These are the process's exit statuses and must agree with the list at the end of kHelp.
// kModuleFailed also covers an interpreter that cannot be started, a reply that is no JSON object
// and an exception caught in main().
enum Exit { kOk = 0, kWarnings = 1, kUsageError = 2, kModuleFailed = 3 };

struct Options {
  bool json = false;
  bool strict = false;
  bool all = false;
  std::string python = "2.7";
  std::vector<std::string> dirs;
};

// Gives nothing for an unknown argument that begins with a dash, which includes --python without a
// version at the end; run() then prints the usage. A lone "-" counts as a folder.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--python" && i + 1 < argc) {
      options.python = argv[++i];
    } else if (arg.starts_with("--python=")) {
      options.python = std::string(arg.substr(9));
    } else if (arg.starts_with("-") && arg != "-") {
      return std::nullopt;
    } else {
      options.dirs.emplace_back(arg);
    }
  }
  return options;
}

std::string absolute(const std::string& dir) {
  char resolved[4096];
  return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

// ---- Loading, in the interpreter.

struct Probe {
  // Set when the interpreter sent back a JSON object; otherwise empty, with the reason in failure.
  // Facts alone do not mean the module loaded: run() still looks for module_error in them.
  std::optional<Json> facts;
  std::string failure;
};

// Starts the interpreter with the probe, reads its whole reply through a pipe and waits for it to
// end. The catalogue's names, those that are secret and the folders travel as JSON arguments.
Probe runProbe(const BuiltPython& python, const std::vector<std::string>& dirs) {
  Json names = Json::array();
  Json secrets = Json::array();
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    names.push_back(entry.name);
    if (entry.secret) secrets.push_back(entry.name);
  }
  Json folders = Json::array();
  for (const std::string& dir : dirs) folders.push_back(absolute(dir));

  int channel[2];
  // Close-on-exec shuts both original pipe ends in the interpreter. The copy that dup2 makes on fd
  // 3 does not inherit the flag, so it stays open for the probe.
  if (pipe2(channel, O_CLOEXEC) != 0) return {std::nullopt, std::strerror(errno)};
  // The probe writes to fd 3; whatever local_settings prints goes nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
  // args holds bare pointers into these strings, so they must live until posix_spawn() returns.
  const std::string namesText = names.dump();
  const std::string secretsText = secrets.dump();
  const std::string foldersText = folders.dump();
  // -B keeps Python from writing bytecode files beside the modules it imports. The "3" must match
  // the dup2 target above.
  const char* args[] = {python.interpreter, "-B",  "-c", kProbe, "3", namesText.c_str(), secretsText.c_str(),
                        foldersText.c_str(), python.moduleDir, nullptr};
  pid_t child;
  const int spawned = posix_spawn(&child, python.interpreter, &actions, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end before reading: while it stays open, read() below would
  // never report the end of the reply.
  close(channel[1]);
  // posix_spawn() returns the error number itself, so strerror() gets that and not errno.
  if (spawned != 0) {
    close(channel[0]);
    return {std::nullopt, std::string("cannot run ") + python.interpreter + ": " + std::strerror(spawned)};
  }
  std::string output;
  char buffer[65536];
  // Reads to the end before waiting for the child. The other way round, a reply larger than the
  // pipe's buffer would block the probe in write() while this process blocked in waitpid().
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  // Reaps the child, trying again if a signal interrupts the wait. The status serves only the
  // failure message below: a complete reply counts however the interpreter ended.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Json facts = Json::parse(output, nullptr, false);
  if (facts.is_discarded() || !facts.is_object()) {
    return {std::nullopt, std::string(python.interpreter) + " ended (status " + std::to_string(status) +
                              ") before it could report: the module or local_settings stopped the interpreter"};
  }
  return {std::move(facts), ""};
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
  std::string kind;
  // Where the value came from; differs says whether it departs from the built-in one. The two are
  // independent: local_settings may set a name to its built-in value, which gives fromLocal
  // without differs.
  bool fromLocal;
  bool differs;
};

struct Report {
  Json facts;
  std::vector<Row> rows;
  std::vector<Warning> warnings;
  // Each secret setting's texts that must not be shown: (name, text).
  std::vector<std::pair<std::string, std::string>> secrets;
};

// Gives a built-in value the JSON form of a probed one, so that judge() can compare the two
// directly. The null at the end is for a kind outside the cases above.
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

// Levenshtein distance, ignoring the case of ASCII letters, in a single row of the usual table.
// "PORT" against "prt" starts as 0 1 2 3, becomes 1 0 1 2 after P, 2 1 1 2 after O, 3 2 1 2 after
// R and 4 3 2 1 after T: distance 1, for the extra O.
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

// Compares the name with the whole catalogue; on a tie the earlier entry stays. The limit for a
// suggestion never falls below 2: for a longer name of 8 letters it is 2, for one of 12 it is 4.
std::string unknownNameMessage(std::string_view name) {
  const CatalogueEntry* nearest = nullptr;
  std::size_t best = 0;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    const std::size_t distance = editDistance(name, entry.name);
    if (!nearest || distance < best) nearest = &entry, best = distance;
  }
  std::string message = std::string(name) + " is no setting and has no effect";
  // Only a near miss is worth suggesting: a third of the longer name at most.
  if (nearest && best <= std::max<std::size_t>(2, std::max(name.size(), nearest->name.size()) / 3)) {
    message += "; did you mean " + std::string(nearest->name) + "?";
  }
  return message;
}

// What the report shows of a secret setting: whether it is set, never its text.
std::string maskedSecret(const Json& fact, const std::string& text) {
  if (fact.value("kind", "") != "text") return "(set, not text)";
  if (text.empty()) return "(empty)";
  return "(set, " + std::to_string(text.size()) + " characters)";
}

// "ValueError: bad value, /deploy/local_settings.py, line 3"
std::string failureText(const Json& error) {
  std::string text = error.value("type", std::string("?")) + ": " + error.value("message", std::string());
  // The file and line may be missing or null and are then left out. One type test covers both
  // cases, since value() gives the null default for a missing key.
  if (error.value("file", Json()).is_string()) text += ", " + error["file"].get<std::string>();
  if (error.value("line", Json()).is_number()) text += ", line " + std::to_string(error["line"].get<int>());
  return text;
}

// Turns the probe's facts into rows and warnings without printing anything. Secret texts are
// gathered first; then come the warnings about the load and the names defined, then one row per
// setting in catalogue order, with the warnings about its value.
Report judge(Json facts) {
  Report report;
  report.facts = std::move(facts);
  // If the reply lacks this key, [] adds a null and value() on it throws, which main() reports.
  // Past this point the key exists, and the renderers rely on that when they use [] on a const
  // Report.
  const Json& local = report.facts["local_settings"];
  const std::string status = local.value("status", "absent");
  const Json defined = local.value("defined", Json::object());

  // A named copy, because items() only refers to the object it walks: before C++23, a temporary
  // from value() would be gone when the loop began. The same goes for literals.
  const Json secretTexts = report.facts.value("secrets", Json::object());
  for (const auto& [name, text] : secretTexts.items()) report.secrets.emplace_back(name, text);
  const Json literals = local.value("secret_literals", Json::object());
  for (const auto& [name, texts] : literals.items()) {
    for (const Json& text : texts) report.secrets.emplace_back(name, text);
  }

  if (status == "failed") {
    report.warnings.push_back({"load-failed", "local_settings",
                               "local_settings failed to load (" + failureText(local["error"]) +
                                   "); every overridable setting has its built-in value"});
  }
  for (const auto& [name, what] : defined.items()) {
    const CatalogueEntry* entry = findEntry(name);
    if (entry && !entry->overridable) {
      report.warnings.push_back({"fixed-name", name, name + " is fixed: local_settings cannot change it"});
    } else if (!entry && what.value("plain", false)) {
      report.warnings.push_back({"unknown-name", name, unknownNameMessage(name)});
    }
  }

  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    const std::string name(entry.name);
    const Json fact = report.facts["settings"].value(name, Json::object());
    Row row{&entry, nullptr, "", fact.value("kind", "supplied"), false, false};
    row.fromLocal = entry.overridable && defined.contains(name) && defined[name].value("bound", false);
    const std::string builtinKind(kindName(entry.builtin.kind));
    if (entry.builtin.kind == ValueKind::RecordType) {
      row.differs = !fact.value("own_class", false);
      row.value = fact.value("repr", "");
    } else {
      row.value = fact.contains("value") ? fact["value"] : Json(fact.value("repr", ""));
      // The kind is compared separately because JSON equality ignores some differences: 5 and 5.0
      // are equal there.
      row.differs = row.kind != builtinKind || row.value != builtinJson(entry.builtin);
    }
    row.shown = fact.value("repr", "");
    const std::string secretText = secretTexts.value(name, "");
    // Comes after the comparison, which works on what the probe sent: an empty secret, once masked
    // as "(empty)", would no longer equal an empty built-in text.
    if (entry.secret) row.value = row.shown = maskedSecret(fact, secretText);

    if (row.fromLocal && row.kind != builtinKind) {
      report.warnings.push_back({"kind-changed", name,
                                 name + " is " + (row.kind == "supplied" ? fact.value("type", "") : row.kind) +
                                     " in local_settings, but its built-in value is " + builtinKind});
    }
    // A secret's form is checked only where a deployment set it: the built-in one is empty.
    const TextFormFacts& form = factsOf(entry.form);
    // The order of the tests matters: the kind is known to be text before get<std::string>() runs,
    // which would throw on another type. A secret is matched by secretText, since row.value is
    // already its mask.
    if (entry.form != TextForm::Any && (row.fromLocal || !entry.secret) &&
        !(row.kind == "text" && form.matches(entry.secret ? secretText : row.value.get<std::string>()))) {
      report.warnings.push_back({std::string(form.warningCode), name, name + " is not " + std::string(form.meaning)});
    }
    report.rows.push_back(std::move(row));
  }
  return report;
}

// ---- Output. Every text leaves through redact(): no secret's text does.

std::string redact(std::string text, const std::vector<std::pair<std::string, std::string>>& secrets) {
  // Works on the finished output, so it also reaches error messages and the values of other
  // settings. A secret a"b is sought as written and as a\"b, the form it has inside a JSON string.
  for (const auto& [name, secret] : secrets) {
    const std::string hidden = "(" + name + ")";
    const std::string quoted = Json(secret).dump();
    // As written, and as JSON writes it.
    for (const std::string& form : {secret, quoted.substr(1, quoted.size() - 2)}) {
      // find() matches an empty text at every position, so without this an empty secret would have
      // its mask inserted without end.
      if (form.empty()) continue;
      // Past each replacement, so that a secret found in the mask itself ends too.
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + hidden.size())) {
        text.replace(at, form.size(), hidden);
      }
    }
  }
  return text;
}

std::string renderJson(const Report& report) {
  const Json& local = report.facts["local_settings"];
  Json document;
  document["local_settings"] = {{"status", local.value("status", "absent")},
                                {"path", local.contains("path") ? local["path"] : Json(nullptr)},
                                {"error", nullptr}};
  if (local.contains("error")) {
    const Json& error = local["error"];
    document["local_settings"]["error"] = {{"type", error.value("type", Json())},
                                           {"message", error.value("message", Json())},
                                           {"file", error.value("file", Json())},
                                           {"line", error.value("line", Json())}};
  }
  document["settings"] = Json::array();
  for (const Row& row : report.rows) {
    document["settings"].push_back({{"name", row.entry->name},
                                    {"value", row.value},
                                    {"source", row.fromLocal ? "local_settings" : "built-in"},
                                    {"kind", row.kind},
                                    {"overridable", row.entry->overridable}});
  }
  document["warnings"] = Json::array();
  for (const Warning& warning : report.warnings) {
    document["warnings"].push_back({{"code", warning.code}, {"name", warning.name}, {"message", warning.message}});
  }
  // Leaves non-ASCII text as it is and puts the replacement character for bytes that are no UTF-8,
  // where the default handler would throw.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string renderTable(const Report& report, bool all) {
  const Json& local = report.facts["local_settings"];
  const std::string status = local.value("status", "absent");
  std::string out = "Python " + report.facts.value("python", std::string("?")) + ", module " +
                    report.facts.value("module", std::string("?")) + "\n";
  if (status == "loaded") {
    out += "local_settings: loaded from " + local.value("path", std::string("?")) + "\n";
  } else if (status == "failed") {
    out += "local_settings: failed to load (" + failureText(local["error"]) +
           ")\n  so every overridable setting has its built-in value\n";
  } else {
    out += "local_settings: absent from the module search path; every setting has its built-in value\n";
  }

  std::vector<const Row*> shown;
  for (const Row& row : report.rows) {
    // Judged by value, not by source: a setting that local_settings sets to its built-in value is
    // left out unless --all is given.
    if (all || row.differs) shown.push_back(&row);
  }
  if (!shown.empty()) {
    char line[512];
    std::snprintf(line, sizeof line, "\n%-21s %-15s %s\n", "SETTING", "SOURCE", "VALUE");
    out += line;
    for (const Row* row : shown) {
      // The name is a string_view and need not end in a null, hence the explicit length. The value
      // is appended outside the buffer, so a long one is not cut at 512 bytes.
      std::snprintf(line, sizeof line, "%-21.*s %-15s ", static_cast<int>(row->entry->name.size()),
                    row->entry->name.data(), row->fromLocal ? "local_settings" : "built-in");
      out += line + row->shown + "\n";
    }
  }
  if (!all) {
    const std::size_t rest = report.rows.size() - shown.size();
    // With 12 rows and 3 shown this reads "9 other settings have"; with none shown, "All 12
    // settings have".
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
      out += "  " + warning.code + " " + warning.name + ": " + warning.message + "\n";
    }
  }
  return out;
}

// Goes from help and options to the choice of interpreter, the probe, the judgement and the
// output. A failure before the output goes to stderr and leaves stdout empty, so a script using
// --json finds no half-written document then.
int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::string secrets;
      for (const CatalogueEntry& entry : kSettingsCatalogue) {
        if (entry.secret) secrets += (secrets.empty() ? "" : ", ") + std::string(entry.name);
      }
      std::printf("%s\n\n", kUsage);
      std::printf(kHelp, secrets.c_str());
      return kOk;
    }
  }
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", kUsage);
    return kUsageError;
  }
  const BuiltPython* python = nullptr;
  std::string built;
  // Runs on after a match, since built collects the versions for the error message.
  for (const BuiltPython& candidate : kBuiltPythons) {
    if (options->python == candidate.version) python = &candidate;
    built += std::string(built.empty() ? "" : ", ") + candidate.version;
  }
  if (!python) {
    std::fprintf(stderr, "%s\nsettings-report: no module was built for Python %s (built: %s)\n", kUsage,
                 options->python.c_str(), built.c_str());
    return kUsageError;
  }
  if (options->dirs.empty()) options->dirs.emplace_back(".");

  Probe probe = runProbe(*python, options->dirs);
  if (!probe.facts) {
    std::fprintf(stderr, "settings-report: %s\n", probe.failure.c_str());
    return kModuleFailed;
  }
  if (probe.facts->contains("module_error")) {
    const Json& error = (*probe.facts)["module_error"];
    std::fprintf(stderr, "settings-report: the module settings failed to load in Python %s: %s: %s\n", python->version,
                 error.value("type", std::string("?")).c_str(), error.value("message", std::string()).c_str());
    return kModuleFailed;
  }
  const Report report = judge(std::move(*probe.facts));
  const std::string out =
      redact(options->json ? renderJson(report) : renderTable(report, options->all), report.secrets);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return options->strict && !report.warnings.empty() ? kWarnings : kOk;
}

}  // namespace
}  // namespace settings::report

int main(int argc, char** argv) {
  try {
    // JSON of an unexpected shape makes the library throw; the catch turns that, like any other
    // standard exception, into a message and exit status 3.
    return settings::report::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "settings-report: %s\n", error.what());
    return settings::report::kModuleFailed;
  }
}

#include "options.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "settings/catalogue.h"
#include "terminal.h"

namespace settings::report {

namespace {

constexpr std::string_view kProgram = "settings-report";

// The command line's forms, each as the parts that follow the program's
// name: the usage lines of a usage error and those of --help are made of them.
constexpr std::string_view kInspectForm[] = {"[--json]",           "[--strict]",
                                             "[--all]",            "[--describe]",
                                             "[--timeout SECONDS]", "[--python VERSION|PATH]",
                                             "[--]",               "[DIR ...]"};
constexpr std::string_view kOtherForm[] = {"--template | --version | --help"};
constexpr std::span<const std::string_view> kForms[] = {kInspectForm, kOtherForm};

// What follows the usage lines. Its headings "Options:" and "Exit status:",
// each over lines indented by two, are the ones help2man makes sections of.
constexpr std::string_view kHelpText = R"help(Shows what a deployment's settings are, where each came from, and what is
wrong with its local_settings.

Where a DIR holds a settings module (the tool's folder, as installed), the
report inspects that module in the Python it was built for, found through
pyenv or PATH, or in the interpreter --python PATH names. Otherwise the
installed report inspects the modules installed in its own folder, and the
report in a build tree a module that build made. It says which module and
interpreter it used.

The settings are loaded as the tool loads them: the interpreter imports the
module, which imports local_settings, so the report runs local_settings' code.
What it protects from that code (the operator's terminal and process, and the
text of SECRETS) and what it cannot: docs/report.md, in the source.

WARNINGS

The --json document holds "format": FORMAT, the version of its shape. Its
JSON Schema is share/settings-report/report_document.schema.json in the
folder the report is installed in (PREFIX for PREFIX/bin/settings-report;
generated/ in a build tree). Every exit that shows no settings (2, 3, 124, a
signal) writes {"format": FORMAT, "failure": {"exit": STATUS, "message":
TEXT}} there instead, TEXT being what the line on stderr says.

settings-report runs on POSIX systems.

Options:
  --json              print one JSON document instead of the table
  --strict            exit with 1 if there is any warning
  --all               list every setting, not only those that differ from the built-in value
  --describe          say under each setting listed what it is (--json always does)
  --timeout SECONDS   give up on the inspection after SECONDS (default 30),
                      asking --python PATH which Python it is included
  --python VERSION    inspect with that Python, such as 3.11 (default 2.7), or
  --python PATH       with the interpreter at PATH
  --template          print a local_settings.py to start a deployment from
  --version           print the version of settings-report
  -h, --help          print this help
  --                  end the options: each argument after it is a DIR
  DIR ...             folders searched for local_settings first (default: the current folder)

Exit status:
  0    nothing is wrong, or there are warnings and no --strict
  1    there is a warning, with --strict
  2    bad usage, or a --python that no module found is for
  3    the settings could not be inspected (the module failed to load, the
       interpreter ended before it could report, its reply was past one of
       the report's limits, memory ran out), or the output could not be
       written
  124  the inspection ran out of time
)help";

// `line` with each of `parts` after it, a space before each, and a new line,
// begun by `indent`, wherever a part would pass `width` columns.
std::string wrapped(std::string line, std::span<const std::string> parts, const std::string& indent,
                    std::size_t width) {
  std::string text;
  for (const std::string& part : parts) {
    if (line.size() + 1 + part.size() > width && line.size() > indent.size()) {
      text += line + "\n";
      line = indent + part;
    } else {
      line += " " + part;
    }
  }
  return text + line;
}

std::vector<std::string> partsOf(std::span<const std::string_view> form) { return {form.begin(), form.end()}; }

// The warning codes of the reply's table, as a sentence wrapped for the help.
std::string warningCodes() {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < kWarningCodes.size(); ++i) {
    words.push_back(std::string(kWarningCodes[i]) + (i + 1 < kWarningCodes.size() ? "," : "."));
  }
  return wrapped("Warnings, by code:", words, "", 78);
}

}  // namespace

std::string usageLines() {
  const std::string lead = "usage: ";
  const std::string indent(lead.size() + kProgram.size() + 1, ' ');  // under the first part
  std::string lines;
  for (const std::span<const std::string_view> form : kForms) {
    const std::string start = (lines.empty() ? lead : "\n" + std::string(lead.size(), ' ')) + std::string(kProgram);
    lines += wrapped(start, partsOf(form), indent, 88);
  }
  return lines;
}

// The help, with the usage lines in help2man's form (one line a form, the
// first after "Usage:", the others after "or:"), the secret settings' names
// and the warning codes from the reply's table.
std::string helpText() {
  std::string help;
  for (const std::span<const std::string_view> form : kForms) {
    help += wrapped((help.empty() ? "Usage: " : "  or:  ") + std::string(kProgram), partsOf(form), "", SIZE_MAX) +
            "\n";
  }
  std::string secrets;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (entry.secret) secrets += (secrets.empty() ? "" : ", ") + std::string(entry.name);
  }
  std::string text(kHelpText);
  text.replace(text.find("WARNINGS"), 8, warningCodes());
  text.replace(text.find("SECRETS"), 7, secrets.empty() ? "none today" : secrets);
  for (std::size_t at; (at = text.find("FORMAT")) != std::string::npos;) {
    text.replace(at, 6, std::to_string(kDocumentFormat));
  }
  return help + text;
}

namespace {

Failure usageError(const std::string& why) { return Failure{kUsageError, why}; }

std::optional<double> seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e6) return std::nullopt;
  return value;
}

}  // namespace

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

bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--json") return true;
  }
  return false;
}

}  // namespace settings::report

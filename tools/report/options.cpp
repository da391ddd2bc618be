#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol.h"
#include "settings/catalogue.h"
#include "terminal.h"

namespace settings::report {

namespace {

constexpr std::string_view kProgram = "settings-report";

// What an option sets in Options: nothing itself (--, DIR ...), a flag, a
// text, or a number of seconds.
using Sets = std::variant<std::monostate, bool Options::*, std::string Options::*, double Options::*>;

// What becomes of the arguments after an option: read on, left unread (the
// help and the version are all that is asked for), or each taken as a DIR.
enum class Rest { kRead, kIgnored, kOperands };

// An entry of the command line, as its usage form, its lines under
// "Options:" in --help, and the parse all read it.
struct Option {
  std::string_view name = {};       // as given; DIR ..., no option, stands for the arguments that name none
  std::string_view shortName = {};  // "-h", or none
  std::string_view value = {};      // the value's name, alternatives split by |; none for a flag
  std::string_view help = {};       // its lines in --help, split by new lines
  bool alone = false;               // a form of its own, not one of the inspection's
  Sets sets = {};
  Rest rest = Rest::kRead;
};

// In the order --help lists them and the inspection's form shows them; the
// entries that are a form of their own make the other form, in this order too.
constexpr Option kOptions[] = {
    {.name = "--json", .help = "print one JSON document instead of the table", .sets = &Options::json},
    {.name = "--strict", .help = "exit with 1 if there is any warning", .sets = &Options::strict},
    {.name = "--all",
     .help = "list every setting, not only those that differ from the built-in value",
     .sets = &Options::all},
    {.name = "--describe",
     .help = "say under each setting listed what it is (--json always does)",
     .sets = &Options::describe},
    {.name = "--timeout",
     .value = "SECONDS",
     .help = "give up on the inspection after SECONDS (default 30),\n"
             "asking --python PATH which Python it is included",
     .sets = &Options::timeout},
    {.name = "--python",
     .value = "VERSION|PATH",
     .help = "inspect with that Python, such as 3.11 (default 2.7) or\n"
             "3.11d (its debug build), or with the interpreter at PATH",
     .sets = &Options::python},
    {.name = "--template",
     .help = "print a local_settings.py to start a deployment from",
     .alone = true,
     .sets = &Options::makeTemplate},
    {.name = "--version",
     .help = "print the version of settings-report",
     .alone = true,
     .sets = &Options::version,
     .rest = Rest::kIgnored},
    {.name = "--help",
     .shortName = "-h",
     .help = "print this help",
     .alone = true,
     .sets = &Options::help,
     .rest = Rest::kIgnored},
    {.name = "--", .help = "end the options: each argument after it is a DIR", .rest = Rest::kOperands},
    {.name = "DIR ...", .help = "folders searched for local_settings first (default: the current folder)"},
};

constexpr bool takesValue(const Option& option) { return !option.value.empty(); }

// Each entry takes a value exactly where what it sets needs one, has a help
// line for each of the value's alternatives (each tags one of them), and sets
// nothing itself only where it is DIR ... or the end of the options.
constexpr bool wellFormed(const Option& option) {
  const bool needsValue = std::holds_alternative<std::string Options::*>(option.sets) ||
                          std::holds_alternative<double Options::*>(option.sets);
  const auto count = [](std::string_view text, char separator) {
    return text.empty() ? 0 : 1 + std::ranges::count(text, separator);
  };
  const bool operands = !option.name.starts_with('-') || option.rest == Rest::kOperands;
  return takesValue(option) == needsValue && count(option.value, '|') <= count(option.help, '\n') &&
         std::holds_alternative<std::monostate>(option.sets) == operands;
}
static_assert(std::ranges::all_of(kOptions, wellFormed));

// `text`'s parts between each `separator`; none for an empty text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  for (std::size_t end; (end = text.find(separator)) != std::string_view::npos; text.remove_prefix(end + 1)) {
    parts.push_back(text.substr(0, end));
  }
  parts.push_back(text);
  return parts;
}

std::string withValue(const Option& option, std::string_view value) {
  return std::string(option.name) + (value.empty() ? "" : " " + std::string(value));
}

// The command line's forms, each as the parts that follow the program's
// name: the inspection's (each of its options in brackets) and the one of
// the entries that stand alone. The usage lines of a usage error and those
// of --help are made of them.
std::vector<std::vector<std::string>> forms() {
  std::vector<std::string> inspect;
  std::string other;
  for (const Option& option : kOptions) {
    if (option.alone) {
      other += (other.empty() ? "" : " | ") + std::string(option.name);
    } else {
      inspect.push_back("[" + withValue(option, option.value) + "]");
    }
  }
  return {inspect, {other}};
}

// The list under "Options:", a line a help line. An entry's first line is
// tagged with its names, and with its value's first alternative; each
// further alternative tags the next line ("--python VERSION", then
// "--python PATH"); a line past them continues the one above.
std::string optionLines() {
  constexpr std::size_t kTagColumns = 20;  // help2man needs two spaces at least between a tag and its text
  std::string lines;
  for (const Option& option : kOptions) {
    const std::vector<std::string_view> values = split(option.value, '|');
    const std::vector<std::string_view> help = split(option.help, '\n');
    for (std::size_t i = 0; i < help.size(); ++i) {
      std::string tag;
      if (i == 0 || i < values.size()) {
        tag = (option.shortName.empty() ? "" : std::string(option.shortName) + ", ") +
              withValue(option, i < values.size() ? values[i] : "");
      }
      tag.resize(std::max(kTagColumns, tag.size() + 2), ' ');
      lines += "  " + tag + std::string(help[i]) + "\n";
    }
  }
  return lines;
}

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
OPTIONS
Exit status:
  0    nothing is wrong, or there are warnings and no --strict
  1    there is a warning, with --strict
  2    bad usage, or a --python that no module found is for
  3    the settings could not be inspected (the module failed to load, the
       interpreter ended before it could report, its reply was past one of
       the report's limits, memory ran out, the report could not be made
       undumpable), or the output could not be written
  124  the inspection ran out of time
  a signal  ended while it inspects by a signal whose default action ends a
       process: the report ends by that signal, once it has ended the probe
       and all it started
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
  for (const std::vector<std::string>& form : forms()) {
    const std::string start = (lines.empty() ? lead : "\n" + std::string(lead.size(), ' ')) + std::string(kProgram);
    lines += wrapped(start, form, indent, 88);
  }
  return lines;
}

// The help, with the usage lines in help2man's form (one line a form, the
// first after "Usage:", the others after "or:"), the options from their
// table, the secret settings' names and the warning codes from the reply's.
std::string helpText() {
  std::string help;
  for (const std::vector<std::string>& form : forms()) {
    help += wrapped((help.empty() ? "Usage: " : "  or:  ") + std::string(kProgram), form, "", SIZE_MAX) + "\n";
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
  text.replace(text.find("OPTIONS"), 7, optionLines());
  return help + text;
}

namespace {

Failure usageError(const std::string& why) { return Failure{kUsageError, why}; }

// Accepts a finite number above 0 and up to 1e6, and only if strtod consumes the whole text: "2.5"
// passes, "30s" stops at the s and is refused. The empty text needs its own test, since strtod
// then leaves end at the terminating NUL, as it does after a complete number. "inf", "nan" and an
// overflowing "1e999" fail isfinite.
std::optional<double> seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 1e6) return std::nullopt;
  return value;
}

// The entry an argument names, and its value where the argument gives it
// (--name=VALUE).
struct Named {
  const Option* option = nullptr;
  std::optional<std::string> value;
};

// DIR ... is named by no argument: it is what the arguments that name none are.
Named entryNamed(std::string_view arg) {
  for (const Option& option : kOptions) {
    if (!option.name.starts_with('-')) continue;
    if (arg == option.name || (!option.shortName.empty() && arg == option.shortName)) return {&option, {}};
    if (takesValue(option) && arg.starts_with(option.name) && arg.substr(option.name.size()).starts_with('=')) {
      return {&option, std::string(arg.substr(option.name.size() + 1))};
    }
  }
  return {};
}

Failure unknownOption(std::string_view arg) {
  return usageError("unknown option, or one without its value: " + printable(arg) +
                    (arg.starts_with("--") ? "" : " (a folder whose name starts with - goes after --)"));
}

// Sets in `options` what `option` sets, from `value` where it takes one.
Result<> apply(const Option& option, const std::string& value, Options& options) {
  if (const auto* flag = std::get_if<bool Options::*>(&option.sets)) {
    options.*(*flag) = true;
  } else if (const auto* text = std::get_if<std::string Options::*>(&option.sets)) {
    options.*(*text) = value;
  } else if (const auto* duration = std::get_if<double Options::*>(&option.sets)) {
    const std::optional<double> limit = seconds(value);
    if (!limit) {
      return usageError(std::string(option.name) + " takes a number of seconds above 0, not " + printable(value));
    }
    options.*(*duration) = *limit;
  }
  return {};
}

}  // namespace

Result<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    Named named = entryNamed(arg);
    if (!named.option) {
      if (arg.starts_with("-") && arg != "-") return unknownOption(arg);
      options.dirs.emplace_back(arg);
      continue;
    }
    // "--name VALUE": the next argument is the value, whatever it looks like.
    if (takesValue(*named.option) && !named.value) {
      if (i + 1 == argc) return unknownOption(arg);
      named.value = argv[++i];
    }
    const Result<> applied = apply(*named.option, named.value.value_or(""), options);
    if (const Failure* failure = std::get_if<Failure>(&applied)) return *failure;
    if (named.option->rest == Rest::kOperands) options.dirs.insert(options.dirs.end(), argv + i + 1, argv + argc);
    if (named.option->rest != Rest::kRead) break;
  }
  return options;
}

// Any argument before the options' end that names --json counts, even one the
// parse would read as a value: a line that forgot a value (--timeout --json)
// still asks for its failure as JSON.
bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const Option* option = entryNamed(argv[i]).option;
    if (option && option->rest == Rest::kOperands) break;
    if (option && option->sets == Sets(&Options::json)) return true;
  }
  return false;
}

}  // namespace settings::report

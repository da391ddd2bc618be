#include "options.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "protocol.h"
#include "settings/catalogue.h"
#include "terminal.h"

namespace settings::report {

const char* const kUsage =
    "usage: settings-report [--json] [--strict] [--all] [--describe] [--timeout SECONDS]\n"
    "                       [--python VERSION|PATH] [--] [DIR ...]\n"
    "       settings-report --template | --version | --help";

namespace {

constexpr std::string_view kHelpText = R"help(Shows what a deployment's settings are, where each came from, and what is
wrong with its local_settings.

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
adopts what leaves the probe's session, and says in a warning where it cannot
see what it adopted (without /proc); no time limit or Ctrl-C is defeated);
and the text of a secret setting (SECRETS), against disclosure by
an honest deployment (an error that quotes it, a value built from it, a
container or object that holds it, a failure before or after it is bound). A
text or number that holds it is shown hidden, saying that it contains the
secret; while the secret's text is not certain, every text that local_settings
made is shown hidden, and a warning says why. Code written to leak a secret is
not guarded against: it runs in the probe's own process and can do anything
the probe can. On Linux no other process of the operator's can open the
report's own descriptors (its terminal) through /proc: the report is
undumpable (and leaves no core file).

WARNINGS

Exit status: 0 when nothing is wrong (or only warnings, without --strict); 1
with --strict and any warning; 2 for bad usage, a --python that no module is
for among it; 3 when the settings could not be inspected (the module failed to
load, the interpreter ended before it could report, its reply was past one of
the report's limits, memory ran out) or the output could not be written; 124
when the inspection ran out of time. Ended while it inspects by a signal whose default
action ends a process (SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2,
SIGALRM, SIGPIPE, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGABRT, the
real-time signals: all but SIGKILL and those of a fault of its own), the
report first ends the probe and all it started, then ends by that signal. A
signal that was ignored when the report started (nohup, a shell's background
job) stays ignored.

The --json document holds "format": FORMAT, the version of its shape. Its
JSON Schema is share/settings-report/report_document.schema.json in the
folder the report is installed in (PREFIX for PREFIX/bin/settings-report;
generated/ in a build tree). Every exit that shows no settings (2, 3, 124, a
signal) writes {"format": FORMAT, "failure": {"exit": STATUS, "message":
TEXT}} there instead, TEXT being what the line on stderr says.

settings-report runs on POSIX systems.
)help";

}  // namespace

// The help, with the secret settings' names and the warning codes from the
// reply's table, wrapped.
std::string helpText() {
  std::string secrets;
  for (const CatalogueEntry& entry : kSettingsCatalogue) {
    if (entry.secret) secrets += (secrets.empty() ? "" : ", ") + std::string(entry.name);
  }
  const auto& codes = kWarningCodes;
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
  for (std::size_t at; (at = help.find("FORMAT")) != std::string::npos;) {
    help.replace(at, 6, std::to_string(kDocumentFormat));
  }
  return help;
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

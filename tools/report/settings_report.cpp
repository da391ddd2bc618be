// settings-report: shows a deployment what its settings are, where each came
// from, and what is wrong with its local_settings. The module itself keeps
// silent about a broken local_settings; this tool is where it speaks up.
//
// It loads the settings as the tool does, in the real interpreter with the
// real module (the probe, tools/report/probe/), then judges what it found
// against the catalogue. The probe's reply is the table in protocol.h,
// sealed at its one exit: every text printable, every one that may hold a
// secret's text hidden. This process never holds a secret's text.
//
// This file is the run: the options, the folders, the launch, the probe, the
// judging and the output, and the one place that says how the report ended.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>

#include "exchange.h"
#include "failure.h"
#include "judge.h"
#include "launch.h"
#include "options.h"
#include "render.h"
#include "report_config.h"
#include "request.h"
#include "run.h"
#include "terminal.h"

namespace settings::report {
namespace {

// What the report prints, and its exit status.
struct Shown {
  std::string out;
  int exit = kOk;
};

std::string absolute(const std::string& dir) {
  char* resolved = realpath(dir.c_str(), nullptr);
  if (!resolved) return dir;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// The folders to search, each one that is: a mistyped folder would otherwise
// read as "no local_settings".
std::variant<std::vector<std::string>, Failure> foldersOf(std::vector<std::string> dirs) {
  if (dirs.empty()) dirs.emplace_back(".");
  for (std::string& dir : dirs) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return Failure{kUsageError, "not a folder: " + printable(dir)};
    }
    dir = absolute(dir);
  }
  return dirs;
}

std::variant<Shown, Failure> inspect(const Options& options, const char* self) {
  auto folders = foldersOf(options.dirs);
  if (const Failure* failure = std::get_if<Failure>(&folders)) return *failure;
  const std::vector<std::string>& dirs = std::get<std::vector<std::string>>(folders);
  auto chosen = chooseLaunch(options.python, dirs, self, options.timeout);
  if (const Failure* failure = std::get_if<Failure>(&chosen)) return *failure;
  const Launch& launch = std::get<Launch>(chosen);

  auto ran = runProbe(launch.interpreter, kProbe, probeFolder(self), probeRequest(launch, dirs), options.timeout);
  if (const Failure* failure = std::get_if<Failure>(&ran)) return *failure;
  auto reply = replyOf(std::get<ProbeEnd>(ran), options.timeout, launch);
  if (const Failure* failure = std::get_if<Failure>(&reply)) return *failure;
  const Report report = judge(std::move(std::get<Json>(reply)));
  return Shown{options.json ? renderJson(report, launch) : terminalSafe(renderTable(report, launch, options)),
               options.strict && !report.warnings.empty() ? kWarnings : kOk};
}

std::variant<Shown, Failure> outcomeOf(const std::variant<Options, Failure>& parsed, const char* self) {
  if (const Failure* failure = std::get_if<Failure>(&parsed)) return *failure;
  const Options& options = std::get<Options>(parsed);
  if (options.help) return Shown{std::string(kUsage) + "\n\n" + helpText()};
  if (options.version) return Shown{"settings-report " + std::string(kVersion) + "\n"};
  if (options.makeTemplate) return Shown{renderTemplate()};
  return inspect(options, self);
}

// The one place where the report says how it ended: a failure as one line on
// stderr, and with --json as a document on stdout too; interrupted, it ends
// by the signal it got.
int run(int argc, char** argv) {
  const std::variant<Options, Failure> parsed = parseOptions(argc, argv);
  // A command line that cannot be read asks for --json where it names it.
  const Options* options = std::get_if<Options>(&parsed);
  const bool json = options ? options->json : asksForJson(argc, argv);
  std::variant<Shown, Failure> outcome;
  try {
    outcome = outcomeOf(parsed, argv[0]);
  } catch (const Json::exception&) {
    // No reply reaches the judging that it cannot read (hasReplyShape).
    outcome = Failure{kNotInspected, kUnreadable};
  } catch (const std::exception& error) {
    outcome = Failure{kNotInspected, error.what()};
  }
  if (const Shown* shown = std::get_if<Shown>(&outcome)) {
    std::fwrite(shown->out.data(), 1, shown->out.size(), stdout);
    return shown->exit;
  }
  const Failure& failure = std::get<Failure>(outcome);
  if (json) {
    const std::string document = renderFailure(failure);
    std::fwrite(document.data(), 1, document.size(), stdout);
    std::fflush(stdout);
  }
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

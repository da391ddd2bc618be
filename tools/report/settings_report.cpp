// settings-report: shows a deployment what its settings are, where each came
// from, and what is wrong with its local_settings. The module itself keeps
// silent about a broken local_settings; this tool is where it speaks up.
//
// It loads the settings as the tool does, in the real interpreter with the
// real module (the probe, tools/report/probe/), then judges what it found
// against the catalogue. What it protects while local_settings runs, and
// what it cannot, is written down in docs/report.md; the probe's reply is
// the table in protocol.h, sealed at the probe's one exit.
//
// This file is the run: the options, the folders, the launch, the probe, the
// judging and the output, and the one place that says how the report ended.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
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
Result<std::vector<std::string>> foldersOf(std::vector<std::string> dirs) {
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

Result<Shown> inspect(const Options& options, const char* self) {
  const Deadline deadline(options.timeout);  // the whole inspection's, the version question's run included
  auto folders = foldersOf(options.dirs);
  if (const Failure* failure = std::get_if<Failure>(&folders)) return *failure;
  const std::vector<std::string>& dirs = std::get<std::vector<std::string>>(folders);
  auto chosen = chooseLaunch(options.python, dirs, self, deadline);
  if (const Failure* failure = std::get_if<Failure>(&chosen)) return *failure;
  const Launch& launch = std::get<Launch>(chosen);

  auto ran = runInterpreter(launch.interpreter, kProbe, probeFolder(self), probeRequest(launch, dirs), deadline);
  if (const Failure* failure = std::get_if<Failure>(&ran)) return *failure;
  auto reply = replyOf(std::get<RunEnd>(ran), deadline, launch);
  if (const Failure* failure = std::get_if<Failure>(&reply)) return *failure;
  const Report report = judge(std::move(std::get<Json>(reply)));
  return Shown{options.json ? renderJson(report, launch) : terminalSafe(renderTable(report, launch, options)),
               options.strict && !report.warnings.empty() ? kWarnings : kOk};
}

Result<Shown> outcomeOf(const Result<Options>& parsed, const char* self) {
  if (const Failure* failure = std::get_if<Failure>(&parsed)) return *failure;
  const Options& options = std::get<Options>(parsed);
  if (options.help) return Shown{helpText()};
  if (options.version) return Shown{"settings-report " + std::string(kVersion) + "\n"};
  if (options.makeTemplate) return Shown{renderTemplate()};
  return inspect(options, self);
}

// Memory kept for the report's way out once an allocation fails: the
// destructors on that way (the probe's run ending what it started, a JSON
// text's) allocate too, and an exception they threw would abort the report.
constexpr std::size_t kReserveBytes = std::size_t{4} << 20;
char* gReserve = nullptr;

void onNoMemory() {
  delete[] gReserve;
  gReserve = nullptr;
  throw std::bad_alloc();
}

// The outcome, memory that runs out included: it ends the report as any
// failure to inspect does. Every other failure is a Failure where it is
// found; memory is the one the language reports by unwinding (from any
// allocation, in any container), so that what the run started is ended on
// the way out, and it becomes a Failure here.
Result<Shown> guardedOutcome(const Result<Options>& parsed, const char* self) {
  gReserve = new (std::nothrow) char[kReserveBytes];
  std::set_new_handler(onNoMemory);
  try {
    return outcomeOf(parsed, self);
  } catch (const std::bad_alloc&) {
    return Failure{kNotInspected, "out of memory"};
  } catch (const std::exception& error) {
    // No step throws anything else: this is a fault of the report's own, and
    // unwinding to here still ends what the run started.
    return Failure{kNotInspected, std::string("internal error: ") + error.what()};
  }
}

// Writes all of text to stdout and closes it. A write that failed (a full
// disk, a closed descriptor or pipe), which fclose alone may see, is a
// failure to report. SIGPIPE is ignored while it writes: a reader that went
// away is a failed write (EPIPE), not the report's end.
Result<> writeOut(const std::string& text) {
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool ignoring = sigaction(SIGPIPE, &ignore, &saved) == 0;
  errno = 0;
  const bool put = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const int failed = errno;
  const bool closed = std::fclose(stdout) == 0;
  const int error = put && closed ? 0 : put ? errno : failed ? failed : EIO;
  if (ignoring) sigaction(SIGPIPE, &saved, nullptr);
  if (error == 0) return {};
  return Failure{kNotInspected, std::string("cannot write the output: ") + std::strerror(error)};
}

// One line on stderr: false where it could not be written.
bool say(const std::string& prefix, const std::string& message) {
  const std::string line = prefix + "settings-report: " + terminalLine(message) + "\n";
  return std::fputs(line.c_str(), stderr) >= 0 && std::fflush(stderr) == 0;
}

// The exit status of a run that wrote `out`: a write that failed is said on
// stderr.
int shownExit(const Shown& shown, bool said) {
  const Result<> written = writeOut(shown.out);
  if (const Failure* failure = std::get_if<Failure>(&written)) {
    say("", failure->message);
    return failure->exit;
  }
  return said || shown.exit != kOk ? shown.exit : kNotInspected;
}

// Ends the report by the signal it got, now that it has said why.
[[noreturn]] void endBy(int signal) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  std::signal(signal, SIG_DFL);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::_Exit(kInterrupted + signal);  // where the signal, unblocked, did not end it
}

// The one place where the report says how it ended: a failure as one line on
// stderr, and with --json as a document on stdout too; interrupted, it ends
// by the signal it got. A warning line comes first where the report cannot
// vouch for what the deployment started.
int run(int argc, char** argv) {
  const Result<Options> parsed = parseOptions(argc, argv);
  // A command line that cannot be read asks for --json where it names it.
  const Options* options = std::get_if<Options>(&parsed);
  const bool json = options ? options->json : asksForJson(argc, argv);
  const Result<Shown> outcome = guardedOutcome(parsed, argv[0]);
  const bool said = uncovered().empty() || say("", "warning: " + uncovered());
  if (const Shown* shown = std::get_if<Shown>(&outcome)) return shownExit(*shown, said);
  const Failure& failure = std::get<Failure>(outcome);
  // The line on stderr first; the failure's own status stands where its
  // document cannot be written.
  say(failure.exit == kUsageError ? usageLines() + "\n" : "", failure.message);
  if (json) writeOut(renderFailure(failure));
  if (failure.exit > kInterrupted) endBy(failure.exit - kInterrupted);
  return failure.exit;
}

}  // namespace
}  // namespace settings::report

int main(int argc, char** argv) { return settings::report::run(argc, argv); }

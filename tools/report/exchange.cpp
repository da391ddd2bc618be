#include "exchange.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "protocol.h"
#include "shape.h"
#include "terminal.h"

namespace settings::report {
namespace {

// What a run's output says, read once from the front: its last stage, its
// reply's text, how many stage lines came before it, and whether anything
// else did. A last line without its newline was cut short, and is no line.
struct Lines {
  std::string_view stage;
  std::optional<std::string_view> reply;
  std::size_t stages = 0;
  bool garbled = false;
};

Lines linesOf(std::string_view output) {
  Lines lines;
  for (std::size_t from = 0, at; (at = output.find('\n', from)) != std::string_view::npos; from = at + 1) {
    const std::string_view line = output.substr(from, at - from);
    if (line.starts_with(kStageLine)) {
      lines.stage = line.substr(kStageLine.size());
      ++lines.stages;
    } else if (line.starts_with(kReplyLine)) {
      lines.reply = line.substr(kReplyLine.size());
      break;
    } else {
      lines.garbled = true;
    }
  }
  return lines;
}

// What was being done when the probe stopped; nullopt for no stage the probe has.
std::optional<std::string> during(std::string_view stage) {
  for (const Stage& known : kStages) {
    if (stage == known.name) return std::string(known.phrase);
  }
  return std::nullopt;
}

// How deep a JSON text's objects and lists go, and about how many values it
// holds (a comma or an opening bracket for each), by one pass over it: the
// parse would go as deep on the stack, and take memory by the value.
// Brackets and commas inside a text do not count.
struct Extent {
  std::size_t depth = 0;
  std::size_t values = 1;
};

Extent extentOf(std::string_view json) {
  Extent extent;
  std::size_t depth = 0;
  bool inText = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inText) {
      if (c == '\\') ++i;
      inText = c != '"';
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      extent.depth = std::max(extent.depth, ++depth);
      ++extent.values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',') {
      ++extent.values;
    }
  }
  return extent;
}

// A reply past one of the limits of protocol.h, `most` of `what`.
Failure overLimit(std::size_t most, const char* what) {
  return Failure{kNotInspected,
                 std::string(kUnreadable) + ": it is over the limit of " + std::to_string(most) + " " + what};
}

std::string timeoutText(double seconds) {
  char limit[32];
  // %g drops trailing zeros, so 60.0 reads as 60 and 2.5 stays 2.5.
  std::snprintf(limit, sizeof limit, "%g", seconds);
  return limit;
}

// Why a run that ended without an answer gave none.
Failure unanswered(const RunEnd& end, const Lines& lines, const std::optional<std::string>& doing) {
  if (!doing || lines.garbled) return Failure{kNotInspected, kUnreadable};
  if (WIFSIGNALED(end.status)) {
    return Failure{kNotInspected, "the interpreter was killed by " + signalName(WTERMSIG(end.status)) + " " + *doing};
  }
  return Failure{kNotInspected, "the interpreter ended with status " + std::to_string(WEXITSTATUS(end.status)) + " " +
                                    *doing + ", before it could report"};
}

}  // namespace

Failure outOfTime(const Deadline& deadline, const std::string& doing) {
  return Failure{kTimedOut, "the inspection ran out of time (--timeout " + timeoutText(deadline.seconds) +
                                "): it was stopped " + doing};
}

Result<std::string_view> answerOf(const RunEnd& end, const Deadline& deadline, const Errand& errand) {
  const Lines lines = linesOf(end.output);
  const std::optional<std::string> doing = errand.doing.empty() ? during(lines.stage) : errand.doing;
  const std::string ended = "the interpreter and everything it started were ended";
  switch (end.how) {
    case RunEnd::How::TimedOut: return outOfTime(deadline, doing.value_or("") + "; " + ended);
    case RunEnd::How::Interrupted:
      return Failure{kInterrupted + end.signal,
                     "interrupted by " + signalName(end.signal) + " " + doing.value_or("") + "; " + ended};
    case RunEnd::How::TooLong: return overLimit(kMostReplyBytes, "bytes");
    case RunEnd::How::Replied:
    case RunEnd::How::Ended: break;
  }
  if (lines.stages > kMostStageLines) return overLimit(kMostStageLines, "stage lines");
  if (lines.reply && !lines.garbled && doing) return *lines.reply;
  if (errand.unanswered) return *errand.unanswered;
  return unanswered(end, lines, doing);
}

Result<Json> replyOf(const RunEnd& end, const Deadline& deadline, const Launch& launch) {
  auto answer = answerOf(end, deadline, Errand{});
  if (const Failure* failure = std::get_if<Failure>(&answer)) return *failure;
  const std::string_view text = std::get<std::string_view>(answer);
  const Extent extent = extentOf(text);
  if (extent.depth > kMostReplyDepth) return overLimit(kMostReplyDepth, "objects and lists inside one another");
  if (extent.values > kMostReplyValues) return overLimit(kMostReplyValues, "values");
  Json reply = Json::parse(text.begin(), text.end(), nullptr, false);
  if (reply.is_discarded() || !hasReplyShape(reply)) return Failure{kNotInspected, kUnreadable};
  if (reply.contains(key("module_error"))) {
    // The probe sends these printable; a reply that local_settings forged may not be.
    const Json& error = reply[key("module_error")];
    return Failure{kNotInspected, "the module settings failed to load in Python " +
                                      terminalLine(reply[key("python")].get<std::string>()) + " (" +
                                      printable(launch.interpreter) +
                                      "): " + terminalLine(error[key("module_error.type")].get<std::string>()) + ": " +
                                      terminalLine(error[key("module_error.message")].get<std::string>())};
  }
  return reply;
}

}  // namespace settings::report

#include "exchange.h"

#include <sys/wait.h>

#include <cstdio>
#include <optional>

#include "protocol.h"
#include "shape.h"
#include "terminal.h"

namespace settings::report {
namespace {

// What was being done when the probe stopped; nullopt for no stage the probe has.
std::optional<std::string> during(const std::string& stage) {
  for (const Stage& known : kStages) {
    if (stage == known.name) return std::string(known.phrase);
  }
  return std::nullopt;
}

std::string timeoutText(double seconds) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", seconds);
  return limit;
}

// Why a probe that gave no reply gave none.
Failure noReply(const ProbeEnd& end, double timeoutSeconds) {
  const std::optional<std::string> doing = during(end.stage);
  const std::string ended = "the interpreter and everything it started were ended";
  switch (end.how) {
    case ProbeEnd::How::TimedOut:
      return Failure{kTimedOut, "the inspection ran out of time (--timeout " + timeoutText(timeoutSeconds) +
                                    "): it was stopped " + doing.value_or("") + "; " + ended};
    case ProbeEnd::How::Interrupted:
      return Failure{kInterrupted + end.signal,
                     "interrupted by " + signalName(end.signal) + " " + doing.value_or("") + "; " + ended};
    case ProbeEnd::How::Ended:
    case ProbeEnd::How::Replied: break;
  }
  if (!doing || end.garbled) return Failure{kNotInspected, kUnreadable};
  if (WIFSIGNALED(end.status)) {
    return Failure{kNotInspected, "the interpreter was killed by " + signalName(WTERMSIG(end.status)) + " " + *doing};
  }
  return Failure{kNotInspected, "the interpreter ended with status " + std::to_string(WEXITSTATUS(end.status)) + " " +
                                    *doing + ", before it could report"};
}

}  // namespace

std::variant<Json, Failure> replyOf(const ProbeEnd& end, double timeoutSeconds, const Launch& launch) {
  if (end.how != ProbeEnd::How::Replied || end.garbled || !during(end.stage)) return noReply(end, timeoutSeconds);
  Json reply = Json::parse(end.reply, nullptr, false);
  if (reply.is_discarded() || !hasReplyShape(reply)) return Failure{kNotInspected, kUnreadable};
  if (reply.contains(key("module_error"))) {
    const Json& error = reply[key("module_error")];
    return Failure{kNotInspected, "the module settings failed to load in Python " +
                                      reply[key("python")].get<std::string>() + " (" + printable(launch.interpreter) +
                                      "): " + error[key("module_error.type")].get<std::string>() + ": " +
                                      error[key("module_error.message")].get<std::string>()};
  }
  return reply;
}

}  // namespace settings::report

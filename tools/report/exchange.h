// What settings-report makes of how a run of an interpreter ended: its
// answer, or why there is none. Every run goes through answerOf: the probe's
// and the question of which Python an interpreter is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "failure.h"
#include "launch.h"
#include "run.h"
#include "shape.h"

namespace settings::report {

// Why a reply is no use: garbled, cut short, or not of the table's shape.
inline constexpr const char* kUnreadable = "the probe's reply could not be read";

// What a run was asked, for what its failure says.
struct Errand {
  // What it was doing, where its stage lines do not say ("" for the probe: they do).
  std::string doing;
  // The failure where it ended without an answer that can be read; nullopt:
  // the failure says how it ended.
  std::optional<Failure> unanswered;
};

// The failure of an inspection whose deadline passed: it was stopped
// `doing` ("while …").
Failure outOfTime(const Deadline& deadline, const std::string& doing);

// The text of the run's kReplyLine, or the failure: the deadline, a signal,
// a limit of protocol.h, or an interpreter that ended without replying.
Result<std::string_view> answerOf(const RunEnd& end, const Deadline& deadline, const Errand& errand);

// The probe's reply, or why there is none (the module's own failure to load
// included).
Result<Json> replyOf(const RunEnd& end, const Deadline& deadline, const Launch& launch);

}  // namespace settings::report

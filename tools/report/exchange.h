// What settings-report makes of how its probe's run ended: the reply, or why
// there is none.
#pragma once

#include <string>
#include <variant>

#include "failure.h"
#include "launch.h"
#include "run.h"
#include "shape.h"

namespace settings::report {

// Why a reply is no use: garbled, cut short, or not of the table's shape.
inline constexpr const char* kUnreadable = "the probe's reply could not be read";

// The probe's reply, or why there is none (the module's own failure to load
// included). timeoutSeconds is the limit it ran under, for the message.
std::variant<Json, Failure> replyOf(const ProbeEnd& end, double timeoutSeconds, const Launch& launch);

}  // namespace settings::report

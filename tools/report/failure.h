// How settings-report ends when it has no settings to show: an exit status
// and one line for stderr. A Failure is made where the failure is found,
// passed back as the Result of each step on the way, and printed in one
// place, by the report's run().
#pragma once

#include <string>
#include <variant>

namespace settings::report {

// The report's exit statuses. kInterrupted + N: the report got signal N, and
// ends by it once it has said why.
enum Exit { kOk = 0, kWarnings = 1, kUsageError = 2, kNotInspected = 3, kTimedOut = 124, kInterrupted = 128 };

struct Failure {
  int exit;             // an Exit, or kInterrupted + the signal
  std::string message;  // without the leading "settings-report: "
};

// What a step that can fail gives: its value, or the Failure it ended with.
// A step with no value of its own gives Result<> (std::monostate where it
// did its work).
template <typename T = std::monostate>
using Result = std::variant<T, Failure>;

}  // namespace settings::report

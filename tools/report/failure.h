// How settings-report ends when it has no settings to show: an exit status
// and one line for stderr. A Failure is made where the failure is found and
// printed in one place, by the report's run().
#pragma once

#include <string>

namespace settings::report {

// The report's exit statuses. kInterrupted + N: the report got signal N, and
// ends by it once it has said why.
enum Exit { kOk = 0, kWarnings = 1, kUsageError = 2, kNotInspected = 3, kTimedOut = 124, kInterrupted = 128 };

struct Failure {
  int exit;             // an Exit, or kInterrupted + the signal
  std::string message;  // without the leading "settings-report: "
};

}  // namespace settings::report

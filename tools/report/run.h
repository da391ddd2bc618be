// Runs settings-report's probe in an interpreter, in a session and process
// group of its own and under a time limit, and ends everything it started
// however the run ends: its group everywhere, and on Linux, where the report
// is a child subreaper, whatever left that group or session as well. POSIX
// calls, and Linux's where guarded.
#pragma once

#include <string>
#include <variant>

#include "failure.h"

namespace settings::report {

struct ProbeEnd {
  enum class How {
    Replied,      // the probe's reply is in `reply`
    Ended,        // the interpreter ended before replying: `status` is its wait status
    TimedOut,     // the time limit passed
    Interrupted,  // the report got `signal`, one whose default action ends it
  };
  How how = How::Ended;
  std::string reply;     // the reply's JSON text
  std::string stage;     // what the probe said it was doing last, if anything
  bool garbled = false;  // the probe wrote something that is neither a stage nor its reply
  int status = 0;
  int signal = 0;
};

// Runs `interpreter -B -c probe [argument]` (argument, where not empty, is
// the probe's sys.argv[1]), writes `request` to its fd 3 and reads its
// stages and reply from its fd 4 ("stage WHAT" lines, then "reply JSON").
// fd 3 stays open while the run lasts, so that the probe can end its group
// once the report is gone, even killed. On Linux the report is undumpable
// from then on. A Failure where it could not be run.
std::variant<ProbeEnd, Failure> runProbe(const std::string& interpreter, const char* probe, const std::string& argument,
                                         const std::string& request, double timeoutSeconds);

// "SIGSEGV", or "signal 42" for one without a name here.
std::string signalName(int signal);

}  // namespace settings::report

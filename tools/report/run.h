// Runs a script in an interpreter (settings-report's probe, or a question to
// the interpreter), in a session and process group of its own and under the
// inspection's deadline, and ends everything it started however the run
// ends: its group everywhere, and on Linux, where the system makes the
// report a child subreaper, whatever left that group or session as well. POSIX calls, and
// Linux's where guarded. What the run wrote is returned as bytes: what its
// lines mean is exchange.h's.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "failure.h"

namespace settings::report {

// The one time limit of an inspection, taken once: every run of it ends by then.
struct Deadline {
  using Clock = std::chrono::steady_clock;
  explicit Deadline(double seconds);
  Clock::time_point at;
  double seconds;  // as --timeout gave it, for the messages
};

struct RunEnd {
  enum class How {
    Replied,      // its kReplyLine came whole: `output` ends with it
    Ended,        // the interpreter ended: `status` is its wait status
    TimedOut,     // the deadline passed
    Interrupted,  // the report got `signal`, one whose default action ends it
    TooLong,      // it wrote more than kMostReplyBytes (protocol.h)
  };
  How how = How::Ended;
  std::string output;  // every byte it wrote to kReplyFd, up to kMostReplyBytes
  int status = 0;
  int signal = 0;
};

// Runs `interpreter -B -c script [argument]` (argument, where not empty, is
// the script's sys.argv[1]), writes `request` to its kRequestFd and
// reads what it writes to kReplyFd until its kReplyLine has come or it ends. The request's pipe stays
// open while the run lasts, so that the probe can end its group once the
// report is gone, even killed. On Linux the report is undumpable from then
// on. The report's signal mask is lifted for the run's waiting (the
// interpreter gets the mask the report was given); a signal the report was
// started with ignored stays ignored. A Failure where it could not be run.
Result<RunEnd> runInterpreter(const std::string& interpreter, const char* script, const std::string& argument,
                              const std::string& request, const Deadline& deadline);

// What the runs so far could not end, for a warning, where they could not
// end all that the interpreter started: on Linux, where the system would not
// make the report a subreaper, or where /proc was missing to see what it
// adopted. Empty where they covered it all.
const std::string& uncovered();

// "SIGSEGV", or "signal 42" for one without a name here.
std::string signalName(int signal);

}  // namespace settings::report

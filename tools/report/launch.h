// Which settings module settings-report inspects, and in which interpreter:
// the module in a deployment's folder (the tool's own, as installed) where
// there is one; else, for the report installed in a tool's folder, the
// modules installed there; else, for the report in the build tree, one that
// its build made, and for an installed report the one its interpreter
// imports from its own path.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "failure.h"
#include "run.h"

namespace settings::report {

struct Launch {
  std::string interpreter;
  // Where the module may come from: (Python version, folder) pairs, the
  // folder "" for the interpreter's own path. The probe takes the first for
  // its own version; where that is the path and the path has no module, a
  // later folder that holds one is what the path lacks.
  std::vector<std::pair<std::string, std::string>> modules;
};

// `python` is what --python gave ("" where it was not given): a version
// such as "3.11", or an interpreter's path, which is asked which Python it
// is (by the inspection's deadline) and then chosen for as its version would be;
// a version, or a module whose name says its Python, needs no question.
// `self` is how the report was run (argv[0]), for where it is installed.
Result<Launch> chooseLaunch(const std::string& python, std::vector<std::string> dirs, const char* self,
                            const Deadline& deadline);

// The folder that holds the probe's package: the build's for the report in
// the build tree; for an installed report, the one installed with it, at the
// path its install gives relative to the folder the program lies in
// (BINDIR/../DATADIR/settings-report), for the tool's install and pip's alike.
std::string probeFolder(const char* self);

}  // namespace settings::report

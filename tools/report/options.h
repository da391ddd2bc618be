// settings-report's command line: its options, and the help that says them.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "failure.h"

namespace settings::report {

// The usage lines printed before a usage error ("usage: settings-report ...",
// wrapped for a terminal).
std::string usageLines();

struct Options {
  bool help = false;
  bool version = false;
  bool json = false;
  bool strict = false;
  bool all = false;
  bool describe = false;
  bool makeTemplate = false;
  double timeout = 30;
  std::string python;
  std::vector<std::string> dirs;
};

// The options, or why they are wrong. --help and --version end them there.
Result<Options> parseOptions(int argc, char** argv);

// Whether the command line asks for --json, as far as it can be read: a
// usage error is written as a JSON document too.
bool asksForJson(int argc, char** argv);

// The help, as help2man reads it to make the man page: the usage lines
// ("Usage:", one a form), the description, "Options:" and "Exit status:".
std::string helpText();

}  // namespace settings::report

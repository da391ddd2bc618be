// Which settings module settings-report inspects, and in which interpreter:
// the module in a deployment's folder (the tool's own, as installed) where
// there is one, else one that this build made.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace settings::report {

struct Launch {
  std::string interpreter;
  // Where the module may come from: (Python version, folder) pairs. The
  // probe takes the first for its own version; "" stands for any version.
  std::vector<std::pair<std::string, std::string>> modules;
};

struct LaunchError {
  std::string message;
  bool usage;  // bad usage, rather than a machine that lacks what is needed
};

// `python` is what --python gave ("" where it was not given): a version
// such as "3.11", or an interpreter's path.
std::variant<Launch, LaunchError> chooseLaunch(const std::string& python, const std::vector<std::string>& dirs);

}  // namespace settings::report

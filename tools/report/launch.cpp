#include "launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "report_config.h"

namespace settings::report {
namespace {

struct ModuleFile {
  std::string version;  // "2.7", "3.11", or "3" where the file does not say which Python 3
  std::string name;
};

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A module's bytes, if it is a regular file of a module's size: a FIFO, a
// device or a link to one (anyone may leave such a name in a folder) is
// never read, so that it can neither block nor fill memory.
bool readModuleFile(const std::string& path, std::string& content) {
  constexpr off_t kMostBytes = 64 << 20;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat facts {};
  const bool regular = fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size <= kMostBytes;
  if (regular) {
    content.resize(static_cast<std::size_t>(facts.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    content.resize(done);
  }
  close(fd);
  return regular;
}

// The settings modules in dir. Its entry says which Python a module is for
// (initsettings: 2.7; PyInit_settings: 3), its suffix which Python 3.
std::vector<ModuleFile> modulesIn(const std::string& dir) {
  std::vector<ModuleFile> found;
  for (const std::string& name : entriesOf(dir)) {
    if (!(name.starts_with("settings.") || name == "settingsmodule.so") || !name.ends_with(".so")) continue;
    std::string content;
    if (!readModuleFile(dir + "/" + name, content)) continue;
    std::string version;
    if (content.find(std::string_view("PyInit_settings\0", 16)) != std::string::npos) {
      version = "3";
      constexpr std::string_view kTag = "settings.cpython-3";
      if (name.starts_with(kTag)) {
        const std::string minor =
            name.substr(kTag.size(), name.find_first_not_of("0123456789", kTag.size()) - kTag.size());
        if (!minor.empty()) version += "." + minor;
      }
    } else if (content.find(std::string_view("initsettings\0", 13)) != std::string::npos) {
      version = "2.7";
    } else {
      continue;
    }
    found.push_back({version, name});
  }
  return found;
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// "3.11.7" after "3.9.18": by number, part by part.
bool olderVersion(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  while (true) {
    long x = -1, y = -1;
    char dot;
    left >> x;
    right >> y;
    if (x != y || x < 0) return x < y;
    left >> dot;
    right >> dot;
  }
}

// pythonX.Y from pyenv's versions, else from PATH; "" if there is none.
std::string findInterpreter(const std::string& version) {
  const char* root = std::getenv("PYENV_ROOT");
  const char* home = std::getenv("HOME");
  const std::string pyenv = root ? root : home ? std::string(home) + "/.pyenv" : "";
  std::string newest;
  if (!pyenv.empty()) {
    for (const std::string& name : entriesOf(pyenv + "/versions")) {
      if ((name == version || name.starts_with(version + ".")) &&
          executable(pyenv + "/versions/" + name + "/bin/python" + version) &&
          (newest.empty() || olderVersion(newest, name))) {
        newest = name;
      }
    }
  }
  if (!newest.empty()) return pyenv + "/versions/" + newest + "/bin/python" + version;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/python" + version;
    if (executable(candidate)) return candidate;
  }
  return "";
}

std::string versionsOf(const std::vector<ModuleFile>& files) {
  std::string out;
  for (const ModuleFile& file : files) out += (out.empty() ? "" : ", ") + file.version;
  return out;
}

}  // namespace

std::variant<Launch, LaunchError> chooseLaunch(const std::string& python, const std::vector<std::string>& dirs) {
  const bool interpreterGiven = python.find('/') != std::string::npos;
  for (const std::string& dir : dirs) {
    const std::vector<ModuleFile> files = modulesIn(dir);
    if (files.empty()) continue;
    // The tool's folder: its module, and the interpreter that fits it.
    if (interpreterGiven) return Launch{python, {{"", dir}}};
    const auto fits = [&](const ModuleFile& file) {
      return python.empty() ? file.version == "2.7" || files.size() == 1
                            : file.version == python || (file.version == "3" && python.starts_with("3."));
    };
    const auto file = std::find_if(files.begin(), files.end(), fits);
    if (file == files.end()) {
      return LaunchError{dir + " holds the modules for Python " + versionsOf(files) +
                             (python.empty() ? ": choose one with --python" : ", none for Python " + python),
                         true};
    }
    const std::string version = file->version == "3" ? python : file->version;
    if (version.empty()) {
      return LaunchError{
          dir + "/" + file->name + " does not say which Python 3 it is for: give the interpreter with --python PATH",
          true};
    }
    const std::string interpreter = findInterpreter(version);
    if (interpreter.empty()) {
      return LaunchError{dir + " holds the module for Python " + version + ", but no python" + version +
                             " was found through pyenv or PATH: give it with --python PATH",
                         false};
    }
    return Launch{interpreter, {{version, dir}}};
  }
  // No module in the deployment's folders: those this build made.
  Launch launch;
  std::string built;
  for (const BuiltPython& candidate : kBuiltPythons) {
    built += std::string(built.empty() ? "" : ", ") + candidate.version;
    if (interpreterGiven || python == candidate.version || (python.empty() && launch.modules.empty())) {
      launch.modules.emplace_back(candidate.version, candidate.moduleDir);
      if (!interpreterGiven) launch.interpreter = candidate.interpreter;
    }
  }
  if (interpreterGiven) launch.interpreter = python;
  if (launch.modules.empty())
    return LaunchError{"no module was built for Python " + python + " (built: " + built + ")", true};
  return launch;
}

}  // namespace settings::report

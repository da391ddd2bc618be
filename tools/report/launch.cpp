#include "launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "exchange.h"
#include "protocol.h"
#include "report_modules.h"
#include "run.h"
#include "terminal.h"

namespace settings::report {
namespace {

struct ModuleFile {
  // The interpreter's label: "2.7", "3.11", "3.11d" for a debug build's, or
  // "3" where the file does not say which Python 3.
  std::string version;
  std::string name;
};

// A label's version without its ABI flags: "3.11" for "3.11d".
std::string_view versionPart(std::string_view label) {
  return label.substr(0, std::min(label.size(), label.find_first_not_of("0123456789.")));
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file named as a settings module, not yet read: `byName` is the Python
// its name says ("2.7" for settingsmodule.so, which only 2.7 looks for;
// "3.11" for settings.cpython-311-…; "" where only its entry can say).
struct Candidate {
  std::string name;
  std::string byName;
};

// The Python 3 a module's file name says, by its interpreter's label:
// "3.11" for settings.cpython-311-…, "3.11d" for a debug build's (its ABI
// flags: d for debug, t for free-threaded, but the m that 3.7 and older give
// every build); "" where the name does not say.
std::string labelByName(const std::string& name) {
  constexpr std::string_view kTag = "settings.cpython-3";
  if (!name.starts_with(kTag)) return "";
  const std::size_t flags = std::min(name.find_first_not_of("0123456789", kTag.size()), name.size());
  if (flags == kTag.size()) return "";
  const std::size_t platform = std::min(name.find('-', flags), name.size());
  std::string abi = name.substr(flags, platform - flags);
  std::erase(abi, 'm');
  return "3." + name.substr(kTag.size(), flags - kTag.size()) + abi;
}

// The most a module file may hold: a settings module is a few hundred kilobytes.
constexpr off_t kMostModuleBytes = 64 << 20;

// The settings module's files in dir, under the names an interpreter imports
// them by, chosen by name and size alone: a FIFO, a device, a link to one or a
// file past a module's size (anyone may leave such a name in a folder) is
// never read, so that it can neither block nor fill memory, and nothing is
// read yet.
std::vector<Candidate> candidatesIn(const std::string& dir) {
  std::vector<Candidate> found;
  for (const std::string& name : entriesOf(dir)) {
    if (!(name.starts_with("settings.") && name.ends_with(".so")) && name != "settingsmodule.so") continue;
    struct stat facts {};
    if (stat((dir + "/" + name).c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kMostModuleBytes) {
      continue;
    }
    found.push_back({name, name == "settingsmodule.so" ? "2.7" : labelByName(name)});
  }
  return found;
}

// Whether a module found by its name may be for `version`.
bool mayBeFor(const Candidate& candidate, const std::string& version) {
  return candidate.byName.empty() || candidate.byName == version;
}

// Which Python the module file at path is for by its entry (initsettings:
// 2.7; PyInit_settings: 3, its name saying which Python 3), nullopt where it
// is no module; read a piece at a time, the deadline looked at between
// pieces, so that no file keeps the report past it.
Result<std::optional<ModuleFile>> moduleOf(const std::string& dir, const Candidate& candidate,
                                           const Deadline& deadline) {
  constexpr std::string_view kEntries[] = {std::string_view("PyInit_settings\0", 16),
                                           std::string_view("initsettings\0", 13)};
  const int fd = open((dir + "/" + candidate.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat facts {};
  if (fd < 0) return std::nullopt;
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // The piece read, after the end of the one before that an entry's name may straddle.
  constexpr std::size_t kPiece = std::size_t{1} << 20, kKept = 16;
  std::string window;
  bool entries[2] = {false, false};
  for (off_t done = 0; done < kMostModuleBytes && !entries[0];) {
    if (Deadline::Clock::now() >= deadline.at) {
      close(fd);
      return outOfTime(deadline, "while reading " + printable(dir + "/" + candidate.name));
    }
    const std::size_t kept = std::min(window.size(), kKept);
    window.erase(0, window.size() - kept);
    window.resize(kept + kPiece);
    const ssize_t got = ::read(fd, window.data() + kept, kPiece);
    // Back to what was read before a read is tried again: an interrupted one
    // must keep the last piece's end, not the zeros the resize made.
    window.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
    for (std::size_t i = 0; i < std::size(kEntries); ++i) entries[i] |= window.find(kEntries[i]) != std::string::npos;
  }
  close(fd);
  if (entries[0]) return ModuleFile{candidate.byName.starts_with("3.") ? candidate.byName : "3", candidate.name};
  if (entries[1]) return ModuleFile{"2.7", candidate.name};
  return std::nullopt;
}

// The modules among candidates that `take` chooses, read in their order.
template <typename Take>
Result<std::vector<ModuleFile>> modulesOf(const std::string& dir, const std::vector<Candidate>& candidates,
                                          const Deadline& deadline, Take take) {
  std::vector<ModuleFile> found;
  for (const Candidate& candidate : candidates) {
    if (!take(candidate)) continue;
    auto read = moduleOf(dir, candidate, deadline);
    if (const Failure* failure = std::get_if<Failure>(&read)) return *failure;
    if (auto& module = std::get<std::optional<ModuleFile>>(read)) found.push_back(std::move(*module));
  }
  return found;
}

// Of modules all of one Python, a release build's and a debug or
// free-threaded build's (3.11 beside 3.11d), the release build's; else none.
const ModuleFile* releaseOfOnePython(const std::vector<ModuleFile>& files) {
  for (const ModuleFile& release : files) {
    const auto ofIt = [&](const ModuleFile& file) { return versionPart(file.version) == release.version; };
    if (versionPart(release.version) == release.version && std::all_of(files.begin(), files.end(), ofIt)) {
      return &release;
    }
  }
  return nullptr;
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The path of an executable found through PATH ("" for none).
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return "";
}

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
  return onPath("python" + version);
}

std::string versionsOf(const std::vector<ModuleFile>& files) {
  std::string out;
  for (const ModuleFile& file : files) out += (out.empty() ? "" : ", ") + file.version;
  return out;
}

// The module in dir that an inspection for `version` ("" where none was
// asked) takes: with a version, the first whose name and entry fit it;
// without, its Python 2.7 module, or its only one. Those whose names may fit
// are read first, the others only where none does, for what the failure
// says; nullopt where dir holds no module.
Result<std::optional<ModuleFile>> moduleIn(const std::string& dir, const std::string& version,
                                           const Deadline& deadline) {
  const std::vector<Candidate> candidates = candidatesIn(dir);
  const std::string wanted = version.empty() ? "2.7" : version;
  auto likely = modulesOf(dir, candidates, deadline, [&](const Candidate& file) { return mayBeFor(file, wanted); });
  if (const Failure* failure = std::get_if<Failure>(&likely)) return *failure;
  std::vector<ModuleFile> files = std::get<std::vector<ModuleFile>>(std::move(likely));
  for (const ModuleFile& file : files) {
    if (file.version == wanted || (file.version == "3" && wanted.starts_with("3."))) return file;
  }
  auto others = modulesOf(dir, candidates, deadline, [&](const Candidate& file) { return !mayBeFor(file, wanted); });
  if (const Failure* failure = std::get_if<Failure>(&others)) return *failure;
  for (ModuleFile& file : std::get<std::vector<ModuleFile>>(others)) files.push_back(std::move(file));
  if (files.empty()) return std::nullopt;
  // With no Python asked for and no 2.7 module: the only one, or the release
  // build's of one Python's.
  if (version.empty() && files.size() == 1) return files[0];
  if (const ModuleFile* release = version.empty() ? releaseOfOnePython(files) : nullptr) return *release;
  std::sort(files.begin(), files.end(), [](const ModuleFile& a, const ModuleFile& b) { return a.name < b.name; });
  return Failure{kUsageError,
                 printable(dir) + " holds the modules for Python " + versionsOf(files) +
                     (version.empty() ? ": choose one with --python" : ", none for Python " + printable(version))};
}

// The folder the running program lies in ("" where it cannot be known): from
// Linux's /proc, else from how it was run.
std::string programFolder(const char* self) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string here = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
  if (here.empty() && self && *self) {
    const std::string run = std::string_view(self).find('/') != std::string_view::npos ? self : onPath(self);
    if (char* resolved = realpath(run.c_str(), nullptr)) {
      here = resolved;
      std::free(resolved);
    }
  }
  here.erase(std::min(here.size(), here.find_last_of('/')));
  return here;
}

// `relative` (such as ../share/settings-report) taken from `folder`, each
// leading ".." a folder up, so that no path shown holds a bin/..
std::string below(std::string folder, std::string_view relative) {
  while (relative == ".." || relative.starts_with("../")) {
    folder.erase(std::min(folder.size(), folder.find_last_of('/')));
    relative.remove_prefix(std::min<std::size_t>(relative.size(), 3));
  }
  return relative.empty() ? folder : folder + "/" + std::string(relative);
}

// The prefix an installed report lies in (PREFIX for PREFIX/bin/settings-report;
// "" where it cannot be known, and for the report in the build tree).
std::string installPrefix(const char* self) {
#ifdef SETTINGS_REPORT_PREFIX
  const std::string program = programFolder(self);
  return program.empty() ? "" : below(program, SETTINGS_REPORT_PREFIX);
#else
  (void)self;
  return "";
#endif
}

// `name` in the installed report's own folder (a venv's bin, a distribution's
// /usr/bin), where it is a regular file that may be run; else "".
std::string besideReport(const std::string& name, const char* self) {
  if (kLink == Link::Build) return "";
  const std::string program = programFolder(self);
  const std::string candidate = program + "/" + name;
  struct stat facts {};
  const bool runnable = stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && executable(candidate);
  return !program.empty() && runnable ? candidate : "";
}

// The file name of the interpreter a Python was built for where it is
// pythonX.Y with ABI flags (python3.11d for a debug build's, whose module
// loads in no other); else pythonX.Y.
std::string programOf(const std::string& version) {
  const std::string plain = "python" + version;
  for (const BuiltVersion& built : kBuiltVersions) {
    if (version == built.version && std::string_view(built.program).starts_with(plain)) return built.program;
  }
  return plain;
}

// The interpreter of `version` beside an installed report, by its own name
// or as pythonX.Y; else "".
std::string besideFor(const std::string& version, const char* self) {
  const std::string beside = besideReport(programOf(version), self);
  return beside.empty() ? besideReport("python" + version, self) : beside;
}

// The interpreter of `version` beside an installed report, else through
// PATH by its own name where that is no pythonX.Y, else through pyenv or PATH.
std::string interpreterFor(const std::string& version, const char* self) {
  if (std::string beside = besideFor(version, self); !beside.empty()) return beside;
  const std::string program = programOf(version);
  return program != "python" + version ? onPath(program) : findInterpreter(version);
}

std::string builtVersions() {
  std::string out;
  for (const BuiltVersion& built : kBuiltVersions) out += (out.empty() ? "" : ", ") + std::string(built.version);
  return out;
}

// An installed report whose folders hold no module inspects the one its
// interpreter imports, found by the probe on that interpreter's own path
// (the folder ""): the interpreter given, else one of a Python the report
// was built for, beside it first (the Python it was installed with), else
// the first built for through pyenv or PATH. The wheel's report adds its
// prefix, where pip put the module, so that the probe can say what the path
// lacks where the module is not on it (pip install --target).
Result<Launch> throughPath(std::string version, std::string interpreter, const char* self) {
  if (version.empty()) {
    for (const BuiltVersion& built : kBuiltVersions) {
      if (!interpreter.empty()) break;
      interpreter = besideFor(built.version, self);
      if (!interpreter.empty()) version = built.version;
    }
    if (interpreter.empty() && std::size(kBuiltVersions) == 1) interpreter = besideReport("python", self);
    if (version.empty()) version = kBuiltVersions[0].version;
  }
  if (interpreter.empty()) interpreter = interpreterFor(version, self);
  if (interpreter.empty()) {
    return Failure{kNotInspected, "no python" + printable(version) +
                                      " was found beside the report, through pyenv or PATH (it is built for Python " +
                                      builtVersions() + "): give it with --python PATH"};
  }
  Launch launch{interpreter, {{version, ""}}};
  if (kLink == Link::Wheel) launch.modules.emplace_back(version, installPrefix(self));
  return launch;
}

// Whether `version` is one --python takes: "2.7", or "3." and a number, with
// the ABI flags of a debug (d) or free-threaded (t) build.
bool pythonVersion(std::string_view version) {
  const std::string_view flags = version.substr(versionPart(version).size());
  return version == "2.7" || (version.starts_with("3.") && versionPart(version).size() > 2 &&
                              versionPart(version).find('.', 2) == std::string_view::npos &&
                              (flags.empty() || flags == "d" || flags == "t" || flags == "td"));
}

// Which Python the interpreter at `path` is, by its label ("3.11", "3.11d"),
// or a Failure.
Result<std::string> versionOf(const std::string& path, const Deadline& deadline) {
  const std::string ask = "import os, sys\nos.write(" + std::to_string(kReplyFd) + ", ('" + std::string(kReplyLine) +
                          "%d.%d%s\\n' % (sys.version_info[:2] + (getattr(sys, 'abiflags', '').replace('m', ''),)))"
                          ".encode('ascii'))\n";
  const Failure silent{kUsageError,
                       printable(path) + " does not say which Python it is: --python takes a Python 2.7 or 3"};
  auto ran = runInterpreter(path, ask.c_str(), "", "", deadline);
  if (const Failure* failure = std::get_if<Failure>(&ran)) return *failure;
  auto answer = answerOf(std::get<RunEnd>(ran), deadline,
                         Errand{"while asking " + printable(path) + " which Python it is", silent});
  if (const Failure* failure = std::get_if<Failure>(&answer)) return *failure;
  const std::string_view version = std::get<std::string_view>(answer);
  if (!pythonVersion(version)) return silent;
  return std::string(version);
}

}  // namespace

std::string probeFolder(const char* self) {
  const std::string folder = SETTINGS_REPORT_PROBE;
  return folder.starts_with('/') ? folder : below(programFolder(self), folder);
}

Result<Launch> chooseLaunch(const std::string& python, std::vector<std::string> dirs, const char* self,
                            const Deadline& deadline) {
  // The version asked for, and the interpreter where --python named one.
  std::string version = python;
  std::string interpreter;
  if (python.find('/') != std::string::npos) {
    auto asked = versionOf(python, deadline);
    if (const Failure* failure = std::get_if<Failure>(&asked)) return *failure;
    version = std::get<std::string>(asked);
    interpreter = python;
  }
  // The tool's folder an installed report lies in, after the folders given.
  const std::string prefix = kLink == Link::Tool ? installPrefix(self) : "";
  if (!prefix.empty()) dirs.push_back(prefix);
  for (const std::string& dir : dirs) {
    auto found = moduleIn(dir, version, deadline);
    if (const Failure* failure = std::get_if<Failure>(&found)) return *failure;
    const std::optional<ModuleFile>& file = std::get<std::optional<ModuleFile>>(found);
    if (!file) continue;
    // The tool's folder: its module, and the interpreter that fits it.
    const std::string chosen = file->version == "3" ? version : file->version;
    if (chosen.empty()) {
      return Failure{kUsageError,
                     printable(dir + "/" + file->name) +
                         " does not say which Python 3 it is for: give the interpreter with --python PATH"};
    }
    if (interpreter.empty()) interpreter = interpreterFor(chosen, self);
    if (interpreter.empty()) {
      return Failure{kNotInspected, printable(dir) + " holds the module for Python " + printable(chosen) +
                                        ", but no python" + printable(chosen) +
                                        " was found through pyenv or PATH: give it with --python PATH"};
    }
    return Launch{interpreter, {{chosen, dir}}};
  }
  if (kLink != Link::Build) return throughPath(version, interpreter, self);
  // No module in the deployment's folders: one that this build made.
  std::string built;
  for (const BuiltPython& candidate : kBuiltPythons) {
    built += std::string(built.empty() ? "" : ", ") + candidate.version;
    if (version.empty() || version == candidate.version) {
      return Launch{interpreter.empty() ? candidate.interpreter : interpreter,
                    {{candidate.version, candidate.moduleDir}}};
    }
  }
  return Failure{kUsageError, "no module was built for Python " + printable(version) + " (built: " + built + ")"};
}

}  // namespace settings::report

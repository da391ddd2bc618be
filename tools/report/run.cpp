#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "protocol.h"
#include "terminal.h"

extern char** environ;

namespace settings::report {
namespace {

class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are 10 or higher and close on exec: neither can be one
// of the probe's fds 0 to 4 that the spawn sets up, nor leak into it.
Result<> makePipe(Fd& read, Fd& write) {
  int ends[2];
  if (pipe(ends) == 0) {
    read.reset(fcntl(ends[0], F_DUPFD_CLOEXEC, 10));
    write.reset(fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    if (read.get() >= 0 && write.get() >= 0) return {};
    errno = error;
  }
  return Failure{kNotInspected, std::string("cannot make a pipe to the interpreter: ") + std::strerror(errno)};
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether the system made the report a child subreaper (Linux's
// PR_SET_CHILD_SUBREAPER; qemu-user, an old kernel or a sandbox may refuse),
// and what the runs could not end, once one of them found it out.
[[maybe_unused]] bool gSubreaper = false;  // read on Linux alone
std::string gUncovered;

// The self-pipe: the handler writes each signal's number to it, and the wait
// for the probe polls it beside the probe's own pipes.
int gWakeUp = -1;

extern "C" void onSignal(int signal, siginfo_t* info, void*) {
  // A write to the probe's request pipe after the probe has closed it raises
  // SIGPIPE in the report itself: the write fails with EPIPE, and that is all.
  if (signal == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(gWakeUp, &number, 1);
  errno = saved;
}

// Every signal whose default action ends the process, but the faults of the
// report's own (a handler that returns would run the fault again) and
// SIGKILL: each ends the probe and all it started first. SIGCHLD says the
// probe may have ended.
constexpr int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

std::vector<int> caughtSignals() {
  std::vector<int> caught(std::begin(kEnding), std::end(kEnding));
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) caught.push_back(signal);
#endif
  caught.push_back(SIGCHLD);
  return caught;
}

// Catches the signals above for as long as it lives, and lets them and
// SIGCHLD through the signal mask the report was started with. A signal
// ignored from the start (nohup, a shell's background job) stays ignored:
// the caller chose that. SIGCHLD is caught whatever it was, or the probe's
// end could not be waited for.
class CaughtSignals {
 public:
  explicit CaughtSignals(int wakeUp) {
    gWakeUp = wakeUp;
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigset_t lifted;
    sigemptyset(&lifted);
    for (const int signal : caughtSignals()) {
      struct sigaction saved {};
      if (sigaction(signal, nullptr, &saved) != 0) continue;
      if (signal != SIGCHLD && !(saved.sa_flags & SA_SIGINFO) && saved.sa_handler == SIG_IGN) continue;
      if (sigaction(signal, &action, nullptr) != 0) continue;
      caught_.emplace_back(signal, saved);
      sigaddset(&lifted, signal);
    }
    sigprocmask(SIG_UNBLOCK, &lifted, &mask_);
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;
  ~CaughtSignals() {
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    for (const auto& [signal, saved] : caught_) sigaction(signal, &saved, nullptr);
    gWakeUp = -1;
  }

  // The mask the report was started with, for the interpreter.
  const sigset_t& startMask() const { return mask_; }

 private:
  std::vector<std::pair<int, struct sigaction>> caught_;
  sigset_t mask_;
};

// Whether the report has any child, alive or ended, without reaping one:
// where it has none, no listing of /proc (a read of every process's stat,
// the most of the report's own time) is needed to find them.
bool hasChildren() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

#ifdef __linux__
// A process as /proc/PID/stat says: its id, its parent's and its state.
struct ProcessFacts {
  pid_t pid;
  pid_t parent;
  char state;
};

// Every process /proc lists (nullopt without /proc, or where something else
// is mounted there). A process may end while it is read.
std::optional<std::vector<ProcessFacts>> processes() {
  if (access("/proc/self/stat", R_OK) != 0) return std::nullopt;
  DIR* listing = opendir("/proc");
  if (!listing) return std::nullopt;
  std::vector<ProcessFacts> found;
  while (const dirent* entry = readdir(listing)) {
    const long pid = std::atol(entry->d_name);
    if (pid <= 0) continue;
    // "PID (NAME) STATE PPID ...": a NAME of up to 15 bytes, which may hold
    // spaces and parentheses.
    const int fd = open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char line[256];
    const ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0) continue;
    line[got] = '\0';
    const char* name = std::strrchr(line, ')');
    char state = 0;
    long parent = 0;
    if (name && std::sscanf(name + 1, " %c %ld", &state, &parent) == 2) {
      found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), state});
    }
  }
  closedir(listing);
  return found;
}

// The report's children, as /proc lists them: the probe, and what the
// report adopted as a subreaper.
std::optional<std::vector<pid_t>> childrenOfReport() {
  std::vector<pid_t> children;
  if (!hasChildren()) return children;
  const std::optional<std::vector<ProcessFacts>> all = processes();
  if (!all) return std::nullopt;
  for (const ProcessFacts& process : *all) {
    if (process.parent == getpid()) children.push_back(process.pid);
  }
  return children;
}

// Every process below the report but those below `foreign` (and those
// themselves), each with its state: what the report's runs started and
// adopted, however deep.
std::optional<std::vector<ProcessFacts>> descendants(const std::vector<pid_t>& foreign) {
  std::optional<std::vector<ProcessFacts>> all = processes();
  if (!all) return std::nullopt;
  std::vector<ProcessFacts> below;
  std::vector<pid_t> parents{getpid()};
  // Level by level: each pass takes the children of the last.
  while (!parents.empty()) {
    std::sort(parents.begin(), parents.end());
    std::vector<pid_t> next;
    for (const ProcessFacts& process : *all) {
      if (!std::binary_search(parents.begin(), parents.end(), process.parent)) continue;
      if (process.parent == getpid() && std::find(foreign.begin(), foreign.end(), process.pid) != foreign.end()) {
        continue;
      }
      below.push_back(process);
      next.push_back(process.pid);
    }
    parents = std::move(next);
  }
  return below;
}
#endif

// How long stopping what a run started may take, once the run is over and
// the report has listed it; how long after that the report goes on killing
// what it finds, before it gives up with a warning (a loaded machine makes
// each listing of /proc slow); and how long what was killed has then to end
// (a loaded machine may make it wait to be run).
constexpr auto kEndingTime = std::chrono::milliseconds(500);
constexpr auto kKillingTime = std::chrono::milliseconds(1500);
constexpr auto kDyingTime = std::chrono::milliseconds(200);

// Everything the probe started, ended and reaped however the run ends. The
// probe's process group is killed; on Linux the report is a subreaper
// where the system lets it be one, so that a process that left that group (setpgrp) or the probe's session
// (setsid, a double fork) comes to the report once the process that started
// it has ended, and is killed in turn, all of them stopped before any is
// killed, so that ending them converges however fast they fork. Until
// it is reaped, the probe keeps its id (the group's) from being given to
// another process. The wake-up pipe is read all the while: a signal that
// ends the report is kept for the run's end (signal()).
class ProbeGroup {
 public:
  // `foreign`: the children the report had before it ran any probe (a shell
  // that started them may have become the report by exec): never killed.
  ProbeGroup(pid_t probe, const std::vector<pid_t>& foreign, int wakeUp)
      : probe_(probe), foreign_(foreign), wakeUp_(wakeUp) {}
  ProbeGroup(const ProbeGroup&) = delete;
  ProbeGroup& operator=(const ProbeGroup&) = delete;
  ~ProbeGroup() { end(); }

  // Reaps the adopted processes that have ended, so that none is left a
  // zombie while the probe runs: true once the probe itself has ended (it
  // is left unreaped, for end()).
  bool probeHasEnded() {
    while (true) {
      siginfo_t info{};
      if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return false;
      if (info.si_pid == probe_) return true;
      while (waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Kills and reaps what is left: the probe's wait status. The probe itself
  // is signalled by its id as well, should it have got out of its group
  // somehow: the wait below must end.
  int end() {
    if (probe_ > 0) {
      killpg(probe_, SIGKILL);
      kill(probe_, SIGKILL);
      while (waitpid(probe_, &status_, 0) < 0 && errno == EINTR) {
      }
      const pid_t group = probe_;
      probe_ = -1;
      reapGroup(group);
      endAdopted();
      pause(0);
    }
    return status_;
  }

  // The signal that came while the run's processes were being ended, one
  // that ends the report; 0 for none.
  int signal() const { return signal_; }

 private:
  // Reaps the group's other members that are the report's children (the
  // probe's watcher, adopted once its parent ended), killed with the probe
  // and ending in a moment, so that /proc is listed only for what left the
  // group. The group's id stays taken while a child of it is unreaped, so
  // killing it again (one that joined it since) can reach no other group.
  // What has not ended kEndingTime on (a loaded machine runs the killed
  // late) is left to endAdopted.
  static void reapGroup(pid_t group) {
    const Deadline::Clock::time_point until = Deadline::Clock::now() + kEndingTime;
    while (true) {
      const pid_t ended = waitpid(-group, nullptr, WNOHANG);
      if (ended > 0 || (ended < 0 && errno == EINTR)) continue;
      if (ended < 0 || Deadline::Clock::now() >= until) return;  // none of the group's is the report's child
      killpg(group, SIGKILL);
      const timespec moment{0, 20000};
      nanosleep(&moment, nullptr);
    }
  }

  // A moment (of milliseconds; 0 for none) for the signals sent to land, in
  // which a signal to the report is taken from the wake-up pipe.
  void pause(int milliseconds = 1) {
    pollfd wake{wakeUp_, POLLIN, 0};
    if (poll(&wake, 1, milliseconds) <= 0) return;
    unsigned char signals[64];
    for (ssize_t got; (got = read(wakeUp_, signals, sizeof signals)) > 0;) {
      for (ssize_t i = 0; i < got; ++i) {
        if (signals[i] != SIGCHLD && signal_ == 0) signal_ = signals[i];
      }
    }
  }

#ifdef __linux__
  // What the report adopted and what those started, however deep, where
  // the report is a subreaper and /proc shows them: nullopt where it
  // cannot see them (the warning is set).
  std::optional<std::vector<ProcessFacts>> adopted() const {
    if (!gSubreaper || !hasChildren()) return std::vector<ProcessFacts>{};
    std::optional<std::vector<ProcessFacts>> found = descendants(foreign_);
    if (!found) {
      gUncovered =
          "without /proc the report cannot see what local_settings started outside its process group, "
          "which may outlive the report";
    }
    return found;
  }
#endif

#ifdef __linux__
  // One listing of what is below the report: how many it signalled that
  // `signalled` lacked, and whether every other process it listed was
  // stopped (or ended).
  struct Sweep {
    std::size_t fresh;
    bool stopped;
  };

  // Reaps the ended children, then sends `signal` to each process below the
  // report that `signalled` lacks, and adds it there; nullopt where none is
  // left below the report.
  std::optional<Sweep> signalEachNew(std::vector<pid_t>& signalled, int signal) const {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::optional<std::vector<ProcessFacts>> below = adopted();
    if (!below || below->empty()) return std::nullopt;
    std::sort(signalled.begin(), signalled.end());
    std::vector<pid_t> fresh;
    bool stopped = true;
    for (const ProcessFacts& process : *below) {
      const bool ended = process.state == 'Z' || process.state == 'X';
      if (ended) continue;
      if (std::binary_search(signalled.begin(), signalled.end(), process.pid)) {
        stopped = stopped && (process.state == 'T' || process.state == 't');
        continue;
      }
      kill(process.pid, signal);
      fresh.push_back(process.pid);
    }
    signalled.insert(signalled.end(), fresh.begin(), fresh.end());
    return Sweep{fresh.size(), stopped && fresh.empty()};
  }
#endif

  // Ends every process the report has left below it (what it adopted, and
  // what those started). First each is stopped (SIGSTOP), and again each
  // found since, over what /proc lists below the report, until two listings
  // in a row find none new and every one stopped: so that none forks while
  // the others end (a fork bomb refills every slot a killed one frees). A
  // fork under way when its process is signalled ends with a child that the
  // signal did not reach, and the process stops only once that fork is
  // done: a listing that finds each stopped has seen every child of theirs,
  // and the one after it has nothing left to race with. Then each is killed, once, and reaped as it ends; a killed
  // child stays one (a zombie) until it is reaped, and what it started has
  // come to the report by then. The ended are reaped first, so that /proc is
  // read only where a child is left. kEndingTime after the first listing
  // (which a loaded machine makes slow) what is found is killed at once
  // instead, which as well keeps it from forking; kKillingTime later the
  // report gives up, and a warning says that what the last listing found
  // may have started more. What was killed and has not ended kDyingTime
  // later (a loaded machine runs it late) ends by itself.
  void endAdopted() {
#ifdef __linux__
    std::vector<pid_t> signalled;
    std::optional<Deadline::Clock::time_point> until;
    int settled = 0;  // listings in a row that found none new and all stopped
    while (true) {
      const bool stopping = !until || Deadline::Clock::now() < *until;
      const std::optional<Sweep> found = signalEachNew(signalled, stopping ? SIGSTOP : SIGKILL);
      if (!found) return;
      if (!until) until = Deadline::Clock::now() + kEndingTime;
      // Killed, a process forks no more: one listing that finds none new is enough.
      settled = found->fresh == 0 && (found->stopped || !stopping) ? settled + 1 : 0;
      if (settled >= (stopping ? 2 : 1)) break;
      if (Deadline::Clock::now() >= *until + kKillingTime) {
        gUncovered = std::to_string(found->fresh) +
                     " processes that local_settings started could not be ended in time: what they started may "
                     "outlive the report";
        break;
      }
      pause(0);
    }
    // Killed, a stopped process ends; one that comes yet (continued, as the
    // system continues a stopped group its parent's end orphans) is killed
    // as it is found.
    for (const pid_t pid : signalled) kill(pid, SIGKILL);
    const Deadline::Clock::time_point ended = Deadline::Clock::now() + kDyingTime;
    while (Deadline::Clock::now() < ended) {
      pause(5);
      if (!signalEachNew(signalled, SIGKILL)) return;
    }
#else
    (void)foreign_;  // read on Linux alone (GCC 10 takes no [[maybe_unused]] on a member)
#endif
  }

  pid_t probe_;
  const std::vector<pid_t>& foreign_;
  int wakeUp_;
  int status_ = 0;
  int signal_ = 0;
};

// The children the report had before it ran any probe (a shell that started
// them may have become the report by exec): never killed.
const std::vector<pid_t>& foreignChildren() {
#ifdef __linux__
  static const std::vector<pid_t> foreign = childrenOfReport().value_or(std::vector<pid_t>{});
#else
  static const std::vector<pid_t> foreign;
#endif
  return foreign;
}

// What the report does to itself before any probe runs, on Linux: it adopts
// what leaves the probe's session (a subreaper), and it is undumpable, so
// that no process of the same user (local_settings') can open its
// descriptors through /proc/<report>/fd and write to the operator's
// terminal. Undumpable it stays: what local_settings had a service start
// outlives the probe, and the report cannot see it. Where the system will
// not have it a subreaper, the report ends the probe's group as on other
// POSIX systems, and says what that leaves; undumpable it must be, as its
// descriptors are the operator's terminal.
Result<> guardReport() {
  foreignChildren();
#ifdef __linux__
  gSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (!gSubreaper) {
    gUncovered = std::string("the report cannot adopt what the interpreter leaves behind (") + std::strerror(errno) +
                 "): what local_settings starts outside the probe's process group or session may outlive the report";
  }
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    return Failure{kNotInspected,
                   std::string("cannot keep other processes out of the report's descriptors: ") + std::strerror(errno)};
  }
#endif
  return {};
}

// Spawns `interpreter -B -c script [argument]` with the request on
// kRequestFd and the reply on kReplyFd, in a session of its own and with the
// signal mask `mask`: the interpreter's id.
Result<pid_t> spawnInterpreter(const std::string& interpreter, const char* script, const std::string& argument,
                               int request, int reply, const sigset_t& mask) {
  // Whatever local_settings prints goes nowhere; the probe speaks on kReplyFd.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, request, kRequestFd);
  posix_spawn_file_actions_adddup2(&actions, reply, kReplyFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own, where the system has it: a group that no process
  // of the probe can leave for the report's, and no controlling terminal to
  // write to behind the report's back.
  constexpr short kMask = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | kMask);
#else
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | kMask);
  posix_spawnattr_setpgroup(&attributes, 0);
#endif
  // The signals the report catches are the default in the probe by the
  // exec; SIGPIPE is so whatever the report was started with.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  const char* args[] = {interpreter.c_str(), "-B", "-c", script, argument.empty() ? nullptr : argument.c_str(), nullptr};
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, interpreter.c_str(), &actions, &attributes, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return Failure{kNotInspected, "cannot run " + printable(interpreter) + ": " + std::strerror(spawned)};
  }
#ifndef POSIX_SPAWN_SETSID
  // Where the spawn forks, the child may not have made its group yet.
  setpgid(child, child);
#endif
  return child;
}

// How much one read takes from the reply's pipe: between two reads the
// signals and the deadline are looked at, so that no stream of writes can
// keep the report reading.
constexpr std::size_t kReadBytes = 65536;

// One run of an interpreter: started, then waited for until it replies or
// ends, the deadline passes, it writes more than any reply or the report gets a
// signal. Everything it started is ended when the run goes (ProbeGroup).
class ProbeRun {
 public:
  ProbeRun(const std::string& request, const Deadline& deadline)
      : request_(request), deadline_(deadline), buffer_(kReadBytes) {}

  Result<> start(const std::string& interpreter, const char* script, const std::string& argument) {
    const Result<> guarded = guardReport();
    if (const Failure* failure = std::get_if<Failure>(&guarded)) return *failure;
    Fd requestRead, replyWrite;
    const std::pair<Fd*, Fd*> pipes[] = {
        {&wakeRead_, &wakeWrite_}, {&requestRead, &requestWrite_}, {&replyRead_, &replyWrite}};
    for (const auto& [readEnd, writeEnd] : pipes) {
      const Result<> made = makePipe(*readEnd, *writeEnd);
      if (const Failure* failure = std::get_if<Failure>(&made)) return *failure;
    }
    setNonBlocking(wakeRead_.get());
    setNonBlocking(wakeWrite_.get());
    caught_.emplace(wakeWrite_.get());
    auto child =
        spawnInterpreter(interpreter, script, argument, requestRead.get(), replyWrite.get(), caught_->startMask());
    if (const Failure* failure = std::get_if<Failure>(&child)) return *failure;
    group_.emplace(std::get<pid_t>(child), foreignChildren(), wakeRead_.get());
    setNonBlocking(requestWrite_.get());
    setNonBlocking(replyRead_.get());
    return {};
  }

  // Once the interpreter has ended, what is left in the pipe is read without
  // waiting, and the run ends when none is.
  Result<RunEnd> wait() {
    while (true) {
      pollfd watched[3] = {
          {wakeRead_.get(), POLLIN, 0}, {replyRead_.get(), POLLIN, 0}, {requestWrite_.get(), POLLOUT, 0}};
      const nfds_t count = written_ < request_.size() ? 3 : 2;
      if (!replyOpen_) watched[1].fd = -1;
      if (poll(watched, count, probeEnded_ ? 0 : millisecondsLeft()) < 0) {
        if (errno == EINTR) continue;
        return Failure{kNotInspected, std::string("cannot wait for the interpreter: ") + std::strerror(errno)};
      }
      if (watched[0].revents != 0) takeSignals();
      // A signal is looked at before the deadline: it may have come while
      // the report was stopped past it.
      if (end_.how == RunEnd::How::Interrupted) return ended(RunEnd::How::Interrupted);
      const bool late = Deadline::Clock::now() >= deadline_.at;
      if (late && !probeEnded_) return ended(RunEnd::How::TimedOut);
      if (count == 3 && watched[2].revents != 0) writeRequest();
      const bool readable = replyOpen_ && watched[1].revents != 0;
      if (readable && !readReply()) return ended(RunEnd::How::TooLong);
      if (replied_) return ended(RunEnd::How::Replied);
      if (probeEnded_ && (!readable || late)) return ended(RunEnd::How::Ended);
    }
  }

 private:
  int millisecondsLeft() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_.at - Deadline::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }

  RunEnd ended(RunEnd::How how) {
    end_.how = how;
    group_->end();
    interruptedWhileEnding();
    return std::move(end_);
  }

  // A signal that came while the processes were being ended ends the run by it.
  void interruptedWhileEnding() {
    if (group_->signal() != 0 && end_.how != RunEnd::How::Interrupted) {
      end_.how = RunEnd::How::Interrupted;
      end_.signal = group_->signal();
    }
  }

  // The signals that came; a signal that ends the report is kept in end_.
  // Once the interpreter has ended, everything it started is ended too, and
  // its status kept.
  void takeSignals() {
    unsigned char signals[64];
    for (ssize_t got; (got = read(wakeRead_.get(), signals, sizeof signals)) > 0;) {
      for (ssize_t i = 0; i < got; ++i) {
        if (signals[i] != SIGCHLD) {
          end_.how = RunEnd::How::Interrupted;
          end_.signal = signals[i];
        } else if (!probeEnded_ && group_->probeHasEnded()) {
          probeEnded_ = true;
          end_.status = group_->end();
          interruptedWhileEnding();
        }
      }
    }
  }

  void writeRequest() {
    const ssize_t put = write(requestWrite_.get(), request_.data() + written_, request_.size() - written_);
    if (put > 0) {
      written_ += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
      written_ = request_.size();  // the probe no longer reads
    }
  }

  // One read of what the interpreter wrote: false once that is more than
  // any reply.
  bool readReply() {
    const std::size_t room = kMostReplyBytes + 1 - end_.output.size();
    const ssize_t got = read(replyRead_.get(), buffer_.data(), std::min(buffer_.size(), room));
    if (got > 0) {
      end_.output.append(buffer_.data(), static_cast<std::size_t>(got));
      findReply();
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      replyOpen_ = false;
    }
    return replied_ || end_.output.size() <= kMostReplyBytes;
  }

  // Looks at each line once it is whole: the output ends with the first
  // kReplyLine's line, and the run with it.
  void findReply() {
    for (std::size_t at; !replied_ && (at = end_.output.find('\n', scanned_)) != std::string::npos;) {
      replied_ = std::string_view(end_.output).substr(lineStart_).starts_with(kReplyLine);
      scanned_ = lineStart_ = at + 1;
    }
    if (replied_) {
      end_.output.resize(lineStart_);
    } else {
      scanned_ = end_.output.size();
    }
  }

  const std::string& request_;
  const Deadline& deadline_;
  std::vector<char> buffer_;  // on the heap: the report runs in a small stack too
  Fd wakeRead_, wakeWrite_, requestWrite_, replyRead_;
  std::optional<CaughtSignals> caught_;
  std::optional<ProbeGroup> group_;  // after the pipes and the handlers: ended before they go
  RunEnd end_;
  std::size_t written_ = 0;
  std::size_t lineStart_ = 0;  // of the line that is not whole yet
  std::size_t scanned_ = 0;    // what has been looked at for a newline
  bool replied_ = false;
  bool replyOpen_ = true;
  bool probeEnded_ = false;
};

}  // namespace

Deadline::Deadline(double limit)
    : at(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit))),
      seconds(limit) {}

Result<RunEnd> runInterpreter(const std::string& interpreter, const char* script, const std::string& argument,
                              const std::string& request, const Deadline& deadline) {
  ProbeRun run(request, deadline);
  const Result<> started = run.start(interpreter, script, argument);
  if (const Failure* failure = std::get_if<Failure>(&started)) return *failure;
  return run.wait();
}

const std::string& uncovered() { return gUncovered; }

std::string signalName(int signal) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
      {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
      {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
  };
  for (const auto& [number, name] : kNames) {
    if (number == signal) return name;
  }
  return "signal " + std::to_string(signal);
}

}  // namespace settings::report

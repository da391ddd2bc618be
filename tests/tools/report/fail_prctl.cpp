// LD_PRELOAD library: makes the prctl option that SETTINGS_TEST_FAILED_PRCTL
// names fail with EINVAL, as qemu-user fails PR_SET_CHILD_SUBREAPER, or a
// sandbox any option it does not know. Every other call goes to the kernel.
#include <linux/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

struct Named {
  const char* name;
  int option;
};

constexpr Named kFailable[] = {
    {"PR_SET_CHILD_SUBREAPER", PR_SET_CHILD_SUBREAPER},
    {"PR_SET_DUMPABLE", PR_SET_DUMPABLE},
};

bool failed(int option) {
  const char* named = std::getenv("SETTINGS_TEST_FAILED_PRCTL");
  if (!named) return false;
  for (const Named& failable : kFailable) {
    if (failable.option == option && std::strcmp(failable.name, named) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int prctl(int option, ...) {
  va_list arguments;
  va_start(arguments, option);
  unsigned long values[4];
  for (unsigned long& value : values) value = va_arg(arguments, unsigned long);
  va_end(arguments);
  if (failed(option)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_prctl, option, values[0], values[1], values[2], values[3]));
}

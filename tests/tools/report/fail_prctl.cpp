// fail-prctl OPTION PROGRAM [ARGUMENT...]: runs PROGRAM where the prctl
// option OPTION names fails with EINVAL, as qemu-user fails
// PR_SET_CHILD_SUBREAPER, or a sandbox any option it does not know: a
// seccomp filter, which a static program meets as a dynamic one does.
// Every other call goes to the kernel. PROGRAM and what it runs are of this
// build's architecture, so the filter reads the call's number alone.
#include <linux/filter.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

struct Named {
  const char* name;
  unsigned option;
};

constexpr Named kFailable[] = {
    {"PR_SET_CHILD_SUBREAPER", PR_SET_CHILD_SUBREAPER},
    {"PR_SET_DUMPABLE", PR_SET_DUMPABLE},
};

// The low 32 bits of the call's first argument: the option.
constexpr unsigned kOptionAt = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

int failWith(unsigned option) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOptionAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, option, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("fail-prctl: cannot set the filter");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int count, char** arguments) {
  if (count < 3) {
    std::fprintf(stderr, "usage: fail-prctl OPTION PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  for (const Named& failable : kFailable) {
    if (std::strcmp(failable.name, arguments[1]) != 0) continue;
    if (failWith(failable.option) != 0) return 1;
    execv(arguments[2], arguments + 2);
    std::perror("fail-prctl: cannot run the program");
    return 1;
  }
  std::fprintf(stderr, "fail-prctl: no such option: %s\n", arguments[1]);
  return 2;
}

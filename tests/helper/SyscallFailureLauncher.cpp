// Runs a program with chosen system calls failing, to reach the helper's
// error paths through real faults rather than seams in its code:
//
//   vesk_syscall_failure_launcher RULE[,RULE...] PROGRAM [ARGUMENTS...]
//
// A RULE is NAME:ERRNO, NAME one of fchmod, fchmodat, linkat, openat-tmpfile
// (openat with O_TMPFILE only) and fstatat-nofollow (a stat of a name with
// AT_SYMLINK_NOFOLLOW, as lstat relative to a directory does). The launcher
// installs a seccomp filter that makes those calls fail with that errno, then
// execs PROGRAM with the environment it was given. Exit status 125 means the
// launcher itself failed.
//
// The rule "pause-writes" instead holds PROGRAM at its first write to a
// regular file (write, writev, pwrite64, pwritev, pwritev2 on a descriptor
// above 2; writes elsewhere, such as a sanitizer runtime's, go on), for good:
// the launcher stays as PROGRAM's parent, prints "paused PID" once PROGRAM is
// held there, and "ended status N" or "ended signal N" when it ends (a test
// then signals PROGRAM at a known point, with nothing left to timing).

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#define VESK_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define VESK_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no seccomp architecture constant for this target"
#endif

namespace {

constexpr int kLauncherFailed = 125;

struct Rule {
  long number;
  // When set, only calls whose argument `flagArgument` has a bit of `flagMask`
  // (or, for a pause, is at least `flagMask`).
  int flagArgument = -1;
  std::uint32_t flagMask = 0;
  unsigned error = 0;
  bool pause = false;
};

bool parseRule(std::string_view text, std::vector<Rule>& rules) {
  if (text == "pause-writes") {
    for (const long number : {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_pwritev2}) {
      rules.push_back({number, 0, 3, 0, true});
    }
    return true;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = text.substr(0, colon);
  const std::string number(text.substr(colon + 1));
  char* end = nullptr;
  const long parsed = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || parsed <= 0 || parsed > 4095) return false;
  const auto error = static_cast<unsigned>(parsed);
  if (name == "fchmod") {
    rules.push_back({SYS_fchmod, -1, 0, error});
  } else if (name == "fchmodat") {
    rules.push_back({SYS_fchmodat, -1, 0, error});
  } else if (name == "linkat") {
    rules.push_back({SYS_linkat, -1, 0, error});
  } else if (name == "openat-tmpfile") {
    // O_TMPFILE includes O_DIRECTORY; its own bit tells it apart.
    rules.push_back({SYS_openat, 2, O_TMPFILE & ~O_DIRECTORY, error});
  } else if (name == "fstatat-nofollow") {
    rules.push_back({SYS_newfstatat, 3, AT_SYMLINK_NOFOLLOW, error});
    rules.push_back({SYS_statx, 2, AT_SYMLINK_NOFOLLOW, error});
  } else {
    return false;
  }
  return true;
}

sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
  return BPF_JUMP(code, k, ifTrue, ifFalse);
}

constexpr std::uint32_t kArchOffset = offsetof(seccomp_data, arch);
constexpr std::uint32_t kNumberOffset = offsetof(seccomp_data, nr);

// The low 32 bits of an argument, on a little-endian machine.
std::uint32_t argumentOffset(int index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    static_cast<std::size_t>(index) * sizeof(std::uint64_t));
}

std::vector<sock_filter> program(const std::vector<Rule>& rules) {
  std::vector<sock_filter> p;
  p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, kArchOffset));
  p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, VESK_AUDIT_ARCH, 1, 0));
  p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (const Rule& rule : rules) {
    p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, kNumberOffset));
    if (rule.flagArgument >= 0) {
      p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.number), 0, 3));
      p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentOffset(rule.flagArgument)));
      const std::uint16_t test = rule.pause ? BPF_JMP | BPF_JGE | BPF_K : BPF_JMP | BPF_JSET | BPF_K;
      p.push_back(jump(test, rule.flagMask, 0, 1));
    } else {
      p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.number), 0, 1));
    }
    p.push_back(statement(BPF_RET | BPF_K,
                          rule.pause ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ERRNO | (rule.error & SECCOMP_RET_DATA)));
  }
  p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return p;
}

bool sendDescriptor(int socket, int descriptor) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  return ::sendmsg(socket, &message, 0) == 1;
}

int receiveDescriptor(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(socket, &message, 0) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int descriptor = -1;
  std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
  return descriptor;
}

// PROGRAM runs as our child under the filter; we hold the listener, report
// the first held write and never answer it.
int superviseHeldWrites(const sock_fprog& fprog, char** program) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return kLauncherFailed;
  const pid_t child = ::fork();
  if (child < 0) return kLauncherFailed;
  if (child == 0) {
    ::close(sockets[0]);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(kLauncherFailed);
    const long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog);
    if (listener < 0 || !sendDescriptor(sockets[1], static_cast<int>(listener))) ::_exit(kLauncherFailed);
    ::close(static_cast<int>(listener));
    ::execv(program[0], program);
    ::_exit(kLauncherFailed);
  }
  ::close(sockets[1]);
  const int listener = receiveDescriptor(sockets[0]);
  if (listener >= 0) {
    pollfd descriptor{listener, POLLIN, 0};
    // POLLHUP alone: the child ended without ever being held.
    while (::poll(&descriptor, 1, -1) > 0 && (descriptor.revents & POLLIN) != 0) {
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno != EINTR && errno != ENOENT) break;
        continue;
      }
      const std::string target = "/proc/" + std::to_string(request.pid) + "/fd/" + std::to_string(request.data.args[0]);
      struct stat status {};
      if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        std::printf("paused %d\n", static_cast<int>(request.pid));
        std::fflush(stdout);
        break;
      }
      seccomp_notif_resp response{};
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kLauncherFailed;
  }
  if (WIFSIGNALED(status)) {
    std::printf("ended signal %d\n", WTERMSIG(status));
  } else {
    std::printf("ended status %d\n", WEXITSTATUS(status));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return kLauncherFailed;
  std::vector<Rule> rules;
  std::string_view list(argv[1]);
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (!parseRule(list.substr(0, comma), rules)) return kLauncherFailed;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  std::vector<sock_filter> filter = program(rules);
  const sock_fprog fprog{static_cast<unsigned short>(filter.size()), filter.data()};
  for (const Rule& rule : rules) {
    if (rule.pause) return superviseHeldWrites(fprog, argv + 2);
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return kLauncherFailed;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0) return kLauncherFailed;
  ::execv(argv[2], argv + 2);
  return kLauncherFailed;
}

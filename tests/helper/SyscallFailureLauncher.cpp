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

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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
  // When set, only calls whose argument `flagArgument` has a bit of `flagMask`.
  int flagArgument = -1;
  std::uint32_t flagMask = 0;
  unsigned error = 0;
};

bool parseRule(std::string_view text, std::vector<Rule>& rules) {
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
      p.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, rule.flagMask, 0, 1));
    } else {
      p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.number), 0, 1));
    }
    p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (rule.error & SECCOMP_RET_DATA)));
  }
  p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return p;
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
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return kLauncherFailed;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0) return kLauncherFailed;
  ::execv(argv[2], argv + 2);
  return kLauncherFailed;
}

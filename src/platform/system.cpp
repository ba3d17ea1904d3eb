// Stands in for the Windows computer name, user name, process and thread ids (and a thread's state
// as /proc tells it), the GUID generator's randomness, the debugger output and break, and the XDG
// folder in place of the local application-data folder.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>

#include <fstream>
#include <sstream>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

uint64_t CurrentThreadId() { return uint64_t(syscall(SYS_gettid)); }
int CurrentProcessId() { return int(getpid()); }

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

}  // namespace

std::string DescribeThreadState(uint64_t thread_id) {
  const std::string task = "/proc/self/task/" + std::to_string(thread_id);
  const std::string stat = ReadSmallFile(task + "/stat");
  // The name in brackets may hold anything, brackets and blanks too: the fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  std::string skip;
  for (int i = 0; i < 10; ++i) fields >> skip;  // from the parent's id to the major faults of children
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  std::string text;
  if (state == "R") text = "running or waiting for a processor";
  else if (state == "S") text = "sleeping";
  else if (state == "D") text = "sleeping uninterruptibly";
  else if (state == "T" || state == "t") text = "stopped";
  else text = "in state " + state;
  std::string where = ReadSmallFile(task + "/wchan");
  if (state != "R" && !where.empty() && where != "0") text += " in " + where;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks > 0 && fields) {
    char spent[64];
    std::snprintf(spent, sizeof spent, ", %.2f s of processor time", double(user + system) / double(ticks));
    text += spent;
  }
  const std::string status = ReadSmallFile(task + "/status");
  const size_t allowed = status.find("Cpus_allowed_list:");
  if (allowed != std::string::npos) {
    const size_t from = status.find_first_not_of(" \t", allowed + 18);
    const size_t end = status.find('\n', allowed);
    if (from != std::string::npos && from < end) text += ", processors " + status.substr(from, end - from);
  }
  return text;
}

bool RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::string buf(size_t(size), '\0');
  passwd pw;
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
    return result->pw_name;
  const char* env = getenv("USER");
  return env ? env : "";
}

std::string DataHomeBase() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::string buf(size_t(size), '\0');
    passwd pw;
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
      base = result->pw_dir;
    else
      base = "/tmp";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/.local/share";
}

namespace {

// One os-release value: quotes removed and backslash escapes undone, as the file's shell-like
// syntax has them.
std::string OsReleaseValue(const std::string& raw) {
  std::string value = raw;
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    const char quote = value[0];
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return value;
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

std::string DistributionName(const std::string& os_release_text) {
  std::string pretty, name;
  std::istringstream lines(os_release_text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = OsReleaseValue(line.substr(12));
    else if (line.rfind("NAME=", 0) == 0) name = OsReleaseValue(line.substr(5));
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty()) return name;
  return "Linux";
}

system_release ReadSystemRelease() {
  system_release result;
  utsname names;
  if (uname(&names) == 0) {
    result.kernel_release = names.release;
    result.machine = names.machine;
  }
  std::string text;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::ostringstream all;
    all << file.rdbuf();
    text = all.str();
    break;
  }
  result.distribution = DistributionName(text);
  return result;
}

void DebuggerOutput(const char* text) {
  if (!text) return;
  fputs(text, stderr);
}

bool DebuggerAttached() {
  // A tracer shows up in /proc/self/status as a non-zero TracerPid.
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* p = strstr(buf, "TracerPid:");
  if (!p) return false;
  return atoi(p + 10) != 0;
}

void DebugBreak() {
  if (DebuggerAttached()) raise(SIGTRAP);
}

void ExitProcessNow(int code) {
  fflush(nullptr);
  _exit(code);
}

}  // namespace platform

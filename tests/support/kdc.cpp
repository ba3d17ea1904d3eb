/*
 * Runs a throw-away Kerberos realm for tests, with its configuration, principal database, keytab
 * and logs in one temporary folder. Start picks a port, writes it into the configuration, fills
 * the database with the Kerberos command-line tools on the first run, then launches krb5kdc and
 * waits until that process holds the port. The folder and the passwords outlive Stop, so the same
 * realm can be started again, perhaps on another port; the destructor removes the folder.
 */
#include "support/kdc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Uses letters, digits and a hyphen only, so Start can put the result unquoted into a kadmin
// command.
std::string RandomPassword() {
  static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::string out = "pw-";
  // sizeof counts the closing NUL (58 for 57 characters), so one is taken off to keep it out of
  // the password.
  for (int i = 0; i < 20; ++i) out += alphabet[rd() % (sizeof alphabet - 1)];
  return out;
}

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  // close comes first in the expression so that the descriptor is released even after a short
  // write.
  return close(fd) == 0 && ok;
}

// Splits on white space and knows no quoting, so no single argument can contain a space.
std::vector<std::string> SplitArgs(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// The realm's configuration and nothing else of the environment.
std::vector<std::string> Environment(const std::string& folder) {
  return {"KRB5_CONFIG=" + folder + "/krb5.conf", "KRB5_KDC_PROFILE=" + folder + "/kdc.conf",
          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
}

// Starts a program of the KDC tools with the realm's environment; stdin from `input_fd` (or
// /dev/null), output appended to `log_path`.

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
            int input_fd, const std::string& log_path) {
  std::vector<std::string> env_text = Environment(folder);
  // The string vectors own the characters that argv and envp point into, so they must not change
  // once the pointers are taken.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int log_fd = open(log_path.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    int in = input_fd >= 0 ? input_fd : open("/dev/null", O_RDONLY);
    // Descriptors made by dup2 do not inherit close-on-exec: 0, 1 and 2 survive the exec while the
    // originals close.
    dup2(in, 0);
    if (log_fd >= 0) {
      dup2(log_fd, 1);
      dup2(log_fd, 2);
    }
    setpgid(0, 0);  // Ctrl-C of a test run reaches the test, which stops the KDC itself
    // A test that crashes or is killed by its time-out never reaches its teardown.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve(("/usr/sbin/" + program).c_str(), argv.data(), envp.data());
    // Reached only when the program could not be run from /usr/sbin. The search uses the test
    // process's own PATH; the one in envp is just what the program will see.
    execvpe(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (log_fd >= 0) close(log_fd);
  return pid;
}

}  // namespace

// The server is stopped before the folder it writes to goes. The error_code overload keeps a
// failed removal from throwing out of the destructor.
TestKdc::~TestKdc() {
  Stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::string TestKdc::Password(const std::string& user) const {
  auto it = passwords_.find(user);
  return it == passwords_.end() ? std::string() : it->second;
}

std::string TestKdc::KdcLog() const {
  std::ifstream in(folder_ + "/kdc.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one tool to its end with input as its stdin. It succeeds only when the whole input was
// written and the tool exited with 0; the wait has no time limit.
bool TestKdc::Run(const std::string& program, const std::string& args_text, const std::string& input,
                  std::string* error) {
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec matters for the write end: a copy left open in the tool would keep its stdin
  // from ever reaching end-of-file.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  pid_t pid = Spawn(program, SplitArgs(args_text), folder_, pipe_fds[0], folder_ + "/tools.log");
  close(pipe_fds[0]);
  if (pid < 0) {
    close(pipe_fds[1]);
    *error = "cannot start " + program;
    return false;
  }
  bool wrote = write(pipe_fds[1], input.data(), input.size()) == ssize_t(input.size());
  // Gives the tool its end-of-file; kadmin.local reads commands until then, so this must come
  // before waitpid.
  close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!wrote || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = program + " " + args_text + " failed; see " + folder_ + "/tools.log";
    return false;
  }
  return true;
}

bool TestKdc::Start(std::string* error) {
  std::string ignored;
  // Lets the code below set *error without checking for null.
  if (!error) error = &ignored;
  if (folder_.empty()) {
    char tmpl[] = "/tmp/vq-kdc-XXXXXX";
    if (!mkdtemp(tmpl)) {
      *error = "cannot make a temporary folder";
      return false;
    }
    folder_ = tmpl;
  }
  const std::string& f = folder_;
  // The port comes first because the configuration contains it, and the tools run below read that
  // configuration.
  port_ = service_ports::PickPort();
  if (!port_) {
    *error = "no free loopback port";
    return false;
  }
  if (!WriteConfiguration(error)) return false;
  // A later Start finds the database and skips this block, so passwords already handed out stay
  // valid.
  if (!std::filesystem::exists(f + "/principal")) {
    // The master password only guards this throw-away database; it goes through stdin, never argv.
    const std::string master = RandomPassword();
    // The password is sent twice because kdb5_util asks for a confirmation. The -s option stashes
    // the master key in a file, which lets krb5kdc start without a prompt.
    if (!Run("kdb5_util", "-r " + realm_ + " create -s", master + "\n" + master + "\n", error)) return false;
    for (const char* user : {"alice", "bob", "carol", "dave"}) passwords_[user] = RandomPassword();
    // The users differ on purpose: carol must pre-authenticate, and dave's tickets last at most
    // 3600 seconds, one hour against the realm's 24. ktadd comes after the service's addprinc
    // because it needs the principal to exist.
    std::string commands = "addprinc -pw " + passwords_["alice"] + " alice\n" + "addprinc -pw " +
                           passwords_["bob"] + " bob\n" + "addprinc +requires_preauth -pw " + passwords_["carol"] +
                           " carol\n" + "addprinc -maxlife 3600 -pw " + passwords_["dave"] + " dave\n" +
                           "addprinc -randkey " + ServiceName() + "\n" + "ktadd -k " + ServiceKeytab() +
                           " -e aes256-cts-hmac-sha1-96:normal " + ServiceName() + "\n";
    if (!Run("kadmin.local", "-r " + realm_, commands, error)) return false;
    // The keytab is the last command's product, so its presence is checked as well as the exit
    // status.
    if (!std::filesystem::exists(ServiceKeytab())) {
      *error = "kadmin.local made no service keytab; see " + f + "/tools.log";
      return false;
    }
  }

  const std::string krb5kdc = std::filesystem::exists("/usr/sbin/krb5kdc") ? "/usr/sbin/krb5kdc" : "/usr/bin/krb5kdc";
  // A port that was free when picked can be taken before krb5kdc binds it. The first attempt uses
  // the port chosen above; up to four more each pick another and rewrite the configuration, from
  // which the server learns its port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      port_ = service_ports::PickPort();
      if (!port_) {
        *error = "no free loopback port";
        return false;
      }
      if (!WriteConfiguration(error)) return false;
    }
    // With -n the server stays in the foreground, so the launched PID remains the one whose
    // sockets are checked below.
    if (!kdc_.Launch({krb5kdc, "-n", "-r", realm_}, f + "/krb5kdc.out", Environment(f))) {
      *error = "cannot start krb5kdc";
      return false;
    }
    // The KDC serves UDP and TCP on its port; sockets of its own there are its answer (another
    // process's listener would pass a connection test).
    const auto result = service_ports::WaitForOwnPort(kdc_.pid(), port_, service_ports::BOTH,
                                                      [this] { return kdc_.Running(); });
    if (result == service_ports::wait_result::Ready) return true;
    kdc_.Stop(SIGKILL);
    // Only a time-out ends the search here; other results go on to the next port.
    if (result == service_ports::wait_result::TimedOut) {
      *error = "krb5kdc did not open port " + std::to_string(port_) + "; see " + f + "/krb5kdc.out and kdc.log";
      return false;
    }
  }
  *error = "krb5kdc could not have a port of its own; see " + f + "/krb5kdc.out and kdc.log";
  return false;
}

// Writes the same port into both files: kdc.conf tells the server where to listen, krb5.conf tells
// clients where to find it. Existing files are replaced, so a new port leaves no trace of the old
// one.
bool TestKdc::WriteConfiguration(std::string* error) {
  const std::string p = std::to_string(port_);
  const std::string& f = folder_;
  const std::string kdc_conf =
      "[kdcdefaults]\n kdc_ports = " + p + "\n kdc_tcp_ports = " + p +
      "\n\n[realms]\n " + realm_ + " = {\n  database_name = " + f + "/principal\n  key_stash_file = " + f +
      "/stash\n  acl_file = " + f + "/kadm5.acl\n  kdc_ports = " + p + "\n  kdc_tcp_ports = " + p +
      "\n  master_key_type = aes256-cts-hmac-sha1-96\n  supported_enctypes = aes256-cts-hmac-sha1-96:normal\n"
      "  max_life = 24h\n  max_renewable_life = 7d\n }\n\n[logging]\n kdc = FILE:" + f +
      "/kdc.log\n admin_server = FILE:" + f + "/kadmin.log\n default = FILE:" + f + "/kdc.log\n";
  const std::string krb5_conf = "[libdefaults]\n default_realm = " + realm_ +
                                "\n permitted_enctypes = aes256-cts-hmac-sha1-96\n\n[realms]\n " + realm_ +
                                " = {\n  kdc = 127.0.0.1:" + p + "\n }\n\n[domain_realm]\n ." + domain_ + " = " +
                                realm_ + "\n " + domain_ + " = " + realm_ + "\n";
  // The access list stays empty: it governs remote administration, while kadmin.local opens the
  // database directly.
  if (!WriteText(f + "/kdc.conf", kdc_conf) || !WriteText(f + "/krb5.conf", krb5_conf) ||
      !WriteText(f + "/kadm5.acl", "")) {
    *error = "cannot write the realm's configuration in " + f;
    return false;
  }
  return true;
}

// Leaves the folder in place, so KdcLog can still be read afterwards.
void TestKdc::Stop() { kdc_.Stop(SIGTERM); }

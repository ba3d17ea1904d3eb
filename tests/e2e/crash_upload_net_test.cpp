// Crash reports going to the collection server: a real HTTPS server on 127.0.0.1 with a throw-away
// certificate, trusted through the CA file setting for these tests only.
#include "crash_upload.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "platform/process.h"
#include "shell/crash_client.h"
#include "support/server_process.h"
#include "support/test_fixture.h"

// Checks crash report uploads end to end against a small Python HTTPS server that runs as a child
// process. The fixture makes a certificate, starts the server and sets the base address, so the
// order in its set-up matters. The first three tests call the upload function directly and compare
// its result line, the dump folder and the requests the server wrote to its "received" file. The
// last test starts the helper program instead, sends it upload messages over a channel and judges
// the outcome by its log. A report counts as sent once its file name has gained ".sent".
extern char** environ;

namespace {

// Starts a program found through PATH and returns its pid, or -1 if it could not be started. The
// argv pointers borrow the strings in args, which outlive the call, and the list must end with a
// null pointer.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null for its three standard streams, so it can neither wait for typed
  // input nor write into the test's output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, and pid cannot be relied on
  // after a failure, so it is set back to -1.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends. A child killed by a signal has no exit code and gives -1, so it
// cannot pass for a success of 0. Pass a real pid: waitpid takes -1 to mean any child.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Answers 200 to a POST on any path but /refuse (500) and appends each request's path and body to
// the file "received".
const char kServer[] = R"(import http.server, os, ssl, sys
folder, port = sys.argv[1], int(sys.argv[2])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(os.path.join(folder, 'received'), 'ab') as f:
            f.write(b'POST ' + self.path.encode() + b'\n' + body + b'\nEND\n')
        self.send_response(500 if self.path == '/refuse' else 200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";

class CrashUploadTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    server_dir_ = DataPath("server");
    dumps_ = DataPath("dumps");
    std::filesystem::create_directories(server_dir_);
    std::filesystem::create_directories(dumps_);
    // The certificate is self-signed, so cert.pem serves both as the server's certificate and as
    // the client's CA file. The address is in subjectAltName because clients match an IP address
    // there, and -nodes leaves the key unencrypted so that Python can load it without a
    // passphrase.
    const pid_t openssl = Spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                 server_dir_ + "/key.pem", "-out", server_dir_ + "/cert.pem"});
    ASSERT_GT(openssl, 0);
    // The server loads both PEM files at start-up, so openssl must have finished before it is
    // launched.
    ASSERT_EQ(WaitExit(openssl), 0);
    ASSERT_TRUE(WriteFile(server_dir_ + "/server.py", kServer));
    uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server_.Start({ProgramPath("python3"), server_dir_ + "/server.py", server_dir_, std::to_string(port)},
                              server_dir_ + "/server.log", port))
        << ReadFile(server_dir_ + "/server.log");
    base_ = "https://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    server_.Stop();
    VqTest::TearDown();
  }
  // Settings for an upload that should succeed; tests spoil one field at a time to provoke a
  // failure. The path must begin with a slash, since base_ ends with the port.
  crash_upload_options Options(const std::string& path) {
    crash_upload_options o;
    o.url = base_ + path;
    o.ca_file = server_dir_ + "/cert.pem";
    o.timeout_seconds = 30;
    return o;
  }
  // The server creates this file on its first POST. Until then there is nothing to read, and the
  // helper test counts on getting an empty string.
  std::string Received() { return ReadFile(server_dir_ + "/received"); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dumps_ + "/" + name); }

  std::string server_dir_, dumps_, base_;
  ServerProcess server_;
};

TEST_F(CrashUploadTest, ReportsAndLogGoOnceToTheConfiguredAddress) {
  ASSERT_TRUE(WriteFile(dumps_ + "/aaaa.dmp", "first report"));
  ASSERT_TRUE(WriteFile(dumps_ + "/bbbb.dmp", "second report"));
  // The .sent ending marks a report as already uploaded, so its text must not show up at the
  // server.
  ASSERT_TRUE(WriteFile(dumps_ + "/cccc.dmp.sent", "sent before"));
  ASSERT_TRUE(WriteFile(DataPath("game.log"), "start line\nlast line before the crash\n"));
  std::string line;
  ASSERT_TRUE(UploadCrashReports(Options("/crash"), dumps_, DataPath("game.log"), &line)) << line;
  EXPECT_EQ(line, "2 crash reports uploaded to " + base_ + "/crash");
  const std::string got = Received();
  for (const char* part : {"POST /crash\n", "aaaa.dmp", "first report", "bbbb.dmp", "second report",
                           "last line before the crash"})
    EXPECT_NE(got.find(part), std::string::npos) << part << "\n" << got;
  EXPECT_EQ(got.find("sent before"), std::string::npos);
  EXPECT_TRUE(Exists("aaaa.dmp.sent"));
  EXPECT_FALSE(Exists("aaaa.dmp"));

  // Nothing new: the server is not contacted again.
  ASSERT_TRUE(UploadCrashReports(Options("/crash"), dumps_, DataPath("game.log"), &line));
  EXPECT_EQ(line, "no crash reports to upload to " + base_ + "/crash");
  // The server only appends, so an unchanged file proves that no further POST arrived, not even
  // one with the log alone.
  EXPECT_EQ(Received(), got);
}

TEST_F(CrashUploadTest, FailedUploadsKeepTheReports) {
  struct Case {
    const char* what;
    crash_upload_options options;
    const char* line_part;
  };
  crash_upload_options untrusted = Options("/crash");
  untrusted.ca_file.clear();  // the throw-away certificate is not in the system's store
  crash_upload_options plain = Options("/crash");
  // The scheme alone must cause the refusal: the expected text is about the address not being
  // https, not about a failed connection.
  plain.url = "http://127.0.0.1:1/crash";
  const Case cases[] = {
      {"untrusted certificate", untrusted, "not uploaded to https://"},
      {"server error", Options("/refuse"), "the server answered 500"},
      {"not https", plain, "is not an https address"},
  };
  // One report serves all three cases, which works only because each failure leaves it under its
  // old name for the next.
  ASSERT_TRUE(WriteFile(dumps_ + "/aaaa.dmp", "report"));
  for (const Case& c : cases) {
    std::string line;
    EXPECT_FALSE(UploadCrashReports(c.options, dumps_, "", &line)) << c.what;
    EXPECT_NE(line.find(c.line_part), std::string::npos) << c.what << ": " << line;
    EXPECT_TRUE(Exists("aaaa.dmp")) << c.what;
  }
  EXPECT_EQ(Received().find("http://"), std::string::npos);
}

TEST_F(CrashUploadTest, SizeCapLeavesLargeReportsAndCutsTheLog) {
  ASSERT_TRUE(WriteFile(dumps_ + "/aaaa.dmp", std::string(100, 'A')));
  ASSERT_TRUE(WriteFile(dumps_ + "/bbbb.dmp", "small"));
  ASSERT_TRUE(WriteFile(DataPath("game.log"), "old lines that do not fit|the last 20 bytes.."));
  crash_upload_options options = Options("/crash");
  // The 100-byte report exceeds 25 and the 5-byte one fits. Taking 5 from 25 leaves 20, exactly
  // the bar and the 19 characters after it at the end of the 45-byte log.
  options.max_bytes = 25;
  std::string line;
  // Leaving an oversized report behind does not count as a failure: the call still returns true
  // and the line counts only what was sent.
  ASSERT_TRUE(UploadCrashReports(options, dumps_, DataPath("game.log"), &line)) << line;
  EXPECT_EQ(line, "1 crash report uploaded to " + base_ + "/crash");
  EXPECT_TRUE(Exists("aaaa.dmp"));  // too big: kept for later
  EXPECT_TRUE(Exists("bbbb.dmp.sent"));
  const std::string got = Received();
  EXPECT_NE(got.find("the last 20 bytes.."), std::string::npos) << got;
  EXPECT_EQ(got.find("old lines"), std::string::npos) << got;
  // The search is case-sensitive, so the capitals can only come from the report's content and not
  // from the file name aaaa.dmp.
  EXPECT_EQ(got.find("AAAA"), std::string::npos);
}

// Through the helper program: an upload request naming any address but the one the helper was
// started with is refused, and the log says where each upload went or why it did not.
TEST_F(CrashUploadTest, HelperUploadsOnlyToTheConfiguredAddress) {
  ASSERT_TRUE(WriteFile(dumps_ + "/aaaa.dmp", "report"));
  // In both pairs the test keeps end 0 and the helper gets end 1.
  int log_ends[2], crash_ends[2];
  ASSERT_TRUE(platform::CreateMessageChannelPair(log_ends));
  ASSERT_TRUE(platform::CreateMessageChannelPair(crash_ends));
  const std::string helper = BinaryDir() + "/apps/velquist-helper";
  const std::string configured = base_ + "/crash";
  std::string error;
  // The two channel ends are listed in the order of the descriptor numbers in the arguments: the
  // log channel as 3, the crash channel as 4. The program path appears twice because the argument
  // list includes argv[0].
  const int pid = platform::SpawnProcess(
      helper,
      {helper, "-crashserver", std::to_string(getpid()), "velquist", "--logfd", "3", "--crashfd", "4", "--dumpdir",
       dumps_, "--uploadurl", configured},
      {log_ends[1], crash_ends[1]}, &error);
  // The helper has its own copies by now. Closing these before the pid is checked releases them
  // even when the start failed.
  platform::CloseChannel(log_ends[1]);
  platform::CloseChannel(crash_ends[1]);
  ASSERT_GT(pid, 0) << error;
  const std::string log = DataPath("game.log");
  // The first log message is the path with its length in front as two bytes, low byte first: a
  // length of 300 is sent as 0x2C, 0x01. The braced list keeps a high byte of zero, which a C
  // string would end at.
  std::string first = {char(log.size() & 0xFF), char(log.size() >> 8)};
  first += log;
  ASSERT_TRUE(platform::SendMessageOn(log_ends[0], first.data(), first.size()));

  struct Case {
    std::string url;
    std::string log_line;
  };
  const Case cases[] = {
      {base_ + "/elsewhere", "\"" + base_ + "/elsewhere\" is not the configured address"},
      {"https://lobby.example/crash", "\"https://lobby.example/crash\" is not the configured address"},
      // The configured server is tried; its throw-away certificate is not trusted outside tests.
      {configured, "1 crash report not uploaded to " + configured + ": "},
  };
  for (const Case& c : cases) {
    uint8_t message[CRASH_MESSAGE_SIZE];
    EncodeCrashMessage(crash_client_message::Upload(uint64_t(getpid()), c.url.c_str(), log.c_str()), message);
    ASSERT_TRUE(platform::SendMessageOn(crash_ends[0], message, sizeof message));
    // Filled with nines so that the zero checked below must have come from the helper.
    uint8_t answer[4] = {9, 9, 9, 9};
    long n;
    // Messages are told apart by size alone: other lengths are skipped until one of 4 bytes
    // arrives, and a result of zero or less ends the wait and fails the assertion.
    do n = platform::ReceiveMessageOn(crash_ends[0], answer, sizeof answer, 60000);
    while (n > 0 && n != 4);  // the greeting and other traffic are not the answer
    ASSERT_EQ(n, 4) << c.url;
    // The first byte is 0 for the refused addresses and for the failed upload alike, so only the
    // log lines checked later tell them apart.
    EXPECT_EQ(answer[0], 0) << c.url;
  }
  // The helper is sent no request to quit; closing the test's ends is all that happens before its
  // exit is awaited. The log is read after that exit, when nothing more can be added to it.
  platform::CloseChannel(log_ends[0]);
  platform::CloseChannel(crash_ends[0]);
  int code = -1;
  ASSERT_TRUE(platform::WaitForProcess(pid, 60, &code));
  const std::string text = ReadFile(log);
  for (const Case& c : cases) EXPECT_NE(text.find(c.log_line), std::string::npos) << c.url << "\n" << text;
  EXPECT_TRUE(Exists("aaaa.dmp"));
  EXPECT_EQ(Received(), "");  // nothing reached the server: the TLS handshake failed first
}

}  // namespace

// A throw-away web server for update tests: Python's http.server on a loopback port of its own
// (picked as every test service's is, and picked again when another process has it), serving one
// folder, started as a child and stopped by its PID. Also the small helpers the update tests
// share: polling, MD5 text and a throw-away signing key.
#pragma once

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/md5.h"
#include "online/update_download.h"
#include "support/server_process.h"

namespace {

// Serves a folder. A request under "/hold/" serves the same file but stops after its first half
// until a file named "release" appears in the folder, so a test can act during a download.
constexpr const char* SERVER_SCRIPT = R"(
import functools, http.server, os, sys, time
root, port_file, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if not self.path.startswith('/hold/'):
            return super().do_GET()
        path = os.path.join(root, self.path[len('/hold/'):])
        if not os.path.isfile(path):
            return self.send_error(404)
        data = open(path, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])
        self.wfile.flush()
        for _ in range(3000):
            if os.path.exists(os.path.join(root, 'release')):
                break
            time.sleep(0.01)
        self.wfile.write(data[len(data) // 2:])
server = http.server.ThreadingHTTPServer(('127.0.0.1', port), functools.partial(Handler, directory=root))
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)";

// Polls like the frame does; the bound only keeps a broken server from hanging the run.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline std::array<char, 32> HexDigest(const std::string& bytes, bool upper) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes.data(), uint32_t(bytes.size()));
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  std::array<char, 32> hex{};
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 15];
  }
  return hex;
}

struct key_pair {
  lobby::update_public_key pub{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  key_pair() { crypto_sign_keypair(pub.data(), secret.data()); }
  std::string Sign(const std::string& bytes) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<uint8_t*>(sig.data()), nullptr,
                         reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), secret.data());
    return sig;
  }
};

class UpdateTestServer {
 public:
  ~UpdateTestServer() { Stop(); }
  // Serves `folder`; the port is also written to `port_file`. False when it could not start.
  bool Start(const std::string& folder, const std::string& port_file) {
    const std::string python = ProgramPath("python3");
    if (python.empty()) return false;
    port_ = FreeLoopbackPort();
    return port_ && server_.Start({python, "-c", SERVER_SCRIPT, folder, port_file, std::to_string(port_)},
                                  port_file + ".log", port_);
  }
  void Stop() { server_.Stop(); }
  uint16_t Port() const { return port_; }
  pid_t Pid() const { return server_.pid(); }

 private:
  ServerProcess server_;
  uint16_t port_ = 0;
};

}  // namespace

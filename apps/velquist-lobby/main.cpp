// velquist-lobby: the lobby server. Settings come from the defaults, then the configuration file
// (--config), then the command line (--key value), each overriding the one before.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lobby/lobby_server.h"

namespace {

volatile int g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Usage(const lobby::server_config& config) {
  printf("usage: velquist-lobby [--config FILE] [--SETTING VALUE]...\n\n"
         "Settings (also \"setting = value\" lines in the configuration file):\n%s"
         "  --help               this text\n",
         lobby::DescribeSettings(config).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  lobby::server_config config;
  std::string error;
  // The configuration file first, so the command line overrides it wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help")) {
      Usage(config);
      return 0;
    }
    if (!strcmp(argv[i], "--config")) {
      if (i + 1 >= argc) {
        fprintf(stderr, "velquist-lobby: --config needs a file\n");
        return 2;
      }
      if (!lobby::LoadConfigFile(argv[i + 1], config, &error)) {
        fprintf(stderr, "velquist-lobby: %s\n", error.c_str());
        return 2;
      }
    }
  }
  for (int i = 1; i < argc; i += 2) {
    if (!strcmp(argv[i], "--config")) continue;
    if (strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
      fprintf(stderr, "velquist-lobby: unexpected argument %s (see --help)\n", argv[i]);
      return 2;
    }
    if (!lobby::ApplySetting(config, argv[i] + 2, argv[i + 1], &error)) {
      fprintf(stderr, "velquist-lobby: %s (see --help)\n", error.c_str());
      return 2;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  lobby::lobby_server server(config);
  if (!server.Start(&error)) {
    lobby::ServerLog("cannot start: %s", error.c_str());
    return 1;
  }
  server.Run(&g_stop);
  lobby::ServerLog("stopped");
  return 0;
}

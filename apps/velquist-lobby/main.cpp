// velquist-lobby: the lobby server. Settings come from the defaults, then the configuration file
// (--config), then the command line (--key value), each overriding the one before.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "lobby/lobby_server.h"

namespace {

volatile int g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Usage(const lobby::server_config& config) {
  printf("usage: velquist-lobby [--data DIR] [--config FILE] [--SETTING VALUE]...\n\n"
         "  --data DIR           data folder (made 0700): the database velquist-lobby.db and the\n"
         "                       keytab lobby.keytab are looked for there, and its velquist-lobby.conf\n"
         "                       is read when no --config is given\n"
         "  --config FILE        \"setting = value\" lines; '#' starts a comment\n\n"
         "Settings (the command line overrides the configuration file):\n%s"
         "  --help               this text\n",
         lobby::DescribeSettings(config).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  lobby::server_config config;
  std::string error;
  // The data folder, then the configuration file, then the command line, wherever each stands.
  std::string data, config_file;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help")) {
      Usage(config);
      return 0;
    }
    for (auto [name, value] : {std::pair{"--data", &data}, std::pair{"--config", &config_file}}) {
      if (strcmp(argv[i], name)) continue;
      if (i + 1 >= argc || !argv[i + 1][0]) {
        fprintf(stderr, "velquist-lobby: %s needs a value\n", name);
        return 2;
      }
      *value = argv[i + 1];
    }
  }
  if (!data.empty()) {
    if (mkdir(data.c_str(), 0700) != 0 && errno != EEXIST) {
      fprintf(stderr, "velquist-lobby: cannot make %s: %s\n", data.c_str(), strerror(errno));
      return 2;
    }
    config.Database = data + "/velquist-lobby.db";
    config.Keytab = data + "/lobby.keytab";
    if (config_file.empty() && access((data + "/velquist-lobby.conf").c_str(), F_OK) == 0)
      config_file = data + "/velquist-lobby.conf";
  }
  if (!config_file.empty() && !lobby::LoadConfigFile(config_file, config, &error)) {
    fprintf(stderr, "velquist-lobby: %s\n", error.c_str());
    return 2;
  }
  for (int i = 1; i < argc; i += 2) {
    if (!strcmp(argv[i], "--config") || !strcmp(argv[i], "--data")) continue;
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

// velquist-lobby: the lobby server. Settings come from the defaults, then the configuration file
// (--config), then the command line (--key value), each overriding the one before. A relative
// database or keytab path, the defaults' too, is taken in the data folder, so that the defaults
// written into a configuration file mean what they mean without one.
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
         "  --data DIR           data folder (made 0700; default: the current folder): a relative db or\n"
         "                       keytab is taken there, and its velquist-lobby.conf is read when no\n"
         "                       --config is given. A first start needs the service keytab there\n"
         "  --config FILE        \"setting = value\" lines; '#' starts a comment\n\n"
         "Settings (the command line overrides the configuration file), with the range of each number\n"
         "and the default:\n%s"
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
  // What the server makes (the database and the files beside it) is its own.
  umask(077);
  if (!data.empty()) {
    // Made by the start once the settings and the keytab pass: a refused start makes no folder.
    struct stat st {};
    if (stat(data.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "velquist-lobby: the data folder %s is not a folder: name a folder (or a new one) with --data\n",
              data.c_str());
      return 2;
    }
    config.DataFolder = data;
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
  if (!lobby::CheckSettings(config, &error)) {
    fprintf(stderr, "velquist-lobby: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (!data.empty())
    for (std::string* path : {&config.Database, &config.Keytab})
      if ((*path)[0] != '/') *path = data + "/" + *path;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A hang-up (its terminal or session gone) stops the server as cleanly, unless it was started
  // to outlive it (nohup).
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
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

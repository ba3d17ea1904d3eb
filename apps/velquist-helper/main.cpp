/*
 * Turns the command line into one of the helper's two jobs: serving the game's log and crash
 * channels, or installing a signed update. The first argument picks the job, and the job's own
 * result becomes the exit code; anything else prints the usage and ends with 2.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helper.h"
#include "online/update_trust.h"
#include "platform/process.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: velquist-helper -crashserver <game pid> <game path> --logfd <n> --crashfd <n> --dumpdir <dir>\n"
          "                      [--uploadurl <https address>]\n"
          "       velquist-helper -update <archive> [--installdir <dir>]\n"
          "velquist-helper is started by the game; it is not meant to be run by hand.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "-crashserver") == 0) {
    helper_options options;
    options.game_process_id = atoi(argv[2]);
    options.game_path = argv[3];
    // Options come in pairs of name and value, after the process id and game path.
    for (int i = 4; i + 1 < argc; i += 2) {
      if (strcmp(argv[i], "--logfd") == 0)
        options.log_channel = atoi(argv[i + 1]);
      else if (strcmp(argv[i], "--crashfd") == 0)
        options.crash_channel = atoi(argv[i + 1]);
      else if (strcmp(argv[i], "--dumpdir") == 0)
        options.dump_folder = argv[i + 1];
      else if (strcmp(argv[i], "--uploadurl") == 0)
        options.upload_url = argv[i + 1];
      else
        return Usage();
    }
    // One channel is enough to serve; with neither there is nothing to wait for.
    if (options.log_channel < 0 && options.crash_channel < 0) return Usage();
    return RunCrashServer(options);
  }
  if (argc >= 3 && strcmp(argv[1], "-update") == 0) {
    // Without --installdir the update goes into the folder the helper itself runs from.
    std::string folder = platform::FolderOfPath(platform::ExecutablePath());
    for (int i = 3; i < argc; i += 2) {
      if (i + 1 >= argc || strcmp(argv[i], "--installdir") != 0) return Usage();
      folder = argv[i + 1];
    }
    // The key comes from the folder being updated, as the game reads it, never from the caller.
    std::string note;
    // This has to follow the option loop, because --installdir changes which folder the key is
    // read from.
    const update_key key = lobby::TrustedUpdateKey(folder, &note);
    if (!note.empty()) fprintf(stderr, "velquist-helper: %s\n", note.c_str());
    return InstallSignedUpdate(argv[2], folder, key);
  }
  return Usage();
}

// velquist-helper: the game's companion process. Started by the game at every start-up with two
// inherited message channels, it writes the game's log file (so the log survives the game), writes
// a crash report when the game asks for one, and installs downloaded updates when started with
// -update. It never needs elevated rights and ends on its own once the game's channels close.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct helper_options {
  int game_process_id = 0;
  std::string game_path;
  int log_channel = -1;
  int crash_channel = -1;
  std::string dump_folder;
  // The configured crash-report address; when set, an upload request naming any other is refused.
  std::string upload_url;
};

// Serves the log and crash channels until both are closed; the exit code.
int RunCrashServer(const helper_options& options);

// Unpacks an update archive into a folder the user can write; the exit code (0: installed).
int InstallUpdate(const std::string& archive, const std::string& install_folder);

using update_key = std::array<uint8_t, 32>;

// Installs an update archive only when "<archive>.sig" beside it is the key's Ed25519 signature of
// it; the exit code (0: installed, 8: not signed by the key).
int InstallSignedUpdate(const std::string& archive, const std::string& install_folder, const update_key& key);

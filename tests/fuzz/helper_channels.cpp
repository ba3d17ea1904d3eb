// The helper's two channels: any sequence of log and crash-channel messages is served without a
// crash or a hang, and the helper ends once the game's ends are closed. Input: messages of
// [channel byte (bit 0: 1 = crash channel)][u16 little-endian length][bytes].
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "helper.h"
#include "platform/ipc.h"

namespace fs = std::filesystem;

namespace {

std::string Root() {
  static std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "vq-fuzz-helper-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = Root();
  int log_ends[2], crash_ends[2];
  if (!platform::CreateMessageChannelPair(log_ends)) return 0;
  if (!platform::CreateMessageChannelPair(crash_ends)) {
    platform::CloseChannel(log_ends[0]);
    platform::CloseChannel(log_ends[1]);
    return 0;
  }
  // Nobody reads the replies: the helper must not wait long on them, nor may the feeding here.
  for (int end : {log_ends[0], log_ends[1], crash_ends[0], crash_ends[1]}) platform::SetChannelSendTimeout(end, 5);

  // The game's first log message names the log file; it is fixed here so the input cannot make
  // files elsewhere.
  const std::string log = root + "/game.log";
  std::string first(2, '\0');
  first[0] = char(log.size() & 0xFF);
  first[1] = char(log.size() >> 8);
  first += log;
  platform::SendMessageOn(log_ends[0], first.data(), first.size());
  size_t at = 0;
  while (at + 3 <= size) {
    const int channel = data[at] & 1 ? crash_ends[0] : log_ends[0];
    size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    if (!platform::SendMessageOn(channel, data + at, length)) break;
    at += length;
  }
  platform::CloseChannel(log_ends[0]);
  platform::CloseChannel(crash_ends[0]);

  helper_options options;
  options.game_process_id = int(getpid());
  options.game_path = "velquist";
  options.log_channel = log_ends[1];
  options.crash_channel = crash_ends[1];
  options.dump_folder = root + "/dumps";
  options.upload_url = "https://127.0.0.1:1/";  // nothing listens: an upload ends at once
  fs::create_directories(options.dump_folder);
  RunCrashServer(options);  // closes nothing of ours but its ends, which it closes as they end
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
  return 0;
}
